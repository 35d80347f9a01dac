// Crop, rectangle fills and translation through the public interface, raw
// buffer in and out, compared sample for sample with libvips
// (extract_area, draw_rect, embed) at 1, 8 and 16 bits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "../../support/log_capture.h"
#include "geometry_fixtures.h"
#include "uvoqil.h"
#include "vips_oracle.h"

using namespace geomtest;

namespace {

// The comparison tests walk a table of cases, build a seeded random image for each, pass it
// through the library with runRaw and through the matching libvips commands with vipsRun, and hand
// both results to expectSamePixels. inkFor turns fill and background values into what the stages
// should store, so both sides start from the same ink. Blending is checked against samples
// computed in the test instead. The remaining tests read the log: some setters fail at once, some
// stages are refused only when QIL_doProcess runs, and one shift merely warns. A LogCapture must
// exist before the call whose message is wanted.
std::string describe(uint32_t bits, uint32_t channels, uint32_t rows, uint32_t cols) {
  return std::to_string(cols) + "x" + std::to_string(rows) + "x" + std::to_string(channels) + " at " +
         std::to_string(bits) + " bits";
}

// Fill and background values as the stages store them: clamped to the
// depth's range, and 0 or 1 for 1-bit images.
std::vector<int32_t> inkFor(const std::vector<int32_t> &values, uint32_t channels, uint32_t bits) {
  // Takes exactly one value per channel, so values must hold at least that many; surplus ones are
  // ignored. For {1, 70000, 3, 4, 5} on four 16-bit channels the ink is 1, 65535, 3, 4.
  std::vector<int32_t> ink;
  for (uint32_t c = 0; c < channels; ++c) {
    // Negatives become 0 before the depth is looked at, so at 1 bit a negative value gives 0 and
    // not 1, while 7 gives 1.
    const int32_t v = std::max(values[c], 0);
    ink.push_back(bits == 1 ? (v != 0) : std::min(v, bits == 8 ? 255 : 65535));
  }
  return ink;
}

// Both corners belong to the window: xtop 2 and xbot 5 keep four columns. The top corner must lie
// inside the image, because the expected size is computed from it in unsigned arithmetic.
struct CropCase {
  uint32_t bits, channels, rows, cols, xtop, ytop, xbot, ybot;
};

const CropCase kCrops[] = {
    {8, 3, 10, 10, 2, 1, 5, 3},      // 4 columns, 3 rows
    {8, 1, 9, 13, 0, 0, 12, 8},      // the whole image
    {8, 4, 6, 8, 1, 5, 6, 9},        // bottom corner below the image
    {16, 2, 11, 9, 3, 4, 100, 100},  // both corners beyond the image
    {16, 6, 5, 7, 6, 0, 6, 4},       // the last column alone
    {1, 1, 7, 29, 3, 2, 20, 5},      // bits shifted by 3
    {1, 1, 6, 37, 8, 0, 36, 5},      // whole bytes moved
    {1, 1, 5, 21, 13, 1, 13, 1},     // one pixel
    {1, 1, 4, 19, 5, 0, 90, 3},      // clipped, ending in a partial byte
};

TEST(CropMatchesVips, ExtractArea) {
  unsigned seed = 1;
  for (const CropCase &t : kCrops) {
    const RawImage in = randomImage(t.rows, t.cols, t.channels, t.bits, ++seed);
    // Clips the bottom corner to the last column and row, since extract_area needs a window wholly
    // inside the image. For 8 columns by 6 rows with corners (1, 5) and (6, 9) this gives w = 6
    // and h = min(9, 5) - 5 + 1 = 1.
    const uint32_t w = std::min(t.xbot, t.cols - 1) - t.xtop + 1,
                   h = std::min(t.ybot, t.rows - 1) - t.ytop + 1;
    // An ASSERT in the lambda leaves only the lambda: a refused setter is reported as a failure,
    // but runRaw still goes on to the output and the run.
    const RawImage got =
        runRaw(in, [&](ProcessADT *p) { ASSERT_EQ(QIL_setCrop(p, t.xtop, t.ytop, t.xbot, t.ybot), 0); });
    const RawImage want = vipsRun(in,
                                  {{"extract_area", "{in}", "{out}", std::to_string(t.xtop),
                                    std::to_string(t.ytop), std::to_string(w), std::to_string(h)}},
                                  h, w);
    expectSamePixels(got, want, "crop of " + describe(t.bits, t.channels, t.rows, t.cols));
  }
}

// The number of values is free and need not equal channels: all of them go to the library, while
// the vips side gets one per channel.
struct FillCase {
  uint32_t bits, channels, rows, cols, xtop, ytop, xbot, ybot;
  std::vector<int32_t> values;
};

// The 1-bit cases aim at byte borders. Columns 3 to 17 touch the last five bits of byte 0, all of
// byte 1 and the first two bits of byte 2, so both edge masks and the whole-byte path are used.
const FillCase kFills[] = {
    {8, 3, 10, 12, 2, 3, 7, 5, {10, 200, 300}},  // 300 writes 255
    {8, 1, 9, 9, 0, 0, 100, 100, {-5}},          // negative writes 0; clipped
    {8, 2, 7, 10, 12, 0, 20, 6, {1, 2}},         // beside the image: nothing
    {16, 2, 8, 10, 4, 2, 9, 7, {65535, 1234}},
    {16, 4, 8, 10, 0, 6, 3, 30, {1, 70000, 3, 4, 5}},  // more values than channels
    {1, 1, 6, 24, 2, 1, 5, 4, {1}},                    // exactly columns 2 to 5
    {1, 1, 6, 24, 3, 0, 17, 5, {1}},                   // partial bytes at both ends
    {1, 1, 6, 24, 3, 0, 17, 5, {0}},
    {1, 1, 5, 13, 9, 0, 40, 2, {7}},
};

TEST(FillRectMatchesVips, DrawRect) {
  unsigned seed = 100;
  for (const FillCase &t : kFills) {
    const RawImage in = randomImage(t.rows, t.cols, t.channels, t.bits, ++seed);
    const RawImage got = runRaw(in, [&](ProcessADT *p) {
      ASSERT_EQ(
          QIL_setFillRect(p, t.xtop, t.ytop, t.xbot, t.ybot, t.values.data(), uint32_t(t.values.size())), 0);
    });
    // The rectangle is passed unclipped, for example 101 by 101 on the 9 by 9 image, and draw_rect
    // does the clipping. It draws into its input, which is why the command names no output.
    const RawImage want =
        vipsRun(in,
                {{"draw_rect", "{in}", vipsInk(inkFor(t.values, t.channels, t.bits)), std::to_string(t.xtop),
                  std::to_string(t.ytop), std::to_string(t.xbot - t.xtop + 1),
                  std::to_string(t.ybot - t.ytop + 1), "--fill"}},
                t.rows, t.cols);
    expectSamePixels(got, want, "fill of " + describe(t.bits, t.channels, t.rows, t.cols));
  }
}

TEST(FillRectMatchesVips, FewerValuesThanChannelsLeaveTheOthers) {
  const RawImage in = randomImage(9, 11, 4, 8, 7);
  const std::vector<int32_t> values = {40, 50, 60};
  const RawImage got =
      runRaw(in, [&](ProcessADT *p) { ASSERT_EQ(QIL_setFillRect(p, 1, 2, 8, 6, values.data(), 3), 0); });
  // Corners (1, 2) and (8, 6) are inclusive, hence 8 columns by 5 rows. The fourth ink value is
  // only a filler, because vips wants one per channel.
  const RawImage drawn =
      vipsRun(in, {{"draw_rect", "{in}", "40 50 60 0", "1", "2", "8", "5", "--fill"}}, 9, 11);
  // Puts the input's fourth channel back over the filler. Outside the rectangle the samples are
  // equal already, so looping over the whole image does no harm.
  RawImage want = drawn;
  for (uint32_t y = 0; y < in.rows; ++y)
    for (uint32_t x = 0; x < in.cols; ++x) want.setSample(y, x, 3, in.sample(y, x, 3));
  expectSamePixels(got, want, "three values on four channels");
}

// Transparent fills: opacity 0 changes nothing, 1 is the opaque fill, and
// 0.5 (exact in binary) gives floor(floor(v / 2) + s / 2).
TEST(FillRectTransparent, BlendsByOpacity) {
  // 40000 is above the 8-bit range and inside the 16-bit one, so the same list covers both the
  // capped and the plain case.
  const std::vector<int32_t> values = {201, 77, 40000};
  for (uint32_t bits : {1u, 8u, 16u}) {
    const uint32_t channels = bits == 1 ? 1 : 3;
    const RawImage in = randomImage(8, 12, channels, bits, bits);
    // Each call starts again from the untouched input, as runRaw works on a copy of its data; the
    // three opacities do not build on each other.
    auto blended = [&](float opacity) {
      return runRaw(in, [&](ProcessADT *p) {
        ASSERT_EQ(QIL_setFillRectTransparent(p, 2, 1, 9, 5, values.data(), channels, opacity), 0);
      });
    };
    const std::string what = describe(bits, channels, 8, 12);
    expectSamePixels(blended(0.0f), in, "opacity 0, " + what);
    // A bitmap has no levels to blend into, so even opacity 1 must leave it alone. The comparison
    // with the opaque fill below would therefore not hold at this depth.
    if (bits == 1) {
      expectSamePixels(blended(1.0f), in, "1-bit images pass unchanged");
      continue;
    }
    const RawImage opaque = runRaw(
        in, [&](ProcessADT *p) { ASSERT_EQ(QIL_setFillRect(p, 2, 1, 9, 5, values.data(), channels), 0); });
    expectSamePixels(blended(1.0f), opaque, "opacity 1, " + what);
    // Both halves are cut before they are added, which can differ by one from halving the sum:
    // value 201 over sample 101 gives 100 + 50 = 150, not 151. Samples outside the inclusive
    // rectangle keep the input's value.
    RawImage want = in;
    const uint32_t max = bits == 8 ? 255 : 65535;
    for (uint32_t y = 1; y <= 5; ++y)
      for (uint32_t x = 2; x <= 9; ++x)
        for (uint32_t c = 0; c < channels; ++c)
          want.setSample(y, x, c, std::min<uint32_t>(values[c], max) / 2 + in.sample(y, x, c) / 2);
    expectSamePixels(blended(0.5f), want, "opacity 0.5, " + what);
  }
}

// Shifts are signed, positive ones moving the image right and down. The page size is the size of
// the output, independent of the image's own.
struct TranslateCase {
  uint32_t bits, channels, rows, cols;
  int32_t xshift, yshift;
  uint32_t pageWidth, pageHeight;
  std::vector<int32_t> values;
};

// In the first case the image moves 3 columns left and 2 rows up, so page columns 0 to 6 show
// image columns 3 to 9 and the last three columns are background.
const TranslateCase kTranslates[] = {
    {8, 3, 10, 10, -3, -2, 10, 10, {10, 20, 30}},  // page of the image's size
    {8, 1, 7, 9, 5, 4, 20, 15, {200}},
    {8, 2, 7, 9, 4, -3, 11, 6, {300, 300}},  // one value for both, capped
    {16, 3, 6, 11, 7, -1, 15, 8, {1000, 65535, 300}},
    {16, 1, 6, 11, -4, 2, 9, 12, {40000}},
    {1, 1, 7, 13, 3, 2, 30, 12, {1}},
    {1, 1, 7, 21, -5, 1, 19, 9, {0}},
    {1, 1, 5, 16, 8, 0, 32, 5, {1}},  // whole-byte shift
    {1, 1, 4, 19, -11, -1, 9, 6, {1}},
    // Shifted up by the image's height or more: background only.
    {8, 3, 6, 8, 0, -6, 8, 10, {1, 2, 3}},
    {8, 1, 6, 8, 2, -9, 10, 10, {77}},
    {16, 2, 5, 5, 2, -5, 9, 4, {9, 60000}},
    {1, 1, 6, 12, 1, -6, 14, 6, {1}},
    // Beside the page: background only.
    {8, 1, 6, 8, 30, 0, 20, 6, {9}},
    {8, 1, 6, 8, -8, 0, 10, 6, {9}},
    {1, 1, 6, 8, -20, 1, 10, 6, {1}},
};

TEST(TranslateMatchesVips, Embed) {
  unsigned seed = 200;
  for (const TranslateCase &t : kTranslates) {
    const RawImage in = randomImage(t.rows, t.cols, t.channels, t.bits, ++seed);
    const RawImage got = runRaw(in, [&](ProcessADT *p) {
      ASSERT_EQ(QIL_setTranslate(p, t.xshift, t.yshift, t.pageWidth, t.pageHeight, t.values.data(),
                                 uint32_t(t.values.size())),
                0);
    });
    // vips embeds only where the image meets the page: embed on a page
    // with a margin wide enough for every shift, then cut the page out.
    const int64_t pad = std::abs(int64_t(t.xshift)) + std::abs(int64_t(t.yshift)) + t.rows + t.cols;
    // The first case has pad = 3 + 2 + 10 + 10 = 25: the image is embedded at (22, 23) on a 60 by
    // 60 canvas, and the 10 by 10 page is cut out at (25, 25). As pad exceeds either shift, the
    // embed position stays positive.
    const RawImage want = vipsRun(
        in,
        {{"embed", "--extend", "background", "--background", vipsInk(inkFor(t.values, t.channels, t.bits)),
          "{in}", "{out}", "--", std::to_string(t.xshift + pad), std::to_string(t.yshift + pad),
          std::to_string(t.pageWidth + 2 * pad), std::to_string(t.pageHeight + 2 * pad)},
         {"extract_area", "{in}", "{out}", std::to_string(pad), std::to_string(pad),
          std::to_string(t.pageWidth), std::to_string(t.pageHeight)}},
        t.pageHeight, t.pageWidth);
    expectSamePixels(got, want,
                     "translate by " + std::to_string(t.xshift) + "," + std::to_string(t.yshift) + " of " +
                         describe(t.bits, t.channels, t.rows, t.cols));
  }
}

// A run that its set-up refuses: QIL_doProcess fails after the message.
void expectRunRefused(const RawImage &in, const std::function<void(ProcessADT *)> &ops,
                      const std::string &message) {
  LogCapture log;
  ProcessADT *p = QIL_createProcessADT();
  ASSERT_NE(p, nullptr);
  std::vector<uint8_t> src = in.data;
  ASSERT_EQ(QIL_setBufferIn(p, src.data(), uint32_t(src.size()), 0, in.rows, in.cols, in.channels, 1, in.bits,
                            0, 0),
            0);
  ops(p);
  uint8_t *buf = nullptr;
  uint32_t len = 0;
  // The output is attached after ops, so the stage under test sits between input and output. All
  // set-up calls must succeed; only the run may fail.
  ASSERT_EQ(QIL_setBufferOut(p, &buf, &len, 0, 1), 0);
  EXPECT_EQ(QIL_doProcess(p), -1);
  EXPECT_TRUE(log.contains(message)) << message;
  QIL_deleteBuffer(&buf);
  QIL_destroyProcessADT(&p);
}

TEST(DisplaySetUp, RefusesWindowsBesideTheImageAndTooFewBackgroundValues) {
  const RawImage rgb = randomImage(6, 10, 3, 8, 5);
  // The image's last column is 9, so 10 is the first start to be refused. 4000000000 would turn
  // negative as a signed 32-bit number and slip under such a comparison. The setter accepts all
  // three, since xbot stays above xtop.
  for (uint32_t xtop : {10u, 11u, 4000000000u})
    expectRunRefused(
        rgb, [&](ProcessADT *p) { ASSERT_EQ(QIL_setCrop(p, xtop, 0, xtop + 5, 3), 0); },
        "QIL_displayGetAttribute: ERROR - crop window starts beyond the image's last column\n");
  // Unlike a fill, which leaves channels without a value as they are, a translation needs a
  // background value for every channel.
  const int32_t one = 255;
  expectRunRefused(
      rgb, [&](ProcessADT *p) { ASSERT_EQ(QIL_setTranslate(p, 0, 0, 20, 20, &one, 1), 0); },
      "QIL_displayGetAttribute: ERROR - nvals (= 1) for background must not be less than nchannels (= 3) of "
      "input image\n");
}

TEST(DisplaySetUp, ArgumentErrors) {
  LogCapture log;
  ProcessADT *p = QIL_createProcessADT();
  ASSERT_NE(p, nullptr);
  const int32_t v[3] = {1, 2, 3};
  // The calls run in order while the array is initialised, before the loop reads any result. Each
  // breaks a single rule, so its message is unambiguous. NaN compares false with both bounds, so a
  // test for "below 0 or above 1" alone would let it through.
  struct {
    int result;
    const char *message;
  } checks[] = {
      {QIL_setCrop(p, 5, 0, 4, 9), "setCrop: ERROR - must have xbot>=xtop and ybot>=ytop!\n"},
      {QIL_setCrop(p, 0, 5, 9, 4), "setCrop: ERROR - must have xbot>=xtop and ybot>=ytop!\n"},
      {QIL_setFillRect(p, 5, 0, 4, 9, v, 3), "setFillRect: ERROR - must have xbot>=xtop and ybot>=ytop\n"},
      {QIL_setFillRect(p, 0, 0, 4, 9, v, 0), "setFillRect: ERROR - nvals must be non-zero\n"},
      {QIL_setFillRectTransparent(p, 0, 9, 4, 8, v, 3, 0.5f),
       "setFillRectTransparent: ERROR - must have xbot>=xtop and ybot>=ytop\n"},
      {QIL_setFillRectTransparent(p, 0, 0, 4, 8, v, 0, 0.5f),
       "setFillRectTransparent: ERROR - nvals must be non-zero\n"},
      {QIL_setFillRectTransparent(p, 0, 0, 4, 8, v, 3, 1.01f),
       "setFillRectTransparent: ERROR - opacity must have value from 0.0 to 1.0\n"},
      {QIL_setFillRectTransparent(p, 0, 0, 4, 8, v, 3, -0.01f),
       "setFillRectTransparent: ERROR - opacity must have value from 0.0 to 1.0\n"},
      {QIL_setFillRectTransparent(p, 0, 0, 4, 8, v, 3, std::nanf("")),
       "setFillRectTransparent: ERROR - opacity must have value from 0.0 to 1.0\n"},
      {QIL_setTranslate(p, 0, 0, 10, 10, v, 0), "setTranslate: ERROR - nvals cannot be zero\n"},
      {QIL_setAutoFillRect(p, 3, 0, 2, 9, 1),
       "setAutoFillRect: ERROR - must have xbot>=xtop and ybot>=ytop\n"},
      {QIL_setAutoFillRect(p, 0, 0, 2, 9, 0), "setAutoFillRect: ERROR - nvals must be non-zero\n"},
      {QIL_setAutoFillTranslate(p, 0, 0, 0, 10),
       "setAutoFillTranslate: ERROR - pageWidth and pageHeight must be non-zero\n"},
      {QIL_setAutoFillTranslate(p, 0, 0, 10, 0),
       "setAutoFillTranslate: ERROR - pageWidth and pageHeight must be non-zero\n"},
  };
  for (const auto &c : checks) {
    EXPECT_EQ(c.result, -1) << c.message;
    EXPECT_TRUE(log.contains(c.message)) << c.message;
  }
  // Nothing was appended, and the null handle and a zero page are refused.
  EXPECT_EQ(QIL_setCrop(nullptr, 0, 0, 1, 1), -1);
  EXPECT_EQ(QIL_setTranslate(p, 0, 0, 0, 10, v, 3), -1);
  EXPECT_EQ(QIL_setTranslate(p, 0, 0, 10, 10, nullptr, 3), -1);
  EXPECT_EQ(QIL_setFillRect(p, 0, 0, 1, 1, nullptr, 3), -1);
  QIL_destroyProcessADT(&p);
}

TEST(DisplaySetUp, ShiftsBeyondThePageWarnAndGoOn) {
  LogCapture log;
  const RawImage in = randomImage(4, 6, 1, 8, 3);
  const int32_t bg = 17;
  const RawImage got =
      runRaw(in, [&](ProcessADT *p) { ASSERT_EQ(QIL_setTranslate(p, 9, 0, 8, 5, &bg, 1), 0); });
  EXPECT_TRUE(log.contains("setTranslate: WARNING - should have xshift<=pageWidth and yshift<=pageHeight\n"));
  // The size is asserted first because all_of is true for an empty buffer. The 6 columns start at
  // 9, past the page's last column 7, so all 40 bytes are background.
  ASSERT_EQ(got.data.size(), 5u * 8u);
  EXPECT_TRUE(std::all_of(got.data.begin(), got.data.end(), [](uint8_t b) { return b == 17; }));
}

}  // namespace
