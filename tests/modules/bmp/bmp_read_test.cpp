// BMP reader: files that ImageMagick writes (Windows and OS/2 headers, 1, 8,
// 24 and 32 bits) and files built byte by byte for the variants and the
// hostile headers ImageMagick does not write; rows and frames are checked
// against ImageMagick's decoding or against the bytes the test stored.
#include <gtest/gtest.h>
#include <limits.h>
#include <string.h>

#include "image_tools.h"
#include "module_record.h"

namespace {

const int kWidth = 13, kHeight = 7;

// A BMP made by ImageMagick from random RGB noise with the given options.
Bytes magickBmp(const ScratchDir &dir, const std::vector<std::string> &options, const std::string &format) {
  const std::string noise = dir.path("noise.pam");
  writePam(noise, kWidth, kHeight, 3, 8, patternBytes(size_t(kWidth) * kHeight * 3, 5));
  std::vector<std::string> args = {"/usr/bin/convert", noise};
  args.insert(args.end(), options.begin(), options.end());
  args.push_back(format + ":" + dir.path("made.bmp"));
  ToolResult r = runTool(args);
  EXPECT_EQ(r.exitCode, 0) << r.output;
  return readBytes(dir.path("made.bmp"));
}

struct MagickCase {
  const char *name;
  std::vector<std::string> options;
  const char *format;
  int colorspace;  // srccolorspace
  int channels;    // 0: packed 1-bit rows
  int frameSpace;  // fbufcolorspace
  int blackis1;    // fbufblackis1 for 1-bit rows
};

std::vector<MagickCase> magickCases() {
  return {
      {"Windows24", {"-type", "TrueColor"}, "bmp3", 17, 3, 8, 0},
      {"WindowsPalette8", {"-colors", "200", "-type", "Palette", "-compress", "None"}, "bmp3", 17, 3, 8, 0},
      {"WindowsBilevel", {"-monochrome"}, "bmp3", 11, 0, 1, 1},
      {"Windows32", {"-alpha", "set", "-define", "bmp3:alpha=true"}, "bmp3", 17, 3, 8, 0},
      {"Os2_24", {"-type", "TrueColor"}, "bmp2", 17, 3, 8, 0},
      {"Os2Palette8", {"-colors", "200", "-type", "Palette"}, "bmp2", 17, 3, 8, 0},
      {"Os2Bilevel", {"-monochrome"}, "bmp2", 11, 0, 1, 1},
  };
}

Bytes magickExpected(const std::string &path, const MagickCase &c) {
  if (c.channels == 0) return packGray(magickPixels(path, "gray", 8), kWidth, kHeight, c.blackis1 != 0);
  return magickSamples(path, c.channels, 8);
}

class BmpReadMagick : public ::testing::TestWithParam<std::tuple<MagickCase, Kind>> {};

TEST_P(BmpReadMagick, RowsAndFrameMatchImageMagick) {
  const MagickCase &c = std::get<0>(GetParam());
  ScratchDir dir;
  const Bytes bmp = magickBmp(dir, c.options, c.format);
  const Bytes expected = magickExpected(dir.path("made.bmp"), c);

  ModuleRecord rows(ryxDestroyBMP);
  rows.setSource(std::get<1>(GetParam()), bmp, 5);
  ASSERT_EQ(ryxBMPGetInfo(rows.get()), 1);
  EXPECT_EQ(rows->state, ryxINITEDREAD);
  EXPECT_EQ(rows->srcwidth, kWidth);
  EXPECT_EQ(rows->srcheight, kHeight);
  EXPECT_EQ(rows->srccolorspace, c.colorspace);
  EXPECT_EQ(rows->fbufcolorspace, c.frameSpace);
  EXPECT_EQ(rows->srcbitspersample, c.channels == 0 ? 1 : 8);
  Bytes got = rows.readRows(ryxBMPReadNextScanLine);
  EXPECT_EQ(c.channels == 0 ? clearPadding(got, kWidth, kHeight) : got, expected);
  Bytes extra(size_t(rows->linesize));
  EXPECT_EQ(ryxBMPReadNextScanLine(rows.get(), extra.data(), rows->linesize), 0);
  EXPECT_TRUE(rows.reported("No more lines to read"));
  ryxDestroyBMP(rows.get());
  EXPECT_EQ(rows->state, ryxDEFAULTSTATE);
  EXPECT_EQ(rows->handle, nullptr);

  ModuleRecord frame(ryxDestroyBMP);
  frame.setSource(std::get<1>(GetParam()), bmp, 5);
  ASSERT_EQ(ryxBMPToFrameBuffer(frame.get()), 1);
  EXPECT_EQ(frame->state, ryxDEFAULTSTATE);
  EXPECT_EQ(frame->handle, nullptr);
  EXPECT_EQ(frame->fbufwidth, kWidth);
  EXPECT_EQ(frame->fbufheight, kHeight);
  EXPECT_EQ(frame->fbufblackis1, c.blackis1);
  Bytes whole = frame.takeFrame();
  EXPECT_EQ(c.channels == 0 ? clearPadding(whole, kWidth, kHeight) : whole, expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, BmpReadMagick,
                         ::testing::Combine(::testing::ValuesIn(magickCases()),
                                            ::testing::Values(Kind::File, Kind::Buffer, Kind::Function)),
                         [](const ::testing::TestParamInfo<std::tuple<MagickCase, Kind>> &info) {
                           return std::string(std::get<0>(info.param).name) +
                                  kindName(std::get<1>(info.param));
                         });

TEST(BmpReadMagick, VariantsOutsideTheSupportedSetAreRefused) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> refused = {
      {{"-colors", "16", "-type", "Palette"}, "bmp3"},                       // 4 bits
      {{"-colors", "200", "-type", "Palette", "-compress", "RLE"}, "bmp3"},  // run-length
      {{"-type", "TrueColor"}, "bmp"},                                       // 124-byte header
  };
  for (const auto &r : refused) {
    ScratchDir dir;
    ModuleRecord rec(ryxDestroyBMP);
    rec.setSource(Kind::Buffer, magickBmp(dir, r.first, r.second));
    EXPECT_EQ(ryxBMPGetInfo(rec.get()), 0);
    EXPECT_TRUE(rec.reported("Unsupported BMP variant"));
    EXPECT_EQ(rec->handle, nullptr);
    EXPECT_EQ(rec->state, ryxDEFAULTSTATE);
  }
}

// --- files built byte by byte -------------------------------------------------

Bytes readAllRows(const BmpSpec &spec, int *colorspace = nullptr) {
  ModuleRecord rec(ryxDestroyBMP);
  rec.setSource(Kind::Buffer, encodeBmp(spec));
  EXPECT_EQ(ryxBMPGetInfo(rec.get()), 1) << (rec.errors().empty() ? "" : rec.errors().back());
  if (colorspace) *colorspace = rec->srccolorspace;
  return rec.readRows(ryxBMPReadNextScanLine);
}

// Stored rows (file order, blue first) as top-first RGB rows.
Bytes storedToRgb(const Bytes &stored, int width, int height, int bytesPerPixel, bool bottomUp) {
  Bytes out;
  for (int y = 0; y < height; ++y) {
    int row = bottomUp ? height - 1 - y : y;
    for (int x = 0; x < width; ++x) {
      const uint8_t *p = &stored[(size_t(row) * width + x) * bytesPerPixel];
      out.insert(out.end(), {p[2], p[1], p[0]});
    }
  }
  return out;
}

TEST(BmpReadLayouts, BottomUpAndTopDownRowsComeOutTopFirst) {
  for (int32_t height : {5, -5}) {
    SCOPED_TRACE(height);
    BmpSpec spec = rgbSpec(6, height, 24, 20);
    ScratchDir dir;
    writeBytes(dir.path("f.bmp"), encodeBmp(spec));
    Bytes rows = readAllRows(spec);
    EXPECT_EQ(rows, storedToRgb(spec.rows, 6, 5, 3, height > 0));
    EXPECT_EQ(rows, magickSamples(dir.path("f.bmp"), 3, 8));
  }
}

TEST(BmpReadLayouts, ThirtyTwoBitPixelsPlainAndWithBitFields) {
  BmpSpec plain = rgbSpec(5, 3, 32, 21);
  EXPECT_EQ(readAllRows(plain), storedToRgb(plain.rows, 5, 3, 4, true));

  BmpSpec fields = rgbSpec(5, 3, 32, 22);
  fields.compression = 3;
  fields.masks[0] = 0xFF0000;
  fields.masks[1] = 0xFF00;
  fields.masks[2] = 0xFF;
  ASSERT_EQ(encodeBmp(fields)[10], 66);  // the standard data offset
  EXPECT_EQ(readAllRows(fields), storedToRgb(fields.rows, 5, 3, 4, true));

  // Masks pick bits anywhere in the pixel: red from the top byte here.
  BmpSpec moved = fields;
  moved.masks[0] = 0xFF000000;
  moved.masks[1] = 0xFF0000;
  moved.masks[2] = 0xFF00;
  Bytes rows = readAllRows(moved);
  Bytes expected;
  for (int y = 2; y >= 0; --y)
    for (int x = 0; x < 5; ++x) {
      const uint8_t *p = &moved.rows[size_t(y * 5 + x) * 4];
      expected.insert(expected.end(), {p[3], p[2], p[1]});
    }
  EXPECT_EQ(rows, expected);
}

TEST(BmpReadLayouts, HeaderOf108BytesIsReadLikeTheWindowsHeader) {
  BmpSpec v4 = rgbSpec(7, 4, 24, 23);
  v4.headerSize = 108;
  EXPECT_EQ(readAllRows(v4), storedToRgb(v4.rows, 7, 4, 3, true));
}

TEST(BmpReadLayouts, TwoColourTablesDecideTheBilevelPolarity) {
  struct Case {
    uint32_t headerSize;
    uint32_t first, second;
    int colorspace;
    int blackis1;  // -1: delivered as RGB
  };
  const Case cases[] = {
      {40, 0xFFFFFF, 0x000000, 11, 1}, {40, 0x000000, 0xFFFFFF, 12, 0}, {40, 0xFF0000, 0x0000FF, 17, -1},
      {12, 0xFFFFFF, 0x000000, 11, 1}, {12, 0x000000, 0xFFFFFF, 12, 0}, {12, 0xFF0000, 0x0000FF, 17, -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.headerSize) + " " + std::to_string(c.first));
    BmpSpec spec;
    spec.headerSize = c.headerSize;
    spec.width = 10;
    spec.height = 2;
    spec.bitCount = 1;
    spec.palette = entries({c.first, c.second}, c.headerSize == 12 ? 3 : 4);
    spec.rows = {0xA5, 0xC0, 0x3C, 0x40};  // stored bottom row first
    ModuleRecord rec(ryxDestroyBMP);
    rec.setSource(Kind::Buffer, encodeBmp(spec));
    ASSERT_EQ(ryxBMPGetInfo(rec.get()), 1);
    EXPECT_EQ(rec->srccolorspace, c.colorspace);
    Bytes rows = rec.readRows(ryxBMPReadNextScanLine);
    if (c.blackis1 >= 0) {
      EXPECT_EQ(rec->fbufblackis1, c.blackis1);
      EXPECT_EQ(rows, (Bytes{0x3C, 0x40, 0xA5, 0xC0}));  // bits unchanged
    } else {
      ASSERT_EQ(rows.size(), 60u);
      const uint8_t red[3] = {0xFF, 0, 0}, blue[3] = {0, 0, 0xFF};
      for (int x = 0; x < 10; ++x) {
        bool one = (Bytes{0x3C, 0x40}[size_t(x / 8)] >> (7 - x % 8)) & 1;
        EXPECT_EQ(0, memcmp(&rows[size_t(x) * 3], one ? blue : red, 3)) << x;
      }
    }
  }
}

TEST(BmpReadLayouts, EightBitGrayRampIsGrayAndAnyOtherTableIsRgb) {
  BmpSpec spec;
  spec.width = 9;
  spec.height = 2;
  spec.bitCount = 8;
  for (int i = 0; i < 256; ++i)
    spec.palette.insert(spec.palette.end(), {uint8_t(i), uint8_t(i), uint8_t(i), 0});
  spec.rows = patternBytes(18, 24);
  int space = 0;
  Bytes rows = readAllRows(spec, &space);
  EXPECT_EQ(space, 14);
  Bytes topFirst(spec.rows.begin() + 9, spec.rows.end());
  topFirst.insert(topFirst.end(), spec.rows.begin(), spec.rows.begin() + 9);
  EXPECT_EQ(rows, topFirst);
  spec.palette[4 * 7 + 1] = 99;  // entry 7 no longer gray
  rows = readAllRows(spec, &space);
  EXPECT_EQ(space, 17);
  EXPECT_EQ(rows.size(), 54u);
}

TEST(BmpReadLayouts, ResolutionFromPixelsPerMetre) {
  BmpSpec spec = rgbSpec(2, 2, 24, 25);
  spec.ppmX = 11811;
  spec.ppmY = 2835;
  ModuleRecord rec(ryxDestroyBMP);
  rec.setSource(Kind::Buffer, encodeBmp(spec));
  ASSERT_EQ(ryxBMPGetInfo(rec.get()), 1);
  EXPECT_NEAR(rec->srcxdpi, 300.0f, 0.01f);
  EXPECT_NEAR(rec->srcydpi, 72.0f, 0.01f);
}

TEST(BmpReadLayouts, ColourTableMustFillTheGapBeforeThePixels) {
  BmpSpec spec = rgbSpec(3, 2, 24, 26);
  spec.dataOffset = 57;  // less than one entry of gap: no table
  ModuleRecord accepted(ryxDestroyBMP);
  accepted.setSource(Kind::Buffer, encodeBmp(spec));
  EXPECT_EQ(ryxBMPGetInfo(accepted.get()), 1);

  spec.dataOffset = 58;  // one entry's worth, none expected
  ModuleRecord refused(ryxDestroyBMP);
  refused.setSource(Kind::Buffer, encodeBmp(spec));
  EXPECT_EQ(ryxBMPGetInfo(refused.get()), 0);
  EXPECT_TRUE(refused.reported("Unsupported BMP variant"));
}

// --- refusals and hostile files ------------------------------------------------

// Headers that name a variant the reader does not take, or sizes it cannot
// hold: each a change to a small valid 24-bit file.
struct BadCase {
  const char *name;
  void (*change)(BmpSpec &spec);
};

const BadCase kBadHeaders[] = {
    {"SixteenBits", [](BmpSpec &s) { s.bitCount = 16; }},
    {"FourBits", [](BmpSpec &s) { s.bitCount = 4; }},
    {"RunLength", [](BmpSpec &s) { s.bitCount = 8, s.compression = 1; }},
    {"BitFieldsAt24", [](BmpSpec &s) { s.compression = 3; }},
    {"ThirtyTwoWithV4Header", [](BmpSpec &s) { s.bitCount = 32, s.headerSize = 108; }},
    {"V5Header", [](BmpSpec &s) { s.headerSize = 124; }},
    {"WidthZero", [](BmpSpec &s) { s.width = 0; }},
    {"HeightZero", [](BmpSpec &s) { s.height = 0; }},
    {"HeightWithoutMagnitude", [](BmpSpec &s) { s.height = INT32_MIN; }},
    // Three bytes a pixel overflow the row length.
    {"RowTooLong", [](BmpSpec &s) { s.width = INT32_MAX; }},
    // A data offset inside the headers must not wrap into a huge colour count.
    {"DataOffsetInsideHeaders",
     [](BmpSpec &s) {
       s.bitCount = 8, s.dataOffset = 10, s.colorsUsed = uint32_t((uint64_t(1) << 32) - 44) / 4;
     }},
};

class BmpReadBadHeader : public ::testing::TestWithParam<BadCase> {};

TEST_P(BmpReadBadHeader, IsRefusedWithoutAReader) {
  BmpSpec spec = rgbSpec(4, 4, 24, 30);
  GetParam().change(spec);
  ModuleRecord rec(ryxDestroyBMP);
  rec.setSource(Kind::Buffer, encodeBmp(spec));
  EXPECT_EQ(ryxBMPGetInfo(rec.get()), 0);
  EXPECT_TRUE(rec.reported("Unsupported BMP variant")) << (rec.errors().empty() ? "" : rec.errors().back());
  EXPECT_EQ(rec->handle, nullptr);
  EXPECT_EQ(rec->state, ryxDEFAULTSTATE);
}

INSTANTIATE_TEST_SUITE_P(Cases, BmpReadBadHeader, ::testing::ValuesIn(kBadHeaders),
                         [](const ::testing::TestParamInfo<BadCase> &info) {
                           return std::string(info.param.name);
                         });

TEST(BmpReadHostile, TruncatedFilesGiveReadErrors) {
  const Bytes whole = encodeBmp(rgbSpec(8, 6, 24, 31));
  struct Case {
    size_t keep;
    const char *headerText;  // NULL: the header reads, the rows fail
  };
  // A file whose rows are cut is refused with its header: its height claims
  // more rows than it holds.
  for (Case c : {Case{1, "Read error"}, Case{6, "Input file not BMP"}, Case{20, "Error reading input"},
                 Case{40, "Error reading input"},
                 Case{whole.size() - 10, "The BMP file is too short for the image size its header gives"}}) {
    SCOPED_TRACE(c.keep);
    Bytes cut(whole.begin(), whole.begin() + long(c.keep));
    if (c.keep == 6) cut[0] = 'P';
    ModuleRecord rec(ryxDestroyBMP);
    rec.setSource(Kind::Buffer, cut);
    if (c.headerText) {
      EXPECT_EQ(ryxBMPGetInfo(rec.get()), 0);
      EXPECT_TRUE(rec.reported(c.headerText));
      continue;
    }
    Bytes row(24);
    int32_t got = 1;
    for (int y = 0; y < 6 && got > 0; ++y) got = ryxBMPReadNextScanLine(rec.get(), row.data(), 24);
    EXPECT_EQ(got, 0);
    EXPECT_TRUE(rec.reported("Read error"));

    ModuleRecord frame(ryxDestroyBMP);
    frame.setSource(Kind::File, cut);
    EXPECT_EQ(ryxBMPToFrameBuffer(frame.get()), 0);
    EXPECT_TRUE(frame.reported("Read error."));
    EXPECT_EQ(frame->fbuffer, nullptr);
    EXPECT_EQ(frame->handle, nullptr);
  }
}

TEST(BmpReadHostile, PixelsNamingColoursPastTheTableAreErrors) {
  // An 8-bit file whose table holds 4 colours, and a 1-bit file holding 1.
  BmpSpec eight;
  eight.width = 4;
  eight.height = 2;
  eight.bitCount = 8;
  eight.colorsUsed = 4;
  eight.palette = entries({0x102030, 0x405060, 0x708090, 0xA0B0C0}, 4);
  eight.rows = {0, 1, 2, 3, 3, 2, 200, 0};  // the top row names entry 200
  BmpSpec one;
  one.width = 8;
  one.height = 1;
  one.bitCount = 1;
  one.colorsUsed = 1;
  one.palette = entries({0x123456}, 4);
  one.rows = {0x01};
  for (const BmpSpec &spec : {eight, one}) {
    ModuleRecord rec(ryxDestroyBMP);
    rec.setSource(Kind::Buffer, encodeBmp(spec));
    ASSERT_EQ(ryxBMPGetInfo(rec.get()), 1);
    Bytes row(size_t(spec.width) * 3);
    EXPECT_EQ(ryxBMPReadNextScanLine(rec.get(), row.data(), int32_t(row.size())), 0);
    EXPECT_TRUE(rec.reported("Colour index outside the colour table"));

    ModuleRecord frame(ryxDestroyBMP);
    frame.setSource(Kind::Buffer, encodeBmp(spec));
    EXPECT_EQ(ryxBMPToFrameBuffer(frame.get()), 0);
    EXPECT_TRUE(frame.reported("Colour index outside the colour table"));
    EXPECT_EQ(frame->fbuffer, nullptr);
  }
  // Indices inside the table read fine.
  eight.rows[6] = 1;
  ModuleRecord fine(ryxDestroyBMP);
  fine.setSource(Kind::Buffer, encodeBmp(eight));
  ASSERT_EQ(ryxBMPGetInfo(fine.get()), 1);
  EXPECT_EQ(fine.readRows(ryxBMPReadNextScanLine),
            (Bytes{0xA0, 0xB0, 0xC0, 0x70, 0x80, 0x90, 0x40, 0x50, 0x60, 0x10, 0x20, 0x30,
                   0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80, 0x90, 0xA0, 0xB0, 0xC0}));
}

TEST(BmpReadHostile, FramesBeyondThirtyTwoBitSizesAreRefusedBeforeAllocating) {
  BmpSpec huge = rgbSpec(20000, 1, 24, 34);
  huge.height = 100000;  // 6 GB of RGB rows announced, one row stored
  ModuleRecord rec(ryxDestroyBMP);
  rec.setSource(Kind::Buffer, encodeBmp(huge));
  EXPECT_EQ(ryxBMPToFrameBuffer(rec.get()), 0);
  EXPECT_TRUE(rec.reported("The BMP file is too short for the image size its header gives"));
  EXPECT_EQ(rec->fbuffer, nullptr);
  EXPECT_EQ(rec->handle, nullptr);
}

TEST(BmpRead, AFileSourceIsReadAgainFromItsOffsetAfterAReader) {
  BmpSpec spec = rgbSpec(6, 4, 24, 35);
  ModuleRecord rec(ryxDestroyBMP);
  rec.setSource(Kind::File, encodeBmp(spec), 9);
  ASSERT_EQ(ryxBMPGetInfo(rec.get()), 1);
  Bytes row(18);
  ASSERT_EQ(ryxBMPReadNextScanLine(rec.get(), row.data(), 18), 18);
  ryxDestroyBMP(rec.get());  // the file is left somewhere inside the image
  ASSERT_EQ(ryxBMPToFrameBuffer(rec.get()), 1);
  EXPECT_EQ(rec.takeFrame(), storedToRgb(spec.rows, 6, 4, 3, true));
}

TEST(BmpReadHostile, CallerErrors) {
  // A bounded buffer is a destination kind only.
  ModuleRecord bounded(ryxDestroyBMP);
  bounded.setSource(Kind::Buffer, encodeBmp(rgbSpec(2, 2, 24, 32)));
  bounded->src = ryxBOUNDEDBUFFER;
  EXPECT_EQ(ryxBMPGetInfo(bounded.get()), 0);
  EXPECT_TRUE(bounded.reported("Unsupported input type"));
  EXPECT_EQ(bounded->handle, nullptr);

  ModuleRecord small(ryxDestroyBMP);
  small.setSource(Kind::Buffer, encodeBmp(rgbSpec(4, 2, 24, 33)));
  Bytes row(12);
  EXPECT_EQ(ryxBMPReadNextScanLine(small.get(), row.data(), 11), 0);
  EXPECT_TRUE(small.reported("Not enough space in line buffer."));
  EXPECT_EQ(ryxBMPReadNextScanLine(small.get(), row.data(), 12), 12);
}

}  // namespace
