/* Text enhancement at the same resolution: the centre row of the window is
 * sharpened where its tag bytes say text and edge. The sharpened luminance
 * is an unsharp mask of the 5-bit grays in the tag plane (the centre
 * against its neighbours two rows and two columns away), its weight the
 * strength s = min(text class, edge measure). An RGB pixel keeps its
 * chroma around the new luminance, reduced at the strongest edges. */
#include <string.h>

#include "scan/text_enhance_rows.h"

namespace {

template <typename T>
void enhanceRow(T *out, rowCDT *const *window, uint32_t cols, uint32_t channels) {
  const T *centre = reinterpret_cast<const T *>(window[2]->data);
  if (out != centre) memcpy(out, centre, size_t(cols) * channels * sizeof(T));
  const uint8_t *tags[5];
  textEnhanceTags(window, tags);
  const uint8_t *t0 = tags[0], *t2 = tags[2], *t4 = tags[4];
  /* 16-bit chroma is reduced twice as many bits per step. */
  constexpr int32_t chromaBits = sizeof(T) == 2 ? 2 : 1;
  for (uint32_t x = 2; x + 2 < cols; ++x) {
    const int32_t t = t2[x], cls = t & 7;
    if (cls == 0) continue;
    const int32_t s = std::min(cls, textEdgeMeasure(tags, x));
    if (s < 1) continue;
    int32_t L = (4 * s + 8) * t - s * (t2[x - 2] + t2[x + 2] + t0[x] + t4[x]);
    L = L < 0 ? 0 : L > 2040 ? 255 : L >> 3;
    if (channels == 1) {
      out[x] = static_cast<T>(L * TextEnhanceDepth<T>::grayScale);
      continue;
    }
    T *px = out + 3 * size_t(x);
    const int32_t R = px[0], G = px[1], B = px[2];
    int32_t u = 16 * B - 4 * R - 12 * G, v = 16 * R - 12 * G - 4 * B;
    if (s > 3) {
      /* Division truncates toward zero: the magnitude shrinks, the sign
       * stays. */
      const int32_t divisor = 1 << (chromaBits * (s - 3));
      u /= divisor, v /= divisor;
    }
    const int32_t l = L << TextEnhanceDepth<T>::lumaShift;
    px[0] = textEnhanceSample<T>(l - 4 * u + 49 * v);
    px[1] = textEnhanceSample<T>(l - 21 * u - 21 * v);
    px[2] = textEnhanceSample<T>(l + 49 * u - 4 * v);
  }
}

}  // namespace

void textEnhanceColorRow(uint8_t *out, rowCDT *const *window, uint32_t cols, uint32_t channels) {
  enhanceRow(out, window, cols, channels);
}

void textEnhanceColorRow16(uint16_t *out, rowCDT *const *window, uint32_t cols, uint32_t channels) {
  enhanceRow(out, window, cols, channels);
}
