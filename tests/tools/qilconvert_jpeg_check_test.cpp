// What qilconvert's whole-file shortcuts of a JPEG (the copy to JPEG, the
// wrap into a TIFF page, the insertion into a PDF) cost and refuse. Each
// reads the stream through before it serves it: a baseline stream as it
// streams, holding no image (the peak memory of a child run, taken from
// wait4, is bounded), a damaged one refused with no output left. A
// progressive stream with thousands of scans is refused by every route
// that decodes JPEG, inside a PDF too, and by a shortcut's read-through at
// once, without a decoding run after it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "jpeg_scan_fixture.h"
#include "pdf_fixture.h"
#include "pdf_image_fixture.h"
#include "resource_use.h"
#include "scratch_dir.h"
#include "tool_run.h"

extern char **environ;

namespace {

using uvo_test::readBytes;
using uvo_test::runTool;
using uvo_test::ToolResult;
using uvo_test::writeBytes;

const char kConvert[] = UVO_TEST_BIN_DIR "/qilconvert";

// A binary PPM of width x height: a gradient under noise, which codes to
// some 1.3 bytes a pixel at quality 90, as photographs do.
std::string noisyPpm(int width, int height) {
  std::string out = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  out.reserve(out.size() + size_t(width) * height * 3);
  uint32_t seed = 7;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width * 3; ++x) {
      seed = seed * 1664525u + 1013904223u;
      out.push_back(char(((x / 3) * 3 + (x % 3) * 85 + y / 7 + (seed >> 26)) & 255));
    }
  return out;
}

class QilConvertJpegCheck : public uvo_test::ScratchDirTest {
 protected:
  void SetUp() override {
    ScratchDirTest::SetUp();
    for (const char *tool : {"/usr/bin/cjpeg", "/usr/bin/djpeg", "/usr/bin/tiffinfo", "/usr/bin/pdfimages"})
      ASSERT_EQ(access(tool, X_OK), 0) << tool << " is not installed";
  }

  // A JPEG of the noisy image, coded by cjpeg with the options given.
  std::string makeJpeg(const std::string &name, int width, int height, std::vector<std::string> options) {
    EXPECT_TRUE(writeBytes(path("src.ppm"), noisyPpm(width, height)));
    std::vector<std::string> args = {"/usr/bin/cjpeg", "-quality", "90"};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {"-outfile", path(name), path("src.ppm")});
    EXPECT_EQ(runTool(args).exitCode, 0);
    return path(name);
  }

  ToolResult convert(const std::string &from, const std::string &to) { return runTool({kConvert, from, to}); }

  // The peak resident size of a qilconvert run, in KiB, from the kernel's
  // account of that child alone; 0 when it did not succeed.
  uint64_t peakKb(const std::string &from, const std::string &to) {
    const char *argv[] = {kConvert, from.c_str(), to.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    const int spawned =
        posix_spawn(&pid, kConvert, &actions, nullptr, const_cast<char *const *>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return 0;
    int status = 0;
    rusage use{};
    while (wait4(pid, &status, 0, &use) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? uint64_t(use.ru_maxrss) : 0;
  }

  bool exists(const std::string &name) { return access(path(name).c_str(), F_OK) == 0; }

  // Whether the output holds the JPEG stream as it is: the file itself, the
  // strip of a JPEG-compressed TIFF page, or the PDF's image stream.
  void expectServedAsIs(const std::string &jpeg, const std::string &out) {
    const std::string stream = readBytes(jpeg);
    if (out.size() > 4 && out.compare(out.size() - 4, 4, ".jpg") == 0) {
      EXPECT_TRUE(readBytes(out) == stream);
    } else if (out.compare(out.size() - 4, 4, ".tif") == 0) {
      ToolResult info = runTool({"/usr/bin/tiffinfo", "-s", out});
      EXPECT_NE(info.output.find("Compression Scheme: JPEG"), std::string::npos) << info.output;
      EXPECT_NE(info.output.find(std::to_string(stream.size())), std::string::npos) << info.output;
    } else {
      ASSERT_EQ(runTool({"/usr/bin/pdfimages", "-j", out, path("stored")}).exitCode, 0);
      EXPECT_TRUE(readBytes(path("stored-000.jpg")) == stream);
    }
  }
};

// A 4000 x 4000 baseline JPEG (its coefficients would take 48 MB, its
// decoded rows 48 MB) copied, wrapped into TIFF and inserted into PDF: each
// run peaks within 16 MB of the same run on a 16 x 16 JPEG. Under the
// sanitizers and valgrind the peaks carry their own bookkeeping, so only
// the outputs are checked there.
TEST_F(QilConvertJpegCheck, BaselineShortcutsHoldNoImage) {
  const std::string big = makeJpeg("big.jpg", 4000, 4000, {});
  const std::string tiny = makeJpeg("tiny.jpg", 16, 16, {});
  ASSERT_GT(readBytes(big).size(), size_t(8) << 20);
  for (const char *name : {"out.jpg", "out.tif", "out.pdf"}) {
    SCOPED_TRACE(name);
    const uint64_t fixed = peakKb(tiny, path(std::string("tiny-") + name));
    const uint64_t peak = peakKb(big, path(name));
    ASSERT_GT(fixed, 0u);
    ASSERT_GT(peak, 0u);
    expectServedAsIs(big, path(name));
#ifndef UVO_TEST_UNDER_ASAN
    if (!uvo_test::underValgrind()) {
      EXPECT_LE(peak, fixed + 16 * 1024) << "fixed " << fixed << " KiB";
    }
#endif
  }
}

// A cut stream and one with garbage in its entropy-coded data fail every
// shortcut's output as they fail a PNG output, and leave nothing.
TEST_F(QilConvertJpegCheck, DamagedBaselineStreamsAreRefusedWithNoOutput) {
  const std::string whole = readBytes(makeJpeg("whole.jpg", 320, 240, {}));
  std::string garbage = whole;
  uint32_t seed = 5;
  for (size_t i = whole.size() / 2; i < whole.size() / 2 + 512; ++i) {
    seed = seed * 1664525u + 1013904223u;
    garbage[i] = char(seed >> 24);
  }
  ASSERT_TRUE(writeBytes(path("cut.jpg"), whole.substr(0, whole.size() / 2)));
  ASSERT_TRUE(writeBytes(path("garbage.jpg"), garbage));
  for (const char *input : {"cut.jpg", "garbage.jpg"})
    for (const char *name : {"out.jpg", "out.tif", "out.pdf", "out.png"}) {
      SCOPED_TRACE(std::string(input) + " to " + name);
      ToolResult run = convert(path(input), path(name));
      EXPECT_EQ(run.exitCode, 1) << run.output;
      EXPECT_NE(run.output.find("ryxcore error: "), std::string::npos) << run.output;
      EXPECT_FALSE(exists(name));
    }
}

// A progressive JPEG with one AC scan repeated 6000 times (each
// repetition a pass over the image, 12 bytes of data) is refused past the 896 scans one
// component can use, by the shortcuts, the decoding run and the PDF
// reader's DCT decoding; 20 repetitions are read past with a warning.
TEST_F(QilConvertJpegCheck, ProgressiveStreamsOfThousandsOfScansAreRefused) {
  // A flat gray image: every scan past the first is a few bytes of runs of
  // empty blocks.
  ASSERT_TRUE(writeBytes(path("flat.pgm"), "P5\n256 192\n255\n" + std::string(256 * 192, char(128))));
  ASSERT_EQ(runTool({"/usr/bin/cjpeg", "-progressive", "-outfile", path("p.jpg"), path("flat.pgm")}).exitCode,
            0);
  const std::string progressive = readBytes(path("p.jpg"));
  const std::string refusal = "more scans than the 896 its 1 components can use";
  for (int copies : {6000, 20}) {
    SCOPED_TRACE(copies);
    const std::string jpeg = uvo_test::withRepeatedScan(progressive, copies);
    ASSERT_TRUE(writeBytes(path("scans.jpg"), jpeg));
    uvo_test::FixtureImagePage page;
    page.images.push_back(
        {"/Width 256 /Height 192 /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /DCTDecode", jpeg});
    ASSERT_TRUE(writeBytes(path("scans.pdf"), uvo_test::imagePdf({page})));
    for (const std::string &input : {path("scans.jpg"), path("scans.pdf")})
      for (const char *name : {"out.jpg", "out.tif", "out.pdf", "out.png"}) {
        if (input == path("scans.pdf") && std::string(name) != "out.png") continue;
        SCOPED_TRACE(input + " to " + name);
        remove(path(name).c_str());
        ToolResult run = convert(input, path(name));
        if (copies == 20) {
          EXPECT_EQ(run.exitCode, 0) << run.output;
          continue;
        }
        EXPECT_EQ(run.exitCode, 1) << run.output;
        EXPECT_NE(run.output.find(refusal), std::string::npos) << run.output;
        EXPECT_FALSE(exists(name));
      }
  }
}

// Lines of a --verbose run's log (the library's whole log) that hold part.
int logLinesWith(const std::string &output, const std::string &part) {
  int count = 0;
  for (size_t at = 0; (at = output.find("qilconvert: log: ", at)) != std::string::npos;) {
    const size_t end = std::min(output.find('\n', at), output.size());
    if (output.substr(at, end - at).find(part) != std::string::npos) ++count;
    at = end;
  }
  return count;
}

// The shortcuts' read-through of a stream over the scan limit is the
// conversion's last word: it fails at once with the reader's refusal,
// logged once, and no row-by-row run decodes the stream again (its set-up
// and first row are not reached). The user sees what the run gave before.
TEST_F(QilConvertJpegCheck, AShortcutsRefusalIsFinal) {
  ASSERT_TRUE(writeBytes(path("flat.pgm"), "P5\n256 192\n255\n" + std::string(256 * 192, char(128))));
  ASSERT_EQ(runTool({"/usr/bin/cjpeg", "-progressive", "-outfile", path("p.jpg"), path("flat.pgm")}).exitCode,
            0);
  ASSERT_TRUE(writeBytes(path("scans.jpg"), uvo_test::withRepeatedScan(readBytes(path("p.jpg")), 6000)));
  const std::string refusal =
      "ryxcore error: The JPEG data has more scans than the 896 its 1 components can use.";
  for (const char *name : {"out.jpg", "out.tif", "out.pdf"}) {
    SCOPED_TRACE(name);
    ToolResult run = runTool({kConvert, "--verbose", path("scans.jpg"), path(name)});
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_EQ(logLinesWith(run.output, refusal), 1) << run.output;
    for (const char *rowRun : {"Attributes set", "QIL_readFileRow", "row 0 done"})
      EXPECT_EQ(logLinesWith(run.output, rowRun), 0) << rowRun << "\n" << run.output;
    EXPECT_FALSE(exists(name));
    run = convert(path("scans.jpg"), path(name));
    EXPECT_NE(run.output.find("qilconvert: failed: converting " + path("scans.jpg") + " to " + path(name) +
                              "\nqilconvert: library: " + refusal + "\n"),
              std::string::npos)
        << run.output;
  }
}

}  // namespace
