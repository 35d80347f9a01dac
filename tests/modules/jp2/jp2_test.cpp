// JPEG 2000 through the translation library: lossless round trips checked
// with opj_decompress and opj_dump, fixtures made with opj_compress read
// exactly (four components too, as their colour box says), and broken code
// streams refused.
#include <gtest/gtest.h>

#include "jp2_read.h"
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

// Four components: a bare code stream has no colour box and is RGB with an
// opacity channel, as opj_decompress reads it; so is a JP2 file whose box
// says sRGB, while one whose box says CMYK stays CMYK. The alpha channel is
// delivered when the caller keeps alpha.
struct FourComponentCase {
  const char *name;
  const char *suffix;  // opj_compress output, or "" for the module's own CMYK JP2
  int depth;
  bool keepAlpha;
  int32_t colour;
  int channels, alphas;
};

class Jp2FourComponents : public ::testing::TestWithParam<FourComponentCase> {};

TEST_P(Jp2FourComponents, ReadAsTheColourBoxSays) {
  const FourComponentCase &c = GetParam();
  ScratchDir dir;
  const Image image = patternImage(37, 23, 4, c.depth);
  std::string file = dir.path(std::string("four") + (*c.suffix ? c.suffix : ".jp2"));
  Image expected = image;
  if (*c.suffix) {
    writePam(dir.path("in.pam"), image.width, image.height, 4, c.depth, image.samples);
    ToolResult r = runTool({"opj_compress", "-n", "3", "-i", dir.path("in.pam"), "-o", file});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const std::string back = dir.path("back.png");
    r = runTool({"opj_decompress", "-i", file, "-o", back});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    expected.samples = magickSamples(back, 4, c.depth);
  } else {
    writeBytes(file, encodeImage(ryxJP2, image));
  }
  if (c.channels == 3) {
    const int sample = c.depth / 8;
    Bytes rgb;
    for (size_t i = 0; i < expected.samples.size(); i += size_t(4 * sample))
      rgb.insert(rgb.end(), expected.samples.begin() + long(i),
                 expected.samples.begin() + long(i + 3 * sample));
    expected.samples = rgb;
    expected.channels = 3;
  }

  const Image got = readJpeg2000File(file, c.keepAlpha, c.depth, c.colour, c.alphas);
  EXPECT_EQ(got.channels, c.channels);
  EXPECT_EQ(largestDifference(got, expected), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Files, Jp2FourComponents,
    ::testing::Values(FourComponentCase{"BareStreamAlphaKept", ".j2k", 8, true, ryxCSRGB, 4, 1},
                      FourComponentCase{"BareStreamAlphaDropped", ".j2k", 8, false, ryxCSRGB, 3, 0},
                      FourComponentCase{"BareStream16Bits", ".j2k", 16, true, ryxCSRGB, 4, 1},
                      FourComponentCase{"SrgbBoxAlphaKept", ".jp2", 8, true, ryxCSRGB, 4, 1},
                      FourComponentCase{"CmykBox", "", 8, true, ryxCSCMYK, 4, 0}),
    [](const ::testing::TestParamInfo<FourComponentCase> &info) { return info.param.name; });

// CMYK rows written as a bare code stream, which cannot name CMYK, leave a
// warning that says so.
TEST(Jp2Write, CmykAsBareStreamWarns) {
  Record record;
  const Image image = patternImage(20, 12, 4);
  LibraryBlock output;
  ASSERT_TRUE(ryxSetRawSourceInfo(record, ryxRAWCMYK, image.width, image.height));
  ASSERT_TRUE(ryxSetDestinationType(record, ryxJ2K));
  ASSERT_TRUE(output.attach(record));
  ASSERT_TRUE(ryxWriteNextScanLine(record, image.samples.data(), image.width * 4));
  EXPECT_NE(record.lastMessage().find("cannot say CMYK"), std::string::npos) << record.lastMessage();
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

void putBig(Bytes &b, uint64_t v, int bytes) {
  for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8) b.push_back(uint8_t(v >> shift));
}

// A J2K code stream whose every packet is empty (one byte of 0): 8-bit
// components, `levels` decompositions of the reversible wavelet, one layer,
// tiles of tile x tile (one tile when 0), precincts of 2^precinct (the
// default 2^15 when 0), code-blocks of 2^block; with packetBytes each
// tile's packets are that many bytes instead of one a packet. A tileStyle
// (a COD segment's body) goes into every tile-part header, whose tile then
// has that style instead. openjpeg's encoder writes much the same for an
// image of mid-gray, and its decoder fills and transforms every sample.
Bytes emptyPackets(uint32_t width, uint32_t height, uint16_t components, uint8_t levels = 5,
                   uint32_t tile = 0, uint8_t precinct = 0, uint8_t block = 6, size_t packetBytes = SIZE_MAX,
                   const Bytes &tileStyle = {}) {
  const uint32_t tw = tile ? tile : width, th = tile ? tile : height;
  Bytes siz, qcd = {0x40, 8 << 3};
  Bytes cod = {
      uint8_t(precinct ? 1 : 0), 0, 0, 1, uint8_t(components == 3 ? 1 : 0), levels, uint8_t(block - 2),
      uint8_t(block - 2),        0, 1};
  if (precinct) cod.insert(cod.end(), size_t(levels) + 1, uint8_t(precinct | precinct << 4));
  putBig(siz, 0, 2);
  for (uint32_t v : {width, height, 0u, 0u, tw, th, 0u, 0u}) putBig(siz, v, 4);
  putBig(siz, components, 2);
  for (uint16_t c = 0; c < components; ++c) siz.insert(siz.end(), {7, 1, 1});
  for (int l = 0; l < levels; ++l) qcd.insert(qcd.end(), {9 << 3, 9 << 3, 10 << 3});
  Bytes b = {0xFF, 0x4F};
  auto segment = [&b](uint16_t code, const Bytes &body) {
    putBig(b, code, 2);
    putBig(b, body.size() + 2, 2);
    b.insert(b.end(), body.begin(), body.end());
  };
  segment(0xFF51, siz);
  segment(0xFF52, cod);
  segment(0xFF5C, qcd);
  const uint32_t across = (width + tw - 1) / tw, down = (height + th - 1) / th;
  const uint64_t side = uint64_t(1) << (precinct ? precinct : 15);
  for (uint32_t t = 0; t < across * down; ++t) {
    const uint64_t x0 = uint64_t(t % across) * tw, y0 = uint64_t(t / across) * th;
    const uint64_t x1 = std::min<uint64_t>(x0 + tw, width), y1 = std::min<uint64_t>(y0 + th, height);
    uint64_t packets = 0;
    for (int shift = levels; shift >= 0; --shift) {
      const uint64_t w = ((x1 + (1u << shift) - 1) >> shift) - ((x0 + (1u << shift) - 1) >> shift),
                     h = ((y1 + (1u << shift) - 1) >> shift) - ((y0 + (1u << shift) - 1) >> shift);
      packets += (w + side - 1) / side * ((h + side - 1) / side) * components;
    }
    const size_t body = packetBytes != SIZE_MAX ? packetBytes : size_t(packets);
    const size_t styleBytes = tileStyle.empty() ? 0 : tileStyle.size() + 4;
    Bytes sot;
    putBig(sot, t, 2);
    putBig(sot, 14 + styleBytes + body, 4);
    sot.insert(sot.end(), {0, 1});
    segment(0xFF90, sot);
    if (!tileStyle.empty()) segment(0xFF52, tileStyle);
    b.insert(b.end(), {0xFF, 0x93});
    b.insert(b.end(), body, 0);
  }
  b.insert(b.end(), {0xFF, 0xD9});
  return b;
}

// Before decoding, openjpeg's buffers (4 bytes a sample, and its tile,
// precinct and code-block records) are held to the record's bound, and a
// code stream must hold a byte for every packet and a tile-part header for
// every tile; images within both are read.
TEST(Jp2Read, SizeClaimsAreBoundByTheRecordAndTheData) {
  const Bytes real = encodeImage(ryxJ2K, patternImage(64, 64, 3));
  // The samples, the one tile's record and the records of its precincts
  // and code-blocks.
  const uint64_t realNeed = 64 * 64 * 3 * 4 + 21504;
  struct Case {
    const char *name;
    Bytes j2k;
    uint64_t bound;  // 0: the default
    const char *refusal;
  } cases[] = {
      {"60000 x 60000 RGB", emptyPackets(60000, 60000, 3), 0,
       "The JPEG 2000 image needs 44384597568 bytes, more than the 1073741824 bytes an image may hold in "
       "memory "
       "(QIL_setImageMemoryLimit, --memory-limit)."},
      {"30000 x 30000 gray", emptyPackets(30000, 30000, 1), 0,
       "needs 3699242112 bytes, more than the 1073741824"},
      // Empty packets code a flat image of any size: only the bound holds
      // it, and names itself.
      {"20000 x 20000 gray, bound of 64 MiB", emptyPackets(20000, 20000, 1), uint64_t(64) << 20,
       "The JPEG 2000 image needs 1644397952 bytes, more than the 67108864 bytes"},
      {"4500 x 4000 gray", emptyPackets(4500, 4000, 1), 0, nullptr},
      // openjpeg sets up a record of some 10 KB for each tile as it reads
      // the header, and one for each precinct and code-block of a tile
      // before decoding it.
      {"255 x 257 gray in tiles of 1 x 1", emptyPackets(255, 257, 1, 0, 1), uint64_t(64) << 20,
       "The JPEG 2000 image needs 688118208 bytes, more than the 67108864 bytes"},
      {"4000 x 4000 gray, 64 bytes for precincts of 2 x 2", emptyPackets(4000, 4000, 1, 5, 0, 1, 2, 64), 0,
       "The JPEG 2000 code stream is too short for the image size it declares."},
      {"2000 x 2000 gray, every precinct of 2 x 2", emptyPackets(2000, 2000, 1, 5, 0, 1), 0,
       "needs 2830113920 bytes, more than the 1073741824"},
      {"2000 x 2000 gray, code-blocks of 4 x 4", emptyPackets(2000, 2000, 1, 5, 0, 0, 2), uint64_t(64) << 20,
       "more than the 67108864 bytes"},
      {"a real image above the bound", real, realNeed - 1, "more than the 70655 bytes an image may hold"},
      {"a real image at the bound", real, realNeed, nullptr},
  };
  for (const Case &c : cases) {
    Record record;
    ryxSetSourceType(record, ryxJ2K);
    ryxSetSourceBuffer(record, c.j2k.data(), uint32_t(c.j2k.size()));
    if (c.bound) {
      ASSERT_EQ(ryxSetImageMemoryLimit(record, c.bound), 1);
    }
    const int ok = ryxGetImageInfo(record);
    if (c.refusal) {
      EXPECT_EQ(ok, 0) << c.name;
      EXPECT_NE(record.lastMessage().find(c.refusal), std::string::npos)
          << c.name << ": " << record.lastMessage();
    } else {
      EXPECT_EQ(ok, 1) << c.name << ": " << record.lastMessage();
      // The real image at the bound decodes as it was coded.
      if (c.j2k == real) {
        EXPECT_EQ(readImage(record).samples, patternImage(64, 64, 3).samples);
      }
    }
  }
}

// The tightest valid code streams: every packet a single byte (an empty
// packet's header), the most packets an image of its size can have
// (precincts of 2 x 2 in tiles of 64 x 64), read as opj_decompress reads
// them; and a tile whose own coding style (a COD segment in its tile-part
// header: no decompositions, one precinct) has one packet where the main
// header's style lays out some 120 000.
TEST(Jp2Read, CodeStreamsOfEmptyPacketsReadAsOpjDecompressReadsThem) {
  const Bytes ownStyle = {0, 0, 0, 1, 0, 0, 4, 4, 0, 1};  // 1 layer, 0 levels, code-blocks of 64 x 64
  struct Case {
    const char *name;
    Bytes j2k;
    int width, height, channels;
  } cases[] = {
      {"precincts of 2 x 2 in tiles", emptyPackets(200, 150, 3, 3, 64, 1), 200, 150, 3},
      {"a tile of its own style", emptyPackets(600, 600, 1, 5, 0, 1, 6, 1, ownStyle), 600, 600, 1},
  };
  ScratchDir dir;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir.path("empty.j2k"),
                      back = dir.path(c.channels == 1 ? "back.pgm" : "back.ppm");
    writeBytes(file, c.j2k);
    ToolResult r = runTool({"opj_decompress", "-i", file, "-o", back});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const Image expected = parsePnm(readBytes(back));
    ASSERT_EQ(expected.width, c.width);
    const Image got = readThroughLibrary(c.j2k, ryxJ2K, false);
    EXPECT_EQ(largestDifference(got, expected), 0);
  }
}

// No share of samples to bytes holds a code stream back: 82 bytes of
// empty packets are a flat 9300 x 9300 image (86 million samples, more
// than 2^20 a byte), whose decoding fits the default bound.
TEST(Jp2Read, AFlatImageOfAFewBytesIsHeldOnlyByTheBound) {
  const Bytes flat = emptyPackets(9300, 9300, 1, 0);
  ASSERT_EQ(flat.size(), 82u);
  Record record;
  ryxSetSourceType(record, ryxJ2K);
  ryxSetSourceBuffer(record, flat.data(), uint32_t(flat.size()));
  ASSERT_TRUE(ryxGetImageInfo(record)) << record.lastMessage();
  EXPECT_EQ(ryxGetSourceWidth(record), 9300);
  EXPECT_EQ(ryxGetSourceHeight(record), 9300);
}

}  // namespace
