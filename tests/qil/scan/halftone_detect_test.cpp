// Halftone detection on its own: packed tag rows given by a tagger job, the
// scores against the reference model, and the Part's boundary cases.
#include <gtest/gtest.h>

#include "log_capture.h"
#include "scan/halftone_detect.h"
#include "scan_support.h"

using namespace scan_test;

namespace {

/* Packs set(r, x) into the first (cols + 7) / 8 bytes of a cols-byte tag,
 * leaving the rest as garbage the stage must not read. */
std::vector<std::vector<uint8_t>> packTags(uint32_t rows, uint32_t cols,
                                           const std::function<bool(uint32_t, uint32_t)> &set) {
  std::vector<std::vector<uint8_t>> t(rows, std::vector<uint8_t>(cols, 0xEE));
  for (uint32_t r = 0; r < rows; ++r) {
    for (uint32_t i = 0; i < (cols + 7) / 8; ++i) t[r][i] = 0;
    for (uint32_t x = 0; x < cols; ++x)
      if (set(r, x)) t[r][x / 8] |= uint8_t(0x80 >> (x % 8));
  }
  return t;
}

/* Runs the stage on in with the packed tags; the scores, or empty. */
Plane detect(const RawImage &in, const Plane &packed, int32_t dpi, double sensitivity, Tap *data = nullptr) {
  Tap tags;
  Pipeline pipe(in);
  ProcessADT *p = pipe.process();
  if (pipe.inputRc() != 0) return {};
  appendTagger(p, [&](uint32_t r, uint32_t x) { return packed[r][x]; });
  if (setHalftoneDetect(p, dpi, sensitivity) != 0 || tagTap(p, tags) != 0) return {};
  if (data != nullptr && dataTap(p, *data) != 0) return {};
  if (QIL_doProcess(p) != 0) return {};
  return tags.rows;
}

struct Case {
  uint32_t rows, cols, channels, bits;
  int32_t dpi;
  double sensitivity;
};

class HalftoneDetect : public testing::TestWithParam<Case> {};

/* Dots, strokes and a light area on a noisy page. */
TEST_P(HalftoneDetect, MatchesReference) {
  const Case k = GetParam();
  const RawImage in = page(k.rows, k.cols, k.channels, k.bits, [&](uint32_t r, uint32_t x, uint32_t c) {
    return x < k.cols / 3 ? 250 - int((r * 7 + x * 3 + c) % 11) : int((r * 13 + x * 29 + c * 5) % 256);
  });
  const Plane packed = packTags(k.rows, k.cols, [&](uint32_t r, uint32_t x) {
    if (x < k.cols / 3) return (r % 3 == 0 && x % 3 == 0);             /* dots */
    if (x < 2 * k.cols / 3) return x % 10 < 2 || (x + 2 * r) % 14 < 2; /* strokes */
    return ((r * 31 + x * 17) % 7) < 2;                                /* scatter */
  });
  Tap data;
  const Plane scores = detect(in, packed, k.dpi, k.sensitivity, &data);
  expectPlanesEqual(scores, refHalftone(in, packed, k.dpi, k.sensitivity), "scores");
  expectPlanesEqual(data.rows, rowsOf(in), "samples");
  for (const auto &row : scores)
    for (uint8_t v : row) ASSERT_EQ(v & 0xC3, 0);
}

INSTANTIATE_TEST_SUITE_P(Pages, HalftoneDetect,
                         testing::Values(Case{30, 96, 1, 8, 300, 0.5}, Case{30, 96, 3, 8, 600, 0.5},
                                         Case{24, 101, 1, 16, 400, 0.9}, Case{24, 88, 3, 16, 300, 0.25},
                                         Case{11, 33, 1, 8, 300, 0.5}, Case{10, 40, 3, 8, 300, 0.5},
                                         Case{5, 64, 1, 8, 200, 0.5}, Case{1, 48, 3, 8, 300, 0.5},
                                         Case{20, 34, 1, 8, 300, 0.5}));

/* Rows narrower than the kernel's first block get score 0. */
TEST(HalftoneDetectEdges, NarrowRowsScoreZero) {
  const RawImage in = page(12, 32, 1, 8, [](uint32_t r, uint32_t x, uint32_t) { return int(r * 20 + x); });
  const Plane packed = packTags(12, 32, [](uint32_t r, uint32_t x) { return (r + x) % 2 == 0; });
  Tap data;
  const Plane scores = detect(in, packed, 300, 0.5, &data);
  ASSERT_EQ(scores.size(), 12u);
  for (const auto &row : scores) EXPECT_EQ(row, std::vector<uint8_t>(32, 0));
  expectPlanesEqual(data.rows, rowsOf(in), "samples");
}

/* Blank white paper: columns 16..w-18 are forced to 15, the others score
 * 145 and get 14. */
TEST(HalftoneDetectEdges, BlankPage) {
  const uint32_t w = 64;
  const RawImage in = page(20, w, 1, 8, [](uint32_t, uint32_t, uint32_t) { return 255; });
  const Plane scores = detect(in, packTags(20, w, [](uint32_t, uint32_t) { return false; }), 300, 0.5);
  ASSERT_EQ(scores.size(), 20u);
  for (const auto &row : scores)
    for (uint32_t x = 0; x < w; ++x) EXPECT_EQ(row[x], (x >= 16 && x <= w - 18 ? 15 : 14) << 2) << x;
}

TEST(HalftoneDetectEdges, SensitivityIsScaledAndBounded) {
  RawImage in = page(2, 40, 1, 8, [](uint32_t, uint32_t, uint32_t) { return 0; });
  Pipeline pipe(in);
  ASSERT_EQ(setHalftoneDetect(pipe.process(), 300, 0.5), 0);
  EXPECT_EQ(static_cast<QIL_halftoneDetectParams *>(pipe.tail()->params)->sensitivity, 480);
  LogCapture log;
  Job *before = pipe.tail();
  EXPECT_EQ(setHalftoneDetect(pipe.process(), 300, -1.0), -1);
  EXPECT_EQ(setHalftoneDetect(pipe.process(), 300, 1e9), -1);
  EXPECT_EQ(setHalftoneDetect(pipe.process(), 300, NAN), -1);
  EXPECT_EQ(pipe.tail(), before);
  EXPECT_EQ(setHalftoneDetect(nullptr, 300, 0.5), -1);
  EXPECT_EQ(log.assertions(), 1);
}

/* The kernel on five rows: strokes of slope 1/2 and 2 are lines at 300 dpi
 * only. */
TEST(HalftoneDetectEdges, ShallowAndSteepStrokesAt300Dpi) {
  const uint32_t w = 48;
  for (bool steep : {false, true}) {
    std::vector<std::vector<uint8_t>> rows(5, std::vector<uint8_t>(w, 0));
    /* Shallow: two pixels a row, two columns on per row; steep: its
     * transpose, one pixel a row, one column on every two rows. */
    for (int r = 0; r < 5; ++r)
      for (int x = 0; x < int(w); ++x) rows[r][x] = steep ? x == 20 + r / 2 : x / 2 == 10 + r;
    const uint8_t *ptrs[5] = {rows[0].data(), rows[1].data(), rows[2].data(), rows[3].data(), rows[4].data()};
    int lines[2] = {0, 0};
    const int32_t dpis[2] = {300, 600};
    for (int d = 0; d < 2; ++d) {
      std::vector<uint8_t> b(w), v(w), h(w), i(w);
      halftoneFeatureCounts(ptrs, b.data(), v.data(), h.data(), i.data(), w, dpis[d]);
      for (uint32_t x = 8; x + 17 <= (w & ~7u); ++x) lines[d] += i[x];
    }
    EXPECT_GT(lines[0], 0) << (steep ? "steep" : "shallow");
    EXPECT_EQ(lines[1], 0) << (steep ? "steep" : "shallow");
  }
}

}  // namespace
