// The fixed conversions: bilevel to gray, colour to gray, gray to RGB, JFIF
// YCbCr both ways, alpha removal and palettes, driven row by row from a
// source job, with the cases their definitions give.
#include <gtest/gtest.h>
#include <math.h>

#include "colour/simple_convert.h"
#include "colour_stage_support.h"
#include "uvoqil.h"

using colour_stage::Stage;

namespace {

using Rows8 = std::vector<std::vector<uint8_t>>;
using Rows16 = std::vector<std::vector<uint16_t>>;

struct SimpleConvert : Stage {
  /* A 1-bit source of one row per byte vector, cols pixels wide. */
  void bilevel(const Rows8 &rows, uint32_t cols, uint32_t whiteIsZero) {
    // The fixture's source takes whole bytes, so the depth and row size are set afterwards to
    // describe them as packed bits. The row size rounds up: 8 pixels take 1 byte, 9 take 2.
    source<uint8_t>(rows, cols, 1, 0, whiteIsZero);
    image.attributes.bitsPerSample = 1;
    image.attributes.bytesPerRow = (cols + 7) / 8;
  }
};

TEST_F(SimpleConvert, BilevelBitsBecomeBlackOrWhiteByThePolarity) {
  // The fixture is built once per test, so each polarity needs a fresh image and a fresh process;
  // otherwise the second round would append to the first one's jobs.
  for (uint32_t whiteIsZero : {0u, 1u}) {
    image = colour_stage::SourceImage();
    QIL_destroyProcessADT(&process);
    process = QIL_createProcessADT();
    bilevel({{0xB0}}, 8, whiteIsZero);
    ASSERT_EQ(QIL_setBWtoGray(process), 0);
    EXPECT_TRUE(log.contains("setBWtoGray() ok\n"));
    // 0xB0 is 10110000 with the leftmost pixel in the highest bit. A set bit becomes 255 when
    // white is one and 0 when white is zero. Either way the output is labelled as white is one.
    const Rows8 expected =
        whiteIsZero ? Rows8{{0, 255, 0, 0, 255, 255, 255, 255}} : Rows8{{255, 0, 255, 255, 0, 0, 0, 0}};
    EXPECT_EQ(pullAll<uint8_t>(), expected) << whiteIsZero;
    EXPECT_EQ(tail()->attributes.bitsPerSample, 8u);
    EXPECT_EQ(tail()->attributes.whiteIsZero, 0u);
  }
}

TEST_F(SimpleConvert, BilevelToGrayPassesGrayComplementedWhenWhiteIsZero) {
  // Gray input is not refused but brought to the output's polarity: with white as zero, 100
  // becomes 255 - 100 = 155.
  source<uint8_t>({{0, 100, 255}}, 3, 1, 0, 1);
  ASSERT_EQ(QIL_setBWtoGray(process), 0);
  EXPECT_EQ(pullAll<uint8_t>(), (Rows8{{255, 155, 0}}));
  EXPECT_TRUE(log.contains("QIL_BWtoGrayGetAttribute: WARNING - input image already in gray\n"));
}

TEST_F(SimpleConvert, BilevelToGrayRefusesSixteenBitsAndColour) {
  source<uint16_t>({{1, 2}}, 2, 1);
  // Setup accepts the job without looking at the input. The refusal shows once the attributes are
  // asked for, and they come back null.
  ASSERT_EQ(QIL_setBWtoGray(process), 0);
  EXPECT_EQ(attributes(), nullptr);
  QIL_destroyProcessADT(&process);
  image = colour_stage::SourceImage();
  process = QIL_createProcessADT();
  source<uint8_t>({{1, 2, 3}}, 1, 3);
  ASSERT_EQ(QIL_setBWtoGray(process), 0);
  EXPECT_EQ(attributes(), nullptr);
  EXPECT_TRUE(log.contains("QIL_BWtoGrayGetAttribute: ERROR - input image has more than 1 channel!\n"));
}

// The expected value is an int so that -1 can stand beside the gray levels 0 to 255.
struct GrayCase {
  const char *name;
  std::vector<uint8_t> pixel;
  uint32_t alphaCount, whiteIsZero;
  bool internal; /* setColorToGray rather than QIL_setRGBtoGray */
  int expected;  /* -1: refused */
};

class ColourToGray : public SimpleConvert, public testing::WithParamInterface<GrayCase> {};

TEST_P(ColourToGray, WeightsTheColours) {
  const GrayCase &c = GetParam();
  source<uint8_t>({c.pixel}, 1, (uint32_t)c.pixel.size(), c.alphaCount, c.whiteIsZero);
  ASSERT_EQ(c.internal ? setColorToGray(process) : QIL_setRGBtoGray(process), 0);
  // A refused input still passes setup with 0, so refusal is recognised by the missing attributes,
  // and no rows may be pulled after that.
  if (c.expected < 0) {
    EXPECT_EQ(attributes(), nullptr);
    return;
  }
  EXPECT_EQ(pullAll<uint8_t>(), (Rows8{{(uint8_t)c.expected}})) << log.all();
  EXPECT_EQ(tail()->attributes.channels, 1u);
  EXPECT_EQ(tail()->attributes.alphaCount, 0u);
}

// The weights 77, 151 and 28 add up to 256, so white stays 255; red gives 77 * 255 >> 8 = 76. For
// CMYK the weighted sum can reach 510: full ink in the plain polarity gives 510 - 255 = 255, and
// black alone gives 255 - 255 = 0. Four channels count as CMYK only if none of them is alpha.
INSTANTIATE_TEST_SUITE_P(
    Cases, ColourToGray,
    testing::Values(
        GrayCase{"White", {255, 255, 255}, 0, 0, false, 255}, GrayCase{"Red", {255, 0, 0}, 0, 0, false, 76},
        GrayCase{"Mixed", {10, 20, 30}, 0, 0, false, (77 * 10 + 151 * 20 + 28 * 30) >> 8},
        GrayCase{"GrayPasses", {77}, 0, 0, false, 77},
        GrayCase{"RgbaRefusedAsRgb", {10, 20, 30, 200}, 1, 0, false, -1},
        GrayCase{"CmykInks", {0, 0, 0, 255}, 0, 1, true, 255},
        GrayCase{"CmykNotInks", {0, 0, 0, 255}, 0, 0, true, 0},
        GrayCase{"CmykFullInk", {255, 255, 255, 255}, 0, 0, true, 255},
        GrayCase{"RgbaIsNotCmyk", {10, 20, 30, 200}, 1, 0, true, (77 * 10 + 151 * 20 + 28 * 30) >> 8},
        GrayCase{"GrayWithAlpha", {90, 3}, 1, 0, true, 90}, GrayCase{"TwoColours", {1, 2}, 0, 0, true, -1}),
    [](const testing::TestParamInfo<GrayCase> &i) { return std::string(i.param.name); });

/* Rows longer than the conversion's chunk and of no round width: every
 * pixel still gets its own weighted gray, RGB, RGBA and CMYK, 8 and 16 bits. */
struct LongGrayCase {
  const char *name;
  uint32_t channels, alphaCount, whiteIsZero, bits;
};

class LongRowToGray : public SimpleConvert, public testing::WithParamInterface<LongGrayCase> {};

// This computes the expected row one pixel at a time. It reads three samples before it looks at
// the colour count, so it must not be given fewer than three channels.
template <typename T>
std::vector<T> grayReference(const std::vector<T> &in, const LongGrayCase &c) {
  const uint32_t full = sizeof(T) == 1 ? 255 : 65535, colours = c.channels - c.alphaCount;
  std::vector<T> out;
  for (size_t i = 0; i < in.size(); i += c.channels) {
    const uint64_t a = in[i], b = in[i + 1], d = in[i + 2];
    if (colours == 3) {
      // The 16-bit weights are the 8-bit ones times 256, for example 77 * 256 = 19712, and add up
      // to 65536. Full-scale white therefore stays at 65535 after the shift.
      out.push_back(static_cast<T>(sizeof(T) == 1 ? (77 * a + 151 * b + 28 * d) >> 8
                                                  : (19712 * a + 38656 * b + 7168 * d) >> 16));
    } else {
      // The three colour inks weigh 16/16 together and black another 16/16, so v runs up to twice
      // full scale. One polarity clamps it at full; the other subtracts full and stops at 0.
      const uint64_t v = (7 * a + 8 * b + d + 16 * in[i + 3]) >> 4;
      out.push_back(static_cast<T>(c.whiteIsZero ? std::min<uint64_t>(v, full) : (v >= full ? v - full : 0)));
    }
  }
  return out;
}

template <typename T>
void checkLongRow(SimpleConvert &t, const LongGrayCase &c) {
  constexpr uint32_t cols = 1029;
  std::vector<T> row(size_t(cols) * c.channels);
  // The fixed seed gives the same samples on every run. The unsigned arithmetic wraps by
  // definition, and the samples come from the high bits because the low bits of such a generator
  // repeat after short periods.
  uint32_t seed = 12345;
  for (T &v : row) {
    seed = seed * 1103515245u + 12345u;
    v = static_cast<T>(seed >> (sizeof(T) == 1 ? 24 : 16));
  }
  // For RGB this is white, the largest weighted sum. For CMYK it makes v equal to full plus the
  // black sample, which exercises the clamp in one polarity and the subtraction in the other.
  row[0] = row[1] = row[2] = static_cast<T>(~T(0)); /* a full-scale pixel first */
  // Two identical rows must give identical results, so anything carried over from one row to the
  // next would show.
  t.template source<T>({row, row}, cols, c.channels, c.alphaCount, c.whiteIsZero);
  ASSERT_EQ(setColorToGray(t.process), 0);
  const std::vector<T> expected = grayReference(row, c);
  EXPECT_EQ(t.template pullAll<T>(), (std::vector<std::vector<T>>{expected, expected}));
}

TEST_P(LongRowToGray, EveryPixelWeighted) {
  const LongGrayCase &c = GetParam();
  if (c.bits == 16)
    checkLongRow<uint16_t>(*this, c);
  else
    checkLongRow<uint8_t>(*this, c);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LongRowToGray,
    testing::Values(LongGrayCase{"Rgb", 3, 0, 0, 8}, LongGrayCase{"Rgba", 4, 1, 0, 8},
                    LongGrayCase{"CmykInks", 4, 0, 1, 8}, LongGrayCase{"CmykNotInks", 4, 0, 0, 8},
                    LongGrayCase{"Rgb16", 3, 0, 0, 16}, LongGrayCase{"Cmyk16", 4, 0, 1, 16}),
    [](const testing::TestParamInfo<LongGrayCase> &i) { return std::string(i.param.name); });

TEST_F(SimpleConvert, SixteenBitColourToGray) {
  source<uint16_t>({{65535, 65535, 65535, 1000, 2000, 3000}}, 2, 3);
  ASSERT_EQ(QIL_setUVORGBtoGray(process), 0);
  // The sum is 118528000, and shifting it by 16 gives 1808 with the fraction dropped.
  const uint16_t mixed = (uint16_t)((19712u * 1000 + 38656u * 2000 + 7168u * 3000) >> 16);
  EXPECT_EQ(pullAll<uint16_t>(), (Rows16{{65535, mixed}}));
  EXPECT_EQ(tail()->attributes.bytesPerRow, 4u);
}

TEST_F(SimpleConvert, GrayToRgbRepeatsEachSampleComplementedWhenWhiteIsZero) {
  // Complementing is done at full 16-bit scale: 1000 becomes 65535 - 1000 = 64535. Two pixels of
  // three 2-byte samples make the 12 bytes per row.
  source<uint16_t>({{0, 1000}}, 2, 1, 0, 1);
  ASSERT_EQ(QIL_setGraytoRGB(process), 0);
  EXPECT_EQ(pullAll<uint16_t>(), (Rows16{{65535, 65535, 65535, 64535, 64535, 64535}}));
  EXPECT_EQ(tail()->attributes.whiteIsZero, 0u);
  EXPECT_EQ(tail()->attributes.bytesPerRow, 12u);
}

TEST_F(SimpleConvert, GrayToRgbPassesRgbAndRefusesOthers) {
  source<uint8_t>({{1, 2, 3}}, 1, 3);
  ASSERT_EQ(QIL_setGraytoRGB(process), 0);
  EXPECT_EQ(pullAll<uint8_t>(), (Rows8{{1, 2, 3}}));
  EXPECT_TRUE(log.contains("QIL_grayToRGBGetAttribute: WARNING - input image already in RGB!\n"));
}

/* The JFIF equations in floating point. */
void jfifYcc(double R, double G, double B, double full, double *Y, double *Cb, double *Cr) {
  // The chroma zero point is 128 at 8 bits and 32768 at 16. The factors are 0.5 / (1 - 0.114) and
  // 0.5 / (1 - 0.299), which scale each difference to half the full range on either side of it.
  const double half = (full + 1) / 2;
  *Y = 0.299 * R + 0.587 * G + 0.114 * B;
  *Cb = (B - *Y) * 0.5643340857787811 + half;
  *Cr = (R - *Y) * 0.7132667617689015 + half;
}

TEST_F(SimpleConvert, RgbToYccOfPureRed) {
  source<uint8_t>({{255, 0, 0}}, 1, 3);
  ASSERT_EQ(QIL_setRGBtoYCC(process), 0);
  // Y is 0.299 * 255 = 76.2, so 76. Cb is (0 - 76) * 0.5643 + 128 = 85.1, so 85, and Cr is (255 -
  // 76) * 0.7133 + 128 = 255.7, which ends at 255.
  EXPECT_EQ(pullAll<uint8_t>(), (Rows8{{76, 85, 255}}));
}

template <typename T>
void checkYccEquations(Stage &stage, uint32_t full, uint32_t step) {
  std::vector<T> row;
  // The step must divide full so that the extremes are included: 255 / 15 and 65535 / 3855 are
  // both 17, giving 18 levels per colour and 5832 pixels. The counters are 32 bits wide; a 16-bit
  // one would wrap past 65535 and never end the loop.
  for (uint32_t r = 0; r <= full; r += step)
    for (uint32_t g = 0; g <= full; g += step)
      for (uint32_t b = 0; b <= full; b += step) row.insert(row.end(), {(T)r, (T)g, (T)b});
  const uint32_t cols = (uint32_t)row.size() / 3;
  stage.source<T>({row}, cols, 3);
  ASSERT_EQ(QIL_setRGBtoYCC(stage.process), 0);
  const auto out = stage.pullAll<T>();
  ASSERT_EQ(out.size(), 1u);
  for (uint32_t x = 0; x < cols; ++x) {
    double Y, Cb, Cr;
    jfifYcc(row[3 * x], row[3 * x + 1], row[3 * x + 2], full, &Y, &Cb, &Cr);
    /* Y is rounded from fixed-point weights; the chroma is taken from the
     * rounded Y and truncated. */
    ASSERT_NEAR(out[0][3 * x], Y, 1.0) << x;
    // Pure blue gives 127.5 + 128 = 255.5, just above the range, so the reference is capped. The
    // lower end needs no cap, as it stops at 0.5.
    ASSERT_NEAR(out[0][3 * x + 1], std::min<double>(Cb, full), 1.5) << x;
    ASSERT_NEAR(out[0][3 * x + 2], std::min<double>(Cr, full), 1.5) << x;
  }
}

TEST_F(SimpleConvert, YccAgreesWithTheJfifEquationsAt8Bits) { checkYccEquations<uint8_t>(*this, 255, 15); }
TEST_F(SimpleConvert, YccAgreesWithTheJfifEquationsAt16Bits) {
  checkYccEquations<uint16_t>(*this, 65535, 3855);
}

TEST_F(SimpleConvert, YccRoundTripStaysClose) {
  std::vector<uint8_t> row;
  // Steps of 17 reach 255 exactly, giving 16 levels per colour and 4096 pixels.
  for (uint32_t r = 0; r < 256; r += 17)
    for (uint32_t g = 0; g < 256; g += 17)
      for (uint32_t b = 0; b < 256; b += 17) row.insert(row.end(), {(uint8_t)r, (uint8_t)g, (uint8_t)b});
  source<uint8_t>({row}, (uint32_t)row.size() / 3, 3);
  ASSERT_EQ(QIL_setRGBtoYCC(process), 0);
  ASSERT_EQ(QIL_setYCCtoRGB(process), 0);
  const auto out = pullAll<uint8_t>();
  ASSERT_EQ(out.size(), 1u);
  // The chroma loses its fraction on the way out, so the way back can't be exact; each sample may
  // be off by up to 2.
  for (size_t i = 0; i < row.size(); ++i) ASSERT_NEAR(out[0][i], row[i], 2) << i;
}

TEST_F(SimpleConvert, YccNeedsThreeChannels) {
  source<uint8_t>({{1, 2}}, 2, 1);
  ASSERT_EQ(QIL_setYCCtoRGB(process), 0);
  // Unlike the refusals above, this one does not come with the attributes, which are still
  // delivered. It shows when the first row is pulled.
  ASSERT_NE(attributes(), nullptr);
  EXPECT_EQ(tail()->GetRow(tail()), nullptr);
  EXPECT_TRUE(log.contains("QIL_YCCtoRGBGetRow: ERROR - input doesn't have 3 colors\n"));
}

TEST_F(SimpleConvert, DiscardAlphaCompactsThePixels) {
  source<uint8_t>({{1, 2, 3, 200, 4, 5, 6, 201}}, 2, 4, 1);
  ASSERT_EQ(QIL_setDiscardAlphaChannels(process), 0);
  ASSERT_NE(attributes(), nullptr);
  rowCDT *row = tail()->GetRow(tail());
  ASSERT_TRUE(qil_isRow(row));
  // The colours must lie side by side without gaps where the alpha samples were. The bytes are
  // copied out before the row is freed.
  EXPECT_EQ(std::vector<uint8_t>(row->data, row->data + 6), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
  qil_freeRow(row);
  EXPECT_EQ(tail()->attributes.channels, 3u);
  EXPECT_EQ(tail()->attributes.alphaCount, 0u);
  EXPECT_EQ(tail()->attributes.bytesPerRow, 6u);
}

TEST_F(SimpleConvert, DiscardAlphaOnlyAtEightBits) {
  source<uint16_t>({{1, 2}}, 1, 2, 1);
  ASSERT_EQ(QIL_setDiscardAlphaChannels(process), 0);
  // The input does have an alpha channel, so the 16-bit depth is what gets it refused.
  EXPECT_EQ(attributes(), nullptr);
  EXPECT_TRUE(log.contains("QIL_discardAlphaGetAttribute: We only support eight bits per channel!\n"));
}

TEST_F(SimpleConvert, PaletteIndicesBeyondTheLastEntryTakeIt) {
  const uint8_t palette[] = {10, 11, 12, 20, 21, 22, 30, 31, 32};
  source<uint8_t>({{0, 2, 3, 255, 1}}, 5, 1);
  // The palette has 3 entries of 3 bytes. Indices 3 and 255 lie past the end and take entry 2,
  // that is 30, 31, 32, instead of reading beyond the table.
  ASSERT_EQ(QIL_setIndexedToContone(process, palette, 3, 3, 8), 0);
  EXPECT_TRUE(log.contains("setIndexedToContone() ok\n"));
  EXPECT_EQ(pullAll<uint8_t>(), (Rows8{{10, 11, 12, 30, 31, 32, 30, 31, 32, 30, 31, 32, 20, 21, 22}}));
  EXPECT_EQ(tail()->attributes.channels, 3u);
}

TEST_F(SimpleConvert, PalettesThatCannotServeAreRefused) {
  const uint8_t palette[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  source<uint8_t>({{0}}, 1, 1);
  EXPECT_EQ(QIL_setIndexedToContone(process, nullptr, 2, 1, 8), -1);
  EXPECT_EQ(QIL_setIndexedToContone(process, palette, 0, 1, 8), -1);
  EXPECT_EQ(QIL_setIndexedToContone(process, palette, 1, 7, 8), -1);
  // After the refusals the source job is still the only one, so the valid call that follows works
  // on a clean chain.
  EXPECT_EQ(process->tail, process->head);
  /* 0 bytes an entry count as 1. */
  ASSERT_EQ(QIL_setIndexedToContone(process, palette, 8, 0, 8), 0);
  EXPECT_EQ(pullAll<uint8_t>(), (Rows8{{1}}));
}

}  // namespace
