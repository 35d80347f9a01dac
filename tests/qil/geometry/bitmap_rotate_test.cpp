// The 1-bit block kernels against a pixel-by-pixel model of each turn,
// including the destination rows made from the source's padding columns.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "geometry/bitmap_rotate.h"

namespace {

struct Bitmap {
  uint32_t rows, cols, stride;
  std::vector<uint8_t> bytes;
  Bitmap(uint32_t r, uint32_t c, uint32_t s) : rows(r), cols(c), stride(s), bytes(size_t(r) * s) {}
  bool get(uint32_t y, uint32_t x) const { return (bytes[size_t(y) * stride + x / 8] >> (7 - x % 8)) & 1; }
  void set(uint32_t y, uint32_t x) { bytes[size_t(y) * stride + x / 8] |= uint8_t(0x80 >> (x % 8)); }
};

// Random pixels; padding bits and padding bytes get noise too, so that a
// kernel reading them as pixels or copying them shows up.
Bitmap randomBitmap(uint32_t rows, uint32_t cols, uint32_t extraStride, unsigned seed) {
  Bitmap b(rows, cols, (cols + 7) / 8 + extraStride);
  std::mt19937 gen(seed);
  for (auto &v : b.bytes) v = uint8_t(gen());
  return b;
}

// The expected destination of each turn, built pixel by pixel. For quarter
// turns the source's padding bits (columns C..C8-1, inside the last pixel
// byte) are turned like pixels.
Bitmap expectedTurn(const Bitmap &src, int angle, uint32_t dstStride) {
  const uint32_t R = src.rows, C = src.cols, C8 = (C + 7) / 8 * 8;
  if (angle == 180) {
    Bitmap d(R, C, dstStride);
    for (uint32_t y = 0; y < R; ++y)
      for (uint32_t x = 0; x < C; ++x)
        if (src.get(y, x)) d.set(R - 1 - y, C - 1 - x);
    return d;
  }
  Bitmap d(C8, R, dstStride);
  for (uint32_t y = 0; y < R; ++y)
    for (uint32_t x = 0; x < C8; ++x)
      if (src.get(y, x)) {
        if (angle == 90)
          d.set(x, R - 1 - y);
        else
          d.set(C8 - 1 - x, y);
      }
  return d;
}

Bitmap turn(const Bitmap &src, int angle, uint32_t extraDstStride) {
  const uint32_t C8 = (src.cols + 7) / 8 * 8;
  const bool quarter = angle != 180;
  const uint32_t dstRows = quarter ? C8 : src.rows;
  const uint32_t dstPixels = quarter ? src.rows : src.cols;
  Bitmap d(dstRows, dstPixels, (dstPixels + 7) / 8 + extraDstStride);
  rotateBWBuffer(src.bytes.data(), src.rows, src.cols, src.stride, d.bytes.data(), d.stride, angle);
  return d;
}

struct Size {
  uint32_t rows, cols;
};

class BitmapTurn : public ::testing::TestWithParam<std::tuple<int, Size, uint32_t>> {};

TEST_P(BitmapTurn, MatchesPixelModel) {
  const auto [angle, size, extraStride] = GetParam();
  const Bitmap src = randomBitmap(size.rows, size.cols, extraStride, size.rows * 1000 + size.cols);
  const Bitmap got = turn(src, angle, extraStride);
  const Bitmap want = expectedTurn(src, angle, got.stride);
  ASSERT_EQ(got.bytes.size(), want.bytes.size());
  for (size_t i = 0; i < got.bytes.size(); ++i)
    ASSERT_EQ(got.bytes[i], want.bytes[i]) << "byte " << i << " (row " << i / got.stride << ")";
}

// Fewer than 8 rows (edge path only), exact blocks, one column, odd sizes,
// and sizes crossing the 256-pixel tiles in both directions.
INSTANTIATE_TEST_SUITE_P(Sizes, BitmapTurn,
                         ::testing::Combine(::testing::Values(90, 180, 270),
                                            ::testing::Values(Size{1, 1}, Size{7, 13}, Size{13, 7},
                                                              Size{8, 8}, Size{5, 1}, Size{16, 1},
                                                              Size{1, 16}, Size{9, 13}, Size{300, 300},
                                                              Size{263, 521}, Size{517, 259}),
                                            ::testing::Values(0u, 3u)));

TEST(BitmapTurn, PaddedSourceGivesSameImageAsUnpadded) {
  for (int angle : {90, 180, 270}) {
    const Bitmap padded = randomBitmap(37, 29, 5, 7);
    Bitmap tight(37, 29, 4);
    for (uint32_t y = 0; y < 37; ++y)
      for (uint32_t x = 0; x < 32; ++x)
        if (padded.get(y, x)) tight.set(y, x);
    EXPECT_EQ(turn(padded, angle, 0).bytes, turn(tight, angle, 0).bytes) << angle;
  }
}

TEST(BitmapTurn, NinetyThenTwoSeventyGivesBackTheImage) {
  // The quarter turn's rows past 299 are padding columns; the turn back
  // puts its own four padding rows first.
  const Bitmap src = randomBitmap(300, 300, 0, 11);
  Bitmap quarter = turn(src, 90, 0);
  quarter.rows = 300;
  const Bitmap back = turn(quarter, 270, 0);
  for (uint32_t y = 0; y < 300; ++y)
    for (uint32_t x = 0; x < 300; ++x) ASSERT_EQ(back.get(y + 4, x), src.get(y, x)) << y << "," << x;
}

TEST(BitmapTurn, HalfTurnOfThirteenColumnsMirrorsIntoTwoBytes) {
  Bitmap src(2, 13, 2);
  src.bytes = {0xB6, 0xDF, 0x01, 0xF8};  // row 1: pixel 7 set, pixels 8-12 set, padding 3 bits 0
  const Bitmap d = turn(src, 180, 0);
  // Row 0 of the result is source row 1 mirrored: pixels 0-4 and 5 set.
  EXPECT_EQ(d.bytes[0], 0xFC);
  EXPECT_EQ(d.bytes[1], 0x00);
  // Row 1 is source row 0 (1011 0110 1101 1|111) mirrored: 1101 1011 0110 1|000.
  EXPECT_EQ(d.bytes[2], 0xDB);
  EXPECT_EQ(d.bytes[3], 0x68);
}

TEST(BitmapTurn, HalfTurnOfWholeBytesReversesEachByte) {
  Bitmap src(1, 24, 3);
  src.bytes = {0x01, 0x80, 0xC3};
  EXPECT_EQ(turn(src, 180, 0).bytes, (std::vector<uint8_t>{0xC3, 0x01, 0x80}));
}

TEST(BitmapTurn, OneColumnQuarterTurnsUseOneRowOfEight) {
  Bitmap src(3, 1, 1);
  src.bytes = {0x80, 0x00, 0x80};  // pixels 1, 0, 1; no padding bits set
  const Bitmap d90 = turn(src, 90, 0);
  ASSERT_EQ(d90.bytes.size(), 8u);
  EXPECT_EQ(d90.bytes[0], 0xA0);
  for (int i = 1; i < 8; ++i) EXPECT_EQ(d90.bytes[i], 0) << i;
  const Bitmap d270 = turn(src, 270, 0);
  EXPECT_EQ(d270.bytes[7], 0xA0);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(d270.bytes[i], 0) << i;
}

TEST(BitmapTurn, OtherAnglesLeaveTheDestination) {
  Bitmap src = randomBitmap(8, 8, 0, 3);
  std::vector<uint8_t> dst(8, 0);
  for (int angle : {0, 45, 360, -90}) rotateBWBuffer(src.bytes.data(), 8, 8, 1, dst.data(), 1, angle);
  EXPECT_EQ(dst, std::vector<uint8_t>(8, 0));
}

}  // namespace
