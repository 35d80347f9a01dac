/* The small symmetric filter. One template makes every member of the
 * kernel family (3 x 3 and 5 x 5, gray and RGB, 8 and 16 bits): the kernel
 * shape is written out with the coefficients in locals, and a row is one
 * pass over its interleaved samples that the compiler vectorises. 8-bit
 * samples are summed in 16-bit lanes when the coefficients cannot overflow
 * them (every built-in sharpening level), else in 32-bit lanes, which never
 * overflow for signed-byte coefficients. */
#include "filter/small_filter.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "core/row_window.h"
#include "core/vector_clones.h"
#include "core/stage_kit.h"
#include "filter/convolve.h"
#include "uvoqil.h"

using namespace qil_filter;

namespace {

/* How often each coefficient occurs in the kernel shape. */
constexpr int kTaps3[6] = {1, 4, 4, 0, 0, 0};
constexpr int kTaps5[6] = {1, 4, 4, 4, 8, 4};

/* Samples [first, last) of the row, interior pixels only, A the sum type.
 * The row is done in chunks, each in three simple passes (sums; rounding,
 * offset and clamp; the edge test) that the compiler vectorises. */
template <typename T, int C, int N, typename A>
QIL_VECTOR_CLONES void filterInterior(const T *const *r, T *out, size_t first, size_t last, const int32_t *k,
                                      int shift, int32_t offset, int32_t threshold) {
  const A k0 = static_cast<A>(k[0]), k1 = static_cast<A>(k[1]), k2 = static_cast<A>(k[2]);
  const A k3 = static_cast<A>(k[3]), k4 = static_cast<A>(k[4]), k5 = static_cast<A>(k[5]);
  const A half = static_cast<A>(static_cast<int64_t>(1) << (shift - 1));
  const A off = static_cast<A>(offset), maxV = static_cast<A>(maxSample<T>());
  const A t = static_cast<A>(threshold);
  constexpr int M = N / 2;
  constexpr size_t kChunk = 1024;
  A sums[kChunk];
  const T *c = r[M], *u = r[M - 1], *d = r[M + 1];
  const T *uu = r[0], *dd = r[N - 1];
  for (size_t c0 = first; c0 < last; c0 += kChunk) {
    const size_t len = std::min(kChunk, last - c0);
    for (size_t j = 0; j < len; ++j) {
      const size_t i = c0 + j;
      A s = static_cast<A>(
          k0 * A(c[i]) + k1 * static_cast<A>(A(u[i]) + A(d[i]) + A(c[i - C]) + A(c[i + C])) +
          k2 * static_cast<A>(N == 3 ? A(u[i - C]) + A(u[i + C]) + A(d[i - C]) + A(d[i + C])
                                     : A(uu[i]) + A(dd[i]) + A(c[i - 2 * C]) + A(c[i + 2 * C])));
      if constexpr (N == 5) {
        s = static_cast<A>(
            s + k3 * static_cast<A>(A(u[i - C]) + A(u[i + C]) + A(d[i - C]) + A(d[i + C])) +
            k4 * static_cast<A>(A(uu[i - C]) + A(uu[i + C]) + A(dd[i - C]) + A(dd[i + C]) + A(u[i - 2 * C]) +
                                A(u[i + 2 * C]) + A(d[i - 2 * C]) + A(d[i + 2 * C])) +
            k5 * static_cast<A>(A(uu[i - 2 * C]) + A(uu[i + 2 * C]) + A(dd[i - 2 * C]) + A(dd[i + 2 * C])));
      }
      sums[j] = s;
    }
    T *o = out + c0;
    for (size_t j = 0; j < len; ++j) {
      const A s = sums[j];
      const A magnitude = static_cast<A>(s < 0 ? -s : s);
      const A q = static_cast<A>((magnitude + half) >> shift);
      const A v = static_cast<A>((s < 0 ? -q : q) + off);
      o[j] = static_cast<T>(v < 0 ? 0 : v > maxV ? maxV : v);
    }
    if (threshold > 0) {
      /* Pixels within the threshold of all four direct neighbours keep
       * their sample. */
      for (size_t j = 0; j < len; ++j) {
        const size_t i = c0 + j;  // at least C: interior pixels only
        const A centre = A(c[i]);
        auto far = [&](A n) { return static_cast<A>(n > centre ? n - centre : centre - n) > t; };
        const bool edge = far(A(u[i])) | far(A(d[i])) | far(A(c[i - C])) | far(A(c[i + C]));
        o[j] = edge ? o[j] : c[i];
      }
    }
  }
}

/* Whether 16-bit sums hold every partial sum of the kernel over 8-bit
 * samples, with the rounding half and the offset added. */
bool fitsNarrowSums(const int32_t *k, int N, uint32_t shift, int32_t offset) {
  const int *taps = N == 3 ? kTaps3 : kTaps5;
  int64_t pos = 0, neg = 0;
  for (int i = 0; i < 6; ++i) (k[i] > 0 ? pos : neg) += static_cast<int64_t>(k[i]) * taps[i] * 255;
  const int64_t half = shift <= 15 ? (int64_t{1} << (shift - 1)) : int64_t{1} << 40;
  return pos + half <= 32767 && half - neg <= 32767 && offset >= -16383 && offset <= 16383;
}

template <typename T, int C, int N>
void filterRowOf(const QIL_small2DFilterParams *p, const uint8_t *const *rows, uint32_t cols, uint8_t *out) {
  const T *r[5];
  for (int i = 0; i < N; ++i) r[i] = reinterpret_cast<const T *>(rows[i]);
  T *dst = reinterpret_cast<T *>(out);
  memcpy(dst, r[N / 2], static_cast<size_t>(cols) * C * sizeof(T));
  if (cols < static_cast<uint32_t>(N)) return;
  const size_t first = static_cast<size_t>(N / 2) * C, last = static_cast<size_t>(cols - N / 2) * C;
  int32_t k[6];
  for (int i = 0; i < 6; ++i) k[i] = N == 3 && i > 2 ? 0 : p->coefficients[i];
  /* Offsets beyond +-2^30 clamp every result to one end either way. */
  const int32_t offset = std::clamp<int32_t>(p->offset, -(1 << 30), 1 << 30);
  const int32_t threshold = p->edgeThreshold > static_cast<uint32_t>(maxSample<T>())
                                ? maxSample<T>()
                                : static_cast<int32_t>(p->edgeThreshold);
  const int shift = static_cast<int>(p->shift);
  if (sizeof(T) == 1 && fitsNarrowSums(k, N, p->shift, offset))
    filterInterior<T, C, N, int16_t>(r, dst, first, last, k, shift, offset, threshold);
  else
    filterInterior<T, C, N, int32_t>(r, dst, first, last, k, shift, offset, threshold);
}

template <typename T>
void filterRowOfDepth(const QIL_small2DFilterParams *p, uint32_t size, uint32_t channels,
                      const uint8_t *const *rows, uint32_t cols, uint8_t *out) {
  if (size == 3)
    channels == 3 ? filterRowOf<T, 3, 3>(p, rows, cols, out) : filterRowOf<T, 1, 3>(p, rows, cols, out);
  else
    channels == 3 ? filterRowOf<T, 3, 5>(p, rows, cols, out) : filterRowOf<T, 1, 5>(p, rows, cols, out);
}

/* Built-in sharpening kernels: size, then k0 .. k5; every one sums to 32. */
struct SharpenLevel {
  uint32_t size;
  int8_t k[6];
};
constexpr SharpenLevel kSharpenLevels[5] = {
    {3, {64, -8, 0, 0, 0, 0}}, {3, {96, -16, 0, 0, 0, 0}}, {5, {56, 2, -1, 0, -3, -1}},
    {5, {64, 0, 0, 0, -4, 0}}, {5, {96, 0, 0, 0, -8, 0}},
};

}  // namespace

void qil_smallFilterRow(const QIL_small2DFilterParams *p, uint32_t size, uint32_t channels, uint32_t bits,
                        const uint8_t *const *rows, uint32_t cols, uint8_t *out) {
  if (bits == 8)
    filterRowOfDepth<uint8_t>(p, size, channels, rows, cols, out);
  else
    filterRowOfDepth<uint16_t>(p, size, channels, rows, cols, out);
}

QIL_API int QIL_setSmall2DFilter(ProcessADT *process, uint32_t size, const int8_t *coefficients,
                                 uint32_t shift, int32_t offset, uint32_t edgeThreshold, uint32_t tagMode) {
  if (!QIL_CHECK(process != nullptr) || !QIL_CHECK(size == 3 || size == 5) ||
      !QIL_CHECK(coefficients != nullptr))
    return -1;
  if (shift < 1 || shift > 31) {
    QIL_LOG("setSmall2DFilter: ERROR - shift %u outside 1 to 31\n", shift);
    return -1;
  }
  if (edgeThreshold != 0 && tagMode != 0) {
    QIL_LOG(
        "QIL_setSmall2DFilter: WARNING - no action since we don't support thresholded filtering of tags\n");
    return 0;
  }
  if (!qil_canAppendStage(process)) return -1;
  auto *p = qil_newStageParams<QIL_small2DFilterParams>("setSmall2DFilter");
  if (p == nullptr) return -1;
  p->shift = shift;
  p->offset = offset;
  p->edgeThreshold = edgeThreshold;
  memcpy(p->coefficients, coefficients, size + 1);
  if (qil_appendWindowedStage(process, "setSmall2DFilter", p, size,
                              tagMode ? QIL_small2DFilterTagGetRow : small2DFilterGetRow,
                              small2DFilterGetAttribute, QIL_destroyPlainParams) == nullptr)
    return -1;
  QIL_LOG("setSmall2DFilter() ok\n");
  return 0;
}

ImageAttributes *small2DFilterGetAttribute(ProcessADT *process, Job *job) {
  return passThroughGetAttribute(process, job);
}

rowCDT *small2DFilterGetRow(Job *job) {
  if (!QIL_CHECK(job != nullptr && job->params != nullptr && job->prev != nullptr)) return nullptr;
  const ImageAttributes &a = job->prev->attributes;
  if (a.bitsPerSample == 1 || (a.channels != 1 && a.channels != 3)) return QIL_pullRow(job);
  auto *p = static_cast<QIL_small2DFilterParams *>(job->params);
  rowCDT *last = QIL_padRows(job, &p->rowsRead, 1, 0);
  if (!qil_isRow(last)) return last;
  const uint32_t size = job->windowSize;
  rowCDT *mid = job->rowWindow[qil_windowCentre(job)];
  rowCDT *out = qil_newRow(a.bytesPerRow);
  if (out == nullptr) return nullptr;
  out->tag = mid->tag;
  mid->tag = nullptr;
  const uint8_t *rows[5];
  for (uint32_t i = 0; i < size; ++i) rows[i] = job->rowWindow[i]->data;
  qil_smallFilterRow(p, size, a.channels, a.bitsPerSample == 8 ? 8 : 16, rows, a.cols, out->data);
  qil_slideWindow(job);
  return out;
}

rowCDT *QIL_small2DFilterTagGetRow(Job *job) {
  if (!QIL_CHECK(job != nullptr && job->params != nullptr && job->prev != nullptr)) return nullptr;
  auto *p = static_cast<QIL_small2DFilterParams *>(job->params);
  rowCDT *last = QIL_padRows(job, &p->rowsRead, 0, 1);
  if (!qil_isRow(last)) return last;
  const uint32_t size = job->windowSize, cols = job->prev->attributes.cols;
  rowCDT *mid = job->rowWindow[qil_windowCentre(job)];
  auto *out = static_cast<rowCDT *>(calloc(1, sizeof(rowCDT)));
  if (out == nullptr) {
    QIL_LOG("QIL_small2DFilterTagGetRow: can't malloc %d bytes forrow\n", static_cast<int>(sizeof(rowCDT)));
    return nullptr;
  }
  const uint8_t *rows[5];
  bool tagged = true;
  for (uint32_t i = 0; i < size; ++i) {
    rows[i] = job->rowWindow[i]->tag;
    tagged = tagged && rows[i] != nullptr;
  }
  if (tagged) {
    out->tag = static_cast<uint8_t *>(malloc(cols ? cols : 1));
    if (out->tag == nullptr) {
      QIL_LOG("QIL_small2DFilterTagGetRow: can't malloc %d bytes fortag buffer\n", static_cast<int>(cols));
      free(out);
      return nullptr;
    }
    /* The tag plane is filtered as 8-bit gray, without an edge threshold. */
    QIL_small2DFilterParams plain = *p;
    plain.edgeThreshold = 0;
    qil_smallFilterRow(&plain, size, 1, 8, rows, cols, out->tag);
  } else {
    /* A window row without a tag plane: the centre's plane goes on as it is. */
    out->tag = mid->tag;
    mid->tag = nullptr;
  }
  out->data = mid->data;
  mid->data = nullptr;
  qil_slideWindow(job);
  return out;
}

QIL_API int QIL_setSharpen(ProcessADT *process, int32_t xdpi, int32_t ydpi, uint32_t level) {
  if (!QIL_CHECK(process != nullptr) || !QIL_CHECK(process->head != nullptr)) return -1;
  QIL_CHECK(xdpi >= 200 && ydpi >= 200);
  if (QIL_CHECK(level <= 4)) {
    const SharpenLevel &s = kSharpenLevels[level];
    if (QIL_setSmall2DFilter(process, s.size, s.k, 5, 0, 0, 0) != 0) return -1;
  }
  if (QIL_setImageResolution(process, xdpi, ydpi) != 0) return -1;
  QIL_LOG("setSharpen() ok\n");
  return 0;
}

QIL_API int QIL_setSharpenUSM(ProcessADT *process, double, double, double) {
  QIL_LOG("QIL_setSharpenUSM: library not configured to support this function %s\n",
          "(use QIL_setFastSharpenUSM with a low-pass image)");
  return -1;
}
