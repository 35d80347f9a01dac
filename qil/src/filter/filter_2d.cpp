/* The general 2-D filter. Each kernel runs over the interleaved samples of
 * a whole row at once: output sample t (pixel t / C, channel t % C) sums
 * coefficient (i, j) x sample t + j x C of window row i, so every tap is one
 * multiply-add over a contiguous run of samples. The row is done in chunks
 * that keep the accumulators in the first-level cache. Sums are made in
 * 16-bit lanes when the kernel's coefficients cannot overflow them, else in
 * 32-bit lanes that wrap as 32-bit signed arithmetic does. */
#include "filter/filter_2d.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <limits>

#include "core/row_window.h"
#include "core/vector_clones.h"
#include "core/stage_kit.h"
#include "filter/convolve.h"
#include "uvoqil.h"

using namespace qil_filter;

namespace {

constexpr uint32_t kChunk = 2048; /* output samples per chunk */

/* Kernels taller or wider than this are refused: no filter needs them, and
 * the window of one would hold hundreds of rows. */
constexpr uint32_t kMaxKernelSide = 255;

/* The rows of one kernel in the window, top to bottom. */
template <typename T>
struct KernelRows {
  const T *row[kMaxKernelSide];
};

/* Sums of kernel k over output samples [t0, t0 + len): acc[t] for output
 * sample t0 + t. rows[i] is window row i of the kernel; fold is scratch for
 * (h + 1) / 2 rows of len + (w - 1) x C values. */
template <typename T, typename A>
QIL_VECTOR_CLONES void kernelSums(const T *const *rows, const int32_t *K, uint32_t h, uint32_t w, bool folded,
                                  uint32_t C, size_t t0, size_t len, A *acc, A *fold) {
  for (size_t t = 0; t < len; ++t) acc[t] = 0;
  if (!folded) {
    for (uint32_t i = 0; i < h; ++i)
      for (uint32_t j = 0; j < w; ++j) {
        const A k = static_cast<A>(K[static_cast<size_t>(i) * w + j]);
        if (k == 0) continue;
        const T *src = rows[i] + t0 + static_cast<size_t>(j) * C;
        for (size_t t = 0; t < len; ++t) acc[t] = static_cast<A>(acc[t] + k * static_cast<A>(src[t]));
      }
    return;
  }
  /* Mirrored rows are added first, then mirrored columns, so that each
   * distinct coefficient is multiplied once. */
  const size_t span = len + static_cast<size_t>(w - 1) * C;
  const uint32_t hf = (h + 1) / 2;
  for (uint32_t i = 0; i < hf; ++i) {
    A *f = fold + i * span;
    const T *a = rows[i] + t0;
    const T *b = rows[h - 1 - i] + t0;
    if (i == h - 1 - i) {
      for (size_t u = 0; u < span; ++u) f[u] = static_cast<A>(a[u]);
    } else {
      for (size_t u = 0; u < span; ++u) f[u] = static_cast<A>(static_cast<A>(a[u]) + static_cast<A>(b[u]));
    }
    for (uint32_t j = 0; j < (w + 1) / 2; ++j) {
      const A k = static_cast<A>(K[static_cast<size_t>(i) * w + j]);
      if (k == 0) continue;
      const A *l = f + static_cast<size_t>(j) * C;
      const A *r = f + static_cast<size_t>(w - 1 - j) * C;
      if (j == w - 1 - j) {
        for (size_t t = 0; t < len; ++t) acc[t] = static_cast<A>(acc[t] + k * l[t]);
      } else {
        for (size_t t = 0; t < len; ++t) acc[t] = static_cast<A>(acc[t] + k * static_cast<A>(l[t] + r[t]));
      }
    }
  }
}

/* Divides, offsets and clamps the sums of the channels in mask into out
 * (the output sample of acc[0] first), V wide enough for sum + divisor / 2. */
template <typename T, typename A, typename V>
QIL_VECTOR_CLONES void finishSums(const A *acc, size_t len, size_t t0, uint32_t C, uint32_t mask,
                                  uint32_t divisor, int32_t shift, int32_t offset, T *out) {
  const V maxV = maxSample<T>();
  const V off = offset;
  const bool all = mask == (1u << C) - 1;
  auto value = [&](A a) -> V {
    const V s = static_cast<V>(static_cast<typename std::make_signed<A>::type>(a));
    V q;
    if (shift >= 0)
      q = roundShift<V>(s, static_cast<V>(divisor / 2), shift);
    else
      q = static_cast<V>(roundDivide(s, divisor));
    return clampSample<V>(q + off, maxV);
  };
  if (all && shift >= 0) {
    const V half = static_cast<V>(divisor / 2);
    for (size_t t = 0; t < len; ++t) {
      const V s = static_cast<V>(static_cast<typename std::make_signed<A>::type>(acc[t]));
      out[t] = static_cast<T>(clampSample<V>(roundShift<V>(s, half, shift) + off, maxV));
    }
    return;
  }
  for (size_t t = 0; t < len; ++t)
    if (mask >> ((t0 + t) % C) & 1) out[t] = static_cast<T>(value(acc[t]));
}

/* One kernel over one output row: the channels in mask of out get the
 * filtered samples; columns where the kernel does not fit copy the nearest
 * computed value. Returns false when the row is narrower than the kernel
 * (nothing is written). */
template <typename T, typename A>
bool filterChannels(const QIL_2DFilterParams *p, uint32_t k, uint32_t mask, const T *const *rows,
                    uint32_t cols, uint32_t C, T *out, void *work) {
  const uint32_t h = p->heights[k], w = p->widths[k];
  if (w > cols) return false;
  const size_t nOut = cols - w + 1, total = nOut * C;
  A *acc = static_cast<A *>(work);
  A *fold = acc + kChunk;
  T *dst = out + static_cast<size_t>(w / 2) * C;
  const bool wide = sizeof(A) == 4 || p->divisors[k] > (1u << 30) || p->offsets[k] > (1 << 30) ||
                    p->offsets[k] < -(1 << 30);
  for (size_t t0 = 0; t0 < total; t0 += kChunk) {
    const size_t len = std::min<size_t>(kChunk, total - t0);
    kernelSums<T, A>(rows, p->kernels[k], h, w, p->folded[k] != 0, C, t0, len, acc, fold);
    if (wide)
      finishSums<T, A, int64_t>(acc, len, t0, C, mask, p->divisors[k], p->shifts[k], p->offsets[k], dst + t0);
    else
      finishSums<T, A, int32_t>(acc, len, t0, C, mask, p->divisors[k], p->shifts[k], p->offsets[k], dst + t0);
  }
  const uint32_t firstCol = w / 2, lastCol = firstCol + static_cast<uint32_t>(nOut) - 1;
  for (uint32_t ch = 0; ch < C; ++ch) {
    if (!(mask >> ch & 1)) continue;
    const T left = out[static_cast<size_t>(firstCol) * C + ch],
            right = out[static_cast<size_t>(lastCol) * C + ch];
    for (uint32_t x = 0; x < firstCol; ++x) out[static_cast<size_t>(x) * C + ch] = left;
    for (uint32_t x = lastCol + 1; x < cols; ++x) out[static_cast<size_t>(x) * C + ch] = right;
  }
  return true;
}

/* Whether the sums of kernel k stay inside 16 bits for samples of type T. */
template <typename T>
bool fitsNarrowSums(const QIL_2DFilterParams *p, uint32_t k) {
  if (maxSample<T>() > 255) return false;
  uint64_t total = 0;
  const uint64_t n = static_cast<uint64_t>(p->heights[k]) * p->widths[k];
  for (uint64_t i = 0; i < n; ++i)
    total += static_cast<uint64_t>(std::abs(static_cast<int64_t>(p->kernels[k][i])));
  return total * maxSample<T>() <= 32767;
}

/* Work space of the widest kernel: accumulators and folded rows. */
bool makeWork(QIL_2DFilterParams *p, uint32_t C, uint32_t windowSize) {
  if (p->work != nullptr) return true;
  uint32_t wMax = 1;
  for (uint32_t k = 0; k < 6; ++k)
    if (p->kernels[k] != nullptr) wMax = std::max(wMax, p->widths[k]);
  const uint64_t span = kChunk + static_cast<uint64_t>(wMax - 1) * C;
  const uint64_t values = kChunk + static_cast<uint64_t>((windowSize + 1) / 2) * span;
  const uint64_t bytes = values * sizeof(uint32_t);
  if (bytes > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()) ||
      (p->work = malloc(static_cast<size_t>(bytes))) == nullptr) {
    QIL_LOG("2DFilterGetRow: can't malloc %d bytes forsymDataRaster\n",
            static_cast<int>(std::min<uint64_t>(bytes, std::numeric_limits<int32_t>::max())));
    return false;
  }
  p->workBytes = static_cast<size_t>(bytes);
  return true;
}

template <typename T>
rowCDT *filterRow(Job *job) {
  auto *p = static_cast<QIL_2DFilterParams *>(job->params);
  const ImageAttributes &a = job->attributes;
  rowCDT *last = QIL_padRows(job, &p->rowsRead, 1, 0);
  if (!qil_isRow(last)) return last;
  if (!makeWork(p, a.channels, job->windowSize)) return nullptr;
  const uint32_t centre = qil_windowCentre(job), C = a.channels, cols = a.cols;
  rowCDT *mid = job->rowWindow[centre];
  rowCDT *out = qil_newRow(a.bytesPerRow);
  if (out == nullptr) return nullptr;
  out->tag = mid->tag;
  mid->tag = nullptr;
  T *dst = reinterpret_cast<T *>(out->data);
  const T *src = reinterpret_cast<const T *>(mid->data);
  if (a.bytesPerRow != 0) memcpy(dst, src, a.bytesPerRow);

  /* Channels sharing a kernel with the same settings are filtered in one
   * pass; channels without a kernel keep the centre row's samples. */
  const uint32_t kernelsUsed = p->count == 0 ? 1 : std::min(p->count, C);
  uint32_t done = 0;
  for (uint32_t k = 0; k < kernelsUsed; ++k) {
    if (done >> k & 1) continue;
    uint32_t mask = p->count == 0 ? (1u << C) - 1 : 1u << k;
    for (uint32_t m = k + 1; p->count != 0 && m < kernelsUsed; ++m) {
      const uint64_t n = static_cast<uint64_t>(p->heights[k]) * p->widths[k];
      if (p->heights[m] == p->heights[k] && p->widths[m] == p->widths[k] &&
          p->divisors[m] == p->divisors[k] && p->offsets[m] == p->offsets[k] &&
          memcmp(p->kernels[m], p->kernels[k], n * sizeof(int32_t)) == 0)
        mask |= 1u << m;
    }
    done |= mask;
    const uint32_t h = p->heights[k];
    KernelRows<T> rows;
    const uint32_t top = centre - h / 2;
    for (uint32_t i = 0; i < h; ++i) rows.row[i] = reinterpret_cast<const T *>(job->rowWindow[top + i]->data);
    if (fitsNarrowSums<T>(p, k))
      filterChannels<T, int16_t>(p, k, mask, rows.row, cols, C, dst, p->work);
    else
      filterChannels<T, uint32_t>(p, k, mask, rows.row, cols, C, dst, p->work);
  }
  qil_slideWindow(job);
  return out;
}

bool isPowerOfTwo(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

int highestBit(uint32_t v) {
  int s = -1;
  while (v != 0) {
    v >>= 1;
    ++s;
  }
  return s;
}

}  // namespace

QIL_API int QIL_set2DFilter(ProcessADT *process, const int32_t *kernels, const uint32_t *heights,
                            const uint32_t *widths, const uint32_t *divisors, const int32_t *offsets,
                            uint32_t count) {
  if (!QIL_CHECK(process != nullptr) || !QIL_CHECK(kernels != nullptr) ||
      !QIL_CHECK(heights != nullptr && widths != nullptr) || !QIL_CHECK(count <= QIL_2D_FILTER_MAX_KERNELS))
    return -1;
  if (!qil_canAppendStage(process)) return -1;
  const uint32_t n = std::max<uint32_t>(count, 1);
  for (uint32_t k = 0; k < n; ++k) {
    if (heights[k] == 0 || widths[k] == 0 || heights[k] > kMaxKernelSide || widths[k] > kMaxKernelSide) {
      QIL_LOG("set2DFilter: ERROR - kernel %u is %u x %u; each side must lie in 1 to %u\n", k, heights[k],
              widths[k], kMaxKernelSide);
      return -1;
    }
    if (divisors != nullptr && divisors[k] == 0) {
      QIL_LOG("set2DFilter: ERROR - divisor of kernel %u is 0\n", k);
      return -1;
    }
  }
  auto *p = qil_newStageParams<QIL_2DFilterParams>("set2DFilter");
  if (p == nullptr) return -1;
  p->count = count;
  uint32_t windowRows = 0;
  const int32_t *coefficients = kernels;
  for (uint32_t k = 0; k < n; ++k) {
    const uint32_t h = heights[k], w = widths[k];
    const size_t values = static_cast<size_t>(h) * w;
    p->heights[k] = h;
    p->widths[k] = w;
    p->divisors[k] = divisors ? divisors[k] : 1;
    p->offsets[k] = offsets ? offsets[k] : 0;
    p->shifts[k] = isPowerOfTwo(p->divisors[k]) ? highestBit(p->divisors[k]) : -1;
    p->kernels[k] = static_cast<int32_t *>(malloc(values * sizeof(int32_t)));
    if (p->kernels[k] == nullptr) {
      QIL_LOG("set2DFilter: can't malloc %d bytes forkernel\n", static_cast<int>(values * sizeof(int32_t)));
      QIL_destroy2DFilterParams(p);
      return -1;
    }
    memcpy(p->kernels[k], coefficients, values * sizeof(int32_t));
    const int32_t *K = p->kernels[k];
    bool rowSym = true, colSym = true, narrow = true;
    for (uint32_t i = 0; i < h; ++i)
      for (uint32_t j = 0; j < w; ++j) {
        const int32_t c = K[i * w + j];
        rowSym = rowSym && c == K[i * w + (w - 1 - j)];
        colSym = colSym && c == K[(h - 1 - i) * w + j];
        narrow = narrow && c >= -32768 && c <= 32767;
      }
    p->rowSymmetry[k] = rowSym;
    p->colSymmetry[k] = colSym;
    /* Folding adds samples before multiplying; it is taken only where the
     * coefficients fit the 16 bits the folded form keeps of them. */
    p->folded[k] = rowSym && colSym && narrow;
    windowRows = std::max(windowRows, h);
    coefficients += values;
  }
  if (qil_appendWindowedStage(process, "set2DFilter", p, windowRows, filter2DGetRow, passThroughGetAttribute,
                              QIL_destroy2DFilterParams) == nullptr)
    return -1;
  QIL_LOG("set2DFilter() ok\n");
  return 0;
}

int QIL_destroy2DFilterParams(void *params) {
  auto *p = static_cast<QIL_2DFilterParams *>(params);
  if (p == nullptr) return 0;
  for (int32_t *kernel : p->kernels) free(kernel);
  free(p->work);
  free(p);
  return 0;
}

rowCDT *filter2DGetRow(Job *job) {
  if (!QIL_CHECK(job != nullptr && job->params != nullptr && job->prev != nullptr)) return nullptr;
  const uint32_t bits = job->prev->attributes.bitsPerSample;
  if (bits == 1) return QIL_pullRow(job);
  if (bits == 16) return filter2DGetRow16(job);
  return filterRow<uint8_t>(job);
}

rowCDT *filter2DGetRow16(Job *job) {
  if (!QIL_CHECK(job != nullptr && job->params != nullptr && job->prev != nullptr)) return nullptr;
  return filterRow<uint16_t>(job);
}
