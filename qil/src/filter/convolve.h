/* Arithmetic shared by the convolution stages: the rounding division of a
 * filter sum and the clamp to the sample range. Written for the loop
 * vectoriser: no branches that the compiler cannot turn into selects. */
#ifndef QIL_FILTER_CONVOLVE_H
#define QIL_FILTER_CONVOLVE_H

#include <stdint.h>

#include <type_traits>

namespace qil_filter {

/* The largest value of a sample type. */
template <typename T>
constexpr int32_t maxSample() {
  return std::is_same<T, uint8_t>::value ? 255 : 65535;
}

/* A sum divided by 2^shift, rounded half away from zero:
 * S >= 0 gives (S + h) >> shift, S < 0 gives -((h - S) >> shift), with
 * h = 2^shift / 2. V is wide enough that neither side overflows. */
template <typename V>
inline V roundShift(V sum, V half, int shift) {
  const V up = (sum + half) >> shift;
  const V down = -((half - sum) >> shift);
  return sum >= 0 ? up : down;
}

/* The same for any divisor d >= 1: (S + d/2) / d, or -((d/2 - S) / d). */
inline int64_t roundDivide(int64_t sum, int64_t divisor) {
  const int64_t half = divisor / 2;
  return sum >= 0 ? (sum + half) / divisor : -((half - sum) / divisor);
}

template <typename V>
inline V clampSample(V v, V maxValue) {
  v = v < 0 ? 0 : v;
  return v > maxValue ? maxValue : v;
}

}  // namespace qil_filter

#endif
