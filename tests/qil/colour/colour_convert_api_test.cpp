// The colour conversion stage through the public interface, from a raw
// memory buffer to a raw memory buffer, checked against vips icc_transform
// on the same profiles.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "colour_oracles.h"
#include "uvoqil.h"

namespace {

using colour_test::kAdobeProfile;
using colour_test::kCmykProfile;
using colour_test::kSrgbProfile;

template <typename Sample>
std::vector<Sample> randomImage(size_t samples) {
  // The fixed seed gives the same image on each run, so a difference from the reference can be
  // reproduced.
  std::mt19937 random(3);
  std::vector<Sample> image(samples);
  // Keeps the top bits of the 32-bit number: a shift by 24 for 8-bit samples and by 16 for 16-bit
  // ones.
  for (Sample &s : image) s = Sample(random() >> (32 - 8 * sizeof(Sample)));
  return image;
}

/* Runs rows x cols RGB pixels through the conversion that setUp appends and
 * returns the output samples. */
template <typename Sample>
std::vector<Sample> runRgb(const std::vector<Sample> &in, uint32_t rows, uint32_t cols,
                           int (*setUp)(ProcessADT *), uint32_t *channelsOut) {
  // The checks in this function are EXPECT_*, because ASSERT_* can't be used in a function that
  // returns a value. After a failure the run goes on, and an output pointer still null gives an
  // empty result.
  ProcessADT *p = QIL_createProcessADT();
  EXPECT_NE(p, nullptr);
  std::vector<Sample> result;
  uint8_t *out = nullptr;
  uint32_t size = 0;
  // The interface takes a writable pointer while the argument is const; this copy stays alive
  // until the process has been destroyed.
  std::vector<Sample> input = in;
  EXPECT_EQ(
      QIL_setBufferIn(p, reinterpret_cast<uint8_t *>(input.data()), uint32_t(input.size() * sizeof(Sample)),
                      0, rows, cols, 3, 1, 8 * sizeof(Sample), 0, 0),
      0);
  EXPECT_EQ(setUp(p), 0);
  EXPECT_EQ(QIL_setBufferOut(p, &out, &size, 0, 1), 0);
  EXPECT_EQ(QIL_doProcess(p), 0);
  EXPECT_EQ(QIL_getImageInfoOut(p, nullptr, nullptr, channelsOut, nullptr, nullptr), 0);
  // size is in bytes, so the end is found on the byte pointer before the cast: 8192 bytes give
  // 4096 16-bit samples. The samples are copied out before the buffer is deleted below.
  if (out != nullptr) result.assign(reinterpret_cast<Sample *>(out), reinterpret_cast<Sample *>(out + size));
  QIL_destroyProcessADT(&p);
  QIL_deleteBuffer(&out);
  return result;
}

template <typename Sample>
double largestDifference(const std::vector<Sample> &a, const std::vector<Sample> &b) {
  EXPECT_EQ(a.size(), b.size());
  double worst = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i)
    worst = std::fmax(worst, std::fabs(double(a[i]) - double(b[i])));
  return worst;
}

template <typename Sample>
void rgbToCmykAgainstVips() {
  const uint32_t rows = 16, cols = 64;
  auto in = randomImage<Sample>(rows * cols * 3);
  uint32_t channels = 0;
  auto got = runRgb<Sample>(
      in, rows, cols,
      [](ProcessADT *p) {
        // setUp is a plain function pointer, so these lambdas can't capture; the profiles they use
        // must be reachable without it.
        return QIL_setDeviceRGBtoCMYK(p, kSrgbProfile, kCmykProfile, QIL_INTENT_RELATIVE_COLORIMETRIC);
      },
      &channels);
  EXPECT_EQ(channels, 4u);
  EXPECT_LE(largestDifference(got, colour_test::vipsTransform(kSrgbProfile, kCmykProfile, "relative", 3, in)),
            1.0);
}

TEST(ColourConvertThroughBuffers, RgbToCmykEightBitsAgainstVips) { rgbToCmykAgainstVips<uint8_t>(); }
TEST(ColourConvertThroughBuffers, RgbToCmykSixteenBitsAgainstVips) { rgbToCmykAgainstVips<uint16_t>(); }

TEST(ColourConvertThroughBuffers, SaturationIntentAgainstVips) {
  auto in = randomImage<uint8_t>(8 * 32 * 3);
  uint32_t channels = 0;
  auto got = runRgb<uint8_t>(
      in, 8, 32,
      [](ProcessADT *p) {
        return QIL_setDeviceRGBtoCMYK(p, kAdobeProfile, kCmykProfile, QIL_INTENT_SATURATION);
      },
      &channels);
  EXPECT_LE(
      largestDifference(got, colour_test::vipsTransform(kAdobeProfile, kCmykProfile, "saturation", 3, in)),
      1.0);
}

TEST(ColourConvertThroughBuffers, MatrixRows) {
  // Swap red and blue, halve green.
  auto in = randomImage<uint8_t>(4 * 10 * 3);
  uint32_t channels = 0;
  auto got = runRgb<uint8_t>(
      in, 4, 10,
      [](ProcessADT *p) {
        // Each row of three gives one output channel as weights of red, green and blue: the first
        // row, 0 0 1, makes the new red from the old blue.
        static const double swap[9] = {0, 0, 1, 0, 0.5, 0, 1, 0, 0};
        return QIL_setRGBtoRGBMatrix(p, swap, 3);
      },
      &channels);
  ASSERT_EQ(got.size(), in.size());
  EXPECT_EQ(channels, 3u);
  for (size_t i = 0; i < in.size(); i += 3) {
    EXPECT_EQ(got[i], in[i + 2]);
    // Halves are cut off, not rounded: 255 becomes 127.
    EXPECT_EQ(got[i + 1], in[i + 1] / 2);
    EXPECT_EQ(got[i + 2], in[i]);
  }
}

}  // namespace
