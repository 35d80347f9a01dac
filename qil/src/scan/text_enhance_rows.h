/* Row computations of the text enhancement, shared by its frame and its
 * same-resolution and resolution-increase rows. */
#ifndef QIL_SCAN_TEXT_ENHANCE_ROWS_H
#define QIL_SCAN_TEXT_ENHANCE_ROWS_H

#include <stdlib.h>

#include <algorithm>

#include "scan/text_enhance.h"

enum class TextEnhanceScale { Same, Double, ThreeHalves };

inline TextEnhanceScale textEnhanceScaleOf(uint32_t inDpi, uint32_t outDpi) {
  if (inDpi == outDpi) return TextEnhanceScale::Same;
  return 2 * inDpi == outDpi ? TextEnhanceScale::Double : TextEnhanceScale::ThreeHalves;
}

/* How strongly the tag plane changes around column x of the centre tag
 * row tags[2]: the largest of four differences between the centre, its
 * horizontal and vertical neighbours and pixels two rows or columns away
 * (diagonal pairs), scaled by 3/64. Needs columns x - 2 .. x + 2. */
inline int32_t textEdgeMeasure(const uint8_t *const tags[5], uint32_t x) {
  const uint8_t *t0 = tags[0], *t1 = tags[1], *t2 = tags[2], *t3 = tags[3], *t4 = tags[4];
  const int32_t t = t2[x];
  const int32_t a = t4[x - 1] + t4[x + 1] - t - t1[x];
  const int32_t b = t0[x - 1] + t0[x + 1] - t - t3[x];
  const int32_t c = t3[x + 2] + t1[x + 2] - t - t2[x - 1];
  const int32_t d = t3[x - 2] + t1[x - 2] - t - t2[x + 1];
  return (3 * std::max({abs(a), abs(b), abs(c), abs(d)})) >> 6;
}

/* Sample depths: the luminance-weighted colour sums are shifted right by
 * 11, so L enters them as L << lumaShift; a sum above maxSum gives the
 * full-scale sample; a gray output sample is L x grayScale. */
template <typename T>
struct TextEnhanceDepth;
template <>
struct TextEnhanceDepth<uint8_t> {
  static constexpr int32_t lumaShift = 11, maxSum = 522240, maxSample = 255, grayScale = 1;
};
template <>
struct TextEnhanceDepth<uint16_t> {
  static constexpr int32_t lumaShift = 19, maxSum = 134215680, maxSample = 65535, grayScale = 257;
};

template <typename T>
inline T textEnhanceSample(int32_t sum) {
  if (sum < 0) return 0;
  if (sum > TextEnhanceDepth<T>::maxSum) return static_cast<T>(TextEnhanceDepth<T>::maxSample);
  return static_cast<T>(sum >> 11);
}

/* The tag planes of a window. */
inline void textEnhanceTags(rowCDT *const *window, const uint8_t *tags[5]) {
  for (int r = 0; r < 5; ++r) tags[r] = window[r]->tag;
}

/* The rows of a raised resolution, written into out (output pixels 4 on
 * at 1:2, 3 on at 2:3) from the window around its centre row; phase is
 * the output row's place among the output rows of one input row. */
void textEnhanceDoubleRow(const QIL_textEnhanceParams &p, rowCDT *const *window, uint32_t phase, uint8_t *out,
                          uint32_t cols, uint32_t channels, uint32_t bits);
void textEnhanceThreeHalvesRow(const QIL_textEnhanceParams &p, rowCDT *const *window, uint32_t phase,
                               uint8_t *out, uint32_t cols, uint32_t channels, uint32_t bits);

#endif
