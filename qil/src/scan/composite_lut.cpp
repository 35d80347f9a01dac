/* Composite tone tables, built in floating point on a working curve per
 * channel and rounded once at the end. */
#include "scan/composite_lut.h"

#include <math.h>
#include <stdlib.h>

#include <algorithm>

#include "core/qil_log.h"

namespace {

// Turns every input level of three channels into an output level in one pass of floating-point
// steps, so rounding errors do not add up between them. composite does the work for both depths,
// with the constants of the depth taken from Scale. The two entry points supply its working curve,
// on the stack for 8 bits and on the heap for 16, where it takes 1.5 MB. All three curves are
// worked out even when only the first is written.
template <typename T>
struct Scale;
template <>
struct Scale<uint8_t> {
  static constexpr double max = 255.0;
  static constexpr int32_t whiteStep = 3; /* the white moves down this much a level */
  static constexpr double linearLimit = 0.7752;
};
template <>
struct Scale<uint16_t> {
  static constexpr double max = 65535.0;
  static constexpr int32_t whiteStep = 771;
  static constexpr double linearLimit = 199.2264;
};

template <typename T>
uint32_t composite(double contrast, const T *callerLut, uint32_t type, int32_t level, const int32_t white[3],
                   T *out, double gamma, double *C) {
  constexpr double M = Scale<T>::max;
  constexpr size_t N = size_t(M) + 1;
  if (!QIL_CHECK(white != nullptr) || !QIL_CHECK(out != nullptr)) return 0;
  if (callerLut != nullptr && !QIL_CHECK(type == 0 || type == 3)) return 0;
  constexpr double lo = 10;
  for (int c = 0; c < 3; ++c) {
    double *curve = C + size_t(c) * N;
    if (level < 0) {
      for (size_t i = 0; i < N; ++i) curve[i] = double(i);
      continue;
    }
    const double w = double(white[c]) - double(Scale<T>::whiteStep) * level;
    // Chosen so that the curve meets full scale exactly at w. White 240 at level 3 gives w = 231
    // and a = 34 / 221², so x = 231 would yield 34 + 221 = 255. With w at or below 10, a is not
    // used and the curve is a step.
    const double a = (M - w + lo) / ((w - lo) * (w - lo));
    for (size_t i = 0; i < N; ++i) {
      const double x = double(i);
      curve[i] = x <= lo ? 0 : x < w ? a * (x - lo) * (x - lo) + (x - lo) : M;
    }
  }
  for (size_t i = 0; i < 3 * N; ++i) {
    double v = C[i];
    if (callerLut != nullptr) {
      v = callerLut[size_t(std::min(M, std::max(0.0, v)))];
    } else if (contrast != 0) {
      // The divisor is 20 pi. The sine is 0 at both ends, so black and white stay put: contrast 10
      // moves 127.5 to about 168.
      v = v + (contrast * M) * sin(3.141592653589 * v / M) / 62.83185307178;
      v = std::min(M, std::max(0.0, v));
    }
    if (gamma == 2.2)
      v = v < Scale<T>::linearLimit ? 12.92 * v : (1.055 * pow(v / M, 1 / 2.4) - 0.055) * M;
    else if (gamma != 1.0)
      v = M * pow(v / M, 1 / gamma);
    C[i] = v;
  }
  const uint32_t n =
      type == 3 || white[0] != white[1] || white[1] != white[2] || white[2] != white[0] ? 3 : 1;
  // Clamping comes before the 0.5 is added, so full scale becomes 255.5 and truncates to 255
  // instead of wrapping to 0.
  for (size_t i = 0; i < n * N; ++i) out[i] = T(std::min(M, std::max(0.0, C[i])) + 0.5);
  return n;
}

}  // namespace

uint32_t QIL_genSECompositeLUT(double contrast, const uint8_t *callerLut, uint32_t callerLutType,
                               int32_t level, const int32_t white[3], uint8_t *out, double gamma) {
  double curve[3 * 256];
  return composite(contrast, callerLut, callerLutType, level, white, out, gamma, curve);
}

uint32_t QIL_genSECompositeLUT16(double contrast, const uint16_t *callerLut, uint32_t callerLutType,
                                 int32_t level, const int32_t white[3], uint16_t *out, double gamma) {
  const size_t bytes = 3 * 65536 * sizeof(double);
  double *curve = static_cast<double *>(malloc(bytes));
  if (curve == nullptr) {
    QIL_LOG("QIL_genSECompositeLUT16: can't malloc %d bytes forlut\n", int(bytes));
    return 0;
  }
  const uint32_t n = composite(contrast, callerLut, callerLutType, level, white, out, gamma, curve);
  free(curve);
  return n;
}
