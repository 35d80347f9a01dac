// BMP reader: files that ImageMagick writes (Windows and OS/2 headers, 1, 8,
// 24 and 32 bits) and files built byte by byte for the variants and the
// hostile headers ImageMagick does not write; rows and frames are checked
// against ImageMagick's decoding or against the bytes the test stored, and
// bit fields of other widths than 8 against gdk-pixbuf's reading.
#include <gtest/gtest.h>
#include <limits.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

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

// gdk-pixbuf's reading of a BMP as RGB samples, from the C source that
// gdk-pixbuf-csource --raw prints of it: string literals holding a 24-byte
// header (magic, length, type, row stride, width, height, big-endian) and
// the rows, RGB or RGBA. Empty when the tool fails.
Bytes pixbufRgb(const std::string &path) {
  ToolResult r = runTool({"/usr/bin/gdk-pixbuf-csource", "--raw", path});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  Bytes raw;
  const std::string &t = r.output;
  bool quoted = false;
  for (size_t i = 0; i < t.size(); ++i) {
    if (!quoted) {
      if (t.compare(i, 2, "/*") == 0)
        i = t.find("*/", i) + 1;
      else if (t[i] == '"')
        quoted = true;
      continue;
    }
    if (t[i] == '"') {
      quoted = false;
    } else if (t[i] != '\\') {
      raw.push_back(uint8_t(t[i]));
    } else if (t[i + 1] >= '0' && t[i + 1] <= '7') {
      unsigned v = 0;
      for (int n = 0; n < 3 && t[i + 1] >= '0' && t[i + 1] <= '7'; ++n) v = v * 8 + unsigned(t[++i] - '0');
      raw.push_back(uint8_t(v));
    } else {
      raw.push_back(uint8_t(t[++i]));
    }
  }
  if (raw.size() < 24 || memcmp(raw.data(), "GdkP", 4) != 0) return {};
  auto be32 = [&](size_t at) {
    return uint32_t(raw[at]) << 24 | raw[at + 1] << 16 | raw[at + 2] << 8 | raw[at + 3];
  };
  const uint32_t step = (be32(8) & 0xFF) == 2 ? 4 : 3, stride = be32(12), width = be32(16), height = be32(20);
  Bytes rgb;
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      const size_t at = 24 + size_t(y) * stride + size_t(x) * step;
      if (at + 3 > raw.size()) return {};
      rgb.insert(rgb.end(), raw.begin() + long(at), raw.begin() + long(at + 3));
    }
  return rgb;
}

// Bit fields of any width are scaled to 8 bits: v x 255 / (mask >> shift),
// rounded to the nearest. Fields of 8 bits keep their values, narrower ones
// reach 255 and wider ones are brought down to 0..255 (11- and 10-bit
// fields came out as their low 8 bits: wrong colours). Each field runs
// through 0, its largest value and values between; the rows and the frame
// are checked against that rule and against two readers, each where it
// scales: gdk-pixbuf replicates the bits of fields of up to 8 bits and
// drops the low bits of wider ones up to 16 (it misreads wider ones);
// ImageMagick drops the low bits of fields wider than 8 bits but shifts
// narrower ones without scaling them (31 of 5 bits becomes 247). Both
// agree within 1, and exactly on 8-bit fields.
TEST(BmpReadLayouts, BitFieldsOfEveryWidthAreScaledToEightBits) {
  const struct {
    const char *name;
    uint32_t masks[3];
    bool pixbuf, magick;  // the readers that scale fields of these widths
  } cases[] = {
      {"8-8-8", {0xFF0000, 0xFF00, 0xFF}, true, true},
      {"8-8-8 high", {0xFF000000, 0xFF0000, 0xFF00}, true, true},
      {"5-5-5", {0x7C00, 0x3E0, 0x1F}, true, false},
      {"5-6-5", {0xF800, 0x7E0, 0x1F}, true, false},
      {"10-10-10", {0x3FF00000, 0xFFC00, 0x3FF}, true, true},
      {"11-11-10", {0xFFE00000, 0x1FFC00, 0x3FF}, true, true},
      {"20-12, no blue", {0xFFFFF000, 0xFFF, 0}, false, true},
  };
  const int width = 17, height = 3;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    BmpSpec spec = rgbSpec(width, height, 32, 0);
    spec.compression = 3;
    std::copy(c.masks, c.masks + 3, spec.masks);
    Bytes expected(size_t(width) * height * 3);
    for (int i = 0; i < width * height; ++i) {
      uint32_t pixel = 0;
      for (int ch = 0; ch < 3; ++ch) {
        const uint32_t mask = c.masks[ch];
        const uint32_t shift = mask ? uint32_t(__builtin_ctz(mask)) : 0, max = mask >> shift;
        // 0 first, the largest value last, values spread between.
        const uint32_t v =
            i == width * height - 1 ? max : uint32_t(uint64_t(max) * uint32_t((i * 37 + ch * 11) % 64) / 63);
        pixel |= v << shift;
        // Stored bottom row first, delivered top row first.
        const int row = height - 1 - i / width, at = (row * width + i % width) * 3 + ch;
        expected[size_t(at)] = max ? uint8_t(lround(v * 255.0 / max)) : 0;
      }
      for (int b = 0; b < 4; ++b) spec.rows[size_t(i) * 4 + size_t(b)] = uint8_t(pixel >> (8 * b));
    }
    const Bytes file = encodeBmp(spec);
    EXPECT_EQ(readAllRows(spec), expected);
    ModuleRecord frame(ryxDestroyBMP);
    frame.setSource(Kind::Buffer, file);
    ASSERT_EQ(ryxBMPToFrameBuffer(frame.get()), 1);
    EXPECT_EQ(frame.takeFrame(), expected);

    ScratchDir dir;
    writeBytes(dir.path("f.bmp"), file);
    const bool eightBit = c.masks[2] == 0xFF || c.masks[2] == 0xFF00;
    for (int reader = 0; reader < 2; ++reader) {
      if (!(reader == 0 ? c.pixbuf : c.magick)) continue;
      const Bytes oracle =
          reader == 0 ? pixbufRgb(dir.path("f.bmp")) : magickSamples(dir.path("f.bmp"), 3, 8);
      ASSERT_EQ(oracle.size(), expected.size()) << (reader == 0 ? "gdk-pixbuf" : "ImageMagick");
      for (size_t k = 0; k < expected.size(); ++k)
        ASSERT_LE(abs(int(oracle[k]) - int(expected[k])), eightBit ? 0 : 1)
            << (reader == 0 ? "gdk-pixbuf" : "ImageMagick") << ", sample " << k;
    }
  }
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
