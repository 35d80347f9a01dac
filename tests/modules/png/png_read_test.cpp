// PNG reader: every colour type and depth libpng writes, with and without
// transparency, interlaced or not, read row by row from each source kind and
// as a whole frame; decoded samples are checked against ImageMagick.
#include <gtest/gtest.h>
#include <png.h>
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

#include <algorithm>

#include "image_tools.h"
#include "module_record.h"

namespace {

PngSpec transparentGray(PngSpec spec) {
  spec.transparentGray = spec.bitDepth == 1 ? 1 : spec.pixels[0] >> (8 - spec.bitDepth);
  return spec;
}

PngSpec transparentRgb(PngSpec spec) {
  spec.transparentRgb[0] = spec.pixels[0];
  spec.transparentRgb[1] = spec.pixels[1];
  spec.transparentRgb[2] = spec.pixels[2];
  return spec;
}

bool hasTransparency(const PngSpec &spec) {
  return (spec.colorType & PNG_COLOR_MASK_ALPHA) || !spec.paletteAlpha.empty() || spec.transparentGray >= 0 ||
         spec.transparentRgb[0] >= 0;
}

struct ReadCase {
  const char *name;
  PngSpec spec;
  int keepalpha;
  int destbits;
  int colorspace;  // srccolorspace from GetInfo
  int samples;     // srcsamplesperpixel from GetInfo
  int channels;    // delivered channels; 0: packed 1-bit gray
  int depth;       // delivered bits per sample
  bool highBytes;  // 16-bit image delivered as the high byte of each sample
  int frameSpace;  // fbufcolorspace of the frame
};

std::vector<ReadCase> readCases() {
  const int G = PNG_COLOR_TYPE_GRAY, GA = PNG_COLOR_TYPE_GRAY_ALPHA, P = PNG_COLOR_TYPE_PALETTE,
            RGB = PNG_COLOR_TYPE_RGB, RGBA = PNG_COLOR_TYPE_RGB_ALPHA;
  return {
      {"Gray1", makePng(13, 7, 1, G, 1), 0, 8, 12, 1, 0, 1, false, 1},
      {"Gray2", makePng(13, 7, 2, G, 2), 0, 8, 14, 1, 1, 8, false, 2},
      {"Gray4", makePng(13, 7, 4, G, 3), 0, 8, 14, 1, 1, 8, false, 2},
      {"Gray8", makePng(13, 7, 8, G, 4), 0, 8, 14, 1, 1, 8, false, 2},
      {"Gray16Kept", makePng(13, 7, 16, G, 5), 0, 16, 14, 1, 1, 16, false, 2},
      {"Gray16Reduced", makePng(13, 7, 16, G, 6), 0, 8, 14, 1, 1, 8, true, 2},
      {"Gray8TransparencyKept", transparentGray(makePng(13, 7, 8, G, 7)), 1, 8, 14, 2, 2, 8, false, 3},
      {"Gray1TransparencyKept", transparentGray(makePng(13, 7, 1, G, 8)), 1, 8, 14, 2, 2, 8, false, 3},
      {"Gray8TransparencyDropped", transparentGray(makePng(13, 7, 8, G, 9)), 0, 8, 14, 1, 1, 8, false, 2},
      {"Palette8", withPalette(makePng(13, 7, 8, P, 10), 200, 0), 0, 8, 19, 3, 3, 8, false, 8},
      {"Palette4TransparencyKept", withPalette(makePng(13, 7, 4, P, 11), 12, 5), 1, 8, 19, 4, 4, 8, false, 7},
      {"Palette2TransparencyDropped", withPalette(makePng(13, 7, 2, P, 12), 4, 2), 0, 8, 19, 3, 3, 8, false,
       8},
      {"Rgb8", makePng(13, 7, 8, RGB, 13), 0, 8, 17, 3, 3, 8, false, 8},
      {"Rgb16Kept", makePng(13, 7, 16, RGB, 14), 0, 16, 17, 3, 3, 16, false, 8},
      {"Rgb8TransparencyKept", transparentRgb(makePng(13, 7, 8, RGB, 15)), 1, 8, 17, 4, 4, 8, false, 7},
      {"Rgba8Kept", makePng(13, 7, 8, RGBA, 16), 1, 8, 17, 4, 4, 8, false, 7},
      {"Rgba8Dropped", makePng(13, 7, 8, RGBA, 17), 0, 8, 17, 3, 3, 8, false, 8},
      {"GrayAlpha16Kept", makePng(13, 7, 16, GA, 18), 1, 16, 14, 2, 2, 16, false, 3},
      {"InterlacedRgb8", interlaced(makePng(19, 11, 8, RGB, 19)), 0, 8, 17, 3, 3, 8, false, 8},
      {"InterlacedGray1", interlaced(makePng(19, 11, 1, G, 20)), 0, 8, 12, 1, 0, 1, false, 1},
      {"InterlacedRgba16Kept", interlaced(makePng(19, 11, 16, RGBA, 21)), 1, 16, 17, 4, 4, 16, false, 7},
  };
}

// The samples ImageMagick decodes from the file, laid out as the case
// delivers them (packed bits with the given polarity for 1-bit gray).
Bytes expectedSamples(const std::string &path, const ReadCase &c, bool blackIs1) {
  if (c.channels == 0)
    return packGray(magickPixels(path, "gray", 8), int(c.spec.width), int(c.spec.height), blackIs1);
  if (!c.highBytes) return magickSamples(path, c.channels, c.depth);
  Bytes wide = magickSamples(path, c.channels, 16);
  Bytes high;
  for (size_t i = 1; i < wide.size(); i += 2) high.push_back(wide[i]);
  return high;
}

class PngReadRows : public ::testing::TestWithParam<std::tuple<ReadCase, Kind>> {};

TEST_P(PngReadRows, DeliversTheSamplesImageMagickDecodes) {
  const ReadCase &c = std::get<0>(GetParam());
  ScratchDir dir;
  const std::string path = dir.path("in.png");
  const Bytes png = encodePng(c.spec);
  writeBytes(path, png);

  ModuleRecord rec(ryxDestroyPNG);
  rec.setSource(std::get<1>(GetParam()), png, 11);
  rec->keepalpha = c.keepalpha;
  rec->destbitspersample = c.destbits;
  ASSERT_EQ(ryxPNGGetInfo(rec.get()), 1);
  EXPECT_EQ(rec->state, ryxINITEDREAD);
  EXPECT_EQ(rec->srcwidth, int32_t(c.spec.width));
  EXPECT_EQ(rec->srcheight, int32_t(c.spec.height));
  EXPECT_EQ(rec->srcbitspersample, c.spec.bitDepth);
  EXPECT_EQ(rec->srccolorspace, c.colorspace);
  EXPECT_EQ(rec->srcsamplesperpixel, c.samples);
  EXPECT_EQ(rec->alphacount, c.keepalpha && c.samples % 2 == 0 ? 1 : 0);
  EXPECT_EQ(rec->passes, c.spec.interlaced ? 7 : 1);

  Bytes rows = rec.readRows(ryxPNGReadNextScanLine);
  EXPECT_EQ(rec->state, ryxREADINGLINES);
  EXPECT_EQ(rec->linecount, int32_t(c.spec.height));
  // The padding bits of a packed row are never decoded: they are clear,
  // not whatever the buffer held (libpng leaves them as they were).
  if (c.channels == 0) {
    EXPECT_EQ(rows, clearPadding(rows, int(c.spec.width), int(c.spec.height)));
  }
  EXPECT_EQ(rows, expectedSamples(path, c, false));
  ryxDestroyPNG(rec.get());
  EXPECT_EQ(rec->state, ryxDEFAULTSTATE);
  EXPECT_EQ(rec->handle, nullptr);
}

std::string readName(const ::testing::TestParamInfo<std::tuple<ReadCase, Kind>> &info) {
  return std::string(std::get<0>(info.param).name) + kindName(std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(Cases, PngReadRows,
                         ::testing::Combine(::testing::ValuesIn(readCases()),
                                            ::testing::Values(Kind::File, Kind::Buffer, Kind::Function)),
                         readName);

class PngReadFrame : public ::testing::TestWithParam<ReadCase> {};

// The frame holds the same samples (1-bit gray with 1 as black) and
// ImageMagick finds no differing pixel between the file and the frame.
TEST_P(PngReadFrame, HoldsTheWholeImage) {
  const ReadCase &c = GetParam();
  ScratchDir dir;
  const std::string path = dir.path("in.png");
  const Bytes png = encodePng(c.spec);
  writeBytes(path, png);

  ModuleRecord rec(ryxDestroyPNG);
  rec.setSource(Kind::Buffer, png);
  rec->keepalpha = c.keepalpha;
  rec->destbitspersample = c.destbits;
  ASSERT_EQ(ryxPNGToFrameBuffer(rec.get()), 1);
  EXPECT_EQ(rec->state, ryxDEFAULTSTATE);
  EXPECT_EQ(rec->handle, nullptr);
  EXPECT_EQ(rec->fbufwidth, int32_t(c.spec.width));
  EXPECT_EQ(rec->fbufheight, int32_t(c.spec.height));
  EXPECT_EQ(rec->fbufcolorspace, c.frameSpace);
  EXPECT_EQ(rec->fbufblackis1, c.channels == 0 ? 1 : 0);
  Bytes frame = rec.takeFrame();
  if (c.channels == 0 && c.spec.interlaced) {
    EXPECT_EQ(frame, clearPadding(frame, int(c.spec.width), int(c.spec.height)));
  }
  if (c.channels == 0) frame = clearPadding(frame, int(c.spec.width), int(c.spec.height));
  EXPECT_EQ(frame, expectedSamples(path, c, true));

  if (!c.highBytes) {
    const std::string pam = dir.path("frame.pam");
    if (c.channels == 0)
      writePam(pam, int(c.spec.width), int(c.spec.height), 1, 8,
               unpackBits(frame, int(c.spec.width), int(c.spec.height), true));
    else
      writePam(pam, int(c.spec.width), int(c.spec.height), c.channels, c.depth, frame);
    // A frame whose alpha was dropped differs from the file by design.
    const bool alphaDelivered = c.channels == 2 || c.channels == 4;
    if (alphaDelivered || !hasTransparency(c.spec)) {
      EXPECT_EQ(magickDifference(path, pam), 0);
    }
  }
  // Destroy after a frame call has nothing to end and must not stop.
  ryxDestroyPNG(rec.get());
  EXPECT_EQ(rec->state, ryxDEFAULTSTATE);
}

INSTANTIATE_TEST_SUITE_P(Cases, PngReadFrame, ::testing::ValuesIn(readCases()),
                         [](const ::testing::TestParamInfo<ReadCase> &info) {
                           return std::string(info.param.name);
                         });

TEST(PngRead, FrameAfterGetInfoUsesTheOpenReader) {
  Bytes png = encodePng(makePng(5, 4, 8, PNG_COLOR_TYPE_RGB, 30));
  ModuleRecord rec(ryxDestroyPNG);
  rec.setSource(Kind::File, png, 3);
  ASSERT_EQ(ryxPNGGetInfo(rec.get()), 1);
  ASSERT_EQ(ryxPNGToFrameBuffer(rec.get()), 1);
  EXPECT_EQ(rec->fbuffersize, 5u * 4u * 3u);
  EXPECT_EQ(rec.takeFrame(), makePng(5, 4, 8, PNG_COLOR_TYPE_RGB, 30).pixels);
}

TEST(PngRead, ResolutionComesFromThePhysChunk) {
  PngSpec spec = makePng(4, 4, 8, PNG_COLOR_TYPE_GRAY, 31);
  spec.ppmX = 11811;
  spec.ppmY = 2835;
  ModuleRecord rec(ryxDestroyPNG);
  rec.setSource(Kind::Buffer, encodePng(spec));
  ASSERT_EQ(ryxPNGGetInfo(rec.get()), 1);
  EXPECT_NEAR(rec->srcxdpi, 300.0f, 0.01f);
  EXPECT_NEAR(rec->srcydpi, 72.0f, 0.01f);

  ModuleRecord none(ryxDestroyPNG);
  none.setSource(Kind::Buffer, encodePng(makePng(4, 4, 8, PNG_COLOR_TYPE_GRAY, 31)));
  none->srcxdpi = 5;
  ASSERT_EQ(ryxPNGGetInfo(none.get()), 1);
  EXPECT_EQ(none->srcxdpi, 0.0f);
  EXPECT_EQ(none->srcydpi, 0.0f);
}

// Transparency mode: alpha becomes a 1-bit mask (keepalpha asked for) or is
// dropped with fully transparent pixels turned white.
TEST(PngReadTransparency, MaskMarksEveryPixelThatIsNotFullyTransparent) {
  PngSpec spec = makePng(10, 3, 8, PNG_COLOR_TYPE_RGB_ALPHA, 40);
  ModuleRecord rec(ryxDestroyPNG);
  rec.setSource(Kind::Buffer, encodePng(spec));
  rec->doingipdstransparency = 1;
  rec->keepalpha = 1;
  ASSERT_EQ(ryxPNGGetInfo(rec.get()), 1);
  EXPECT_EQ(rec->doingipdstransparency, 1);
  Bytes rows = rec.readRows(ryxPNGReadNextScanLine);
  ASSERT_EQ(rec->linesize, 2);
  Bytes expected(6, 0);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 10; ++x)
      if (spec.pixels[size_t(y * 10 + x) * 4 + 3] != 0)
        expected[size_t(y * 2 + x / 8)] |= uint8_t(0x80 >> (x % 8));
  EXPECT_EQ(rows, expected);
}

TEST(PngReadTransparency, DroppedAlphaTurnsTransparentPixelsWhite) {
  for (int depth : {8, 16}) {
    SCOPED_TRACE(depth);
    PngSpec spec = makePng(10, 3, depth, PNG_COLOR_TYPE_RGB_ALPHA, 41);
    ModuleRecord rec(ryxDestroyPNG);
    rec.setSource(Kind::Buffer, encodePng(spec));
    rec->doingipdstransparency = 1;
    rec->keepalpha = 0;
    rec->destbitspersample = depth;
    ASSERT_EQ(ryxPNGGetInfo(rec.get()), 1);
    Bytes rows = rec.readRows(ryxPNGReadNextScanLine);
    const size_t sample = size_t(depth / 8);
    ASSERT_EQ(rec->linesize, int32_t(10 * 3 * sample));
    Bytes expected;
    for (size_t p = 0; p < 30; ++p) {
      const uint8_t *pixel = &spec.pixels[p * 4 * sample];
      bool transparent = pixel[3 * sample] == 0 && pixel[4 * sample - 1] == 0;
      for (size_t s = 0; s < 3; ++s) {
        // PNG samples are big-endian, delivered samples little-endian.
        for (size_t b = 0; b < sample; ++b)
          expected.push_back(transparent ? 0xFF : pixel[s * sample + sample - 1 - b]);
      }
    }
    EXPECT_EQ(rows, expected);
    EXPECT_EQ(rec->keepalpha, 1);
    EXPECT_EQ(rec->savedkeepalpha, 0);
  }
}

TEST(PngReadTransparency, AnImageWithoutAlphaEndsTheMode) {
  PngSpec spec = makePng(6, 2, 8, PNG_COLOR_TYPE_RGB, 42);
  ModuleRecord rec(ryxDestroyPNG);
  rec.setSource(Kind::Buffer, encodePng(spec));
  rec->doingipdstransparency = 1;
  rec->keepalpha = 0;
  ASSERT_EQ(ryxPNGGetInfo(rec.get()), 1);
  EXPECT_EQ(rec->doingipdstransparency, 0);
  EXPECT_EQ(rec->keepalpha, 0);
  EXPECT_EQ(rec.readRows(ryxPNGReadNextScanLine), spec.pixels);
}

// --- failures ---------------------------------------------------------------

Bytes truncatedPng() {
  Bytes png = encodePng(makePng(40, 30, 8, PNG_COLOR_TYPE_RGB, 50));
  png.resize(png.size() / 2);
  return png;
}

class PngReadTruncated : public ::testing::TestWithParam<Kind> {};

TEST_P(PngReadTruncated, RowsAndFramesFailWithAnError) {
  {
    ModuleRecord rec(ryxDestroyPNG);
    rec.setSource(GetParam(), truncatedPng());
    ASSERT_EQ(ryxPNGGetInfo(rec.get()), 1);
    Bytes row(size_t(40 * 3));
    int32_t got = 1;
    for (int y = 0; y < 30 && got > 0; ++y)
      got = ryxPNGReadNextScanLine(rec.get(), row.data(), int32_t(row.size()));
    EXPECT_EQ(got, 0);
    EXPECT_FALSE(rec.errors().empty());
  }
  {
    ModuleRecord rec(ryxDestroyPNG);
    rec.setSource(GetParam(), truncatedPng());
    EXPECT_EQ(ryxPNGToFrameBuffer(rec.get()), 0);
    EXPECT_EQ(rec->fbuffer, nullptr);
    EXPECT_EQ(rec->handle, nullptr);
    EXPECT_EQ(rec->state, ryxDEFAULTSTATE);
    if (GetParam() != Kind::File) {
      EXPECT_TRUE(rec.reported("Read Error"));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, PngReadTruncated, ::testing::Values(Kind::File, Kind::Buffer, Kind::Function),
                         [](const ::testing::TestParamInfo<Kind> &info) {
                           return std::string(kindName(info.param));
                         });

TEST(PngRead, CorruptDataIsAnError) {
  Bytes png = encodePng(makePng(20, 20, 8, PNG_COLOR_TYPE_GRAY, 51));
  png[png.size() - 20] ^= 0xFF;  // inside the image data: its checksum fails
  ModuleRecord rec(ryxDestroyPNG);
  rec.setSource(Kind::Buffer, png);
  EXPECT_EQ(ryxPNGToFrameBuffer(rec.get()), 0);
  EXPECT_FALSE(rec.errors().empty());

  ModuleRecord other(ryxDestroyPNG);
  Bytes notPng = encodeBmp(BmpSpec{});
  other.setSource(Kind::Buffer, notPng);
  EXPECT_EQ(ryxPNGGetInfo(other.get()), 0);
  EXPECT_FALSE(other.errors().empty());
  EXPECT_EQ(other->handle, nullptr);
}

TEST(PngRead, AFileTheModuleOwnsIsClosedOnFailure) {
  ScratchDir dir;
  writeBytes(dir.path("t.png"), truncatedPng());
  ModuleRecord rec(ryxDestroyPNG);
  rec->src = ryxFILE;
  rec->srcfp = fopen(dir.path("t.png").c_str(), "rb");
  rec->fpflags = 0;
  EXPECT_EQ(ryxPNGToFrameBuffer(rec.get()), 0);
  EXPECT_EQ(rec->srcfp, nullptr);  // closed by the module (LeakSanitizer sees no stream left)
}

uint32_t crc32Of(const uint8_t *bytes, size_t count) {
  uint32_t crc = 0xFFFFFFFF;
  for (size_t i = 0; i < count; ++i) {
    crc ^= bytes[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

void appendChunk(Bytes &png, const char *type, const Bytes &data) {
  for (int shift = 24; shift >= 0; shift -= 8) png.push_back(uint8_t(data.size() >> shift));
  Bytes body(type, type + 4);
  body.insert(body.end(), data.begin(), data.end());
  png.insert(png.end(), body.begin(), body.end());
  uint32_t crc = crc32Of(body.data(), body.size());
  for (int shift = 24; shift >= 0; shift -= 8) png.push_back(uint8_t(crc >> shift));
}

// The signature and header of an 8-bit PNG of the colour type.
Bytes pngHeader(uint32_t width, uint32_t height, int colorType, int interlace) {
  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes ihdr;
  for (uint32_t v : {width, height})
    for (int shift = 24; shift >= 0; shift -= 8) ihdr.push_back(uint8_t(v >> shift));
  ihdr.insert(ihdr.end(), {8, uint8_t(colorType), 0, 0, uint8_t(interlace)});
  appendChunk(png, "IHDR", ihdr);
  return png;
}

// A PNG whose header announces an RGB image of the given size, followed by
// a little image data that does not fill it: a zlib stream of one byte, and
// as many bytes again as one row inflates from at the least, so that the
// data alone does not refuse the first row.
Bytes announcedRgb(uint32_t width, uint32_t height, int interlace) {
  Bytes png = pngHeader(width, height, PNG_COLOR_TYPE_RGB, interlace);
  appendChunk(png, "IDAT", {0x78, 0x9C, 0x63, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01});
  appendChunk(png, "IDAT", Bytes((1 + uint64_t(width) * 3) / 1032 + 1, 0));
  appendChunk(png, "IEND", {});
  return png;
}

// A gray PNG of 8 x 8 pixels of 0 with the chunks given placed before its
// image data.
Bytes grayWithChunks(const std::vector<std::pair<const char *, Bytes>> &chunks) {
  Bytes png = pngHeader(8, 8, PNG_COLOR_TYPE_GRAY, 0);
  for (const auto &chunk : chunks) appendChunk(png, chunk.first, chunk.second);
  Bytes rows(8 * 9, 0);
  uLongf packed = compressBound(uLong(rows.size()));
  Bytes idat(packed);
  compress(idat.data(), &packed, rows.data(), uLong(rows.size()));
  idat.resize(packed);
  appendChunk(png, "IDAT", idat);
  appendChunk(png, "IEND", {});
  return png;
}

// A zTXt chunk whose text inflates to size bytes of spaces.
Bytes compressedText(size_t size) {
  Bytes text(size, ' ');
  uLongf packed = compressBound(uLong(size));
  Bytes chunk = {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 0};
  const size_t head = chunk.size();
  chunk.resize(head + packed);
  compress2(chunk.data() + head, &packed, text.data(), uLong(size), 9);
  chunk.resize(head + packed);
  return chunk;
}

// Texts are passed over unread, however large they inflate (libpng would
// hold each whole, and fails one past its chunk limit), and the image is
// read; a row wider than the image data could inflate to is refused before
// libpng allocates its row buffers (two of 2 GB for this header), at the
// default bound and under a small one.
TEST(PngRead, TextsArePassedOverAndRowsMustBeBackedByTheData) {
  const Bytes texts = grayWithChunks({{"zTXt", compressedText(9u << 20)},
                                      {"zTXt", compressedText(1u << 20)},
                                      {"tEXt", Bytes{'A', 0, 'b'}},
                                      {"iTXt", Bytes{'A', 0, 0, 0, 0, 0, 'b'}}});
  for (bool frame : {false, true}) {
    ModuleRecord rec(ryxDestroyPNG);
    rec.setSource(Kind::Buffer, texts);
    ASSERT_EQ(ryxPNGGetInfo(rec.get()), 1) << ::testing::PrintToString(rec.errors());
    Bytes row(8);
    const int ok =
        frame ? ryxPNGToFrameBuffer(rec.get()) : ryxPNGReadNextScanLine(rec.get(), row.data(), 8) == 8;
    EXPECT_EQ(ok, 1) << ::testing::PrintToString(rec.errors());
    if (frame) rec.takeFrame();
  }

  Bytes wide = pngHeader(2000000000, 1, PNG_COLOR_TYPE_GRAY, 0);
  appendChunk(wide, "IDAT", {0x78, 0xDA, 0xED, 0xC1, 0x01, 0x0D, 0x00, 0x00, 0x00, 0xC2});
  appendChunk(wide, "IEND", {});
  for (uint64_t bound : {uint64_t(0), uint64_t(64) << 20}) {
    ModuleRecord rec(ryxDestroyPNG);
    rec.setSource(Kind::Buffer, wide);
    if (bound) {
      ASSERT_EQ(ryxSetImageMemoryLimit(rec.get(), bound), 1);
    }
    Bytes row(16);
    EXPECT_EQ(ryxPNGReadNextScanLine(rec.get(), row.data(), int32_t(row.size())), 0);
    EXPECT_TRUE(rec.reported("The PNG image data is too short for the image size it declares."))
        << ::testing::PrintToString(rec.errors());
  }
}

TEST(PngRead, ImagesBeyondThirtyTwoBitSizesAreRefusedBeforeAllocating) {
  // 100000 x 100000 RGB: 30 GB, far past the record's 32-bit frame size.
  ModuleRecord frame(ryxDestroyPNG);
  frame.setSource(Kind::Buffer, announcedRgb(100000, 100000, 0));
  EXPECT_EQ(ryxPNGToFrameBuffer(frame.get()), 0);
  EXPECT_TRUE(frame.reported("Memory allocation"));
  EXPECT_EQ(frame->fbuffer, nullptr);

  // Rows of an interlaced image come from a whole decoded image: refused too.
  ModuleRecord interlacedRows(ryxDestroyPNG);
  interlacedRows.setSource(Kind::Buffer, announcedRgb(100000, 100000, 1));
  Bytes row(300000);
  EXPECT_EQ(ryxPNGReadNextScanLine(interlacedRows.get(), row.data(), int32_t(row.size())), 0);
  EXPECT_TRUE(interlacedRows.reported("Memory allocation"));
  EXPECT_EQ(interlacedRows->state, ryxDEFAULTSTATE);

  // Plain rows need one row at a time; the missing data is the error.
  ModuleRecord rows(ryxDestroyPNG);
  rows.setSource(Kind::Buffer, announcedRgb(100000, 100000, 0));
  EXPECT_EQ(ryxPNGReadNextScanLine(rows.get(), row.data(), int32_t(row.size())), 0);
  EXPECT_EQ(rows->state, ryxREADINGLINES);
  EXPECT_FALSE(rows.reported("Memory allocation"));
  EXPECT_FALSE(rows.errors().empty());
}

// A whole frame (an interlaced image's rows, or ToFrameBuffer) is held to
// the record's bound and to what the image data present can inflate to
// (deflate's 1032 bytes a byte), before anything is allocated; a frame
// within both is read.
TEST(PngRead, WholeFramesAreBoundByTheRecordAndTheDataPresent) {
  const Bytes claim = announcedRgb(36000, 36000, 1);  // 3.9 GB on 9 bytes of data
  const Bytes real = encodePng(interlaced(makePng(300, 200, 8, PNG_COLOR_TYPE_RGB, 53)));
  const uint64_t realFrame = 300 * 200 * 3;
  struct Case {
    const char *name;
    const Bytes &png;
    uint64_t bound;  // 0: the default
    const char *refusal;
  } cases[] = {
      {"a claim, default bound", claim, 0,
       "The PNG image's whole frame needs 3888000000 bytes, more than the 1073741824 bytes an image may hold "
       "in "
       "memory (QIL_setImageMemoryLimit, --memory-limit)."},
      {"a claim, bound raised", claim, uint64_t(8) << 30,
       "The PNG image data is too short for the image size it declares."},
      {"a real image above the bound", real, realFrame - 1, "more than the 179999 bytes an image may hold"},
      {"a real image at the bound", real, realFrame, nullptr},
  };
  for (const Case &c : cases) {
    for (Kind kind : {Kind::Buffer, Kind::File, Kind::Function}) {
      // A caller's function cannot be measured ahead: only the bound holds
      // there.
      if (kind == Kind::Function && c.bound > (uint64_t(1) << 32)) continue;
      for (bool frame : {false, true}) {
        ModuleRecord rec(ryxDestroyPNG);
        rec.setSource(kind, c.png);
        if (c.bound) {
          ASSERT_EQ(ryxSetImageMemoryLimit(rec.get(), c.bound), 1);
        }
        const std::string what =
            std::string(c.name) + " from " + kindName(kind) + (frame ? ", frame" : ", rows");
        Bytes row(300 * 3);
        const int ok = frame ? ryxPNGToFrameBuffer(rec.get())
                             : ryxPNGReadNextScanLine(rec.get(), row.data(), int32_t(row.size())) > 0;
        if (!c.refusal) {
          EXPECT_EQ(ok, 1) << what << ::testing::PrintToString(rec.errors());
          if (frame) rec.takeFrame();
          continue;
        }
        EXPECT_EQ(ok, 0) << what;
        EXPECT_EQ(rec->fbuffer, nullptr) << what;
        const std::vector<std::string> errors = rec.errors();
        const bool named = std::any_of(errors.begin(), errors.end(), [&](const std::string &e) {
          return e.find(c.refusal) != std::string::npos;
        });
        EXPECT_TRUE(named) << what << ::testing::PrintToString(errors);
      }
    }
  }
}

// A gray PNG of width x height whose image data, idat bytes that inflate to
// nothing, comes in one-byte IDAT chunks: more chunk headers than the reader
// takes from a file at once.
Bytes grayInByteChunks(uint32_t width, uint32_t height, int interlace, size_t idat) {
  Bytes png = pngHeader(width, height, PNG_COLOR_TYPE_GRAY, interlace);
  for (size_t i = 0; i < idat; ++i) appendChunk(png, "IDAT", {0});
  appendChunk(png, "IEND", {});
  return png;
}

// The rule at its edge: the first row may take up to 1032 bytes for each
// byte of image data present, the coded rows of a whole frame (ToFrameBuffer,
// an interlaced image's rows) as many; one byte more is refused before libpng
// is set up, counted over two thousand chunks. Within the rule the data is
// then found bad by libpng (it inflates to nothing), not by the rule.
TEST(PngRead, TheDataRuleRefusesOneByteBeyondDeflatesLimit) {
  const uint32_t chunks = 2000, most = 1032 * chunks;
  const struct {
    const char *name;
    uint32_t width, height;
    int interlace;
    bool frame;
    bool refused;
  } cases[] = {
      {"a first row at the limit", most - 1, 1, 0, false, false},
      {"a first row one byte past it", most, 1, 0, false, true},
      {"a frame at the limit", most / 2, 2, 0, true, false},
      {"a frame one byte past it", most / 2 + 1, 2, 0, true, true},
      {"interlaced rows at the limit", most / 2, 2, 1, false, false},
      {"interlaced rows one byte past it", most / 2 + 1, 2, 1, false, true},
  };
  for (const auto &c : cases) {
    for (Kind kind : {Kind::File, Kind::Buffer}) {
      const std::string what = std::string(c.name) + " from " + kindName(kind);
      ModuleRecord rec(ryxDestroyPNG);
      rec.setSource(kind, grayInByteChunks(c.width, c.height, c.interlace, chunks), 11);
      Bytes row(c.width);
      const int ok = c.frame ? ryxPNGToFrameBuffer(rec.get())
                             : ryxPNGReadNextScanLine(rec.get(), row.data(), int32_t(row.size())) > 0;
      EXPECT_EQ(ok, 0) << what;
      EXPECT_FALSE(rec.errors().empty()) << what;
      EXPECT_EQ(rec.reported("The PNG image data is too short for the image size it declares."), c.refused)
          << what << ::testing::PrintToString(rec.errors());
    }
  }
}

// Bits of a Deflate stream: integers from their least significant bit,
// Huffman codes from their most significant one, packed into bytes from
// their least significant bit.
class DeflateBits {
 public:
  void number(uint32_t value, int bits) {
    for (int i = 0; i < bits; ++i) push((value >> i) & 1);
  }
  void code(uint32_t value, int bits) {
    for (int i = bits - 1; i >= 0; --i) push((value >> i) & 1);
  }
  const Bytes &bytes() const { return bytes_; }

 private:
  void push(uint32_t bit) {
    if (used_ % 8 == 0) bytes_.push_back(0);
    bytes_.back() |= uint8_t(bit << (used_ % 8));
    ++used_;
  }
  Bytes bytes_;
  size_t used_ = 0;
};

// The densest zlib stream Deflate allows, of 1 + 258 x matches zero bytes:
// one block of its own codes, where a match of 258 bytes at distance 1
// takes two bits (one for the length, one for the distance) after a first
// literal 0. Only zlib's frame (six bytes), the block's header and codes,
// the literal and the end (155 bits in all) keep it from 1032 bytes a byte.
Bytes densestZeros(uint32_t matches) {
  DeflateBits s;
  s.number(0x78, 8);  // zlib: deflate, 32 KiB window
  s.number(0xDA, 8);  // maximum compression, header check
  s.number(1, 1);     // the last block,
  s.number(2, 2);     // with codes of its own:
  s.number(286 - 257, 5);
  s.number(1 - 1, 5);
  s.number(18 - 4, 4);
  // The code-length code in its stored order: 18 (a run of zeros) one bit,
  // 2 and 1 two bits; its codes are 18 = 0, 1 = 10, 2 = 11.
  for (int symbol : {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1})
    s.number(symbol == 18 ? 1 : symbol == 1 || symbol == 2 ? 2 : 0, 3);
  const auto unused = [&s](int run) {
    s.code(0, 1);
    s.number(uint32_t(run - 11), 7);
  };
  s.code(3, 2);  // literal 0: two bits
  unused(138);   // literals 1 to 255
  unused(117);
  s.code(3, 2);  // the block's end: two bits
  unused(28);    // length codes 257 to 284
  s.code(2, 2);  // length 258: one bit
  s.code(2, 2);  // distance 1: one bit
  // Their codes: length 258 = 0, literal 0 = 10, end = 11; distance 1 = 0.
  s.code(2, 2);
  for (uint32_t i = 0; i < matches; ++i) s.code(0, 2);
  s.code(3, 2);
  Bytes stream = s.bytes();
  const uint64_t length = 1 + 258 * uint64_t(matches);
  const uint32_t adler = (uint32_t(length % 65521) << 16) | 1;  // of zero bytes only
  for (int shift = 24; shift >= 0; shift -= 8) stream.push_back(uint8_t(adler >> shift));
  return stream;
}

// A gray PNG of one row of width zeros whose image data is stream.
Bytes oneGrayRow(uint32_t width, const Bytes &stream) {
  Bytes png = pngHeader(width, 1, PNG_COLOR_TYPE_GRAY, 0);
  appendChunk(png, "IDAT", stream);
  appendChunk(png, "IEND", {});
  return png;
}

// libpng's own decoding of a one-row gray PNG (at widths past libpng's
// default limit); empty when libpng reports an error.
Bytes libpngRow(const Bytes &png) {
  struct Cursor {
    const Bytes *bytes;
    size_t at;
  } cursor{&png, 0};
  png_structp reader = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop pinfo = png_create_info_struct(reader);
  Bytes row;
  if (setjmp(png_jmpbuf(reader))) {
    png_destroy_read_struct(&reader, &pinfo, nullptr);
    return Bytes();
  }
  png_set_user_limits(reader, 0x7FFFFFFF, 0x7FFFFFFF);
  png_set_read_fn(reader, &cursor, [](png_structp p, png_bytep out, size_t count) {
    Cursor *c = static_cast<Cursor *>(png_get_io_ptr(p));
    if (c->at + count > c->bytes->size()) png_error(p, "read past the end");
    memcpy(out, c->bytes->data() + c->at, count);
    c->at += count;
  });
  png_read_info(reader, pinfo);
  row.resize(png_get_rowbytes(reader, pinfo));
  png_read_row(reader, row.data(), nullptr);
  png_read_end(reader, nullptr);
  png_destroy_read_struct(&reader, &pinfo, nullptr);
  return row;
}

// The tightest valid files of the rule: one row of zeros as short as zlib
// at its maximum codes it, and as Deflate's densest coding does (1031.1
// bytes a byte, past what a rule of 1031 would let through). pngcheck and
// libpng read both; so does the module, row by row and as a frame.
TEST(PngRead, TheDensestDeflateDataIsRead) {
  const uint32_t matches = 90000, width = 258 * matches;
  const Bytes zeros(size_t(width) + 1, 0);
  uLongf packed = compressBound(uLong(zeros.size()));
  Bytes zlibBest(packed);
  ASSERT_EQ(compress2(zlibBest.data(), &packed, zeros.data(), uLong(zeros.size()), 9), Z_OK);
  zlibBest.resize(packed);
  const struct {
    const char *name;
    Bytes stream;
  } cases[] = {{"zlib at level 9", zlibBest}, {"the densest coding", densestZeros(matches)}};
  const auto zerosOfWidth = [width](const Bytes &row) {
    return row.size() == width && std::all_of(row.begin(), row.end(), [](uint8_t b) { return b == 0; });
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const double ratio = double(width + 1) / double(c.stream.size());
    EXPECT_GT(ratio, 1028.0);
    EXPECT_LT(ratio, 1032.0);
    const Bytes png = oneGrayRow(width, c.stream);
    ScratchDir dir;
    writeBytes(dir.path("dense.png"), png);
    const ToolResult check = runTool({"/usr/bin/pngcheck", dir.path("dense.png")});
    EXPECT_EQ(check.exitCode, 0) << check.output;
    EXPECT_TRUE(zerosOfWidth(libpngRow(png)));
    for (Kind kind : {Kind::File, Kind::Buffer}) {
      ModuleRecord rows(ryxDestroyPNG);
      rows.setSource(kind, png);
      Bytes row(width, 0xFF);
      EXPECT_EQ(ryxPNGReadNextScanLine(rows.get(), row.data(), int32_t(width)), int32_t(width))
          << kindName(kind) << ::testing::PrintToString(rows.errors());
      EXPECT_TRUE(zerosOfWidth(row)) << kindName(kind);
      ModuleRecord frame(ryxDestroyPNG);
      frame.setSource(kind, png);
      ASSERT_EQ(ryxPNGToFrameBuffer(frame.get()), 1) << ::testing::PrintToString(frame.errors());
      EXPECT_TRUE(zerosOfWidth(frame.takeFrame())) << kindName(kind);
    }
  }
  EXPECT_GT(double(width + 1) / double(cases[1].stream.size()), 1031.0);
}

// The PNG with an iCCP chunk holding the profile (zlib-coded, as the chunk
// stores it) after its header.
Bytes withIccp(const Bytes &png, const Bytes &profile) {
  Bytes body = {'I', 'C', 'C', 0, 0};
  uLongf packed = compressBound(uLong(profile.size()));
  body.resize(body.size() + packed);
  compress2(body.data() + 5, &packed, profile.data(), uLong(profile.size()), 9);
  body.resize(5 + packed);
  const size_t afterHeader = 8 + 12 + 13;
  Bytes out(png.begin(), png.begin() + afterHeader);
  appendChunk(out, "iCCP", body);
  out.insert(out.end(), png.begin() + afterHeader, png.end());
  return out;
}

size_t warningCount(ModuleRecord &rec) {
  size_t count = 0;
  for (int32_t i = 0; i < ryxGetMessageCount(rec.get()); ++i) {
    const char *text = nullptr;
    int32_t kind = 0, code = 0;
    if (ryxGetMessageAt(rec.get(), i, &text, &kind, &code) && kind == ryxMSGWARNING) ++count;
  }
  return count;
}

// The profile of an iCCP chunk becomes the source's profile, byte for byte
// the profile stored, from every source kind, in place of what the record
// held; a profile whose colours do not fit the image's (an RGB profile on a
// gray image) is left out by libpng with a warning, and an image without
// one has none. The rows are read as ever.
TEST(PngRead, TheIccpProfileIsTheSourceProfile) {
  const Bytes gray = readBytes("/usr/share/color/icc/Gray.icc");
  const Bytes rgb = readBytes("/usr/share/color/icc/compatibleWithAdobeRGB1998.icc");
  ASSERT_FALSE(gray.empty()) << "icc-profiles-free is needed (see scripts/deps/test-tools.txt)";
  ASSERT_FALSE(rgb.empty()) << "icc-profiles-free is needed (see scripts/deps/test-tools.txt)";
  const PngSpec gray8 = makePng(13, 7, 8, PNG_COLOR_TYPE_GRAY, 60);
  const PngSpec grayAlpha16 = makePng(13, 7, 16, PNG_COLOR_TYPE_GRAY_ALPHA, 61);
  const PngSpec rgb8 = makePng(13, 7, 8, PNG_COLOR_TYPE_RGB, 62);
  const PngSpec palette = interlaced(withPalette(makePng(13, 7, 8, PNG_COLOR_TYPE_PALETTE, 63), 200, 0));
  const struct {
    const char *name;
    Bytes png;
    const Bytes *kept;  // the profile the record receives, or none
    bool warned;
  } cases[] = {
      {"gray with a gray profile", withIccp(encodePng(gray8), gray), &gray, false},
      {"16-bit gray and alpha with a gray profile", withIccp(encodePng(grayAlpha16), gray), &gray, false},
      {"RGB with an RGB profile", withIccp(encodePng(rgb8), rgb), &rgb, false},
      {"an interlaced palette with an RGB profile", withIccp(encodePng(palette), rgb), &rgb, false},
      {"gray with an RGB profile", withIccp(encodePng(gray8), rgb), nullptr, true},
      {"no profile", encodePng(rgb8), nullptr, false},
  };
  for (const auto &c : cases) {
    for (Kind kind : {Kind::File, Kind::Buffer, Kind::Function}) {
      const std::string what = std::string(c.name) + " from " + kindName(kind);
      ModuleRecord rec(ryxDestroyPNG);
      rec.setSource(kind, c.png, 5);
      rec->srciccprofile = static_cast<uint8_t *>(malloc(9));
      rec->srciccprofilelen = 9;
      ASSERT_EQ(ryxPNGGetInfo(rec.get()), 1) << what << ::testing::PrintToString(rec.errors());
      const Bytes got = rec->srciccprofile
                            ? Bytes(rec->srciccprofile, rec->srciccprofile + rec->srciccprofilelen)
                            : Bytes();
      EXPECT_EQ(got, c.kept ? *c.kept : Bytes()) << what;
      EXPECT_EQ(rec->srciccprofilelen, int32_t(got.size())) << what;
      EXPECT_EQ(warningCount(rec) > 0, c.warned) << what;
      const Bytes rows = rec.readRows(ryxPNGReadNextScanLine);
      EXPECT_EQ(rows.size(), size_t(rec->linesize) * 7) << what;
    }
  }
}

TEST(PngRead, RowBufferMustHoldARow) {
  ModuleRecord rec(ryxDestroyPNG);
  rec.setSource(Kind::Buffer, encodePng(makePng(10, 2, 8, PNG_COLOR_TYPE_RGB, 52)));
  Bytes row(30);
  EXPECT_EQ(ryxPNGReadNextScanLine(rec.get(), row.data(), 29), 0);
  EXPECT_TRUE(rec.reported("Not enough space in line buffer."));
  EXPECT_EQ(ryxPNGReadNextScanLine(rec.get(), row.data(), 30), 30);
  EXPECT_EQ(ryxPNGReadNextScanLine(rec.get(), row.data(), 30), 30);
  EXPECT_EQ(ryxPNGReadNextScanLine(rec.get(), row.data(), 30), 0);
  EXPECT_TRUE(rec.reported("No more lines to read"));
}

TEST(PngRead, ReadingWhileWritingIsRefused) {
  ModuleRecord rec(ryxDestroyPNG);
  rec->state = ryxWRITINGLINES;
  uint8_t row[4];
  EXPECT_EQ(ryxPNGReadNextScanLine(rec.get(), row, 4), 0);
  EXPECT_TRUE(rec.reported("Can not read while writing."));
  rec->state = ryxDEFAULTSTATE;
}

TEST(ModuleVersions, AcceptOlderAndRefuseNewerCallers) {
  struct Case {
    int (*test)(ryx_info *, int32_t, int32_t, int32_t);
    int32_t major, minor, micro;
    const char *text;  // NULL: accepted
  };
  const Case cases[] = {
      {ryxGetPngVersion, 1, 0, 8, nullptr},
      {ryxGetPngVersion, 1, 0, 0, nullptr},
      {ryxGetPngVersion, 1, 0, 9, "Micro Png Version Mismatch: Incorrect micro version."},
      {ryxGetPngVersion, 1, 1, 0, "Minor Png Version Mismatch: Incorrect minor version."},
      {ryxGetPngVersion, 2, 0, 8, "Major Png Version Mismatch: Incorrect major version."},
      {ryxGetBmpVersion, 1, 0, 6, nullptr},
      {ryxGetBmpVersion, 1, 0, 7, "Micro Bmp Version Mismatch: Incorrect micro version."},
      {ryxGetBmpVersion, 0, 0, 6, "Major Bmp Version Mismatch: Incorrect major version."},
  };
  for (const Case &c : cases) {
    ModuleRecord rec(ryxDestroyPNG);
    EXPECT_EQ(c.test(rec.get(), c.major, c.minor, c.micro), c.text ? 0 : 1);
    if (c.text) {
      EXPECT_EQ(rec.errors(), std::vector<std::string>{c.text});
    } else {
      EXPECT_TRUE(rec.errors().empty());
    }
  }
}

}  // namespace
