// Map clean-up: maps given by a tagger job, against a reference that counts
// every window pixel by pixel, and the rules' examples one by one.
#include <gtest/gtest.h>

#include "log_capture.h"
#include "scan/map_cleanup.h"
#include "scan/text_map.h"
#include "scan_support.h"

using namespace scan_test;

namespace {

/* The cleaned map, or an empty plane when the run fails. */
Plane cleanMap(const Plane &map, uint32_t dpi, Plane *samples = nullptr, uint32_t channels = 1) {
  const uint32_t rows = uint32_t(map.size()), cols = rows ? uint32_t(map[0].size()) : 0;
  const RawImage in = page(rows, cols, channels, 8, [](uint32_t r, uint32_t x, uint32_t c) {
    return int((r * 29 + x * 7 + c * 50) % 256);
  });
  Tap tags, data;
  Pipeline pipe(in);
  ProcessADT *p = pipe.process();
  if (pipe.inputRc() != 0) return {};
  appendTagger(p, [&](uint32_t r, uint32_t x) { return map[r][x]; });
  if (setImproveMap(p, dpi) != 0 || tagTap(p, tags) != 0 || dataTap(p, data) != 0) return {};
  if (QIL_doProcess(p) != 0) return {};
  if (samples != nullptr) {
    *samples = data.rows;
    EXPECT_EQ(data.rows, rowsOf(in)) << "samples pass unchanged";
  }
  return tags.rows;
}

/* The reference: window counts by brute force over the defined windows,
 * then the cleaning rules along each row. */
Plane refCleanMap(const Plane &map, uint32_t dpi) {
  const int32_t B = dpi == 300 ? 16 : dpi == 200 ? 12 : 8, S = B / 2, H = B / 2, h = S / 2;
  const int32_t rows = int32_t(map.size()), W = int32_t(map[0].size());
  /* Big window: rows above the image are background; small window: they
   * repeat the first row. Rows below the image are background in both. */
  auto bigAt = [&](int32_t r, int32_t x) -> int32_t { return r < 0 || r >= rows ? 255 : map[r][x]; };
  auto smallAt = [&](int32_t r, int32_t x) -> int32_t { return r >= rows ? 255 : map[std::max(r, 0)][x]; };
  Plane out = map;
  for (int32_t r = 0; r < rows; ++r) {
    std::vector<uint8_t> &m = out[r];
    auto counts = [&](int32_t x, int32_t &T, int32_t &Bk, int32_t &O, int32_t &Ts) {
      T = 0, Bk = B * B, O = 0, Ts = 0;
      if (x < H || x >= W - H) return;
      Bk = 0;
      for (int32_t rr = r - H + 1; rr <= r + H; ++rr)
        for (int32_t xx = x - H; xx < x + H; ++xx) T += bigAt(rr, xx) == 0, Bk += bigAt(rr, xx) == 255;
      O = B * B - T - Bk;
      for (int32_t rr = r - h + 1; rr <= r + h; ++rr)
        for (int32_t xx = x - h; xx < x + h; ++xx) Ts += smallAt(rr, xx) == 0;
    };
    for (int32_t x = 0; x < W - 1;) {
      int32_t T, Bk, O, Ts;
      counts(x, T, Bk, O, Ts);
      if (m[x] == 255) {
        m[x] = Ts > S && T > 6 * O ? 0 : O > Bk ? 128 : 255;
      } else if (m[x] == 128) {
        m[x] = T > 2 * O ? 0 : O < B ? 255 : 128;
      } else if (m[x] == 0) {
        if (T < O) m[x] = 2 * O <= Bk ? 255 : 128;
        if (m[x + 1] == 32) {
          int budget = 6;
          int32_t j = x + 1;
          uint8_t decision = 128;
          for (; j < W; ++j) {
            if (m[j] == 32) continue;
            if (m[j] == 0) decision = 0;
            if (m[j] == 128 && --budget > 0) continue;
            break;
          }
          j = std::min(j, W - 1);
          for (int32_t k = x; k < j; ++k) m[k] = decision;
          x = j;
          continue;
        }
      } else {
        m[x] = 128;
      }
      ++x;
    }
  }
  return out;
}

struct Case {
  uint32_t dpi, rows, cols;
};

class MapCleanup : public testing::TestWithParam<Case> {};

TEST_P(MapCleanup, MatchesReference) {
  const Case k = GetParam();
  uint32_t seed = k.dpi + k.rows * 131 + k.cols;
  auto next = [&]() { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
  /* Areas leaning to text, picture or background, with undecided pixels
   * strewn in, so that every rule and both run decisions are met. */
  Plane map(k.rows, std::vector<uint8_t>(k.cols));
  static const uint8_t kValues[4] = {0, 32, 128, 255};
  for (uint32_t r = 0; r < k.rows; ++r)
    for (uint32_t x = 0; x < k.cols; ++x) {
      const uint32_t lean = (r / 7 + x / 11) % 3, roll = next() % 10;
      map[r][x] = roll < 6 ? (lean == 0 ? 0 : lean == 1 ? 128 : 255) : kValues[next() % 4];
    }
  Plane samples;
  const Plane ours = cleanMap(map, k.dpi, &samples, 3);
  ASSERT_FALSE(ours.empty());
  expectPlanesEqual(ours, refCleanMap(map, k.dpi), "map");
  for (uint32_t r = 0; r < k.rows; ++r)
    for (uint32_t x = 0; x + 1 < k.cols; ++x) {
      const uint8_t v = ours[r][x];
      ASSERT_TRUE(v == 0 || v == 128 || v == 255) << r << "," << x;
    }
}

INSTANTIATE_TEST_SUITE_P(Maps, MapCleanup,
                         testing::Values(Case{300, 40, 70}, Case{200, 33, 51}, Case{150, 29, 45},
                                         Case{300, 5, 40}, Case{150, 2, 20}, Case{200, 1, 13},
                                         Case{300, 20, 16}, Case{300, 20, 15}, Case{150, 9, 3},
                                         Case{150, 6, 1}));

/* One row of a map of three rows; the middle row is cleaned. */
struct RowCase {
  std::vector<uint8_t> row, expected;
};

class MapCleanupRow : public testing::TestWithParam<RowCase> {};

TEST_P(MapCleanupRow, NarrowRow) {
  const RowCase k = GetParam();
  const Plane out = cleanMap(Plane(3, k.row), 150);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[1], k.expected);
}

const std::vector<uint8_t> kFiveOk = {0, 32, 128, 128, 128, 128, 128, 0, 255};
const std::vector<uint8_t> kSixTooMany = {0, 32, 128, 128, 128, 128, 128, 128, 0, 255};

INSTANTIATE_TEST_SUITE_P(
    Runs, MapCleanupRow,
    testing::Values(RowCase{{0, 32, 32, 0}, {0, 0, 0, 0}},
                    RowCase{{0, 32, 128, 32, 255}, {128, 128, 128, 128, 255}},
                    RowCase{kFiveOk, {0, 0, 0, 0, 0, 0, 0, 0, 255}},
                    RowCase{kSixTooMany, {128, 128, 128, 128, 128, 128, 128, 255, 0, 255}},
                    /* a run that reaches the row's end is picture; the last column keeps its value */
                    RowCase{{255, 0, 32, 32, 32}, {255, 128, 128, 128, 32}}, RowCase{{0, 32}, {128, 32}},
                    /* edge columns: 255 stays, 128 becomes 255, 0 stays, 32 becomes 128 */
                    RowCase{{255, 128, 0, 255, 32, 255, 7}, {255, 255, 0, 255, 128, 255, 7}}));

/* A pixel of value `lone` in the middle of a 40 x 40 map of `around`. */
struct LoneCase {
  uint8_t around, lone, expected;
};

class MapCleanupLone : public testing::TestWithParam<LoneCase> {};

TEST_P(MapCleanupLone, MiddlePixel) {
  const LoneCase k = GetParam();
  Plane map(40, std::vector<uint8_t>(40, k.around));
  map[20][20] = k.lone;
  const Plane out = cleanMap(map, 300);
  ASSERT_EQ(out.size(), 40u);
  EXPECT_EQ(out[20][20], k.expected);
}

INSTANTIATE_TEST_SUITE_P(Pixels, MapCleanupLone,
                         testing::Values(LoneCase{255, 32, 128}, LoneCase{255, 128, 255},
                                         LoneCase{128, 255, 128}, LoneCase{255, 0, 0},
                                         LoneCase{128, 32, 128}));

TEST(MapCleanupSetup, RefusesOtherResolutions) {
  for (uint32_t dpi : {100u, 0u, 199u, 400u}) {
    const RawImage in = page(2, 4, 1, 8, [](uint32_t, uint32_t, uint32_t) { return 0; });
    Pipeline pipe(in);
    LogCapture log;
    EXPECT_EQ(setImproveMap(pipe.process(), dpi), -1) << dpi;
    EXPECT_TRUE(log.contains("QIL_setImproveMap: unsupported map resolution\n"));
  }
  LogCapture log;
  EXPECT_EQ(setImproveMap(nullptr, 300), -1);
  EXPECT_EQ(log.assertions(), 1);
  EXPECT_EQ(QIL_destroyImproveMapParams(nullptr), 0);
}

}  // namespace

namespace {

/* Input that gives two rows of 8 x 24 gray samples and then fails. */
struct FailingSource {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(2 * 24, 200);
  int calls = 0;
  static int32_t read(uint8_t **chunk, void *self) {
    auto *s = static_cast<FailingSource *>(self);
    if (s->calls++ > 0) return -1;
    *chunk = s->bytes.data();
    return int32_t(s->bytes.size());
  }
};

/* Both map stages pass an upstream failure on and end the run cleanly. */
TEST(MapStages, UpstreamFailureEndsTheRun) {
  const std::function<int(ProcessADT *)> stages[] = {
      [](ProcessADT *p) {
        const uint32_t thresholds[3] = {100, 100, 100};
        return setTextEnhanceAndTag(p, 0, thresholds);
      },
      [](ProcessADT *p) { return setImproveMap(p, 150); },
  };
  for (const auto &stage : stages) {
    FailingSource source;
    ProcessADT *p = QIL_createProcessADT();
    ASSERT_EQ(QIL_setDataIn(p, &source, FailingSource::read, 0, 12, 24, 1, 1, 8, 0), 0);
    appendTagger(p, [](uint32_t, uint32_t) -> uint8_t { return 0; });
    ASSERT_EQ(stage(p), 0);
    Tap tags;
    ASSERT_EQ(tagTap(p, tags), 0);
    LogCapture log;
    EXPECT_EQ(QIL_doProcess(p), -1);
    EXPECT_TRUE(log.mentions("QIL_readFunctionRow")) << log.all();
    QIL_destroyProcessADT(&p);
  }
}

}  // namespace
