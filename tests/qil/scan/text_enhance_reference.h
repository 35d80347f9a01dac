/* Reference model of the text enhancement, written per output pixel in
 * image coordinates: rows above and below the image repeat the edge rows'
 * samples and have tag bytes of plain paper (except for the last row of an
 * odd-height image at 2:3, which lies below the image and sees the last
 * image row's tags there), every output pixel is placed on the input grid
 * by its own row and column. */
#ifndef TESTS_QIL_SCAN_TEXT_ENHANCE_REFERENCE_H
#define TESTS_QIL_SCAN_TEXT_ENHANCE_REFERENCE_H

#include <stdlib.h>

#include <algorithm>
#include <functional>

#include "scan_support.h"

namespace text_ref {

using scan_test::sampleOf;

struct Settings {
  uint32_t inDpi = 600, outDpi = 600;
  int32_t mode = 0;
  bool weakText = false;  /* neither strong-text flag given */
  bool quartered = false; /* the reserved flag */
};

/* How often each 2:3 path was taken. */
struct PathCounts {
  uint32_t strong = 0, smooth = 0, plain = 0;
};

using TagFn = std::function<uint8_t(uint32_t r, uint32_t x)>;

inline void setSample(RawImage &im, uint32_t r, uint32_t i, uint32_t v) {
  if (im.bits == 16) {
    const uint16_t s = uint16_t(v);
    memcpy(&im.data[(size_t(r) * im.cols * im.channels + i) * 2], &s, 2);
  } else {
    im.data[size_t(r) * im.cols * im.channels + i] = uint8_t(v);
  }
}

/* The luminance kernel of phase p and strength s (0..7). */
inline int32_t lumaKernel(int p, int s, int k, bool quartered) {
  static const int32_t A[3][5] = {{0, 0, 512, 0, 0}, {-19, 171, 398, -38, 0}, {0, -38, 398, 171, -19}};
  static const int32_t B[3][5] = {
      {-128, 0, 256, 0, -128}, {-137, 85, 199, -62, -85}, {-85, -62, 199, 85, -137}};
  const int32_t b = quartered ? B[p][k] / 4 : B[p][k];
  return A[p][k] + (s == 0 ? 0 : (s - 1) * b);
}

inline int32_t smoothKernel(int p, int k) {
  static const int32_t PK[3][5] = {
      {128, 256, 256, 256, 128}, {204, 246, 284, 224, 66}, {66, 224, 284, 246, 204}};
  return PK[p][k];
}

class Model {
 public:
  Model(const RawImage &in, TagFn tag, const Settings &s) : in_(in), tag_(std::move(tag)), s_(s) {
    border_ = in.whiteIsZero ? 0 : 255;
  }

  RawImage run(PathCounts *counts = nullptr) {
    counts_ = counts;
    RawImage out;
    out.channels = in_.channels, out.bits = in_.bits, out.whiteIsZero = in_.whiteIsZero;
    const double f = double(s_.outDpi) / s_.inDpi;
    out.rows = uint32_t(in_.rows * f + 0.5), out.cols = uint32_t(in_.cols * f + 0.5);
    out.data.assign(size_t(out.rows) * out.bytesPerRow(), 0);
    for (uint32_t r = 0; r < out.rows; ++r)
      for (uint32_t j = 0; j < out.cols; ++j)
        for (uint32_t k = 0; k < in_.channels; ++k) setSample(out, r, j * in_.channels + k, pixel(r, j, k));
    return out;
  }

 private:
  int64_t H() const { return in_.rows; }
  int64_t W() const { return in_.cols; }
  int32_t t(int64_t r, int64_t x) const {
    if (r >= H() && lastRowTags_) r = H() - 1;
    return r < 0 || r >= H() ? border_ : tag_(uint32_t(r), uint32_t(x));
  }
  int64_t px(int64_t r, int64_t x, uint32_t k) const {
    r = std::min(std::max<int64_t>(r, 0), H() - 1);
    return sampleOf(in_, uint32_t(r), uint32_t(x * in_.channels + k));
  }
  int32_t edge(int64_t r, int64_t x) const {
    const int32_t c = t(r, x);
    const int32_t a = t(r + 2, x - 1) + t(r + 2, x + 1) - c - t(r - 1, x);
    const int32_t b = t(r - 2, x - 1) + t(r - 2, x + 1) - c - t(r + 1, x);
    const int32_t cc = t(r + 1, x + 2) + t(r - 1, x + 2) - c - t(r, x - 1);
    const int32_t d = t(r + 1, x - 2) + t(r - 1, x - 2) - c - t(r, x + 1);
    return 3 * std::max({abs(a), abs(b), abs(cc), abs(d)}) / 64;
  }
  bool wide() const { return in_.bits == 16; }
  int64_t maxSample() const { return wide() ? 65535 : 255; }
  /* A colour sum shifted right by 11, clamped to the sample range. */
  int64_t colourOut(int64_t sum) const {
    if (sum < 0) return 0;
    if (sum > maxSample() * 2048) return maxSample();
    return sum / 2048;
  }
  int64_t lumaTerm(int64_t L) const { return L * (wide() ? 524288 : 2048); }

  uint32_t pixel(uint32_t r, uint32_t j, uint32_t k) {
    if (s_.inDpi == s_.outDpi) return sameRes(r, j, k);
    return s_.outDpi == 2 * s_.inDpi ? doubled(r, j, k) : threeHalves(r, j, k);
  }

  uint32_t sameRes(int64_t r, int64_t x, uint32_t k) const {
    const int64_t C = px(r, x, k);
    if (x < 2 || x + 2 >= W()) return uint32_t(C);
    const int32_t c = t(r, x), cls = c & 7;
    const int32_t s = std::min(cls, edge(r, x));
    if (cls == 0 || s < 1) return uint32_t(C);
    int32_t L = (4 * s + 8) * c - s * (t(r, x - 2) + t(r, x + 2) + t(r - 2, x) + t(r + 2, x));
    L = L < 0 ? 0 : L > 2040 ? 255 : L / 8;
    if (in_.channels == 1) return uint32_t(wide() ? L * 257 : L);
    const int64_t R = px(r, x, 0), G = px(r, x, 1), Bv = px(r, x, 2);
    int64_t u = 16 * Bv - 4 * R - 12 * G, v = 16 * R - 12 * G - 4 * Bv;
    if (s > 3) {
      const int64_t div = int64_t(1) << ((wide() ? 2 : 1) * (s - 3));
      u /= div, v /= div; /* truncation toward zero */
    }
    const int64_t l = lumaTerm(L);
    const int64_t sums[3] = {l - 4 * u + 49 * v, l - 21 * u - 21 * v, l + 49 * u - 4 * v};
    return uint32_t(colourOut(sums[k]));
  }

  /* Edge pixels of the enlarged rows: the first n pixels copy input pixel
   * 1, the last ones input pixel W - 2, of the edge row. */
  uint32_t edgePixel(int64_t edgeRow, int64_t j, int64_t outCols, int64_t n, int64_t m, uint32_t k) const {
    const int64_t last = W() >= 2 ? W() - 2 : 0;
    if (j >= outCols + 1 - m) return uint32_t(px(edgeRow, last, k));
    EXPECT_LT(j, n);
    return uint32_t(px(edgeRow, std::min<int64_t>(1, W() - 1), k));
  }

  uint32_t doubled(int64_t r, int64_t j, uint32_t k) const {
    const int64_t c = r / 2, phase = r % 2, x = j / 2;
    const int64_t outCols = int64_t(W() * 2.0 + 0.5);
    if (x < 2 || x + 2 >= W()) return edgePixel(phase == 0 ? c : c + 1, j, outCols, 4, 10, k);
    /* Output (r, j) lies at input (r / 2, j / 2): a rounded mean of the one,
     * two or four input pixels around it. */
    const int64_t rows = phase == 0 ? 1 : 2, cols = j % 2 == 0 ? 1 : 2;
    int64_t sum = 0;
    for (int64_t dr = 0; dr < rows; ++dr)
      for (int64_t dc = 0; dc < cols; ++dc) sum += px(c + dr, x + dc, k);
    const int64_t n = rows * cols;
    return uint32_t((sum + n / 2) / n);
  }

  uint32_t threeHalves(int64_t r, int64_t j, uint32_t k) {
    const int64_t p = r % 3, q = j % 3, x = 2 * (j / 3);
    /* Rows 3i, 3i + 1, 3i + 2 lie at input rows 2i, 2i + 2/3, 2i + 4/3:
     * the centre is the input row nearest to them. */
    const int64_t c = p == 0 ? 2 * (r / 3) : 2 * (r / 3) + 1;
    /* The last row of an odd-height image lies below the last image row:
     * the rows there repeat the last image row, tags and all. */
    lastRowTags_ = p == 1 && c >= H();
    const int64_t outCols = int64_t(W() * 1.5 + 0.5);
    if (x < 2 || x + 3 >= W()) return edgePixel(p == 2 ? c + 1 : c, j, outCols, 3, 7, k);
    const int64_t m = q == 0 ? x : x + 1;
    const int64_t near = p == 1 ? c - 1 : c + 1, side = q == 1 ? m - 1 : m + 1;
    const int32_t tc = t(c, m), e = edge(c, m);
    int32_t s = std::min(tc & 7, e);
    if (s_.weakText) s -= 3;
    if ((tc & 6) != 0 && s >= 2) {
      if (counts_ && k == 0) ++counts_->strong;
      int32_t sum = 0;
      for (int i = 0; i < 5; ++i)
        sum += lumaKernel(int(q), s, i, s_.quartered) * t(c, m - 2 + i) +
               lumaKernel(int(p), s, i, s_.quartered) * t(c - 2 + i, m);
      const int64_t L = sum < 0 ? 0 : sum > 261120 ? 255 : sum / 1024;
      if (in_.channels == 1) return uint32_t(wide() ? L * 257 : L);
      /* The chroma source: the centre pixel blended toward the output. */
      int64_t P[3];
      for (uint32_t ch = 0; ch < 3; ++ch) {
        const int64_t C = px(c, m, ch);
        if (p == 0 && q == 0)
          P[ch] = C;
        else if (p == 0)
          P[ch] = (5 * C + 3 * px(c, side, ch)) >> 3;
        else if (q == 0)
          P[ch] = (5 * C + 3 * px(near, m, ch)) >> 3;
        else
          P[ch] = (28 * C + 14 * px(near, m, ch) + 14 * px(c, side, ch) + 7 * px(near, side, ch)) >> 6;
      }
      const int64_t u = 16 * P[2] - 5 * P[0] - 11 * P[1], v = 16 * P[0] - 13 * P[1] - 3 * P[2];
      const int64_t l = lumaTerm(L);
      const int64_t sums[3] = {l + 45 * v, l - 11 * u - 23 * v, l + 57 * u};
      return uint32_t(colourOut(sums[k]));
    }
    if (s_.mode >= 1 && e < 2 * s_.mode) {
      if (counts_ && k == 0) ++counts_->smooth;
      uint64_t sum = 0;
      for (int a = 0; a < 5; ++a)
        for (int b = 0; b < 5; ++b)
          sum += uint64_t(smoothKernel(int(p), a)) * smoothKernel(int(q), b) *
                 uint64_t(px(c - 2 + a, m - 2 + b, k));
      return uint32_t(sum >> 20);
    }
    if (counts_ && k == 0) ++counts_->plain;
    /* Linear interpolation: weight 2 on the centre row and column, 1 on the
     * neighbour the output lies toward, rounded. */
    const int64_t rowWeights[2] = {2, p == 0 ? 0 : 1}, colWeights[2] = {2, q == 0 ? 0 : 1};
    const int64_t rowsAt[2] = {c, near}, colsAt[2] = {m, side};
    int64_t sum = 0, total = 0;
    for (int a = 0; a < 2; ++a)
      for (int b = 0; b < 2; ++b) {
        const int64_t w = rowWeights[a] * colWeights[b];
        if (w == 0) continue;
        sum += w * px(rowsAt[a], colsAt[b], k), total += w;
      }
    return uint32_t(double(sum) / double(total) + 0.5 + 1e-9);
  }

  const RawImage &in_;
  TagFn tag_;
  Settings s_;
  int32_t border_;
  bool lastRowTags_ = false;
  PathCounts *counts_ = nullptr;
};

}  // namespace text_ref

#endif
