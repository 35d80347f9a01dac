// Headerless CCITT streams through libryxcore and the TIFF module: G4 and
// G3 (1-D, 2-D, byte-aligned EOLs) streams made by libtiff are read with
// both polarities, a blank page at one bit a row too, and streams the
// module writes are turned into TIFF by fax2tiff and compared by
// ImageMagick.
#include <gtest/gtest.h>

#include "tiff_fixtures.h"

namespace {

struct FaxCase {
  const char *name;
  int32_t format;
  uint32_t options;                   // fax-mode flags (T4 option bits)
  std::vector<std::string> fax2tiff;  // how fax2tiff is told the stream's coding
};

const FaxCase kFaxCases[] = {
    {"G4", ryxG4, 0, {"-4"}},
    {"G3OneD", ryxG3, 0, {"-3", "-1"}},
    {"G3TwoD", ryxG3, GROUP3OPT_2DENCODING, {"-3", "-2"}},
    {"G3TwoDAligned", ryxG3, GROUP3OPT_2DENCODING | GROUP3OPT_FILLBITS, {"-3", "-2", "-A"}},
};

class FaxStreams : public ::testing::TestWithParam<FaxCase> {};

// A bare stream libtiff made decodes to the page; with 0 as black the bits
// come inverted.
TEST_P(FaxStreams, ReadWithBothPolarities) {
  const FaxCase &c = GetParam();
  ScratchDir dir;
  TiffPage page = documentPage(300, 140, 5);
  page.compression = c.format == ryxG4 ? COMPRESSION_CCITTFAX4 : COMPRESSION_CCITTFAX3;
  page.group3Options = c.options;
  page.rowsPerStrip = page.height;
  writeTiff(dir.path("page.tif"), {page});
  const std::string stream = dir.path("page.fax");
  writeBytes(stream, rawStripOf(dir.path("page.tif")));
  for (bool black1 : {true, false}) {
    Record r;
    ASSERT_TRUE(ryxSetSourceType(r.info, c.format) && ryxSetSourceFile(r.info, stream.c_str()));
    ASSERT_TRUE(ryxSetSourceInfo(r.info, 300, 140));
    ryxSetSourceFaxMode(r.info, ryx_faxmode{c.options, 0});
    black1 ? ryxSetBWSourceBlack1White0(r.info) : ryxSetBWSourceBlack0White1(r.info);
    ASSERT_TRUE(ryxGetImageInfo(r.info)) << r.messages();
    EXPECT_EQ(ryxGetSourceColorSpace(r.info), black1 ? ryxCSBILEVELBLACK1 : ryxCSBILEVELBLACK0);
    Bytes want = page.pixels;
    if (!black1)
      for (size_t i = 0; i < want.size(); ++i) want[i] = uint8_t(~want[i] & (i % 38 == 37 ? 0xF0 : 0xFF));
    EXPECT_EQ(readAll(r, 38), want) << r.messages();
  }
}

// A stream the module wrote is what fax2tiff reads back to the same page.
TEST_P(FaxStreams, WrittenStreamDecodesWithFax2tiff) {
  const FaxCase &c = GetParam();
  ScratchDir dir;
  TiffPage page = documentPage(1728, 400, 9);
  writeTiff(dir.path("orig.tif"), {page});
  uint8_t *block = nullptr;
  uint32_t length = 0;
  {
    Record r;
    ryxSetBWSourceBlack1White0(r.info);
    ASSERT_TRUE(ryxSetDestinationType(r.info, c.format) && ryxSetDestinationBuffer(r.info, &block, &length));
    ryxSetDestinationFaxMode(r.info, ryx_faxmode{c.options, 0});
    ASSERT_TRUE(writeRows(r, ryxRAWBILEVEL, 1728, 400, page.pixels, 1)) << r.messages();
  }
  ASSERT_NE(block, nullptr);
  writeBytes(dir.path("out.fax"), Bytes(block, block + length));
  free(block);
  std::vector<std::string> args = {"/usr/bin/fax2tiff", "-M", "-X", "1728"};
  args.insert(args.end(), c.fax2tiff.begin(), c.fax2tiff.end());
  args.insert(args.end(), {"-o", dir.path("back.tif"), dir.path("out.fax")});
  toolOutput(args);
  EXPECT_EQ(magickDifference(dir.path("orig.tif"), dir.path("back.tif")), 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, FaxStreams, ::testing::ValuesIn(kFaxCases),
                         [](const ::testing::TestParamInfo<FaxCase> &info) { return info.param.name; });

// The fewest bits fax data codes a page in: Group 4 codes each row of a
// blank page as one vertical code of one bit (the row above repeated), and
// no row in less. The page tiffcp writes so, 6000 x 8000 pixels in 1000
// bytes of rows and the end-of-block mark, reads as the blank page from the
// TIFF and as a bare stream.
TEST(FaxStreams, BlankPageAtOneBitARowReads) {
  ScratchDir dir;
  const uint32_t width = 6000, height = 8000;
  TiffPage page = patternPage(width, height, 1, 1, PHOTOMETRIC_MINISWHITE, 0);
  page.rowsPerStrip = height;
  page.pixels.assign(size_t(width / 8) * height, 0);
  writeTiff(dir.path("plain.tif"), {page});
  toolOutput({"/usr/bin/tiffcp", "-c", "g4", "-r", std::to_string(height), dir.path("plain.tif"),
              dir.path("g4.tif")});
  const Bytes stream = rawStripOf(dir.path("g4.tif"));
  EXPECT_LE(stream.size(), height / 8 + 4);  // the end-of-block mark is 24 bits
  writeBytes(dir.path("page.g4"), stream);
  Record fromTiff;
  ASSERT_TRUE(openSource(fromTiff, dir.path("g4.tif"))) << fromTiff.messages();
  EXPECT_TRUE(readAll(fromTiff, int32_t(width / 8)) == page.pixels) << fromTiff.messages();
  Record bare;
  ASSERT_TRUE(ryxSetSourceType(bare.info, ryxG4) && ryxSetSourceFile(bare.info, dir.path("page.g4").c_str()));
  ASSERT_TRUE(ryxSetG4SourceInfo(bare.info, width, height));
  ryxSetBWSourceBlack1White0(bare.info);
  ASSERT_TRUE(ryxGetImageInfo(bare.info)) << bare.messages();
  EXPECT_TRUE(readAll(bare, int32_t(width / 8)) == page.pixels) << bare.messages();
}

TEST(FaxStreams, NoGeometryOrNoDataFails) {
  ScratchDir dir;
  writeBytes(dir.path("empty.g4"), {});
  writeBytes(dir.path("junk.g4"), patternBytes(64, 4));
  {
    Record r;
    ASSERT_TRUE(ryxSetSourceType(r.info, ryxG4) && ryxSetSourceFile(r.info, dir.path("junk.g4").c_str()));
    EXPECT_FALSE(ryxGetImageInfo(r.info));
  }
  {
    Record r;
    ASSERT_TRUE(ryxSetSourceType(r.info, ryxG4) && ryxSetSourceFile(r.info, dir.path("empty.g4").c_str()));
    ASSERT_TRUE(ryxSetG4SourceInfo(r.info, 100, 10));
    EXPECT_FALSE(ryxGetImageInfo(r.info));
    EXPECT_NE(r.messages().find("empty"), std::string::npos) << r.messages();
  }
  Record r;
  ASSERT_TRUE(ryxSetSourceType(r.info, ryxG4) && ryxSetSourceFile(r.info, dir.path("junk.g4").c_str()));
  ASSERT_TRUE(ryxSetG4SourceInfo(r.info, 100, 10000));
  ASSERT_TRUE(ryxGetImageInfo(r.info));
  Bytes row(13);
  bool allRead = true;
  for (int y = 0; y < 10000 && allRead; ++y) allRead = ryxReadNextScanLine(r.info, row.data(), 13);
  EXPECT_FALSE(allRead) << r.messages();
}

}  // namespace
