// Small rotations through the public interface, raw buffer in and out,
// against ImageMagick's true rotation (-distort SRT, white outside): the
// two shears are no exact rotation (their error grows with the angle
// squared), so the check is a lower bound on the PSNR per angle.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "geometry_fixtures.h"
#include "uvoqil.h"

using namespace geomtest;

namespace {

// A smooth image: gradients and slow waves, different in every channel.
RawImage smoothImage(uint32_t rows, uint32_t cols, uint32_t channels, uint32_t bits) {
  RawImage img = randomImage(rows, cols, channels, bits, 1);
  const double full = bits == 16 ? 65535 : 255;
  for (uint32_t y = 0; y < rows; ++y)
    for (uint32_t x = 0; x < cols; ++x)
      for (uint32_t c = 0; c < channels; ++c) {
        const double v = 0.5 + 0.25 * std::sin(x * (0.05 + 0.01 * c) + y * 0.03) +
                         0.2 * std::cos(y * (0.045 - 0.005 * c) - x * 0.02);
        img.setSample(y, x, c, uint32_t(std::lround(std::min(1.0, std::max(0.0, v)) * full)));
      }
  return img;
}

// PSNR over the pixels whose source under the true rotation (about the
// middle of the image) lies at least two pixels inside it: the fill and
// the edge pixels are treated differently by the two filters.
double interiorPsnr(const RawImage &a, const RawImage &b, double angle) {
  const double full = a.bits == 16 ? 65535 : (a.bits == 8 ? 255 : 1);
  const double t = angle * M_PI / 180, cx = a.cols / 2.0, cy = a.rows / 2.0;
  double se = 0;
  uint64_t n = 0;
  for (uint32_t y = 0; y < a.rows; ++y)
    for (uint32_t x = 0; x < a.cols; ++x) {
      const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
      const double sx = cx + dx * std::cos(t) + dy * std::sin(t),
                   sy = cy - dx * std::sin(t) + dy * std::cos(t);
      if (sx < 2 || sy < 2 || sx > a.cols - 2 || sy > a.rows - 2) continue;
      for (uint32_t c = 0; c < a.channels; ++c, ++n) {
        const double d = double(a.sample(y, x, c)) - double(b.sample(y, x, c));
        se += d * d;
      }
    }
  if (se == 0) return 99;
  return 10 * std::log10(full * full * n / se);
}

struct Bound {
  double angle, minPsnr;
};

TEST(SmallRotateMatchesImageMagick, PsnrAboveTheBoundOfEachAngle) {
  // Odd sizes: the centre the shears keep is the centre of a pixel, as in
  // ImageMagick's rotation about the image's middle.
  const Bound bounds[] = {{0.5, 45}, {-1, 45}, {3, 45}, {-5, 42}, {10, 34}, {-15, 22}};
  for (uint32_t bits : {8u, 16u})
    for (uint32_t channels : {1u, 3u}) {
      const RawImage in = smoothImage(151, 201, channels, bits);
      for (const Bound &b : bounds) {
        const RawImage out = runRaw(in, [&](ProcessADT *p) { ASSERT_EQ(QIL_setSmallRotate(p, b.angle), 0); });
        const std::vector<RawImage> want =
            magickAll({in},
                      {"-virtual-pixel", "background", "-background", "white", "-interpolate", "bilinear",
                       "-filter", "point", "-distort", "SRT", std::to_string(b.angle)},
                      false);
        ASSERT_EQ(out.rows, in.rows);
        ASSERT_EQ(out.cols, in.cols);
        const double value = interiorPsnr(out, want[0], b.angle);
        EXPECT_GE(value, b.minPsnr) << bits << " bits, " << channels << " channels, " << b.angle
                                    << " degrees";
        printf("%u bits x %u, %+.1f degrees: PSNR %.1f dB\n", bits, channels, b.angle, value);
      }
    }
}

TEST(SmallRotateMatchesImageMagick, OneBitPagesDifferOnlyAtEdges) {
  // A bitmap of solid bars: the pixels that differ from ImageMagick's
  // rotation (thresholded) lie along edges, a small share of the page.
  RawImage in;
  in.rows = 301;
  in.cols = 241;
  in.bits = 1;
  in.bytesPerRow = rowBytes(in.cols, 1, 1);
  in.data.assign(size_t(in.rows) * in.bytesPerRow, 0);
  for (uint32_t y = 0; y < in.rows; ++y)
    for (uint32_t x = 0; x < in.cols; ++x) in.setSample(y, x, 0, (y / 20 + x / 30) % 2);
  // The share allowed grows with the slope's quantisation (2 degrees: 10
  // steps per 300 pixels for 10.47) and with the shears' own distortion.
  const struct {
    double angle, maxShare;
  } bounds[] = {{2.0, 0.06}, {-2.0, 0.06}, {4.0, 0.03}, {-4.0, 0.03}, {12.0, 0.14}, {-12.0, 0.14}};
  for (const auto &bound : bounds) {
    const double angle = bound.angle;
    const RawImage out = runRaw(in, [&](ProcessADT *p) { ASSERT_EQ(QIL_setSmallRotate(p, angle), 0); });
    // A 1-bit sample 1 is white here (white is not zero): the fill is 1.
    const std::vector<RawImage> want =
        magickAll({in},
                  {"-virtual-pixel", "background", "-background", "black", "-distort", "SRT",
                   std::to_string(angle), "-threshold", "50%"},
                  false);
    uint64_t differ = 0;
    for (uint32_t y = 0; y < in.rows; ++y)
      for (uint32_t x = 0; x < in.cols; ++x) differ += out.sample(y, x, 0) != want[0].sample(y, x, 0);
    const double share = double(differ) / (double(in.rows) * in.cols);
    EXPECT_LT(share, bound.maxShare) << angle << " degrees";
    printf("1 bit, %+.1f degrees: %.2f%% of the pixels differ\n", angle, 100 * share);
  }
}

}  // namespace
