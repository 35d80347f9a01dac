// Black detection (the colour-pixel count of its pre-pass and its limit)
// and the saturation stage.
#include <gtest/gtest.h>

#include "colour/black_detect.h"
#include "colour/simple_convert.h"
#include "colour_pipeline.h"
#include "colour_stage_support.h"
#include "log_capture.h"

using colour_stage::Stage;

namespace {

/* An RGB image, neutral except for k coloured pixels at the even columns
 * of the second row, which is the first one the count examines: the count
 * steps 2 pixels on after a coloured pixel, so it finds exactly k. */
RawImage withColouredPixels(uint32_t rows, uint32_t cols, uint32_t k, uint32_t bits = 8) {
  // The index i counts samples, so i / 3 is the column and i % 3 the channel. A coloured pixel is
  // (200, 100, 100), a spread of 100 levels. k may be at most the number of even columns, 500 in a
  // row of 1000; beyond that fewer than k pixels are coloured.
  auto value = [=](uint32_t r, uint32_t i) -> uint32_t {
    const uint32_t x = i / 3, c = i % 3;
    if (r == 1 && x % 2 == 0 && x / 2 < k) return c == 0 ? 200 : 100;
    return 128;
  };
  // Multiplying by 257 maps 255 to 65535, so the spread of 100 levels becomes 25700 and keeps its
  // share of full scale.
  if (bits == 16)
    return makeImage16(rows, cols, 3, [&](uint32_t r, uint32_t i) { return (uint16_t)(value(r, i) * 257); });
  return makeImage8(rows, cols, 3, [&](uint32_t r, uint32_t i) { return (uint8_t)value(r, i); });
}

struct BlackDetect : testing::Test {
  LogCapture log;
};

// The limit is the level's fraction times the pixel count: 0.00005 at level 0, hence 50 of
// 1,000,000 pixels. 49 coloured pixels still pass as black and white, 50 reach the limit.
TEST_F(BlackDetect, LimitOfFiftyAtLevelZeroOnAMillionPixels) {
  for (auto [k, expected] : {std::pair<uint32_t, uint32_t>{49, 1}, {50, 0}}) {
    RawImage im = withColouredPixels(1000, 1000, k);
    Pipeline p(im);
    // 7 is neither answer, so a call that leaves the result unwritten can't pass.
    uint32_t result = 7;
    ASSERT_EQ(QIL_setBlackDetect(p.process(), 0, &result, 0), 0) << log.all();
    EXPECT_EQ(result, expected) << k;
    EXPECT_TRUE(log.contains("setBlackDetect() ok\n"));
    EXPECT_EQ(p.tail(), p.process()->head); /* nothing appended without convert */
  }
}

TEST_F(BlackDetect, ConvertsABlackAndWhiteRgbImageToGrayOnRequest) {
  RawImage im = withColouredPixels(100, 100, 0);
  Pipeline p(im);
  uint32_t result = 0;
  ASSERT_EQ(QIL_setBlackDetect(p.process(), 3, &result, 1), 0);
  EXPECT_EQ(result, 1u);
  EXPECT_EQ(p.tail()->GetRow, colorToGrayGetRow);
  RawImage out;
  ASSERT_TRUE(p.pull(out));
  EXPECT_EQ(out.channels, 1u);
  EXPECT_EQ(out.data, std::vector<uint8_t>(100 * 100, 128));
}

TEST_F(BlackDetect, SixteenBitThresholdScalesWithTheSamples) {
  /* A difference of 100 levels is colour at 8 and at 16 bits alike. */
  RawImage im = withColouredPixels(100, 100, 5, 16);
  Pipeline p(im);
  uint32_t result = 7;
  ASSERT_EQ(QIL_setBlackDetect(p.process(), 0, &result, 0), 0) << log.all();
  EXPECT_EQ(result, 0u);
}

// Conversion is requested for both images, yet nothing is appended: gray needs none, and CMYK is
// reported as colour.
TEST_F(BlackDetect, GrayIsBlackAndWhiteCmykIsNot) {
  for (auto [channels, expected] : {std::pair<uint32_t, uint32_t>{1, 1}, {4, 0}}) {
    RawImage im = makeImage8(10, 10, channels, [](uint32_t, uint32_t i) { return (uint8_t)(i * 40); });
    Pipeline p(im);
    uint32_t result = 7;
    ASSERT_EQ(QIL_setBlackDetect(p.process(), 0, &result, 1), 0);
    EXPECT_EQ(result, expected) << channels;
    EXPECT_EQ(p.tail(), p.process()->head);
  }
}

TEST(CountColorPix, LevelSetsThresholdAndFraction) {
  ProcessADT *p = QIL_createProcessADT();
  RawImage im = makeImage8(2, 2, 3, [](uint32_t, uint32_t) { return 0; });
  ASSERT_EQ(QIL_setBufferIn(p, im.data.data(), 12, 0, 2, 2, 3, 1, 8, 0, 0), 0);
  ASSERT_EQ(setCountColorPix(p, 10), 0);
  const auto *params = static_cast<const QIL_countColorPixParams *>(p->tail->params);
  EXPECT_EQ(params->threshold, 60);
  EXPECT_DOUBLE_EQ(params->fraction, 10 * 0.00003 + 0.00005);
  QIL_destroyProcessADT(&p);
}

/* ---- Saturation ------------------------------------------------------------ */

using Rows8 = std::vector<std::vector<uint8_t>>;
using Rows16 = std::vector<std::vector<uint16_t>>;

struct Saturation : Stage {};

TEST_F(Saturation, OneLeavesEveryPixelZeroGivesTheLuminance) {
  std::vector<uint8_t> row;
  // 97 is odd, so the products run through all 256 byte values before one repeats.
  for (uint32_t i = 0; i < 300; ++i) row.push_back((uint8_t)(i * 97 % 256));
  for (double factor : {1.0, 0.0}) {
    // The second factor needs an empty image and a new process, or it would act on top of the
    // stage appended for the first.
    image = colour_stage::SourceImage();
    QIL_destroyProcessADT(&process);
    process = QIL_createProcessADT();
    source<uint8_t>({row}, 100, 3);
    ASSERT_EQ(QIL_setSaturation(process, factor), 0);
    EXPECT_TRUE(log.contains("setSaturation() ok\n"));
    const auto out = pullAll<uint8_t>();
    ASSERT_EQ(out.size(), 1u);
    for (uint32_t x = 0; x < 100; ++x) {
      // The weights add up to 16384, which is 2 to the power 14, so a neutral pixel keeps its
      // value; adding 8192, half of that, rounds to the nearest level.
      const uint32_t Y = (4899u * row[3 * x] + 9617u * row[3 * x + 1] + 1868u * row[3 * x + 2] + 8192u) >> 14;
      for (uint32_t c = 0; c < 3; ++c)
        ASSERT_EQ(out[0][3 * x + c], factor == 1.0 ? row[3 * x + c] : Y) << x << " " << c;
    }
  }
}

TEST_F(Saturation, TheFactorIsLoweredSoThatNoChannelClips) {
  /* First pixel: Y = 124; factor 2 is lowered to 124 / 74 by the blue
   * channel, which lands on 0 instead of below it. Second: Y = 126, far
   * enough from both ends for the whole factor. */
  source<uint8_t>({{200, 100, 50, 120, 130, 125}}, 2, 3);
  ASSERT_EQ(QIL_setSaturation(process, 2.0), 0);
  // At factor 2 red would reach 276 and blue -24. Red alone would allow 131 / 76, about 1.72, but
  // blue allows only about 1.68, so blue decides. The casts below cut the results to 251 and 83.
  const double f = 124.0 / 74.0;
  const uint8_t second[3] = {2 * 120 - 126, 2 * 130 - 126, 2 * 125 - 126};
  EXPECT_EQ(pullAll<uint8_t>(),
            (Rows8{{(uint8_t)(124 + f * 76), (uint8_t)(124 - f * 24), 0, second[0], second[1], second[2]}}));
}

TEST_F(Saturation, SixteenBitsAndOtherChannelCounts) {
  source<uint16_t>({{60000, 1000, 30000}}, 1, 3);
  ASSERT_EQ(QIL_setSaturation(process, 0.0), 0);
  const uint16_t Y = (uint16_t)((4899ull * 60000 + 9617ull * 1000 + 1868ull * 30000 + 8192) >> 14);
  EXPECT_EQ(pullAll<uint16_t>(), (Rows16{{Y, Y, Y}}));
  image = colour_stage::SourceImage();
  QIL_destroyProcessADT(&process);
  process = QIL_createProcessADT();
  // Four channels pass through untouched even at factor 0, which turns an RGB pixel gray.
  source<uint8_t>({{1, 2, 3, 4}}, 1, 4);
  ASSERT_EQ(QIL_setSaturation(process, 0.0), 0);
  EXPECT_EQ(pullAll<uint8_t>(), (Rows8{{1, 2, 3, 4}}));
}

TEST_F(Saturation, NegativeFactorsAreRefused) {
  source<uint8_t>({{1, 2, 3}}, 1, 3);
  EXPECT_EQ(QIL_setSaturation(process, -0.5), -1);
  EXPECT_EQ(log.assertions(), 1);
  // The source is still the single stage, so the refused call has appended nothing.
  EXPECT_EQ(process->tail, process->head);
}

}  // namespace
