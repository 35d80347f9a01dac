// Text map: map values and enhanced samples from tag planes given by a
// tagger job, against a reference written from the per-pixel rules, and
// the rules' boundary cases one by one.
#include <gtest/gtest.h>

#include "log_capture.h"
#include "scan/text_map.h"
#include "scan_support.h"

using namespace scan_test;

namespace {

using TagFn = std::function<uint8_t(uint32_t, uint32_t)>;

/* Tags and samples the stage hands on, or false when the run fails. */
bool runTextMap(const RawImage &in, const TagFn &tag, const uint32_t thresholds[3], Tap &tags, Tap &data,
                int32_t mode = 0) {
  Pipeline pipe(in);
  ProcessADT *p = pipe.process();
  if (pipe.inputRc() != 0) return false;
  appendTagger(p, tag);
  if (setTextEnhanceAndTag(p, mode, thresholds) != 0) return false;
  if (tagTap(p, tags) != 0 || dataTap(p, data) != 0) return false;
  return QIL_doProcess(p) == 0;
}

/* The reference: every pixel on its own, rows outside the image given tag
 * bytes of the image's white. */
void refTextMap(const RawImage &in, const TagFn &tag, const uint32_t given[3], Plane &outTags,
                RawImage &outIm) {
  const int32_t H = int32_t(in.rows), W = int32_t(in.cols), C = int32_t(in.channels);
  const bool wide = in.bits == 16;
  const int32_t fill = in.whiteIsZero ? 0 : 255;
  int32_t th[3];
  for (int k = 0; k < 3; ++k) th[k] = int32_t(given[k] - 8u);
  auto T = [&](int32_t r, int32_t x) -> int32_t {
    return r < 0 || r >= H ? fill : tag(uint32_t(r), uint32_t(x));
  };
  outTags.assign(in.rows, std::vector<uint8_t>(in.cols, 255));
  outIm = in;
  auto put = [&](int32_t r, int32_t i, int32_t v) {
    if (wide) {
      uint16_t s = uint16_t(v);
      memcpy(&outIm.data[(size_t(r) * W * C + i) * 2], &s, 2);
    } else {
      outIm.data[size_t(r) * W * C + i] = uint8_t(v);
    }
  };
  for (int32_t r = 0; r < H; ++r)
    for (int32_t x = 2; x < W - 2; ++x) {
      const int32_t t = T(r, x), c = (t & 7) - 1;
      const int32_t d[4] = {T(r + 2, x - 1) + T(r + 2, x + 1) - t - T(r - 1, x),
                            T(r - 2, x - 1) + T(r - 2, x + 1) - t - T(r + 1, x),
                            T(r + 1, x + 2) + T(r - 1, x + 2) - t - T(r, x - 1),
                            T(r + 1, x - 2) + T(r - 1, x - 2) - t - T(r, x + 1)};
      int32_t biggest = 0;
      for (int32_t v : d) biggest = std::max(biggest, abs(v));
      const int32_t e = 3 * biggest / 64, s = std::min(c, e);
      const int32_t q = T(r, x - 2) + T(r, x + 2) + T(r - 2, x) + T(r + 2, x);
      int32_t smp[3];
      bool bright = true, overThresholds = true;
      for (int32_t k = 0; k < C; ++k) {
        smp[k] = int32_t(sampleOf(in, uint32_t(r), uint32_t(x * C + k)));
        bright = bright && smp[k] > (wide ? 32896 : 128);
        overThresholds = overThresholds && smp[k] > th[k];
      }
      uint8_t m;
      if (s == -1 && bright)
        m = 255;
      else if (e == 0 && (C == 1 || c == 0) && overThresholds)
        m = 255;
      else if (t < 40 && (t & 6))
        m = 0;
      else if (s >= 1)
        m = 0;
      else if (t & 0xF8)
        m = 128;
      else
        m = 32;
      outTags[r][x] = m;
      if ((t & 6) == 0 || s <= 0) continue;
      if (C == 1) {
        const int32_t v = s <= 3 ? 12 * t - 2 * q : s <= 5 ? 16 * t - 3 * q : 20 * t - 4 * q;
        const int32_t g = v < 0 ? 0 : v > 1020 ? 255 : v / 4;
        put(r, x, wide ? g * 256 : g);
        continue;
      }
      const int32_t v = (4 * s + 8) * t - s * q;
      const int64_t L = v < 0 ? 0 : v > 2040 ? 255 : v / 8;
      int64_t u = 16 * smp[2] - 4 * smp[0] - 12 * smp[1], w = 16 * smp[0] - 12 * smp[1] - 4 * smp[2];
      if (s > 3) {
        const int64_t div = int64_t(1) << (wide ? 2 * s - 6 : s - 3);
        u /= div, w /= div;
      }
      const int64_t base = (wide ? 524288 : 2048) * L, top = wide ? 65535 : 255;
      const int64_t out[3] = {base - 4 * u + 49 * w, base - 21 * u - 21 * w, base + 49 * u - 4 * w};
      for (int k = 0; k < 3; ++k)
        put(r, x * 3 + k, int32_t(out[k] < 0 ? 0 : out[k] > top * 2048 ? top : out[k] / 2048));
    }
}

struct Case {
  uint32_t rows, cols, channels, bits, whiteIsZero;
};

class TextMap : public testing::TestWithParam<Case> {};

TEST_P(TextMap, MatchesReference) {
  const Case k = GetParam();
  uint32_t seed = k.rows * 977 + k.cols * 31 + k.channels * 7 + k.bits + k.whiteIsZero;
  auto next = [&]() { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
  RawImage in = imageFrom(k.rows, k.cols, k.channels, k.bits, [&](uint32_t, uint32_t, uint32_t) {
    const uint32_t v = next() % 256;
    return k.bits == 16 ? v * 257 + next() % 257 : v;
  });
  in.whiteIsZero = k.whiteIsZero;
  /* Tag bytes over the whole range, with flat patches so that the edge
   * measure is also 0, and plenty of dark text classes. */
  Plane given(k.rows, std::vector<uint8_t>(k.cols));
  for (uint32_t r = 0; r < k.rows; ++r)
    for (uint32_t x = 0; x < k.cols; ++x) {
      const uint32_t zone = (r / 4 + x / 6) % 4;
      given[r][x] = zone == 0 ? 33 : zone == 1 ? uint8_t(next() % 48) : uint8_t(next() % 256);
    }
  const TagFn tag = [&](uint32_t r, uint32_t x) { return given[r][x]; };
  const uint32_t thresholds[3] = {k.bits == 16 ? 30000u : 100u, k.bits == 16 ? 40000u : 150u, 5};
  Tap tags, data;
  ASSERT_TRUE(runTextMap(in, tag, thresholds, tags, data));
  Plane refTags;
  RawImage refIm;
  refTextMap(in, tag, thresholds, refTags, refIm);
  expectPlanesEqual(tags.rows, refTags, "map");
  expectPlanesEqual(data.rows, rowsOf(refIm), "samples");
}

INSTANTIATE_TEST_SUITE_P(Pages, TextMap,
                         testing::Values(Case{23, 41, 3, 8, 0}, Case{23, 41, 1, 8, 0}, Case{19, 37, 1, 8, 1},
                                         Case{17, 29, 3, 16, 0}, Case{17, 29, 1, 16, 0}, Case{1, 9, 3, 8, 0},
                                         Case{2, 7, 1, 8, 0}, Case{5, 1, 3, 8, 0}, Case{5, 2, 1, 8, 0},
                                         Case{4, 3, 3, 16, 0}, Case{3, 4, 1, 8, 1}, Case{6, 5, 3, 8, 0}));

/* The map value of the middle pixel of a 9 x 9 page whose tag bytes are all
 * `tag` (a flat area, e = 0) or whose rows below the middle by two are 255
 * (an edge, e > 0). */
struct RuleCase {
  uint8_t tag;
  uint32_t channels;
  uint8_t sample; /* every sample of the page */
  bool edge;
  uint32_t threshold; /* the caller's background level of every channel */
  uint8_t expected;
};

class TextMapRule : public testing::TestWithParam<RuleCase> {};

TEST_P(TextMapRule, MiddlePixel) {
  const RuleCase k = GetParam();
  const RawImage in = page(9, 9, k.channels, 8, [&](uint32_t, uint32_t, uint32_t) { return int(k.sample); });
  const TagFn tag = [&](uint32_t r, uint32_t) -> uint8_t { return k.edge && r == 6 ? 255 : k.tag; };
  const uint32_t thresholds[3] = {k.threshold, k.threshold, k.threshold};
  Tap tags, data;
  ASSERT_TRUE(runTextMap(in, tag, thresholds, tags, data));
  EXPECT_EQ(tags.rows[4][4], k.expected);
}

INSTANTIATE_TEST_SUITE_P(Rules, TextMapRule,
                         testing::Values(
                             /* class 2, gray 32: text on colour whatever the samples and edges */
                             RuleCase{34, 3, 250, false, 100, 0}, RuleCase{34, 3, 10, true, 100, 0},
                             /* on gray, background when flat and above the threshold */
                             RuleCase{34, 1, 250, false, 100, 255}, RuleCase{34, 1, 90, false, 100, 0},
                             /* class 1: background when flat and every sample above, else picture */
                             RuleCase{33, 3, 120, false, 100, 255}, RuleCase{33, 3, 90, false, 100, 128},
                             RuleCase{33, 3, 120, true, 100, 128}, RuleCase{33, 1, 120, true, 100, 128},
                             /* classes 0 and 1 with no gray and not bright: undecided */
                             RuleCase{0, 3, 100, false, 250, 32}, RuleCase{1, 1, 100, false, 250, 32},
                             /* class 0 and bright: background */
                             RuleCase{0, 3, 129, false, 250, 255}, RuleCase{0, 3, 128, false, 250, 32},
                             /* class 7, flat: text on colour, background on a light gray row */
                             RuleCase{7, 3, 200, false, 100, 0}, RuleCase{7, 1, 200, false, 100, 255},
                             /* a level below 8 stores a negative threshold that every sample passes */
                             RuleCase{33, 3, 0, false, 5, 255}, RuleCase{33, 1, 0, false, 7, 255},
                             RuleCase{33, 1, 0, false, 8, 128}));

TEST(TextMapEnhance, EqualSamplesBecomeTheSharpenedLuminance) {
  /* A class-7 pixel (t = 0xF7) on a page of tag 0x17 around: s = 6 from a
   * strong edge, so L = ((4*6+8)*247 - 6*4*23) >> 3, clamped. */
  const RawImage in = page(9, 9, 3, 8, [](uint32_t, uint32_t, uint32_t) { return 90; });
  const TagFn tag = [](uint32_t r, uint32_t x) -> uint8_t { return r == 4 && x == 4 ? 0xF7 : 0x17; };
  const uint32_t thresholds[3] = {255, 255, 255};
  Tap tags, data;
  ASSERT_TRUE(runTextMap(in, tag, thresholds, tags, data));
  const int32_t v = 32 * 247 - 6 * 4 * 23, L = v > 2040 ? 255 : v / 8;
  for (int k = 0; k < 3; ++k) EXPECT_EQ(data.rows[4][12 + k], L);
  EXPECT_EQ(tags.rows[4][4], 0);
}

TEST(TextMapSetup, ModeOutsideTheRangeIsReportedAndTheStageStillWorks) {
  const RawImage in = page(3, 6, 1, 8, [](uint32_t, uint32_t, uint32_t) { return 200; });
  const uint32_t thresholds[3] = {0, 0, 0};
  LogCapture log;
  Tap tags, data;
  ASSERT_TRUE(runTextMap(
      in, [](uint32_t, uint32_t) -> uint8_t { return 0; }, thresholds, tags, data, 4));
  EXPECT_EQ(log.assertions(), 1);
  EXPECT_TRUE(log.contains("setTextEnhanceAndTag() ok\n"));
  EXPECT_EQ(tags.rows.size(), 3u);
}

TEST(TextMapSetup, RefusesNullArguments) {
  LogCapture log;
  const uint32_t thresholds[3] = {0, 0, 0};
  EXPECT_EQ(setTextEnhanceAndTag(nullptr, 0, thresholds), -1);
  EXPECT_EQ(log.assertions(), 1);
}

TEST(TextMapSetup, RefusesRowsOfOtherChannelCounts) {
  const RawImage in = page(3, 6, 2, 8, [](uint32_t, uint32_t, uint32_t) { return 200; });
  const uint32_t thresholds[3] = {0, 0, 0};
  LogCapture log;
  Tap tags, data;
  EXPECT_FALSE(runTextMap(
      in, [](uint32_t, uint32_t) -> uint8_t { return 0; }, thresholds, tags, data));
  EXPECT_TRUE(log.mentions("not supported"));
}

}  // namespace
