// JPEG 2000 through the translation library: lossless round trips checked
// with opj_decompress and opj_dump, fixtures made with opj_compress read
// exactly, and broken code streams refused.
#include <gtest/gtest.h>

#include "jpeg_test_tools.h"

namespace {

struct Jp2Case {
  int32_t format;
  int channels;
  int depth;
};

std::string suffixOf(int32_t format) { return format == ryxJ2K ? ".j2k" : ".jp2"; }

Image readThroughLibrary(const Bytes &encoded, int32_t format, bool keep16) {
  Record record;
  ryxSetSourceType(record, format);
  ryxSetSourceBuffer(record, encoded.data(), uint32_t(encoded.size()));
  if (keep16) ryxSetDestinationBitsPerSample(record, 16);
  if (!ryxGetImageInfo(record)) throw std::runtime_error(record.lastMessage());
  return readImage(record);
}

class Jp2RoundTrip : public ::testing::TestWithParam<Jp2Case> {};

TEST_P(Jp2RoundTrip, LosslessByDefault) {
  const Jp2Case &c = GetParam();
  const Image image = patternImage(70, 45, c.channels, c.depth);
  std::string failure;
  const Bytes encoded = encodeImage(c.format, image, {}, &failure);
  ASSERT_FALSE(encoded.empty()) << failure;

  ScratchDir dir;
  const std::string path = dir.path("out" + suffixOf(c.format));
  writeBytes(path, encoded);
  const std::string decoded = dir.path(c.channels == 1 ? "back.pgm" : "back.ppm");
  ToolResult r = runTool({"opj_decompress", "-i", path, "-o", decoded});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(largestDifference(parsePnm(readBytes(decoded)), image), 0);

  ToolResult dump = runTool({"opj_dump", "-i", path});
  ASSERT_EQ(dump.exitCode, 0) << dump.output;
  EXPECT_NE(dump.output.find("numcomps=" + std::to_string(c.channels)), std::string::npos) << dump.output;
  EXPECT_NE(dump.output.find("prec=" + std::to_string(c.depth)), std::string::npos);
  const Bytes jp2Signature = {0, 0, 0, 12, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};
  const Bytes codeStreamStart = {0xFF, 0x4F, 0xFF, 0x51};
  const Bytes &start = c.format == ryxJ2K ? codeStreamStart : jp2Signature;
  EXPECT_TRUE(std::equal(start.begin(), start.end(), encoded.begin()));
  EXPECT_NE(dump.output.find("qmfbid=1"), std::string::npos);  // reversible wavelet

  EXPECT_EQ(largestDifference(readThroughLibrary(encoded, c.format, c.depth == 16), image), 0);
}

INSTANTIATE_TEST_SUITE_P(Kinds, Jp2RoundTrip,
                         ::testing::Values(Jp2Case{ryxJP2, 1, 8}, Jp2Case{ryxJP2, 3, 8},
                                           Jp2Case{ryxJ2K, 3, 8}, Jp2Case{ryxJ2K, 1, 16},
                                           Jp2Case{ryxJP2, 3, 16}));

// opj_compress files: one tile, a grid of tiles (the last row and column
// partial), and tiles split into several tile-parts, as JP2 and bare J2K.
struct OpjFixture {
  const char *name;
  std::vector<std::string> options;
  const char *suffix;
};

TEST(Jp2Read, OpjCompressFixturesReadExactly) {
  const std::vector<OpjFixture> fixtures = {
      {"one-tile", {}, ".jp2"},
      {"tiles", {"-t", "16,16", "-n", "3"}, ".jp2"},
      {"tiles", {"-t", "16,16", "-n", "3"}, ".j2k"},
      {"tile-parts", {"-t", "32,32", "-n", "3", "-TP", "R"}, ".j2k"},
  };
  ScratchDir dir;
  const Image image = patternImage(70, 45, 3);
  writePnm(dir.path("in.ppm"), image);
  for (const OpjFixture &f : fixtures) {
    SCOPED_TRACE(std::string(f.name) + f.suffix);
    const std::string file = dir.path(std::string(f.name) + f.suffix);
    std::vector<std::string> command = {"opj_compress", "-i", dir.path("in.ppm"), "-o", file};
    command.insert(command.end(), f.options.begin(), f.options.end());
    ToolResult r = runTool(command);
    ASSERT_EQ(r.exitCode, 0) << r.output;

    Record record;
    ryxSetSourceType(record, std::string(f.suffix) == ".j2k" ? ryxJ2K : ryxJP2);
    ASSERT_TRUE(ryxSetSourceFile(record, file.c_str()));
    ASSERT_TRUE(ryxGetImageInfo(record)) << record.lastMessage();
    EXPECT_EQ(ryxGetSourceColorSpace(record), ryxCSRGB);
    EXPECT_EQ(ryxGetSourceBitsPerSample(record), 8);
    EXPECT_EQ(largestDifference(readImage(record), image), 0);
  }
}

TEST(Jp2Read, SixteenBitsReduceToEightUnlessKept) {
  const Image image = patternImage(20, 10, 1, 16);
  const Bytes encoded = encodeImage(ryxJ2K, image);
  Image reduced = readThroughLibrary(encoded, ryxJ2K, false);
  ASSERT_EQ(reduced.depth, 8);
  for (size_t i = 0; i < reduced.samples.size(); ++i) {
    const int wide = image.samples[2 * i] | image.samples[2 * i + 1] << 8;
    EXPECT_NEAR(reduced.samples[i], wide / 257.0, 0.51);
  }
}

// Translation from JPEG 2000 to JPEG and back keeps the geometry.
TEST(Jp2Translate, ToJpeg) {
  ScratchDir dir;
  const Image image = patternImage(30, 20, 3);
  writeBytes(dir.path("in.jp2"), encodeImage(ryxJP2, image));
  Record record;
  ryxSetSourceType(record, ryxJP2);
  ryxSetSourceFile(record, dir.path("in.jp2").c_str());
  ryxSetDestinationType(record, ryxJPEG);
  ryxSetDestinationFile(record, dir.path("out.jpg").c_str());
  ASSERT_TRUE(ryxTranslate(record)) << record.lastMessage();
  record.finish();
  EXPECT_LE(largestDifference(djpegOf(dir.path("out.jpg")), image), 30);
}

class Jp2Truncated : public ::testing::TestWithParam<int32_t> {};

TEST_P(Jp2Truncated, FailsWithAMessage) {
  const Bytes whole = encodeImage(GetParam(), patternImage(64, 64, 3));
  ASSERT_FALSE(whole.empty());
  for (size_t keep : {size_t(20), whole.size() / 2, whole.size() - 3}) {
    Bytes cut(whole.begin(), whole.begin() + long(keep));
    Record record;
    ryxSetSourceType(record, GetParam());
    ryxSetSourceBuffer(record, cut.data(), uint32_t(cut.size()));
    bool ok = ryxGetImageInfo(record) != 0;
    if (ok) readRows(record, 64, 64 * 3, &ok);
    EXPECT_FALSE(ok) << "kept " << keep;
    EXPECT_NE(record.lastMessage(), "");
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, Jp2Truncated, ::testing::Values(ryxJP2, ryxJ2K));

}  // namespace
