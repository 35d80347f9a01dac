// Page sizes a JBIG2 header claims: a few bytes claiming a page
// beyond the largest real one (A0 at 1200 dpi) or more than the data can
// end are refused at once without touching its memory, while real pages up
// to that size, blank ones coded in a few bytes included, decode to the
// pixels they were coded from. A region beyond the memory limit (which the
// library would allocate whole) is refused likewise; one reaching past its
// page is read as Debian's jbig2dec reads it.
#include <gtest/gtest.h>

#include <algorithm>

#include "bilevel_test_tools.h"
#include "resource_use.h"

namespace {

const double kMostRefusalSeconds = mostRefusalSeconds();

// JBIG2: a file of one page: its information segment (size, default pixel
// in flag bit 2, striping), then the given segments, the end of the page and
// the end of the file.
Bytes segment(uint32_t number, uint8_t type, uint8_t page, const Bytes &data) {
  Bytes b;
  putBigEndian32(b, number);
  b.insert(b.end(), {type, 0, page});
  putBigEndian32(b, uint32_t(data.size()));
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

Bytes jbig2Claim(uint32_t width, uint32_t height, uint8_t flags, uint16_t striping = 0,
                 const std::vector<uint32_t> &stripeEnds = {}, bool ended = true) {
  Bytes b = {0x97, 'J', 'B', '2', 0x0D, 0x0A, 0x1A, 0x0A, 0x01};
  putBigEndian32(b, 1);
  Bytes info;
  putBigEndian32(info, width);
  putBigEndian32(info, height);
  putBigEndian32(info, 0);
  putBigEndian32(info, 0);
  info.insert(info.end(), {flags, uint8_t(striping >> 8), uint8_t(striping)});
  Bytes segments = segment(0, 48, 1, info);
  uint32_t number = 1;
  for (uint32_t end : stripeEnds) {
    Bytes row;
    putBigEndian32(row, end);
    Bytes s = segment(number++, 50, 1, row);
    segments.insert(segments.end(), s.begin(), s.end());
  }
  if (ended) {
    Bytes s = segment(number++, 49, 1, {});
    segments.insert(segments.end(), s.begin(), s.end());
    s = segment(number, 51, 0, {});
    segments.insert(segments.end(), s.begin(), s.end());
  }
  b.insert(b.end(), segments.begin(), segments.end());
  return b;
}

// Runs the build's decoder on a file under GNU time (package time): its
// exit code, processor time and peak resident size. The peak of a child
// started from this process would count this process's own.
struct DecoderRun {
  int exitCode;
  double seconds;
  uint64_t peakKb;
};

DecoderRun runDecoder(const ScratchDir &dir, const std::vector<std::string> &options,
                      const std::string &file) {
  const std::string report = dir.path("time.txt");
  std::vector<std::string> args = {"/usr/bin/time", "-f", "%U %S %M", "-o", report, buildDecoder()};
  args.insert(args.end(), options.begin(), options.end());
  args.insert(args.end(), {"-q", "--", file});
  DecoderRun run{runTool(args).exitCode, -1, 0};
  // The last line: a failing program's exit status comes before it.
  std::string text;
  for (uint8_t c : readBytes(report)) text.push_back(char(c));
  while (!text.empty() && text.back() == '\n') text.pop_back();
  const size_t lineStart = text.find_last_of('\n');
  double user = 0, system = 0;
  unsigned long long peak = 0;
  if (sscanf(text.c_str() + (lineStart == std::string::npos ? 0 : lineStart + 1), "%lf %lf %llu", &user,
             &system, &peak) == 3) {
    run.seconds = user + system;
    run.peakKb = peak;
  }
  return run;
}

// JBIG2: a page of pageWidth x pageHeight holding one immediate generic
// region (arithmetic coding, template 0) of regionWidth x regionHeight at
// (x, y), coded in four bytes.
Bytes jbig2Region(uint32_t pageWidth, uint32_t pageHeight, uint32_t regionWidth, uint32_t regionHeight,
                  uint32_t x = 0, uint32_t y = 0) {
  Bytes b = {0x97, 'J', 'B', '2', 0x0D, 0x0A, 0x1A, 0x0A, 0x01};
  putBigEndian32(b, 1);
  Bytes info;
  putBigEndian32(info, pageWidth);
  putBigEndian32(info, pageHeight);
  putBigEndian32(info, 0);
  putBigEndian32(info, 0);
  info.insert(info.end(), {0, 0, 0});
  Bytes region;
  putBigEndian32(region, regionWidth);
  putBigEndian32(region, regionHeight);
  putBigEndian32(region, x);
  putBigEndian32(region, y);
  region.insert(region.end(), {0, 0, 3, 0xFF, 0xFD, 0xFF, 2, 0xFE, 0xFE, 0xFE, 0x00, 0x00, 0xFF, 0xAC});
  for (const Bytes &s : {segment(0, 48, 1, info), segment(1, 38, 1, region), segment(2, 49, 1, {})})
    b.insert(b.end(), s.begin(), s.end());
  return b;
}

TEST(Jbig2PageClaims, ClaimsBeyondTheLargestPageAreRefusedAtOnce) {
  const uint32_t kWide = 65536;
  const uint32_t kLargest = (288u << 20) / 8192;
  struct Case {
    const char *name;
    Bytes data;
  } cases[] = {
      {"1 GiB page", jbig2Claim(kWide, 131072, 0)},
      {"512 MiB black page", jbig2Claim(kWide, 65536, 4)},
      {"one row past the largest page", jbig2Claim(kWide, kLargest + 1, 0)},
      {"2^32 - 2 rows", jbig2Claim(8, 0xFFFFFFFE, 0)},
      {"widest row", jbig2Claim(0xFFFFFFFF, 1, 0)},
      {"1 GiB page cut after its information", jbig2Claim(kWide, 131072, 0, 0, {}, false)},
      // Within the largest page, but the file holds no end of page.
      {"largest page cut after its information", jbig2Claim(kWide, kLargest, 0, 0, {}, false)},
      // A region far beyond the memory limit, which the library would
      // allocate whole.
      {"3866624 x 1610612736 region on a 96 x 96 page", jbig2Region(96, 96, 3866624, 1610612736)},
  };
  ScratchDir dir;
  const std::string file = dir.path("claim.jb2");
  for (const Case &c : cases) {
    writeBytes(file, c.data);
    for (const std::vector<std::string> &mode :
         {std::vector<std::string>{"-r"}, std::vector<std::string>{"-t", "raw", "-o", "-"}}) {
      const DecoderRun run = runDecoder(dir, mode, file);
      EXPECT_EQ(run.exitCode, 1) << c.name << " " << mode[0];
      EXPECT_GE(run.seconds, 0) << c.name << " " << mode[0];
      EXPECT_LT(run.seconds, kMostRefusalSeconds) << c.name << " " << mode[0];
      EXPECT_LT(run.peakKb, kMostRefusalPeakKb) << c.name << " " << mode[0];
    }
    ModuleRecord record(ryxDestroyJBIG2);
    record.setSource(Kind::Buffer, c.data);
    EXPECT_EQ(ryxJBIG2GetInfo(record.get()), 0) << c.name;
    EXPECT_TRUE(record.reported("Program execution failed")) << c.name;
  }
}

// A region is placed on its page and the part outside is not shown: a
// region as large as its page, one a column wider or a row taller, and one
// reaching past the page's corner each decode as Debian's jbig2dec decodes
// them, without a word.
TEST(Jbig2PageClaims, RegionsReachingPastTheirPageDecodeAsDebiansJbig2decDecodesThem) {
  ScratchDir dir;
  const std::string file = dir.path("region.jb2");
  struct Case {
    const char *name;
    Bytes page;
  } cases[] = {
      {"as large as its page", jbig2Region(96, 96, 96, 96)},
      {"a column wider than its page", jbig2Region(96, 96, 97, 96)},
      {"a row taller than its page", jbig2Region(96, 96, 96, 97)},
      {"past the page's corner", jbig2Region(96, 96, 40, 40, 80, 80)},
  };
  for (const Case &c : cases) {
    writeBytes(file, c.page);
    ToolResult debian = runTool({"/usr/bin/jbig2dec", "-t", "pbm", "-o", dir.path("page.pbm"), file});
    ASSERT_EQ(debian.exitCode, 0) << c.name << ": " << debian.output;
    EXPECT_EQ(debian.output, "") << c.name;
    ModuleRecord record(ryxDestroyJBIG2);
    record.setSource(Kind::Buffer, c.page);
    ASSERT_EQ(ryxJBIG2GetInfo(record.get()), 1) << c.name << ::testing::PrintToString(record.errors());
    ASSERT_EQ(ryxJBIG2ToFrameBuffer(record.get()), 1) << c.name;
    const Bytes rows = clearPadding(record.takeFrame(), 96, 96);
    EXPECT_TRUE(rows == pbmRows(readBytes(dir.path("page.pbm")), 96, 96)) << c.name;
    EXPECT_NE(std::count(rows.begin(), rows.end(), 0), long(rows.size())) << c.name;
  }
}

TEST(Jbig2PageClaims, PagesUpToTheLargestDecodeToTheirPixels) {
  // A page without regions is its default pixel all over: the most a few
  // bytes of JBIG2 can rightly code. Debian's jbig2dec checks the A4 pages.
  const size_t a4Bytes = size_t(kA4Width + 7) / 8 * kA4Height;
  const size_t a0Bytes = size_t(kA0Width + 7) / 8 * kA0Height;
  struct Case {
    const char *name;
    int width, height;
    Bytes data;
    Bytes rows;
    bool oracle;
  } cases[] = {
      {"blank A4 at 600 dpi", kA4Width, kA4Height, jbig2Claim(kA4Width, kA4Height, 0), Bytes(a4Bytes, 0),
       true},
      {"black A4 at 600 dpi", kA4Width, kA4Height, jbig2Claim(kA4Width, kA4Height, 4),
       clearPadding(Bytes(a4Bytes, 0xFF), kA4Width, kA4Height), true},
      {"blank A0 at 1200 dpi", kA0Width, kA0Height, jbig2Claim(kA0Width, kA0Height, 0), Bytes(a0Bytes, 0),
       false},
  };
  for (Case &c : cases) {
    ModuleRecord record(ryxDestroyJBIG2);
    record.setSource(Kind::Buffer, c.data);
    ASSERT_EQ(ryxJBIG2GetInfo(record.get()), 1) << c.name << ::testing::PrintToString(record.errors());
    EXPECT_EQ(record->srcwidth, c.width) << c.name;
    EXPECT_EQ(record->srcheight, c.height) << c.name;
    ASSERT_EQ(ryxJBIG2ToFrameBuffer(record.get()), 1) << c.name;
    EXPECT_TRUE(clearPadding(record.takeFrame(), c.width, c.height) == c.rows) << c.name;
    if (c.oracle) {
      ScratchDir dir;
      writeBytes(dir.path("page.jb2"), c.data);
      ToolResult debian =
          runTool({"/usr/bin/jbig2dec", "-t", "pbm", "-o", dir.path("page.pbm"), dir.path("page.jb2")});
      ASSERT_EQ(debian.exitCode, 0) << "/usr/bin/jbig2dec (package jbig2dec) is needed: " << debian.output;
      EXPECT_TRUE(pbmRows(readBytes(dir.path("page.pbm")), c.width, c.height) == c.rows) << c.name;
    }
  }
  // A page of unknown height, its stripes of at most 32767 rows ending far
  // below: it ends where its stripes do, within the largest page.
  ScratchDir dir;
  const std::string file = dir.path("striped.jb2");
  std::vector<uint32_t> ends;
  for (uint32_t i = 1; i < 200; ++i) ends.push_back(i * 32767 - 1);
  writeBytes(file, jbig2Claim(65536, 0xFFFFFFFF, 0, 0x8000 | 0x7FFF, ends));
  const DecoderRun run = runDecoder(dir, {"-r"}, file);
  EXPECT_GE(run.seconds, 0);
  EXPECT_LT(run.peakKb, uint64_t(300) * 1024);
}

}  // namespace
