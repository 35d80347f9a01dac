// Grayness classification on its own: tag bytes given by a tagger job,
// against the reference model, with the Part's boundary cases.
#include <gtest/gtest.h>

#include "log_capture.h"
#include "scan/grayness.h"
#include "scan_support.h"

using namespace scan_test;

namespace {

struct Case {
  uint32_t rows, cols, channels, bits, dpi;
};

class Grayness : public testing::TestWithParam<Case> {};

TEST_P(Grayness, MatchesReference) {
  const Case k = GetParam();
  const RawImage in = page(k.rows, k.cols, k.channels, k.bits, [](uint32_t r, uint32_t x, uint32_t c) {
    return int((r * 37 + x * 11 + c * 90) % 256);
  });
  /* Tag bytes of every class, neutrality and halftone score, with light
   * and dark areas so that both score formulas and the caps are met. */
  auto tag = [&](uint32_t r, uint32_t x) -> uint8_t {
    // Zones are 9 columns by 5 rows and cycle through solid class 3, a checkerboard of classes 0
    // and 3, mixed classes, and mixed classes with the top score 15.
    const uint32_t zone = (x / 9 + r / 5) % 4;
    const uint32_t cls = zone == 0 ? 3 : zone == 1 ? (r + x) % 2 * 3 : (r * 5 + x * 3) % 4;
    const uint32_t hs = zone == 3 ? 15 : (r * 7 + x) % 15;
    // The class sits in bits 6 and 7, the score in bits 2 to 5 and the low value in bits 0 and 1.
    // Row 0, column 9 gives class 3, score 9 and low value 0, so 3 << 6 | 9 << 2 = 228.
    return uint8_t(cls << 6 | hs << 2 | (r + 2 * x) % 3);
  };
  Tap tags, data;
  {
    Pipeline pipe(in);
    ProcessADT *p = pipe.process();
    ASSERT_EQ(pipe.inputRc(), 0);
    // The order of jobs matters: the tagger must precede the grayness stage that reads its bytes,
    // and the taps must follow it to see the result.
    appendTagger(p, tag);
    ASSERT_EQ(setGrayness(p, k.dpi, nullptr), 0);
    ASSERT_EQ(tagTap(p, tags), 0);
    ASSERT_EQ(dataTap(p, data), 0);
    ASSERT_EQ(QIL_doProcess(p), 0);
  }
  Plane given(k.rows);
  for (uint32_t r = 0; r < k.rows; ++r)
    for (uint32_t x = 0; x < k.cols; ++x) given[r].push_back(tag(r, x));
  expectPlanesEqual(tags.rows, refGrayness(in, given, k.dpi, k.dpi >= 300 ? -40 : -21), "grayness");
  expectPlanesEqual(data.rows, rowsOf(in), "samples");
  // h is half the window, 3 of 7 or 2 of 5. The last h columns must be 0, so with 50 columns at
  // 300 dpi these are 47 to 49, and a row no wider than h is 0 throughout.
  const uint32_t h = k.dpi >= 300 ? 3 : 2;
  for (const auto &row : tags.rows)
    for (uint32_t x = k.cols >= h ? k.cols - h : 0; x < k.cols; ++x) EXPECT_EQ(row[x], 0);
}

// 299 and 300 lie on both sides of the window change; the small pages have fewer rows or columns
// than the window.
INSTANTIATE_TEST_SUITE_P(Pages, Grayness,
                         testing::Values(Case{20, 50, 1, 8, 300}, Case{20, 50, 3, 8, 299},
                                         Case{17, 41, 3, 16, 600}, Case{17, 41, 1, 16, 200},
                                         Case{2, 30, 3, 8, 300}, Case{1, 12, 1, 8, 299},
                                         Case{6, 3, 3, 8, 300}));

TEST(GraynessSetup, WindowFollowsTheResolution) {
  const RawImage in = page(2, 4, 1, 8, [](uint32_t, uint32_t, uint32_t) { return 0; });
  Pipeline pipe(in);
  // Both stages are added to the same pipeline, so tail() is the one just set up.
  for (uint32_t dpi : {299u, 300u}) {
    ASSERT_EQ(setGrayness(pipe.process(), dpi, nullptr), 0);
    auto *p = static_cast<QIL_graynessParams *>(pipe.tail()->params);
    EXPECT_EQ(p->windowSize, dpi >= 300 ? 7u : 5u);
    EXPECT_EQ(pipe.tail()->windowSize, p->windowSize);
    EXPECT_EQ(p->offset, dpi >= 300 ? -40 : -21);
  }
  LogCapture log;
  EXPECT_EQ(setGrayness(nullptr, 300, nullptr), -1);
  EXPECT_EQ(log.assertions(), 1);
}

/* Rows the stage cannot classify pass with their tag plane. */
TEST(GraynessSetup, OtherFormatsPassUnchanged) {
  // Two channels are neither gray nor RGB, which makes the stage pass its tags on.
  const RawImage in = page(3, 9, 2, 8, [](uint32_t r, uint32_t x, uint32_t) { return int(r + x); });
  Tap tags;
  Pipeline pipe(in);
  appendTagger(pipe.process(), [](uint32_t r, uint32_t x) { return uint8_t(r * 9 + x); });
  ASSERT_EQ(setGrayness(pipe.process(), 300, nullptr), 0);
  ASSERT_EQ(tagTap(pipe.process(), tags), 0);
  ASSERT_EQ(QIL_doProcess(pipe.process()), 0);
  // r * 9 + x differs at each position, so a shifted or swapped tag would show.
  for (uint32_t r = 0; r < 3; ++r)
    for (uint32_t x = 0; x < 9; ++x) EXPECT_EQ(tags.rows[r][x], r * 9 + x);
}

}  // namespace
