/* The spatial look-up table: the built-in curves, the stretched control
 * map, curve sets per channel and the refusals. */
#include <gtest/gtest.h>
#include <math.h>

#include <array>

#include "filter/spatial_lut.h"
#include "filter_support.h"
#include "log_capture.h"

using namespace filter_test;

namespace {

// The control map and the part of it to use. map holds rows x cols x channels bytes, channels
// interleaved. window is x, y, width and height in units of 1/65536 pixel, so 1 << 16 is one
// pixel; all zeros select the whole map.
struct Control {
  std::vector<uint8_t> map;
  uint32_t rows = 2, cols = 2, channels = 1;
  uint32_t window[4] = {0, 0, 0, 0};
};

// With curves left null the built-in curves apply. The defaults describe one set of 256 curves
// with 256 entries each.
int setSpatial(ProcessADT *p, const Control &c, const uint8_t *curves = nullptr, uint32_t entries = 256,
               uint32_t sets = 0, uint32_t perSet = 256) {
  return QIL_setSpatialLut8Bit(p, curves, entries, sets, perSet, c.map.data(), c.rows, c.cols, c.channels,
                               c.window[0], c.window[1], c.window[2], c.window[3]);
}

/* Curve sets in which curve v maps every sample to v + set x 20, so that
 * the output shows the control value each sample saw. */
std::vector<uint8_t> showingControl(uint32_t sets) {
  // A set takes 256 x 256 = 65536 bytes. sets = 0 still needs one set, which then serves every
  // channel.
  std::vector<uint8_t> c(size_t(std::max(sets, 1u)) * 65536);
  // The curve number is i / 256 % 256 and the set number i / 65536. The sum wraps at 256, so tests
  // pick controls small enough: 100 in set 5 gives 200.
  for (size_t i = 0; i < c.size(); ++i) c[i] = uint8_t(i / 256 % 256 + (i / 65536) * 20);
  return c;
}

}  // namespace

TEST(SpatialCurves, BuiltInCurvesHaveTheirShape) {
  const uint8_t *c = qil_builtinSpatialCurves();
  auto at = [c](int v, int x) { return int(c[v * 256 + x]); };
  for (int v = 0; v < 256; ++v) {
    EXPECT_EQ(at(v, 0), 0) << v;
    EXPECT_EQ(at(v, 255), 255) << v;
    for (int x = 1; x < 256; ++x) ASSERT_GE(at(v, x), at(v, x - 1)) << "curve " << v << " falls at " << x;
    for (int x = 0; x < 256; ++x) {
      // Curves v and 255 - v are point reflections of each other: curve 240 gives 49 at 224, so
      // curve 15 must give 255 - 49 = 206 at 31.
      ASSERT_EQ(at(255 - v, x), 255 - at(v, 255 - x)) << "mirror of curve " << v << " at " << x;
      if (v > 0) {
        // A larger control value never brightens: at input 32 curve 16 gives 203 and curve 32
        // gives 124.
        ASSERT_LE(at(v, x), at(v - 1, x)) << "curve " << v << " rises over curve " << v - 1 << " at " << x;
      }
    }
  }
  for (int x = 0; x < 256; ++x) {
    EXPECT_EQ(at(127, x), x);
    EXPECT_EQ(at(128, x), x);
    // The control value is in effect limited to 15..240, the two ends again mirroring each other.
    for (int v = 0; v < 15; ++v) ASSERT_EQ(at(v, x), at(15, x));
    for (int v = 241; v < 256; ++v) ASSERT_EQ(at(v, x), at(240, x));
  }
  /* Straight up to the knee, within 1.5 of the line, knee value 120..128. */
  for (int v = 16; v <= 127; ++v) {
    // The knee of curve v lies at input v: curve 64 maps 64 to 126, and halfway there it maps 32
    // to 63. Starting at 16 also keeps the division by v below valid.
    EXPECT_GE(at(v, v), 120) << v;
    EXPECT_LE(at(v, v), 128) << v;
    for (int x = 0; x <= v; ++x)
      ASSERT_LE(std::abs(at(v, x) - double(at(v, v)) * x / v), 1.5) << v << " at " << x;
  }
  const int inputs[10] = {0, 16, 32, 64, 96, 128, 160, 192, 224, 255};
  // Sampled outputs that pin the exact curves, where the checks above only fix their shape. Rows 0
  // and 15 are equal, as are 240 and 255, because of the limits.
  const std::pair<int, std::array<int, 10>> rows[] = {
      {0, {0, 128, 209, 249, 255, 255, 255, 255, 255, 255}},
      {15, {0, 128, 209, 249, 255, 255, 255, 255, 255, 255}},
      {16, {0, 120, 203, 248, 254, 255, 255, 255, 255, 255}},
      {32, {0, 62, 124, 206, 237, 249, 253, 255, 255, 255}},
      {64, {0, 31, 63, 126, 177, 209, 230, 242, 250, 255}},
      {96, {0, 21, 42, 84, 126, 165, 195, 220, 240, 255}},
      {160, {0, 7, 15, 35, 59, 90, 129, 171, 214, 255}},
      {224, {0, 0, 0, 0, 2, 6, 17, 48, 131, 255}},
      {240, {0, 0, 0, 0, 0, 0, 0, 6, 49, 255}},
      {255, {0, 0, 0, 0, 0, 0, 0, 6, 49, 255}},
  };
  for (const auto &[v, outputs] : rows)
    for (int i = 0; i < 10; ++i)
      EXPECT_EQ(at(v, inputs[i]), outputs[i]) << "curve " << v << " at " << inputs[i];
}

TEST(SpatialLut, MiddleControlIsTheIdentityAndZeroBrightens) {
  RawImage in = noiseImage(6, 7, 3);
  for (uint8_t v : {127, 128}) {
    Control c;
    c.map.assign(4, v);
    EXPECT_EQ(runOk(in, [&](ProcessADT *p) { return setSpatial(p, c); }).data, in.data) << int(v);
  }
  Control zero;
  zero.map.assign(4, 0);
  RawImage out = runOk(in, [&](ProcessADT *p) { return setSpatial(p, zero); });
  const uint8_t *curves = qil_builtinSpatialCurves();
  // Control 0 selects the first curve, so the sample itself is the index into the table.
  for (size_t i = 0; i < in.data.size(); ++i) ASSERT_EQ(out.data[i], curves[in.data[i]]) << i;
}

TEST(SpatialLut, ControlMapIsStretchedBilinearly) {
  Control c;
  c.map = {10, 200, 60, 120};
  std::vector<uint8_t> curves = showingControl(1);
  // The image content does not matter, because these curves return the control value whatever the
  // sample is. With 101 pixels across two control pixels, each step is 1/100.
  RawImage in = makeImage8(101, 101, 1, [](uint32_t, uint32_t) { return uint8_t(0); });
  RawImage out = runOk(in, [&](ProcessADT *p) { return setSpatial(p, c, curves.data(), 256, 1, 256); });
  EXPECT_EQ(out.row(0)[0], 10);
  EXPECT_EQ(out.row(0)[100], 200);
  EXPECT_EQ(out.row(100)[0], 60);
  EXPECT_EQ(out.row(100)[100], 120);
  /* Every pixel: the column blend of each control row in 1/256, then the
   * row blend. */
  for (uint32_t r = 0; r <= 100; ++r)
    for (uint32_t x = 0; x <= 100; ++x) {
      const double p = 0.01 * r, q = 0.01 * x;
      // Weights are cut to whole 1/256 steps. At row 0, column 50 the weight is 128 and the result
      // (10 x 128 + 200 x 128) >> 8 = 105.
      const int b = int((p - trunc(p)) * 256), right = int((q - trunc(q)) * 256);
      // At column 100 the position reaches 1 and its fraction is 0, which would select the left
      // control; the test for 1 returns the right one instead.
      auto blend = [&](int l, int rv) { return trunc(q) >= 1 ? rv : (l * (256 - right) + rv * right) >> 8; };
      const int top = blend(10, 200), bottom = blend(60, 120), upper = trunc(p) >= 1 ? bottom : top;
      // Each column blend is already cut to an integer before the rows are blended, so blending in
      // the other order could differ by one.
      ASSERT_EQ(out.row(r)[x], (upper * (256 - b) + bottom * b) >> 8) << r << "," << x;
    }
}

TEST(SpatialLut, WindowOfWidthZeroIsIgnoredAndAWindowPicksControls) {
  Control c;
  c.rows = c.cols = 3;
  c.map = {0, 10, 20, 30, 40, 50, 60, 70, 80};
  std::vector<uint8_t> curves = showingControl(1);
  RawImage in = makeImage8(3, 3, 1, [](uint32_t, uint32_t) { return uint8_t(0); });
  c.window[0] = 1u << 16;
  c.window[3] = 1u << 16; /* width 0: the whole map */
  RawImage whole = runOk(in, [&](ProcessADT *p) { return setSpatial(p, c, curves.data(), 256, 1, 256); });
  // Map and image are both 3 x 3, so each pixel meets its own control value and the output repeats
  // the map.
  EXPECT_EQ(whole.data, c.map);
  // Width and height count the distance between the first and last pixel, so one unit each spans
  // two pixels: 40, 50 over 70, 80.
  c.window[0] = c.window[1] = 1u << 16;
  c.window[2] = c.window[3] = 1u << 16; /* the 2 x 2 pixels from (1, 1) */
  RawImage part = runOk(in, [&](ProcessADT *p) { return setSpatial(p, c, curves.data(), 256, 1, 256); });
  EXPECT_EQ(part.row(0)[0], 40);
  EXPECT_EQ(part.row(2)[2], 80);
  // The middle of three output columns lies halfway between 40 and 50: (40 x 128 + 50 x 128) >> 8
  // = 45.
  EXPECT_EQ(part.row(0)[1], 45);
}

TEST(SpatialLut, CurveSetsPerChannel) {
  RawImage in = makeImage8(2, 2, 6, [](uint32_t, uint32_t i) { return uint8_t(i); });
  Control c;
  c.map.assign(4, 100);
  for (uint32_t sets : {0u, 2u, 5u, 6u}) {
    std::vector<uint8_t> curves = showingControl(sets);
    RawImage out = runOk(in, [&](ProcessADT *p) { return setSpatial(p, c, curves.data(), 256, sets, 256); });
    for (uint32_t x = 0; x < 2; ++x)
      for (uint32_t j = 0; j < 6; ++j) {
        // With sets = 0 the single set maps every channel; otherwise channel j uses set j and
        // channels beyond the last set pass unchanged. For two sets channel 1 gives 120, while
        // channel 3 of the second pixel keeps 9.
        const bool mapped = sets == 0 || j < sets;
        const int expected = mapped ? 100 + 20 * (sets == 0 ? 0 : j) : in.row(0)[x * 6 + j];
        EXPECT_EQ(out.row(0)[x * 6 + j], expected) << sets << " sets, channel " << j;
      }
  }
  /* A control map per channel: channel j follows control channel j. */
  RawImage rgb = makeImage8(2, 2, 3, [](uint32_t, uint32_t) { return uint8_t(0); });
  Control perChannel;
  perChannel.channels = 3;
  // Each of the four control pixels gets the same interleaved triple, so every output pixel must
  // repeat it.
  for (int i = 0; i < 4; ++i) perChannel.map.insert(perChannel.map.end(), {5, 50, 150});
  std::vector<uint8_t> curves = showingControl(1);
  RawImage out =
      runOk(rgb, [&](ProcessADT *p) { return setSpatial(p, perChannel, curves.data(), 256, 0, 256); });
  EXPECT_EQ(out.data, std::vector<uint8_t>({5, 50, 150, 5, 50, 150, 5, 50, 150, 5, 50, 150}));
}

TEST(SpatialLut, Refusals) {
  LogCapture log;
  RawImage gray = noiseImage(2, 2, 1);
  Pipeline pipe(gray);
  Job *before = pipe.tail();
  Control c;
  // Twelve bytes, enough for the three-channel 2 x 2 map used further down as well.
  c.map.assign(12, 0);
  // Seven full sets, so the buffer really holds what the call with seven sets claims; six sets are
  // accepted in the test above.
  std::vector<uint8_t> curves = showingControl(7);
  EXPECT_EQ(setSpatial(pipe.process(), c, curves.data(), 255, 1, 256), -1);
  EXPECT_EQ(setSpatial(pipe.process(), c, curves.data(), 256, 1, 200), -1);
  EXPECT_EQ(setSpatial(pipe.process(), c, curves.data(), 256, 7, 256), -1);
  // A missing control map is not an error: the call warns, returns 0 and appends nothing.
  EXPECT_EQ(QIL_setSpatialLut8Bit(pipe.process(), nullptr, 0, 0, 0, nullptr, 2, 2, 1, 0, 0, 0, 0), 0);
  EXPECT_TRUE(log.contains("QIL_setSpatialLut8BitTag: WARNING - no control data provided - do nothing\n"));
  EXPECT_EQ(pipe.tail(), before);
  /* Three control channels on a gray image, and a 16-bit image, fail the
   * run. */
  c.channels = 3;
  // The setter accepts the map; the mismatch with the gray image shows only when rows are pulled.
  ASSERT_EQ(setSpatial(pipe.process(), c), 0);
  RawImage out;
  EXPECT_FALSE(pipe.pull(out));
  Pipeline deep(makeImage16(2, 2, 1, [](uint32_t, uint32_t) { return uint16_t(7); }));
  Control one;
  // Control 127 selects the identity curve, and the run must fail even so, because of the 16-bit
  // samples.
  one.map.assign(4, 127);
  ASSERT_EQ(setSpatial(deep.process(), one), 0);
  EXPECT_FALSE(deep.pull(out));
}
