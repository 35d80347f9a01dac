// Quarter turns and flips through the public interface, raw buffer in and
// out, compared sample for sample with ImageMagick on the same pixels.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "geometry_fixtures.h"
#include "uvoqil.h"

using namespace geomtest;

namespace {

// Sends small random images through rotate, flip and bit-depth jobs and checks the raw buffers
// that come out. For quarter turns and flips, compareWithMagick runs each image through the
// library, then gives the whole batch of inputs to ImageMagick; the two result lists are paired by
// index, so both must stay in input order. The remaining tests need no outside tool: they compare
// with the source pixels, with another angle, or with a formula.
struct Dim {
  uint32_t rows, cols;
};
// One column, one row, a single pixel, fewer than 8 rows, 13 columns, and
// sizes that leave partial 8-pixel blocks both ways.
const Dim kSizes[] = {{7, 13}, {13, 7}, {1, 9}, {9, 1}, {1, 1}, {21, 37}};

// One-bit images come with a single channel; other depths run with one to six.
std::vector<uint32_t> channelCounts(uint32_t bits) {
  if (bits == 1) return {1};
  return {1, 2, 3, 4, 5, 6};
}

// Runs every size and channel count through the library with ops, and all
// of them through ImageMagick with op in one run, and compares.
void compareWithMagick(uint32_t bits, const std::function<void(ProcessADT *)> &ops,
                       const std::vector<std::string> &op, bool swapped, const std::string &what) {
  std::vector<RawImage> inputs, outputs;
  // Raised before each image, so no two images of a call share a seed: at 8 bits the 36 images use
  // 9 to 44.
  unsigned seed = bits;
  for (const Dim &d : kSizes)
    for (uint32_t ch : channelCounts(bits)) {
      inputs.push_back(randomImage(d.rows, d.cols, ch, bits, ++seed));
      outputs.push_back(runRaw(inputs.back(), ops));
    }
  const std::vector<RawImage> wants = magickAll(inputs, op, swapped);
  ASSERT_EQ(wants.size(), outputs.size());
  for (size_t i = 0; i < wants.size(); ++i) {
    const std::string tag = what + " " + std::to_string(inputs[i].rows) + "x" +
                            std::to_string(inputs[i].cols) + "x" + std::to_string(inputs[i].channels);
    // The row length is worked out from the expected width, so rows that kept the length they had
    // before a quarter turn fail here.
    EXPECT_EQ(outputs[i].bytesPerRow, rowBytes(wants[i].cols, wants[i].channels, bits)) << tag;
    expectSamePixels(outputs[i], wants[i], tag);
  }
}

class TurnMatchesImageMagick : public ::testing::TestWithParam<std::tuple<int, uint32_t>> {};

TEST_P(TurnMatchesImageMagick, EverySizeAndChannelCount) {
  const auto [angle, bits] = GetParam();
  // An ASSERT returns from the function it stands in, so each ops lambda must return void, and a
  // failure ends the lambda, not the test. The swapped flag is true for 90 and 270, where rows and
  // columns change places, and false for 180.
  compareWithMagick(
      bits, [&](ProcessADT *p) { ASSERT_EQ(QIL_setRotate(p, angle, 1), 0); },
      {"-rotate", std::to_string(angle)}, angle % 180 != 0, "rotate " + std::to_string(angle));
}

INSTANTIATE_TEST_SUITE_P(AnglesAndDepths, TurnMatchesImageMagick,
                         ::testing::Combine(::testing::Values(90, 180, 270), ::testing::Values(1u, 8u, 16u)));

class FlipMatchesImageMagick : public ::testing::TestWithParam<std::tuple<bool, uint32_t>> {};

TEST_P(FlipMatchesImageMagick, EverySizeAndChannelCount) {
  const auto [horizontal, bits] = GetParam();
  // -flop mirrors left to right and -flip top to bottom; neither changes the size, so swapped is
  // false.
  compareWithMagick(
      bits,
      [&](ProcessADT *p) { ASSERT_EQ(horizontal ? QIL_setHorizontalFlip(p) : QIL_setVerticalFlip(p), 0); },
      {horizontal ? "-flop" : "-flip"}, false, horizontal ? "flop" : "flip");
}

INSTANTIATE_TEST_SUITE_P(SidesAndDepths, FlipMatchesImageMagick,
                         ::testing::Combine(::testing::Bool(), ::testing::Values(1u, 8u, 16u)));

TEST(Rotate, OtherWaysOfSayingAQuarterTurnTurnAlike) {
  const RawImage img = randomImage(5, 11, 3, 8, 42);
  // Hands back the bytes alone, so the comparisons below cover pixel order and total length, not
  // the reported rows and columns.
  auto turned = [&](int angle) {
    return runRaw(img, [&](ProcessADT *p) { ASSERT_EQ(QIL_setRotate(p, angle, 1), 0); }).data;
  };
  EXPECT_EQ(turned(-90), turned(270));
  EXPECT_EQ(turned(-270), turned(90));
  EXPECT_EQ(turned(450), turned(90));
  EXPECT_EQ(turned(-180), turned(180));
  for (int whole : {0, 360, -720}) EXPECT_EQ(turned(whole), img.data) << whole;
}

TEST(Rotate, RefusesAnglesOffTheQuarterTurns) {
  ProcessADT *p = QIL_createProcessADT();
  EXPECT_EQ(QIL_setRotate(p, 45, 1), -1);
  EXPECT_EQ(QIL_setRotate(p, -100, 1), -1);
  QIL_destroyProcessADT(&p);
}

TEST(Rotate, ThreeByFiveRgbGivesColumnsReadBottomUp) {
  RawImage img = randomImage(3, 5, 3, 8, 9);
  const RawImage out = runRaw(img, [](ProcessADT *p) { ASSERT_EQ(QIL_setRotate(p, 90, 1), 0); });
  ASSERT_EQ(out.rows, 5u);
  ASSERT_EQ(out.cols, 3u);
  // The top output row is the first input column read upwards: out(0, 0) is in(2, 0) and out(0, 2)
  // is in(0, 0).
  for (uint32_t j = 0; j < 3; ++j)
    for (uint32_t c = 0; c < 3; ++c) EXPECT_EQ(out.sample(0, j, c), img.sample(2 - j, 0, c));
}

// 16-bit rows turned with an alignment: the raw output writes the turned
// rows at their aligned length, and the bytes after the pixels are zero.
TEST(Rotate, AlignedSixteenBitRowsHaveZeroPadding) {
  for (uint32_t alignment : {0u, 1u, 4u, 8u}) {
    const RawImage img = randomImage(3, 4, 1, 16, alignment);
    const RawImage out = runRaw(img, [&](ProcessADT *p) { ASSERT_EQ(QIL_setRotate(p, 270, alignment), 0); });
    const uint32_t a = alignment ? alignment : 1;
    // Three 16-bit samples take 6 bytes. Alignment 4 gives (6 + 3) / 4 * 4 = 8, alignment 8 also
    // gives 8, and 0 counts as 1, which leaves 6.
    ASSERT_EQ(out.bytesPerRow, (6 + a - 1) / a * a) << alignment;
    for (uint32_t y = 0; y < out.rows; ++y) {
      // After 270 degrees the top row is the last input column read downwards, hence column 3 - y.
      for (uint32_t x = 0; x < 3; ++x) EXPECT_EQ(out.sample(y, x, 0), img.sample(x, 3 - y, 0));
      for (uint32_t b = 6; b < out.bytesPerRow; ++b)
        EXPECT_EQ(out.data[y * out.bytesPerRow + b], 0) << "alignment " << alignment;
    }
  }
}

TEST(Rotate, SixteenBitGrayTurnsLikeEightBit) {
  RawImage img8 = randomImage(6, 9, 1, 8, 5);
  RawImage img16 = img8;
  // The same numbers go into 16-bit samples unscaled, nine of them to an 18-byte row. As they stay
  // below 256, one byte of each sample is zero, and a turn that split or swapped the bytes would
  // show.
  img16.bits = 16;
  img16.bytesPerRow = 18;
  img16.data.assign(6 * 18, 0);
  for (uint32_t y = 0; y < 6; ++y)
    for (uint32_t x = 0; x < 9; ++x) img16.setSample(y, x, 0, img8.sample(y, x, 0));
  auto ops = [](ProcessADT *p) { ASSERT_EQ(QIL_setRotate(p, 90, 1), 0); };
  const RawImage out8 = runRaw(img8, ops), out16 = runRaw(img16, ops);
  for (uint32_t y = 0; y < 9; ++y)
    for (uint32_t x = 0; x < 6; ++x) EXPECT_EQ(out16.sample(y, x, 0), out8.sample(y, x, 0));
}

TEST(BitDepth, EightToSixteenAndBackFollowTheScale) {
  RawImage img8;
  img8.rows = 1;
  img8.cols = 256;
  img8.bytesPerRow = 256;
  for (uint32_t v = 0; v < 256; ++v) img8.data.push_back(uint8_t(v));
  const RawImage up = runRaw(img8, [](ProcessADT *p) { ASSERT_EQ(QIL_setBitDepth(p, 16), 0); });
  ASSERT_EQ(up.bits, 16u);
  // 257 maps the full range onto the full range: 255 becomes 65535 and 128 becomes 32896.
  for (uint32_t v = 0; v < 256; ++v) EXPECT_EQ(up.sample(0, v, 0), v * 257);

  RawImage img16;
  img16.rows = 256;
  img16.cols = 256;
  img16.bits = 16;
  img16.bytesPerRow = 512;
  img16.data.resize(256 * 512);
  // Places each 16-bit value once, with the high byte as row and the low byte as column.
  for (uint32_t v = 0; v < 65536; ++v) img16.setSample(v / 256, v % 256, 0, v);
  const RawImage down = runRaw(img16, [](ProcessADT *p) { ASSERT_EQ(QIL_setBitDepth(p, 8), 0); });
  ASSERT_EQ(down.bits, 8u);
  ASSERT_EQ(down.bytesPerRow, 256u);
  // Adding 128 before dividing rounds to the nearest step: 128 gives 256 / 257 = 0, while 129
  // gives 257 / 257 = 1. ASSERT stops at the first mismatch instead of reporting up to 65536.
  for (uint32_t v = 0; v < 65536; ++v) ASSERT_EQ(down.sample(v / 256, v % 256, 0), (v + 128) / 257) << v;
  EXPECT_EQ(down.sample(255, 255, 0), 255u);
  EXPECT_EQ(down.sample(127, 255, 0), 127u);  // 32767
  EXPECT_EQ(down.sample(0, 128, 0), 0u);
  EXPECT_EQ(down.sample(0, 129, 0), 1u);
}

TEST(BitDepth, OtherDepthsPassUnchanged) {
  // Covers a depth the image already has, one-bit input, and a request for 12. The set-up call
  // returns 0 for each, yet depth and samples must come out as they went in.
  for (auto [bits, depth] : {std::pair{8u, 8}, {1u, 8}, {1u, 16}, {16u, 16}, {8u, 12}}) {
    const RawImage img = randomImage(4, 10, 1, bits, bits);
    const RawImage out = runRaw(img, [&](ProcessADT *p) { ASSERT_EQ(QIL_setBitDepth(p, depth), 0); });
    EXPECT_EQ(out.bits, bits);
    expectSamePixels(out, img, "depth " + std::to_string(depth));
  }
}

}  // namespace
