// The background estimate on synthetic borders, and the automatic fill
// stages through the public interface: the rectangle against the input
// painted with its border colour, the translation against vips embed.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "../../support/log_capture.h"
#include "core/qil_job.h"
#include "fake_upstream.h"
#include "geometry/auto_fill.h"
#include "geometry_fixtures.h"
#include "uvoqil.h"
#include "vips_oracle.h"

using namespace geomtest;

namespace {

// Row pointers of a raw image, for the estimate functions.
std::vector<const uint8_t *> rowPointers(const RawImage &img) {
  std::vector<const uint8_t *> rows;
  for (uint32_t y = 0; y < img.rows; ++y) rows.push_back(img.data.data() + size_t(y) * img.bytesPerRow);
  return rows;
}

// An image of the given colour everywhere, with `inside` the pixels at
// least `border` pixels from every edge random.
RawImage framed(uint32_t rows, uint32_t cols, uint32_t channels, uint32_t bits,
                const std::vector<uint32_t> &colour, uint32_t border, unsigned seed) {
  RawImage img = randomImage(rows, cols, channels, bits, seed);
  for (uint32_t y = 0; y < rows; ++y)
    for (uint32_t x = 0; x < cols; ++x)
      if (y < border || x < border || y + border >= rows || x + border >= cols)
        for (uint32_t c = 0; c < channels; ++c) img.setSample(y, x, c, colour[c]);
  return img;
}

uint32_t estimate(const RawImage &img, uint32_t dpi, uint32_t first, uint32_t last, uint32_t *values,
                  uint32_t n) {
  const auto rows = rowPointers(img);
  auto fn = img.bits == 8 ? estimateFillValueContone : estimateFillValueContone16;
  return uint32_t(fn(rows.data(), img.rows, img.cols, img.channels, dpi, dpi, first, last, values, n));
}

TEST(FillEstimate, UniformBorderWinsWhateverTheInside) {
  struct {
    uint32_t bits, channels;
    std::vector<uint32_t> colour;
  } cases[] = {{8, 1, {255}}, {8, 3, {12, 130, 250}}, {16, 3, {1000, 30000, 65535}}, {16, 2, {0, 4242}}};
  for (const auto &t : cases)
    for (uint32_t dpi : {0u, 200u, 600u}) {
      const RawImage img = framed(40, 57, t.channels, t.bits, t.colour, 8, dpi + t.bits);
      uint32_t values[6] = {};
      ASSERT_EQ(estimate(img, dpi, 0, 56, values, t.channels), 0u);
      EXPECT_EQ(std::vector<uint32_t>(values, values + t.channels), t.colour)
          << t.bits << " bits, " << dpi << " dpi";
    }
}

// Left half one gray, right half another: equal clusters average; a few
// more columns of one gray (beyond 2 %) make it win alone. Blocks are 3x3
// at 300 dpi, so the blocks across the boundary have means of their own.
TEST(FillEstimate, EqualClustersAverageAndALargerOneWins) {
  for (uint32_t split : {30u, 34u}) {
    RawImage img = randomImage(30, 60, 1, 8, split);
    for (uint32_t y = 0; y < 30; ++y)
      for (uint32_t x = 0; x < 60; ++x) img.setSample(y, x, 0, x < split ? 40 : 201);
    uint32_t value = 0;
    ASSERT_EQ(estimate(img, 300, 0, 59, &value, 1), 0u);
    EXPECT_EQ(value, split == 30 ? 121u : 40u) << split;
  }
}

// A 3x3 window at 300 dpi is one block position on each strip: the
// rounded mean of its nine pixels.
TEST(FillEstimate, ThreeByThreeWindowIsOneBlock) {
  RawImage img = randomImage(5, 8, 1, 8, 1);
  const uint32_t px[9] = {0, 10, 20, 30, 40, 50, 60, 70, 81};  // mean 40.1
  for (uint32_t i = 0; i < 9; ++i) img.setSample(1 + i / 3, 2 + i % 3, 0, px[i]);
  const auto rows = rowPointers(img);
  uint32_t value = 0;
  ASSERT_EQ(estimateFillValueContone(rows.data() + 1, 3, 8, 1, 300, 300, 2, 4, &value, 1), 0);
  EXPECT_EQ(value, 40u);
}

// A border with thousands of distinct colours ahead of the dominant one
// (more than the table keeps) still yields the dominant colour.
TEST(FillEstimate, NoisyBorderWithMoreColoursThanTheTableKeeps) {
  const uint32_t cols = 9000;
  RawImage img = randomImage(2, cols, 3, 8, 5);
  std::mt19937 gen(11);
  // Noise far from the dominant gray, so that no noise cluster counts it.
  for (uint32_t y = 0; y < 2; ++y)
    for (uint32_t x = 0; x < cols; ++x)
      for (uint32_t c = 0; c < 3; ++c) img.setSample(y, x, c, x < 4000 ? 120 + gen() % 136 : 90);
  uint32_t values[3] = {};
  ASSERT_EQ(estimate(img, 200, 0, cols - 1, values, 3), 0u);
  EXPECT_EQ(std::vector<uint32_t>(values, values + 3), (std::vector<uint32_t>{90, 90, 90}));
}

TEST(FillEstimate, BitBorderMajority) {
  // 8 x 4 window: 20 border pixels, 10 of them set gives 1, 9 gives 0.
  for (uint32_t set : {9u, 10u}) {
    RawImage img = randomImage(4, 8, 1, 1, set);
    for (uint32_t y = 0; y < 4; ++y)
      for (uint32_t x = 0; x < 8; ++x) img.setSample(y, x, 0, 0);
    uint32_t n = 0;
    for (uint32_t x = 0; x < 8 && n < set; ++x, ++n) img.setSample(0, x, 0, 1);
    for (uint32_t y = 1; y < 3 && n < set; ++y, ++n) img.setSample(y, 7, 0, 1);
    for (uint32_t x = 0; x < 8 && n < set; ++x, ++n) img.setSample(3, x, 0, 1);
    img.setSample(1, 3, 0, 1);  // inside: not counted
    const auto rows = rowPointers(img);
    EXPECT_EQ(estimateFillValueBW(rows.data(), 4, 8, 0, 7), set == 10 ? 1u : 0u) << set;
  }
  // One row counts twice: 3 of 6 set is half the border.
  for (uint32_t set : {2u, 3u}) {
    RawImage img = randomImage(1, 6, 1, 1, 3);
    for (uint32_t x = 0; x < 6; ++x) img.setSample(0, x, 0, x < set);
    const auto rows = rowPointers(img);
    EXPECT_EQ(estimateFillValueBW(rows.data(), 1, 6, 0, 5), set == 3 ? 1u : 0u) << set;
  }
}

// The rectangle takes its border's colour (first nvals channels); the
// rest of the image passes unchanged.
TEST(AutoFillRect, PaintsTheRectangleWithItsBorderColour) {
  struct {
    uint32_t bits, channels, nvals;
    std::vector<uint32_t> colour;
  } cases[] = {{8, 1, 1, {200}},
               {8, 3, 3, {17, 99, 230}},
               {16, 3, 2, {500, 60000, 7}},
               {1, 1, 1, {1}},
               {1, 1, 1, {0}}};
  const uint32_t xtop = 3, ytop = 4, xbot = 26, ybot = 18;
  for (const auto &t : cases) {
    RawImage in = randomImage(24, 30, t.channels, t.bits, t.bits + t.colour[0]);
    RawImage rect = framed(ybot - ytop + 1, xbot - xtop + 1, t.channels, t.bits, t.colour, 3, 77);
    for (uint32_t y = 0; y < rect.rows; ++y)
      for (uint32_t x = 0; x < rect.cols; ++x)
        for (uint32_t c = 0; c < t.channels; ++c) in.setSample(ytop + y, xtop + x, c, rect.sample(y, x, c));
    const RawImage got = runRaw(
        in, [&](ProcessADT *p) { ASSERT_EQ(QIL_setAutoFillRect(p, xtop, ytop, xbot, ybot, t.nvals), 0); });
    RawImage want = in;
    for (uint32_t y = ytop; y <= ybot; ++y)
      for (uint32_t x = xtop; x <= xbot; ++x)
        for (uint32_t c = 0; c < t.nvals; ++c) want.setSample(y, x, c, t.colour[c]);
    expectSamePixels(got, want, "auto fill rectangle at " + std::to_string(t.bits) + " bits");
  }
}

TEST(AutoFillRect, RectanglesOffTheImagePassItUnchanged) {
  const RawImage in = randomImage(10, 12, 3, 8, 4);
  for (uint32_t xtop : {12u, 50u})
    expectSamePixels(
        runRaw(in, [&](ProcessADT *p) { ASSERT_EQ(QIL_setAutoFillRect(p, xtop, 2, xtop + 4, 6, 3), 0); }), in,
        "rectangle right of the image");
  expectSamePixels(
      runRaw(in, [&](ProcessADT *p) { ASSERT_EQ(QIL_setAutoFillRect(p, 2, 10, 6, 4000000000u, 3), 0); }), in,
      "rectangle below the image");
}

// An input that ends inside the rectangle fails the row; the rows already
// taken are freed with the job.
TEST(AutoFillRect, InputEndingInsideTheRectangleFails) {
  FakeLine l;
  fillRandom(l.src, 8, 5, 1, 8, 5, true, 3);
  l.src.endAfter = 5;
  ASSERT_EQ(QIL_setAutoFillRect(l.p, 0, 2, 4, 7, 1), 0);
  Job *job = l.setUp();
  auto rows = pullRows(job, 3);
  EXPECT_TRUE(qil_isRow(rows[0]));
  EXPECT_TRUE(qil_isRow(rows[1]));
  EXPECT_EQ(rows[2], nullptr);
  freeRows(rows);
}

// The image in the middle of a page 20 pixels larger, framed by 10
// pixels of its border colour; shifted above the page, background only.
TEST(AutoFillTranslate, PlacesTheImageOnItsBorderColour) {
  struct {
    uint32_t bits, channels;
    std::vector<uint32_t> colour;
    int32_t xshift, yshift;
  } cases[] = {{8, 3, {30, 60, 90}, 10, 10}, {8, 1, {250}, 10, 10}, {16, 2, {12345, 65535}, 10, 10},
               {1, 1, {1}, 10, 10},          {1, 1, {0}, 13, 10},   {8, 3, {30, 60, 90}, -3, -7},
               {8, 1, {250}, 4, -15},        {16, 1, {999}, 2, -16}};
  for (const auto &t : cases) {
    const RawImage in = framed(15, 22, t.channels, t.bits, t.colour, 4, t.bits * 3 + t.channels);
    const uint32_t pageW = in.cols + 20, pageH = in.rows + 20;
    const RawImage got = runRaw(in, [&](ProcessADT *p) {
      ASSERT_EQ(QIL_setAutoFillTranslate(p, t.xshift, t.yshift, pageW, pageH), 0);
    });
    std::string ink;
    for (uint32_t v : t.colour) ink += (ink.empty() ? "" : " ") + std::to_string(v);
    const int64_t pad = 100;
    const RawImage want = vipsRun(in,
                                  {{"embed", "--extend", "background", "--background", ink, "{in}", "{out}",
                                    "--", std::to_string(t.xshift + pad), std::to_string(t.yshift + pad),
                                    std::to_string(pageW + 2 * pad), std::to_string(pageH + 2 * pad)},
                                   {"extract_area", "{in}", "{out}", std::to_string(pad), std::to_string(pad),
                                    std::to_string(pageW), std::to_string(pageH)}},
                                  pageH, pageW);
    expectSamePixels(got, want,
                     "auto fill translate by " + std::to_string(t.xshift) + "," + std::to_string(t.yshift) +
                         " at " + std::to_string(t.bits) + " bits");
  }
}

}  // namespace
