// Rescaling through the public interface, raw buffer in and out, against
// ImageMagick as a sanity bound: area averages beside -scale, cubic
// enlargements beside the Catmull-Rom filter (-filter Catrom -resize). The
// two place pixels differently (the enlargement here puts the first and
// last columns on the first and last input pixels), so the bound is a
// peak signal-to-noise ratio on smooth images, not equality.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "geometry_fixtures.h"
#include "uvoqil.h"

using namespace geomtest;

namespace {

// Smooth gradients with a slow wave, different in every channel.
RawImage smoothImage(uint32_t rows, uint32_t cols, uint32_t channels, uint32_t bits) {
  RawImage img = randomImage(rows, cols, channels, bits, 1);
  const double top = bits == 16 ? 65535.0 : 255.0;
  for (uint32_t y = 0; y < rows; ++y)
    for (uint32_t x = 0; x < cols; ++x)
      for (uint32_t c = 0; c < channels; ++c) {
        const double v = 0.5 + 0.3 * std::sin((x + 3.0 * c) / 9.0) * std::cos((y + 5.0 * c) / 13.0) +
                         0.15 * (double(x) / cols - double(y) / rows);
        img.setSample(y, x, c, uint32_t(std::lround(std::clamp(v, 0.0, 1.0) * top)));
      }
  return img;
}

double psnr(const RawImage &a, const RawImage &b) {
  const double top = a.bits == 16 ? 65535.0 : 255.0;
  double se = 0;
  size_t n = 0;
  for (uint32_t y = 0; y < a.rows; ++y)
    for (uint32_t x = 0; x < a.cols; ++x)
      for (uint32_t c = 0; c < a.channels; ++c, ++n) {
        const double d = double(a.sample(y, x, c)) - double(b.sample(y, x, c));
        se += d * d;
      }
  return se == 0 ? 99.0 : 10.0 * std::log10(top * top * n / se);
}

struct Case {
  uint32_t rows, cols, outRows, outCols, channels, bits;
  const char *filter;  // ImageMagick: "scale" or "Catrom"
  double minPsnr;
};

TEST(RescaleAgainstImageMagick, AreaAverageAndCubicWithinAPsnrBound) {
  const Case cases[] = {{120, 160, 60, 80, 3, 8, "scale", 45},  {120, 160, 12, 16, 1, 8, "scale", 45},
                        {97, 131, 37, 23, 3, 8, "scale", 45},   {120, 160, 60, 80, 1, 16, "scale", 70},
                        {60, 80, 120, 160, 3, 8, "Catrom", 40}, {45, 61, 100, 150, 1, 8, "Catrom", 40},
                        {60, 80, 120, 160, 1, 16, "Catrom", 40}};
  for (const Case &c : cases) {
    const RawImage in = smoothImage(c.rows, c.cols, c.channels, c.bits);
    const RawImage got =
        runRaw(in, [&](ProcessADT *p) { ASSERT_EQ(QIL_setRescale(p, c.outRows, c.outCols), 0); });
    const std::string size = std::to_string(c.outCols) + "x" + std::to_string(c.outRows) + "!";
    std::vector<std::string> op;
    if (std::string(c.filter) == "scale")
      op = {"-scale", size};
    else
      op = {"-filter", "Catrom", "-resize", size};
    const std::vector<RawImage> want = magickAll({in}, op, false, c.outRows, c.outCols);
    ASSERT_EQ(want.size(), 1u);
    ASSERT_EQ(got.rows, c.outRows);
    ASSERT_EQ(got.cols, c.outCols);
    ASSERT_EQ(got.bits, c.bits);
    const double p = psnr(got, want[0]);
    EXPECT_GE(p, c.minPsnr) << c.filter << " " << c.rows << "x" << c.cols << " -> " << c.outRows << "x"
                            << c.outCols;
    printf("%s %ux%u -> %ux%u, %u channels, %u bits: PSNR %.1f dB\n", c.filter, c.rows, c.cols, c.outRows,
           c.outCols, c.channels, c.bits, p);
  }
}

}  // namespace
