/* Fast unsharp masks: gain, ramp, limit, the stretched low-pass image and
 * its window, the weighted form and the refusals. */
#include <gtest/gtest.h>

#include "filter/fast_usm.h"
#include "filter_support.h"
#include "log_capture.h"

using namespace filter_test;

namespace {

struct Usm {
  std::vector<uint8_t> lowPass;
  uint32_t rows = 1, cols = 1, channels = 1;
  int32_t gain = 256;
  uint32_t threshold = 0;
  int32_t limit = 0;
  uint32_t window[4] = {0, 0, 0, 0};
};

int setUsm(ProcessADT *p, const Usm &u) {
  return QIL_setFastSharpenUSM(p, u.lowPass.data(), u.gain, u.threshold, u.limit, u.rows, u.cols, u.channels,
                               8, u.window[0], u.window[1], u.window[2], u.window[3]);
}

/* One 8-bit sample s sharpened against a flat low-pass value b. */
int sharpenOne(uint8_t s, uint8_t b, int32_t gain, uint32_t threshold, int32_t limit) {
  Usm u;
  u.lowPass = {b};
  u.gain = gain;
  u.threshold = threshold;
  u.limit = limit;
  RawImage in = makeImage8(1, 1, 1, [s](uint32_t, uint32_t) { return s; });
  RawImage out = runOk(in, [&](ProcessADT *p) { return setUsm(p, u); });
  return out.data.empty() ? -1 : out.data[0];
}

}  // namespace

TEST(FastUSM, GainThresholdAndLimit) {
  struct Case {
    uint8_t s, b;
    int32_t gain;
    uint32_t threshold;
    int32_t limit;
    int expected;
  } cases[] = {
      {100, 90, 0, 0, 0, 100}, /* gain 0, zero ramp: unchanged */
      {100, 90, 256, 0, 0, 110},  {100, 90, 256, 0, 5, 105},    {250, 200, 256, 0, 0, 255},
      {80, 90, 256, 0, 5, 75},    {10, 90, 256, 0, 0, 0}, /* clamped below */
      {105, 90, 256, 20, 0, 112}, /* d 15 on the ramp: ramp[15] = (15 - 10) x 25 = 125 */
      {95, 90, 256, 20, 0, 95},   /* d 5 below m = 10: unchanged */
      {90, 90, 256, 0, 0, 90},    {250, 60, -256, 300, 0, 220}, /* above 255 the threshold keeps every
                                                                   difference on the ramp */
      {100, 90, -128, 0, 0, 95},                                /* a negative gain softens */
  };
  for (const Case &c : cases)
    EXPECT_EQ(sharpenOne(c.s, c.b, c.gain, c.threshold, c.limit), c.expected)
        << int(c.s) << " over " << int(c.b) << " gain " << c.gain << " threshold " << c.threshold << " limit "
        << c.limit;
}

TEST(FastUSM, RampOfThresholdZeroIsFlat) {
  int32_t ramp[256];
  qil_buildUSMRamp(ramp, 0, 256);
  for (int d = 0; d < 256; ++d) EXPECT_EQ(ramp[d], 0);
  qil_buildUSMRamp(ramp, 20, 256);
  EXPECT_EQ(ramp[9], 0);
  EXPECT_EQ(ramp[10], 0);
  EXPECT_EQ(ramp[15], 125);
  EXPECT_EQ(ramp[20], 250);
  EXPECT_EQ(ramp[21], 0);
  qil_buildUSMRamp(ramp, 1000, 256);
  EXPECT_EQ(ramp[255], 0); /* m = 500: the whole table lies below it */
}

TEST(FastUSM, LowPassCornersLandOnTheImageCorners) {
  /* Gain 256, threshold 0: every sample becomes 2 s - b, so b shows. */
  Usm u;
  u.rows = u.cols = 2;
  u.lowPass = {10, 20, 30, 40};
  RawImage in = makeImage8(5, 5, 1, [](uint32_t, uint32_t) { return uint8_t(100); });
  RawImage out = runOk(in, [&](ProcessADT *p) { return setUsm(p, u); });
  EXPECT_EQ(out.row(0)[0], 190);
  EXPECT_EQ(out.row(0)[4], 180); /* the last column takes the last low-pass column */
  EXPECT_EQ(out.row(4)[0], 170);
  EXPECT_EQ(out.row(4)[4], 160);
  /* Half way: column weights 128/128 give 15, rows 10 and 30 give 20. */
  EXPECT_EQ(out.row(0)[2], 185);
  EXPECT_EQ(out.row(2)[0], 180);
}

TEST(FastUSM, OneColumnAndOneRowLowPassImages) {
  Usm column;
  column.rows = 3;
  column.cols = 1;
  column.lowPass = {50, 60, 70};
  RawImage in = makeImage8(3, 4, 1, [](uint32_t, uint32_t) { return uint8_t(100); });
  RawImage out = runOk(in, [&](ProcessADT *p) { return setUsm(p, column); });
  for (uint32_t r = 0; r < 3; ++r)
    for (uint32_t x = 0; x < 4; ++x) EXPECT_EQ(out.row(r)[x], 200 - (50 + 10 * r)) << r << "," << x;
  Usm row;
  row.cols = 3;
  row.lowPass = {50, 60, 70};
  RawImage square = makeImage8(3, 3, 1, [](uint32_t, uint32_t) { return uint8_t(100); });
  out = runOk(square, [&](ProcessADT *p) { return setUsm(p, row); });
  EXPECT_EQ(out.row(2)[0], 150);
  EXPECT_EQ(out.row(2)[1], 140);
  EXPECT_EQ(out.row(2)[2], 130);
}

TEST(FastUSM, WindowPicksPartOfTheLowPassImage) {
  /* A 4 x 4 low-pass image of 10 x row + column; the window from (1, 1)
   * spanning 2 pixels each way puts pixel (1, 1) on the first image pixel
   * and (3, 3) on the last. */
  Usm u;
  u.rows = u.cols = 4;
  for (uint32_t r = 0; r < 4; ++r)
    for (uint32_t c = 0; c < 4; ++c) u.lowPass.push_back(uint8_t(10 * r + c));
  u.window[0] = u.window[1] = 1u << 16;
  u.window[2] = u.window[3] = 2u << 16;
  RawImage in = makeImage8(3, 3, 1, [](uint32_t, uint32_t) { return uint8_t(100); });
  Pipeline pipe(in);
  ASSERT_EQ(setUsm(pipe.process(), u), 0);
  auto *params = static_cast<QIL_fastUSMParams *>(pipe.tail()->params);
  EXPECT_NE(params->lowPass.copy, nullptr);
  EXPECT_EQ(params->lowPass.rows, 3u);
  u.lowPass.assign(u.lowPass.size(), 0); /* the job keeps its own copy */
  RawImage out;
  ASSERT_TRUE(pipe.pull(out));
  EXPECT_EQ(out.row(0)[0], 200 - 11);
  EXPECT_EQ(out.row(1)[1], 200 - 22);
  EXPECT_EQ(out.row(2)[2], 200 - 33);
  /* A window reaching past the image is cut at its edge. */
  Usm past = u;
  for (uint32_t i = 0; i < 16; ++i) past.lowPass[i] = uint8_t(10 * (i / 4) + i % 4);
  past.window[0] = past.window[1] = 2u << 16;
  past.window[2] = past.window[3] = 9u << 16;
  out = runOk(in, [&](ProcessADT *p) { return setUsm(p, past); });
  EXPECT_EQ(out.row(0)[0], 200 - 22);
  EXPECT_EQ(out.row(2)[2], 200 - 33);
}

TEST(FastUSM, WeightedBlendsTwoGains) {
  Usm u;
  u.rows = u.cols = 2;
  u.lowPass = {90, 90, 90, 90};
  RawImage in = makeImage8(4, 4, 3, [](uint32_t, uint32_t) { return uint8_t(100); });
  auto weighted = [&](const std::vector<uint8_t> &w, int32_t g1, int32_t g2) {
    return runOk(in, [&](ProcessADT *p) {
      return QIL_setFastWeightedSharpenUSM(p, u.lowPass.data(), w.data(), g1, g2, 0, 0, 2, 2, 3, 8, 0, 0, 0,
                                           0);
    });
  };
  u.channels = 3;
  u.lowPass.assign(12, 90);
  /* Weight 0 is gain 1 alone, weight 255 nearly gain 2. */
  RawImage zero = weighted({0, 0, 0, 0}, 256, 0);
  EXPECT_EQ(zero.data, std::vector<uint8_t>(zero.data.size(), 110));
  RawImage full = weighted({255, 255, 255, 255}, 0, 256);
  EXPECT_EQ(full.data, std::vector<uint8_t>(full.data.size(), 109));
  /* Without a weight image, or with equal gains, the plain job is made. */
  for (bool noWeight : {true, false}) {
    Pipeline pipe(in);
    const uint8_t w[4] = {1, 2, 3, 4};
    ASSERT_EQ(QIL_setFastWeightedSharpenUSM(pipe.process(), u.lowPass.data(), noWeight ? nullptr : w, 64,
                                            noWeight ? 128 : 64, 0, 0, 2, 2, 3, 8, 0, 0, 0, 0),
              0);
    EXPECT_EQ(pipe.tail()->GetRow, fastUSMGetRow);
  }
}

TEST(FastUSM, RefusalsAtSetUpAndRun) {
  LogCapture log;
  RawImage gray = makeImage8(2, 2, 1, [](uint32_t, uint32_t) { return uint8_t(1); });
  Pipeline pipe(gray);
  Job *before = pipe.tail();
  const uint8_t lp[4] = {1, 2, 3, 4};
  EXPECT_EQ(QIL_setFastSharpenUSM(pipe.process(), lp, 256, 0, 0, 2, 2, 1, 16, 0, 0, 0, 0), -1);
  EXPECT_EQ(QIL_setFastSharpenUSM(pipe.process(), nullptr, 256, 0, 0, 2, 2, 1, 8, 0, 0, 0, 0), -1);
  EXPECT_EQ(QIL_setFastSharpenUSM(pipe.process(), lp, 256, 0, 0, 0, 2, 1, 8, 0, 0, 0, 0), -1);
  EXPECT_EQ(QIL_setFastWeightedSharpenUSM(pipe.process(), lp, lp, 0, 256, 0, 0, 2, 2, 1, 16, 0, 0, 0, 0), -1);
  EXPECT_EQ(pipe.tail(), before);
  /* A low-pass image of other channels than the image fails the run. */
  ASSERT_EQ(QIL_setFastSharpenUSM(pipe.process(), lp, 256, 0, 0, 2, 2, 2, 8, 0, 0, 0, 0), 0);
  RawImage out;
  EXPECT_FALSE(pipe.pull(out));
  /* So does a 16-bit image. */
  Pipeline deep(makeImage16(2, 2, 1, [](uint32_t, uint32_t) { return uint16_t(5); }));
  ASSERT_EQ(QIL_setFastSharpenUSM(deep.process(), lp, 256, 0, 0, 2, 2, 1, 8, 0, 0, 0, 0), 0);
  EXPECT_FALSE(deep.pull(out));
}
