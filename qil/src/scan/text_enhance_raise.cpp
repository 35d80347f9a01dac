/* Text enhancement with a resolution increase. At 1:2 every output row is a
 * bilinear enlargement of the centre row and the row below. At 2:3 every
 * two input columns give three output pixels, on column x (column phase 0)
 * and 1/3 to the left and right of column x + 1 (column phases 1 and 2);
 * the rows likewise lie on the centre row, 1/3 above or 1/3 below it (row
 * phases 0, 1, 2). Each pixel takes one of three paths, chosen around its
 * input column from the tag plane: text edges a luminance sharpened from
 * the tag bytes with the colour rebuilt around it (strong), calm areas a
 * 5 x 5 smoothing interpolation when the mode asks for it (smooth), and
 * everything else a rounded linear interpolation (plain). */
#include "scan/text_enhance_rows.h"

namespace {

template <typename T>
void doubleRow(rowCDT *const *window, uint32_t phase, T *out, uint32_t cols, uint32_t channels) {
  const T *c = reinterpret_cast<const T *>(window[2]->data);
  const T *d = reinterpret_cast<const T *>(window[3]->data);
  for (uint32_t x = 2; x + 2 < cols; ++x) {
    T *o = out + size_t(2 * x) * channels;
    for (uint32_t k = 0; k < channels; ++k) {
      const uint32_t i = x * channels + k, right = i + channels;
      if (phase == 0) {
        o[k] = c[i];
        o[channels + k] = static_cast<T>((uint32_t(c[i]) + c[right] + 1) >> 1);
      } else {
        o[k] = static_cast<T>((uint32_t(c[i]) + d[i] + 1) >> 1);
        o[channels + k] = static_cast<T>((uint32_t(c[i]) + d[i] + c[right] + d[right] + 2) >> 2);
      }
    }
  }
}

/* The rounding divisions of a sample depth. */
template <typename T>
struct Divisions {
  const T *by3, *by9;
};
inline Divisions<uint8_t> divisionsOf(const QIL_textEnhanceParams &p, uint8_t) {
  return {p.div3Table, p.div9Table};
}
inline Divisions<uint16_t> divisionsOf(const QIL_textEnhanceParams &p, uint16_t) {
  return {p.div3Table16, p.div9Table16};
}

/* Wide enough for 2^20 times the largest sample. */
template <typename T>
using SmoothSum = typename std::conditional<sizeof(T) == 1, uint32_t, uint64_t>::type;

enum class Path { Strong, Smooth, Plain };

template <typename T>
class ThreeHalves {
 public:
  ThreeHalves(const QIL_textEnhanceParams &p, rowCDT *const *window, uint32_t phase, uint32_t channels)
      : p_(p), phase_(phase), channels_(channels), div_(divisionsOf(p, T())) {
    textEnhanceTags(window, tags_);
    for (int r = 0; r < 5; ++r) rows_[r] = reinterpret_cast<const T *>(window[r]->data);
    centre_ = rows_[2];
    /* The row the output lies toward: above the centre in phase 1, below
     * it in phase 2 (unused in phase 0). */
    near_ = phase == 1 ? rows_[1] : rows_[3];
  }

  /* Output pixels first .. first + count - 1 around input column m, with
   * column phases q0 .. q0 + count - 1. */
  void step(T *out, uint32_t m, uint32_t q0, uint32_t count) {
    const int32_t t = tags_[2][m], e = textEdgeMeasure(tags_, m);
    int32_t s = std::min(t & 7, e);
    if (p_.weakText) s -= 3;
    const Path path = (t & 6) != 0 && s >= 2            ? Path::Strong
                      : p_.mode >= 1 && e < 2 * p_.mode ? Path::Smooth
                                                        : Path::Plain;
    int32_t vertical = 0;
    if (path == Path::Strong)
      for (int r = 0; r < 5; ++r) vertical += p_.lumaKernels[phase_][s][r] * tags_[r][m];
    for (uint32_t q = q0; q < q0 + count; ++q) {
      T *o = out + size_t(q - q0) * channels_;
      if (path == Path::Strong)
        strong(o, m, q, s, vertical);
      else if (path == Path::Smooth)
        smooth(o, m, q);
      else
        plain(o, m, q);
    }
  }

 private:
  /* The neighbour column of column phase q: left for 1, right for 2. */
  static uint32_t side(uint32_t m, uint32_t q) { return q == 1 ? m - 1 : m + 1; }

  void strong(T *o, uint32_t m, uint32_t q, int32_t s, int32_t vertical) const {
    int32_t horizontal = 0;
    for (int k = 0; k < 5; ++k) horizontal += p_.lumaKernels[q][s][k] * tags_[2][m - 2 + k];
    const int32_t sum = horizontal + vertical;
    const int32_t L = sum < 0 ? 0 : sum > 261120 ? 255 : sum >> 10;
    if (channels_ == 1) {
      o[0] = static_cast<T>(L * TextEnhanceDepth<T>::grayScale);
      return;
    }
    int32_t P[3];
    for (uint32_t k = 0; k < 3; ++k) P[k] = chromaSource(m, q, k);
    const int32_t R = P[0], G = P[1], B = P[2];
    const int32_t u = 16 * B - 5 * R - 11 * G, v = 16 * R - 13 * G - 3 * B;
    const int32_t l = L << TextEnhanceDepth<T>::lumaShift;
    o[0] = textEnhanceSample<T>(l + 45 * v);
    o[1] = textEnhanceSample<T>(l - 11 * u - 23 * v);
    o[2] = textEnhanceSample<T>(l + 57 * u);
  }

  /* Sample k of the pixel whose colour a strong output pixel keeps: the
   * centre pixel blended toward the output's position. */
  int32_t chromaSource(uint32_t m, uint32_t q, uint32_t k) const {
    const uint32_t i = m * channels_ + k;
    const int32_t c = centre_[i];
    if (q == 0) return phase_ == 0 ? c : (5 * c + 3 * near_[i]) >> 3;
    const uint32_t j = side(m, q) * channels_ + k;
    if (phase_ == 0) return (5 * c + 3 * centre_[j]) >> 3;
    return (28 * c + 14 * near_[i] + 14 * centre_[j] + 7 * near_[j]) >> 6;
  }

  void smooth(T *o, uint32_t m, uint32_t q) const {
    const int32_t *vk = p_.phaseKernels[phase_], *hk = p_.phaseKernels[q];
    for (uint32_t k = 0; k < channels_; ++k) {
      SmoothSum<T> sum = 0;
      for (int r = 0; r < 5; ++r) {
        const T *row = rows_[r] + (m - 2) * channels_ + k;
        SmoothSum<T> h = 0;
        for (int c = 0; c < 5; ++c) h += SmoothSum<T>(hk[c]) * row[c * channels_];
        sum += SmoothSum<T>(vk[r]) * h;
      }
      o[k] = static_cast<T>(sum >> 20);
    }
  }

  void plain(T *o, uint32_t m, uint32_t q) const {
    for (uint32_t k = 0; k < channels_; ++k) {
      const uint32_t i = m * channels_ + k;
      const uint32_t c = centre_[i];
      if (q == 0) {
        o[k] = phase_ == 0 ? static_cast<T>(c) : div_.by3[near_[i] + 2 * c];
        continue;
      }
      const uint32_t j = side(m, q) * channels_ + k;
      o[k] = phase_ == 0 ? div_.by3[centre_[j] + 2 * c]
                         : div_.by9[4 * c + 2 * uint32_t(near_[i]) + 2 * uint32_t(centre_[j]) + near_[j]];
    }
  }

  const QIL_textEnhanceParams &p_;
  const uint32_t phase_, channels_;
  const Divisions<T> div_;
  const uint8_t *tags_[5];
  const T *rows_[5];
  const T *centre_, *near_;
};

template <typename T>
void threeHalvesRow(const QIL_textEnhanceParams &p, rowCDT *const *window, uint32_t phase, T *out,
                    uint32_t cols, uint32_t channels) {
  ThreeHalves<T> row(p, window, phase, channels);
  for (uint32_t x = 2; x + 3 < cols; x += 2) {
    T *o = out + size_t(3 * x / 2) * channels;
    row.step(o, x, 0, 1);
    row.step(o + channels, x + 1, 1, 2);
  }
}

}  // namespace

void textEnhanceDoubleRow(const QIL_textEnhanceParams &, rowCDT *const *window, uint32_t phase, uint8_t *out,
                          uint32_t cols, uint32_t channels, uint32_t bits) {
  if (bits == 16)
    doubleRow(window, phase, reinterpret_cast<uint16_t *>(out), cols, channels);
  else
    doubleRow(window, phase, out, cols, channels);
}

void textEnhanceThreeHalvesRow(const QIL_textEnhanceParams &p, rowCDT *const *window, uint32_t phase,
                               uint8_t *out, uint32_t cols, uint32_t channels, uint32_t bits) {
  if (bits == 16)
    threeHalvesRow(p, window, phase, reinterpret_cast<uint16_t *>(out), cols, channels);
  else
    threeHalvesRow(p, window, phase, out, cols, channels);
}
