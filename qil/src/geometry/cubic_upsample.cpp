/* Cubic-convolution enlargement (Catmull-Rom, a = -0.5) in 16 phases. Each
 * input row is enlarged horizontally once into a fixed-point row scaled by
 * S (512 for 8-bit, 128 for 16-bit rows); four such rows are cached and
 * every output row is their weighted sum, shifted back by 18 or 14 bits. */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <new>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define QIL_CUBIC_BYTE_LANES 1
#endif

#include "core/held_image.h"
#include "core/vector_clones.h"
#include "geometry/resample_work.h"

namespace {

constexpr int32_t kEmpty = -999;

/* The Catmull-Rom weights of 16 phases scaled by S, each rounded to the
 * nearest (negative ones away from zero). When `renormalise`, a phase whose
 * taps do not sum to S gives or takes the difference at the tap whose
 * rounding moved it most the same way, so that a flat area stays flat. */
void buildTaps(int32_t *table, double S, bool renormalise) {
  for (int k = 0; k < 16; ++k) {
    const double t = k / 16.0, u = 1.0 - t;
    const double exact[4] = {-0.5 * u * u * t * S, u * (u * u + 3 * u * t + 0.5 * t * t) * S,
                             t * (0.5 * u * u + 3 * u * t + t * t) * S, -0.5 * u * t * t * S};
    int32_t *w = table + 4 * k;
    w[0] = static_cast<int32_t>(trunc(exact[0] - 0.5));
    w[1] = static_cast<int32_t>(trunc(exact[1] + 0.5));
    w[2] = static_cast<int32_t>(trunc(exact[2] + 0.5));
    w[3] = static_cast<int32_t>(trunc(exact[3] - 0.5));
    if (!renormalise) continue;
    int32_t sum = w[0] + w[1] + w[2] + w[3];
    while (sum != static_cast<int32_t>(S)) {
      const int32_t dir = sum > S ? -1 : 1;
      int best = 0;
      double bestErr = -1e9;
      for (int j = 0; j < 4; ++j) {
        const double err = (w[j] - exact[j]) * -dir; /* how far rounding went against dir */
        if (err > bestErr) {
          bestErr = err;
          best = j;
        }
      }
      w[best] += dir;
      sum += dir;
    }
  }
}

int32_t tapScale(uint32_t bits) { return bits == 16 ? 128 : 512; }

/* Output columns [x0, x1) of one row: each sums its four input pixels times
 * the column's four taps. The four pixels are clamped to the row's ends. */
template <typename T, uint32_t CH>
void cubicColumnsClamped(const T *in, uint32_t last, int32_t *target, uint32_t x0, uint32_t x1,
                         const RSMPLWork *w) {
  const int32_t *taps = w->columnTaps.data();
  const uint32_t *inPixel = w->inPixel.data();
  for (uint32_t x = x0; x < x1; ++x) {
    const uint32_t k = inPixel[x];
    const T *p0 = in + size_t(k == 0 ? 0 : k - 1) * CH, *p1 = in + size_t(k) * CH;
    const T *p2 = in + size_t(std::min(k + 1, last)) * CH, *p3 = in + size_t(std::min(k + 2, last)) * CH;
    const int32_t *t = taps + 4 * size_t(x);
    int32_t *o = target + size_t(x) * CH;
    for (uint32_t ch = 0; ch < CH; ++ch)
      o[ch] = t[0] * p0[ch] + t[1] * p1[ch] + t[2] * p2[ch] + t[3] * p3[ch];
  }
}

/* Output columns [x0, x1) whose four input pixels all lie inside the row:
 * they are consecutive, so the loop has no clamping. */
template <typename T, uint32_t CH>
QIL_VECTOR_CLONES void cubicColumnsInside(const T *in, int32_t *__restrict target, uint32_t x0, uint32_t x1,
                                          const int32_t *__restrict taps,
                                          const uint32_t *__restrict inPixel) {
  for (uint32_t x = x0; x < x1; ++x) {
    const T *p = in + size_t(inPixel[x] - 1) * CH;
    const int32_t *t = taps + 4 * size_t(x);
    const int32_t t0 = t[0], t1 = t[1], t2 = t[2], t3 = t[3];
    int32_t *o = target + size_t(x) * CH;
    for (uint32_t ch = 0; ch < CH; ++ch)
      o[ch] = t0 * p[ch] + t1 * p[CH + ch] + t2 * p[2 * CH + ch] + t3 * p[3 * CH + ch];
  }
}

#ifdef QIL_CUBIC_BYTE_LANES
/* The shuffle that regroups four pixels' bytes by channel: byte c + CH j
 * goes to lane 4 c + j; lanes of a fourth channel that does not exist read
 * as zero. */
struct alignas(16) ByteRegroup {
  int8_t lane[16];
};

constexpr ByteRegroup byteRegroup(uint32_t CH) {
  ByteRegroup order{};
  for (int c = 0; c < 4; ++c)
    for (int j = 0; j < 4; ++j) order.lane[4 * c + j] = c < int(CH) ? int8_t(c + int(CH) * j) : int8_t(-128);
  return order;
}

/* The same sums for 8-bit rows, one output pixel at a time in 16-bit lanes:
 * the four input pixels' bytes, regrouped channel by channel, are multiplied
 * by the four taps in pairs and the pairs added, which gives the sums exactly
 * (taps are at most S = 512 in size, so they fit 16 bits, and each sum 32).
 * The loop vectoriser cannot do this, for the pixels are gathered. Each step
 * loads 16 bytes from the first pixel on; the columns whose load would pass
 * the row's end are left to the caller. Returns the first column not done. */
template <uint32_t CH>
__attribute__((target("sse4.1"))) uint32_t cubicColumnsInsideBytes(const uint8_t *in, size_t rowBytes,
                                                                   int32_t *__restrict target, uint32_t x0,
                                                                   uint32_t x1,
                                                                   const int32_t *__restrict taps,
                                                                   const uint32_t *__restrict inPixel) {
  static constexpr ByteRegroup kOrder = byteRegroup(CH);
  const __m128i regroup = _mm_load_si128(reinterpret_cast<const __m128i *>(kOrder.lane));
  uint32_t x = x0;
  for (; x < x1 && size_t(inPixel[x] - 1) * CH + 16 <= rowBytes; ++x) {
    const __m128i bytes = _mm_shuffle_epi8(
        _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + size_t(inPixel[x] - 1) * CH)), regroup);
    const __m128i t32 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(taps + 4 * size_t(x)));
    const __m128i t16 = _mm_packs_epi32(t32, t32);
    const __m128i low = _mm_madd_epi16(_mm_cvtepu8_epi16(bytes), t16);
    const __m128i high = _mm_madd_epi16(_mm_cvtepu8_epi16(_mm_srli_si128(bytes, 8)), t16);
    const __m128i sums = _mm_hadd_epi32(low, high);
    int32_t *o = target + size_t(x) * CH;
    if (CH == 4) {
      _mm_storeu_si128(reinterpret_cast<__m128i *>(o), sums);
    } else if (CH == 3) {
      _mm_storel_epi64(reinterpret_cast<__m128i *>(o), sums);
      o[2] = _mm_extract_epi32(sums, 2);
    } else {
      o[0] = _mm_cvtsi128_si32(sums);
    }
  }
  return x;
}

bool haveByteLanes() {
  static const bool have = __builtin_cpu_supports("sse4.1");
  return have;
}
#endif

/* The run [x0, x1) of columns needing no clamp, by the fastest way the
 * processor and the sample size allow. */
template <typename T, uint32_t CH>
void cubicColumnsRun(const T *in, uint32_t inCols, int32_t *target, uint32_t x0, uint32_t x1,
                     const int32_t *taps, const uint32_t *inPixel) {
#ifdef QIL_CUBIC_BYTE_LANES
  if (sizeof(T) == 1 && haveByteLanes())
    x0 = cubicColumnsInsideBytes<CH>(reinterpret_cast<const uint8_t *>(in), size_t(inCols) * CH, target, x0,
                                     x1, taps, inPixel);
#else
  (void)inCols;
#endif
  cubicColumnsInside<T, CH>(in, target, x0, x1, taps, inPixel);
}

/* Horizontal enlargement of one input row into a fixed-point row. The
 * columns are non-decreasing in their input pixel, so those needing no
 * clamp form one run [inside, outside). */
template <typename T, uint32_t CH>
void upsampleRowCubicImpl(const T *in, uint32_t inCols, int32_t *target, uint32_t outCols,
                          const RSMPLWork *w) {
  const uint32_t last = inCols - 1;
  const uint32_t *inPixel = w->inPixel.data();
  uint32_t inside = 0, outside = outCols;
  while (inside < outCols && inPixel[inside] == 0) ++inside;
  while (outside > inside && inPixel[outside - 1] + 2 > last) --outside;
  cubicColumnsClamped<T, CH>(in, last, target, 0, inside, w);
  cubicColumnsRun<T, CH>(in, inCols, target, inside, outside, w->columnTaps.data(), inPixel);
  cubicColumnsClamped<T, CH>(in, last, target, outside, outCols, w);
  /* The first and last columns lie on the first and last input pixels. */
  const int32_t S = tapScale(sizeof(T) * 8);
  for (uint32_t ch = 0; ch < CH; ++ch) {
    target[ch] = S * in[ch];
    target[size_t(outCols - 1) * CH + ch] = S * in[size_t(last) * CH + ch];
  }
}

/* Horizontal enlargement of one row, 1, 3 or 4 channels; any other count
 * is refused with a message on the standard error stream. */
template <typename T>
bool upSampleRowCubicAny(const T *in, uint32_t inCols, int32_t *target, uint32_t outCols, uint32_t ch,
                         const RSMPLWork *w) {
  switch (ch) {
    case 1:
      upsampleRowCubicImpl<T, 1>(in, inCols, target, outCols, w);
      return true;
    case 3:
      upsampleRowCubicImpl<T, 3>(in, inCols, target, outCols, w);
      return true;
    case 4:
      upsampleRowCubicImpl<T, 4>(in, inCols, target, outCols, w);
      return true;
    default:
      QIL_LOG("%d nComponents not supported UpSampleRowCubic\n", static_cast<int>(ch));
      return false;
  }
}

bool UpSampleRowCubic(const uint8_t *in, uint32_t inCols, int32_t *target, uint32_t outCols, uint32_t ch,
                      const RSMPLWork *w) {
  return upSampleRowCubicAny(in, inCols, target, outCols, ch, w);
}

bool UpSampleRowCubic16(const uint16_t *in, uint32_t inCols, int32_t *target, uint32_t outCols, uint32_t ch,
                        const RSMPLWork *w) {
  return upSampleRowCubicAny(in, inCols, target, outCols, ch, w);
}

/* Same width: every sample scaled by S (512 for 8-bit, 128 for 16-bit). */
void loadUpsampleRow(const uint8_t *in, int32_t *target, size_t samples) {
  for (size_t i = 0; i < samples; ++i) target[i] = static_cast<int32_t>(in[i]) << 9;
}

void loadUpsampleRow16(const uint16_t *in, int32_t *target, size_t samples) {
  for (size_t i = 0; i < samples; ++i) target[i] = static_cast<int32_t>(in[i]) << 7;
}

/* Loads input row `row` (0-based) into cache entry e: the rows before it
 * that nobody needs are pulled and dropped; past the last input row the
 * pull repeats the last row. */
template <typename T>
bool loadTap(Job *job, RSMPLStruct *r, RSMPLWork *w, int e, uint32_t row) {
  auto *p = static_cast<RescaleParams *>(job->params);
  rowCDT *in = nullptr;
  while (p->rowsPulled <= row) {
    if (in) qil_freeRow(in);
    in = QIL_pullRowRepeatingLast(job);
    if (!qil_isRow(in)) return false;
    ++p->rowsPulled;
  }
  if (in == nullptr) {
    QIL_LOG("upsampleGetRow: ERROR - input row %u was already passed\n", row);
    return false;
  }
  const T *src = reinterpret_cast<const T *>(in->data);
  bool ok = true;
  int32_t *target = w->tapRows[e].data();
  const size_t samples = w->tapRows[e].size();
  if constexpr (sizeof(T) == 2) {
    if (r->outCols == r->inCols)
      loadUpsampleRow16(src, target, samples);
    else
      ok = UpSampleRowCubic16(src, r->inCols, target, r->outCols, r->inChannels, w);
  } else {
    if (r->outCols == r->inCols)
      loadUpsampleRow(src, target, samples);
    else
      ok = UpSampleRowCubic(src, r->inCols, target, r->outCols, r->inChannels, w);
  }
  qil_freeRow(in);
  return ok;
}

/* One output row: the weighted sum of the four cached rows, shifted back
 * and clamped to the sample range. */
QIL_VECTOR_CLONES
void verticalSum(const int32_t *const taps[4], const int32_t *wt, uint8_t *__restrict dst, size_t n) {
  const int32_t *__restrict a = taps[0], *__restrict b = taps[1];
  const int32_t *__restrict c = taps[2], *__restrict d = taps[3];
  const int32_t w0 = wt[0], w1 = wt[1], w2 = wt[2], w3 = wt[3];
  for (size_t i = 0; i < n; ++i) {
    const int32_t v = w0 * a[i] + w1 * b[i] + w2 * c[i] + w3 * d[i];
    dst[i] = static_cast<uint8_t>(std::min(std::max(v, 0) >> 18, 255));
  }
}

void verticalSum(const int32_t *const taps[4], const int32_t *wt, uint16_t *__restrict dst, size_t n) {
  const int32_t *__restrict a = taps[0], *__restrict b = taps[1];
  const int32_t *__restrict c = taps[2], *__restrict d = taps[3];
  const int64_t w0 = wt[0], w1 = wt[1], w2 = wt[2], w3 = wt[3];
  /* 64-bit sums: a 16-bit row scaled by 128 times taps of 128 can pass 2^31. */
  for (size_t i = 0; i < n; ++i) {
    const int64_t v = w0 * a[i] + w1 * b[i] + w2 * c[i] + w3 * d[i];
    dst[i] = static_cast<uint16_t>(v < 0 ? 0 : v >= (int64_t(1) << 30) ? 65535 : v >> 14);
  }
}

template <typename T>
rowCDT *upsampleRows(Job *job, const char *who) {
  auto *p = static_cast<RescaleParams *>(job->params);
  RSMPLStruct *r = p->rsmpl;
  if (!QIL_CHECK(r != nullptr && job->prev)) return nullptr;
  const ImageAttributes &out = job->attributes;
  const uint32_t y0 = p->rowsDelivered;
  if (y0 >= out.rows) {
    rowCDT *row = qil_repeatLastRow(job, out.bytesPerRow);
    if (qil_isRow(row)) ++p->rowsDelivered;
    return row;
  }
  r->outRowFrom = r->outRowTo = y0;
  if (!resampleSetupRows(r)) {
    QIL_LOG("%s: ERROR - can't build the work area\n", who);
    return nullptr;
  }
  RSMPLWork *w = r->work;
  const uint64_t y = uint64_t(y0) * p->vStep;
  const uint32_t k = static_cast<uint32_t>(std::min<uint64_t>(y >> 18, r->inRows - 1));
  const uint32_t phase = static_cast<uint32_t>((y & 0x3FFFF) >> 14);

  /* Tap j holds input row k - 1 + j, its index in the cache one more. */
  int slot[4];
  for (int j = 0; j < 4; ++j) slot[j] = -1;
  bool keep[4] = {false, false, false, false};
  for (int e = 0; e < 4; ++e)
    for (int j = 0; j < 4; ++j)
      if (w->tapRowIndex[e] == static_cast<int32_t>(k + j)) {
        slot[j] = e;
        keep[e] = true;
      }
  for (int e = 0; e < 4; ++e)
    if (!keep[e]) w->tapRowIndex[e] = kEmpty;
  static const int kOrder[4] = {1, 2, 0, 3};
  for (int j : kOrder) {
    if (slot[j] >= 0) continue;
    int e = 0;
    while (w->tapRowIndex[e] != kEmpty) ++e;
    bool ok = true;
    if (j == 0 && k == 0)
      w->tapRows[e] = w->tapRows[slot[1]];
    else if (j == 3 && k + 2 >= r->inRows)
      w->tapRows[e] = w->tapRows[slot[2]];
    else
      ok = loadTap<T>(job, r, w, e, k - 1 + j);
    if (!ok) return nullptr;
    w->tapRowIndex[e] = static_cast<int32_t>(k + j);
    slot[j] = e;
  }

  rowCDT *row = static_cast<rowCDT *>(calloc(1, sizeof(rowCDT)));
  if (row == nullptr) {
    QIL_LOG("downsampleGetRow: can't malloc %d bytes for outRow struct\n", static_cast<int>(sizeof(rowCDT)));
    return nullptr;
  }
  row->data = static_cast<uint8_t *>(malloc(out.bytesPerRow ? out.bytesPerRow : 1));
  if (row->data == nullptr) {
    QIL_LOG("%s: can't malloc %d bytes for out data buffer\n", who, static_cast<int>(out.bytesPerRow));
    free(row);
    return nullptr;
  }
  const int32_t *wt = cubicTapTable(sizeof(T) * 8) + 4 * phase;
  const int32_t *taps[4] = {w->tapRows[slot[0]].data(), w->tapRows[slot[1]].data(),
                            w->tapRows[slot[2]].data(), w->tapRows[slot[3]].data()};
  verticalSum(taps, wt, reinterpret_cast<T *>(row->data), size_t(out.cols) * out.channels);
  if (y0 + 1 == out.rows && !keepPaddingRow(job, row->data, out.bytesPerRow, who, "padding data row")) {
    qil_freeRow(row);
    return nullptr;
  }
  ++p->rowsDelivered;
  return row;
}

}  // namespace

/* Built once, on first use, by the static initialisation of the two
 * tables (which the compiler makes safe when several threads get here at
 * once); never written after that. */
const int32_t *cubicTapTable(uint32_t bits) {
  struct Taps {
    int32_t taps[64];
    Taps(double scale, bool renormalise) { buildTaps(taps, scale, renormalise); }
  };
  if (bits == 16) {
    static const Taps taps16(128.0, true);
    return taps16.taps;
  }
  static const Taps taps8(512.0, false);
  return taps8.taps;
}

bool buildCubicMembers(RSMPLStruct *r) {
  RSMPLWork *w = r->work;
  if (w->cubicBuilt) return true;
  const uint32_t bits = r->outBits == 16 ? 16 : 8;
  const int32_t *taps = cubicTapTable(bits);
  const size_t samples = size_t(r->outCols) * r->outChannels;
  try {
    for (int j = 0; j < 4; ++j) {
      w->tapRows[j].assign(samples, 0);
      w->tapRowIndex[j] = kEmpty;
    }
    if (r->outCols != r->inCols) {
      w->columnTaps.assign(size_t(r->outCols) * 4, 0);
      w->advance.assign(r->outCols, 0);
      w->inPixel.assign(r->outCols, 0);
      uint32_t prevK = 0;
      for (uint32_t x = 0; x < r->outCols; ++x) {
        const uint32_t P =
            r->outCols == 1
                ? 0
                : static_cast<uint32_t>(
                      trunc(static_cast<double>(x) * (r->inCols - 1.0) * 16.0 / (r->outCols - 1.0) + 0.5));
        const uint32_t ph = P & 15, k = std::min(P >> 4, r->inCols - 1);
        for (int j = 0; j < 4; ++j) w->columnTaps[4 * size_t(x) + j] = taps[4 * ph + j];
        w->inPixel[x] = k;
        w->advance[x] = x > 0 && k > prevK ? r->inChannels : 0;
        if (w->advance[x] && x + 1 < r->outCols) w->lastAdvance = x;
        prevK = k;
      }
      if (w->advance[r->outCols - 1] == 0) QIL_LOG("inAdvanceError\n");
    }
  } catch (const std::exception &) {
    return false;
  }
  w->cubicBuilt = true;
  return true;
}

rowCDT *upsampleGetRow(Job *job) {
  if (!QIL_CHECK(job && job->params)) return nullptr;
  if (job->attributes.bitsPerSample == 16) return upsampleGetRow16(job);
  return upsampleRows<uint8_t>(job, "upsampleGetRow");
}

rowCDT *upsampleGetRow16(Job *job) {
  if (!QIL_CHECK(job && job->params)) return nullptr;
  return upsampleRows<uint16_t>(job, "upsampleGetRow16");
}
