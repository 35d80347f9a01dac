/* The cascade multi-scale filter (see cascade.h).
 *
 * On the whole image, per channel, with X0 the image extended upward and
 * downward by copies of its first and last row and K the 3 x 3 kernel
 * 1 2 1 / 2 -4 2 / 1 2 1:
 *   X1 = (K X0 + 4) / 8 (toward zero), the first and last column keeping X0;
 *   Xi = R(K X(i-1)) - X(i-2) for i = 2 .. L, R rounding to a quarter with
 *        halves away from zero; column 0 of R is 2 X(i-1), the last column
 *        repeats the column before it;
 *   out = (a(0) X0 + ... + a(L) XL + 2^(S-1)) >> S, clamped.
 * 8-bit rows keep X values, products and sums in 16 bits (wrapping), 16-bit
 * rows in 32 bits; that fixes the result bit for bit.
 *
 * The row pipeline holds L + 1 row records, 2 L work strips and L + 1
 * accumulators: each level lags one row behind the one before it, so the
 * accumulator started with a(0) X0 of a row is complete L steps later. */
#include "filter/cascade.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <utility>

#include "core/row_window.h"
#include "core/stage_kit.h"

namespace {

/* Built-in prototypes h(0 .. L) by scan resolution. */
struct Prototype {
  uint32_t dpi; /* 0: every other resolution */
  uint32_t levels;
  int32_t h[8];
};
const Prototype kPrototypes[] = {
    {200, 3, {30, 4, -7, 4}},
    {300, 4, {28, 6, -7, 3, 0}},
    {400, 4, {24, 12, -5, -5, 2}},
    {0, 7, {26, 20, 6, -6, -6, -3, 4, 4}},
};

const Prototype &prototypeFor(uint32_t dpi) {
  for (const Prototype &p : kPrototypes)
    if (p.dpi == dpi) return p;
  return kPrototypes[sizeof(kPrototypes) / sizeof(kPrototypes[0]) - 1];
}

/* Fills levels, gains (h doubled from 1 on), shift and stripCount. false
 * (logged) when the weighted sum is below 2, where no shift gives unity gain
 * and the rounding term 2^(S-1) does not exist, or when exactPower is set
 * and the sum is not a power of two. */
bool setGains(QIL_cascadeParams *p, const char *who, uint32_t levels, const int32_t *h, bool exactPower) {
  p->levels = levels;
  int64_t sum = 0;
  for (uint32_t i = 0; i <= levels; ++i) {
    p->gains[i] = i == 0 ? h[0] : 2 * h[i];
    sum += p->gains[i];
  }
  if (sum < 2 || sum > INT32_MAX) {
    QIL_LOG("%s: ERROR - the gains sum to %d, which leaves no unity gain\n", who, static_cast<int>(sum));
    return false;
  }
  uint32_t shift = 0;
  while ((sum >> (shift + 1)) != 0) ++shift;
  if (exactPower && !QIL_CHECK(sum == (int64_t(1) << shift))) return false;
  p->shift = shift;
  p->stripCount = 2 * levels;
  return true;
}

/* Appends the job of a filled record: a window of L + 1 rows. */
int appendCascade(ProcessADT *process, const char *who, QIL_cascadeParams *p, const char *okMessage) {
  if (qil_appendWindowedStage(process, who, p, p->levels + 1, cascadeGetRow, passThroughGetAttribute,
                              QIL_destroyCascadeParams) == nullptr)
    return -1;
  QIL_LOG("%s", okMessage);
  return 0;
}

/* The value stored at a level: 16 bits (two's complement wrap) for 8-bit
 * rows, 32 bits for 16-bit rows. */
template <typename T>
inline T wrap(int64_t v) {
  return static_cast<T>(static_cast<uint32_t>(static_cast<uint64_t>(v)));
}

/* A kernel sum rounded to a quarter, halves away from zero. */
inline int64_t quarter(int32_t v) {
  const int64_t w = v;
  return w > 0 ? (w + 2) >> 2 : -((2 - w) >> 2);
}

/* The kernel sum at column x, formed in 32 bits (wrapping; only values far
 * outside any image's reach wrap at all). */
template <typename T>
inline int32_t kernelAt(const T *a, const T *c, const T *b, uint32_t x) {
  return wrap<int32_t>(int64_t(a[x - 1]) + 2 * int64_t(a[x]) + a[x + 1] + 2 * int64_t(c[x - 1]) -
                       4 * int64_t(c[x]) + 2 * int64_t(c[x + 1]) + b[x - 1] + 2 * int64_t(b[x]) + b[x + 1]);
}

/* S: the sample type of the rows; T: the level type (int16_t for 8-bit
 * rows, int32_t for 16-bit rows). */
template <typename S, typename T>
int filterRows(rowCDT **window, T **strip, T **acc, const int32_t *gains, uint32_t L, uint32_t cols,
               uint32_t channels, uint32_t windowSize, uint32_t shift) {
  const S *above = reinterpret_cast<const S *>(window[windowSize - 3]->data);
  const S *centre = reinterpret_cast<const S *>(window[windowSize - 2]->data);
  const S *below = reinterpret_cast<const S *>(window[windowSize - 1]->data);
  const int32_t maxValue = sizeof(S) == 1 ? 255 : 65535;
  const size_t C = channels;
  /* Level 1 of the centre row into strip 2L-2; the above row, X0 two rows
   * back, into strip 2L-1; the below row starts the newest accumulator. */
  for (uint32_t ch = 0; ch < channels; ++ch) {
    const size_t at = size_t(ch) * cols;
    T *x1 = strip[2 * L - 2] + at, *x0 = strip[2 * L - 1] + at, *accL = acc[L] + at,
      *accPrev = acc[L - 1] + at;
    const S *u = above + ch, *c = centre + ch, *b = below + ch;
    for (uint32_t x = 0; x < cols; ++x) {
      T v;
      if (x == 0 || x + 1 == cols) {
        v = T(c[x * C]);
      } else {
        const int32_t k = int32_t(u[(x - 1) * C]) + 2 * int32_t(u[x * C]) + int32_t(u[(x + 1) * C]) +
                          2 * int32_t(c[(x - 1) * C]) - 4 * int32_t(c[x * C]) + 2 * int32_t(c[(x + 1) * C]) +
                          int32_t(b[(x - 1) * C]) + 2 * int32_t(b[x * C]) + int32_t(b[(x + 1) * C]);
        v = wrap<T>((k + 4) / 8);
      }
      x1[x] = v;
      x0[x] = T(u[x * C]);
      accL[x] = wrap<T>(int64_t(gains[0]) * int32_t(b[x * C]));
      accPrev[x] = wrap<T>(int64_t(accPrev[x]) + wrap<T>(int64_t(gains[1]) * v));
    }
  }
  for (uint32_t i = 2; i <= L; ++i) {
    T *a = strip[2 * i - 4], *c = strip[2 * i - 3], *b = strip[2 * L - 2], *d = strip[2 * L - 1];
    T *target = acc[L - i];
    for (uint32_t ch = 0; ch < channels; ++ch) {
      const size_t at = size_t(ch) * cols;
      T *ac = a + at, *cc = c + at, *bc = b + at, *dc = d + at, *tc = target + at;
      int64_t r = 0;
      for (uint32_t x = 0; x < cols; ++x) {
        if (x == 0)
          r = wrap<int32_t>(2 * int64_t(cc[0]));
        else if (x + 1 < cols)
          r = quarter(kernelAt(ac, cc, bc, x));
        /* the last column keeps r of the column before it */
        dc[x] = wrap<T>(int64_t(r) - dc[x]);
        tc[x] = wrap<T>(int64_t(tc[x]) + wrap<T>(int64_t(gains[i]) * dc[x]));
      }
    }
    T *old = strip[2 * L - 1];
    strip[2 * L - 1] = strip[2 * i - 4];
    strip[2 * i - 4] = strip[2 * i - 3];
    strip[2 * i - 3] = strip[2 * L - 2];
    strip[2 * L - 2] = old;
  }
  if (window[0] != nullptr && window[0]->data != nullptr) {
    S *out = reinterpret_cast<S *>(window[0]->data);
    const int32_t half = int32_t(1) << (shift - 1);
    for (uint32_t ch = 0; ch < channels; ++ch) {
      const T *sum = acc[0] + size_t(ch) * cols;
      for (uint32_t x = 0; x < cols; ++x) {
        const int32_t t = wrap<T>(int64_t(sum[x]) + half);
        out[size_t(x) * channels + ch] = S(t <= 0 ? 0 : std::min(t >> shift, maxValue));
      }
    }
  }
  T *first = acc[0];
  for (uint32_t k = 0; k < L; ++k) acc[k] = acc[k + 1];
  acc[L] = first;
  return 0;
}

bool filtersRows(const ImageAttributes &up, const ImageAttributes &own) {
  return up.bitsPerSample != 1 && (own.channels == 1 || own.channels == 3 || own.channels == 4) &&
         own.cols >= 2 && (own.bitsPerSample == 8 || own.bitsPerSample == 16);
}

template <typename T>
bool allocStrips(T **strips, uint32_t count, size_t bytes, const char *what) {
  for (uint32_t i = 0; i < count; ++i) {
    strips[i] = static_cast<T *>(calloc(1, bytes));
    if (strips[i] == nullptr) {
      QIL_LOG("cascadeGetRow: failed to calloc %d bytes for %s\n", static_cast<int>(bytes), what);
      return false;
    }
  }
  return true;
}

int step(Job *job, QIL_cascadeParams *p, rowCDT **window, uint32_t windowSize) {
  const ImageAttributes &a = job->attributes;
  if (a.bitsPerSample == 16)
    return cascadeFilterRows16(window, p->dataStrip16, p->outStrip16, p->gains, p->levels, a.cols, a.channels,
                               windowSize, p->shift);
  return cascadeFilterRows(window, p->dataStrip, p->outStrip, p->gains, p->levels, a.cols, a.channels,
                           windowSize, p->shift);
}

/* Puts the next input row into window slot `slot`: the next upstream row
 * while rows remain, else a copy of the samples of the slot above (without
 * a tag plane). false on a failure (logged) or an upstream NULL. */
bool pullNext(Job *job, QIL_cascadeParams *p, uint32_t slot) {
  rowCDT *row = nullptr;
  if (p->rowCount < job->prev->attributes.rows) {
    row = QIL_pullRow(job);
    if (row == nullptr) return false;
    if (!qil_isRow(row) || row == QIL_ROW_CONSUMED) {
      QIL_LOG("cascadeGetRow: ERROR - the job before ended before its last row\n");
      return false;
    }
  } else {
    if (!QIL_CHECK(slot > 0 && job->rowWindow[slot - 1] != nullptr)) return false;
    row = qil_newRowCopy(job->rowWindow[slot - 1]->data, job->attributes.bytesPerRow);
    if (row == nullptr) return false;
  }
  job->rowWindow[slot] = row;
  if (p->rowCount < UINT32_MAX) ++p->rowCount;
  return true;
}

/* The first call: strips of the row depth, then input rows 0 .. L-1 in
 * window slots 0 .. L-1, the levels run over the rows above the image (all
 * row 0) and over those rows, so that the next step hands out row 0. */
bool start(Job *job, QIL_cascadeParams *p) {
  const ImageAttributes &a = job->attributes;
  const uint32_t L = p->levels;
  const size_t entries = size_t(a.cols) * a.channels;
  if (a.bitsPerSample == 16) {
    const size_t bytes = entries * sizeof(int32_t);
    if (!allocStrips(p->dataStrip16, p->stripCount, bytes, "dataStrip") ||
        !allocStrips(p->outStrip16, L + 1, bytes, "outStrip"))
      return false;
  } else {
    const size_t bytes = entries * sizeof(int16_t);
    if (!allocStrips(p->dataStrip, p->stripCount, bytes, "dataStrip") ||
        !allocStrips(p->outStrip, L + 1, bytes, "outStrip"))
      return false;
  }
  /* Steps over the three rows k-2, k-1, k (row 0 standing above the image)
   * write no output: slot 0 of this window is empty. */
  rowCDT *warm[4] = {nullptr, nullptr, nullptr, nullptr};
  for (uint32_t k = 0; k < L; ++k) {
    if (!pullNext(job, p, k)) return false;
    rowCDT *row = job->rowWindow[k];
    if (k == 0) {
      warm[1] = warm[2] = warm[3] = row;
      for (uint32_t s = 0; s + 1 < L; ++s) step(job, p, warm, 4);
    } else {
      warm[1] = warm[2];
      warm[2] = warm[3];
      warm[3] = row;
      step(job, p, warm, 4);
    }
  }
  return true;
}

}  // namespace

int cascadeFilterRows(rowCDT **window, int16_t **dataStrip, int16_t **outStrip, const int32_t *gains,
                      uint32_t levels, uint32_t cols, uint32_t channels, uint32_t windowSize,
                      uint32_t shift) {
  return filterRows<uint8_t, int16_t>(window, dataStrip, outStrip, gains, levels, cols, channels, windowSize,
                                      shift);
}

int cascadeFilterRows16(rowCDT **window, int32_t **dataStrip, int32_t **outStrip, const int32_t *gains,
                        uint32_t levels, uint32_t cols, uint32_t channels, uint32_t windowSize,
                        uint32_t shift) {
  return filterRows<uint16_t, int32_t>(window, dataStrip, outStrip, gains, levels, cols, channels, windowSize,
                                       shift);
}

rowCDT *cascadeGetRow(Job *job) {
  if (!QIL_CHECK(job != nullptr && job->params != nullptr && job->prev != nullptr)) return nullptr;
  auto *p = static_cast<QIL_cascadeParams *>(job->params);
  if (!filtersRows(job->prev->attributes, job->attributes)) return QIL_pullRow(job);
  const uint32_t L = p->levels, n = job->windowSize;
  if (!QIL_CHECK(L >= QIL_CASCADE_MIN_LEVELS && L <= QIL_CASCADE_MAX_LEVELS && n == L + 1 && p->shift >= 1))
    return nullptr;
  if (p->rowCount == 0) {
    if (job->prev->attributes.rows == 0) return QIL_END_OF_IMAGE;
    if (!start(job, p)) return nullptr;
  }
  /* Slot 0 was handed out by the previous call: move the rows up. */
  if (job->rowWindow[0] == nullptr) {
    memmove(job->rowWindow, job->rowWindow + 1, (n - 1) * sizeof(rowCDT *));
    job->rowWindow[n - 1] = nullptr;
  }
  if (!pullNext(job, p, n - 1)) return nullptr;
  /* Rows that have left the three newest slots need no samples any more. */
  for (uint32_t i = 0; i + 3 < n; ++i) {
    free(job->rowWindow[i]->data);
    job->rowWindow[i]->data = nullptr;
  }
  const uint32_t bytes = job->attributes.bytesPerRow;
  rowCDT *out = job->rowWindow[0];
  out->data = static_cast<uint8_t *>(malloc(bytes ? bytes : 1));
  if (out->data == nullptr) {
    QIL_LOG("cascadeGetRow: can't malloc %d bytes forbufIn[0]->data\n", static_cast<int>(bytes));
    return nullptr;
  }
  step(job, p, job->rowWindow, n);
  job->rowWindow[0] = nullptr;
  return out;
}

int QIL_destroyCascadeParams(void *params) {
  auto *p = static_cast<QIL_cascadeParams *>(params);
  if (p == nullptr) return 0;
  for (uint32_t i = 0; i < 14; ++i) {
    free(p->dataStrip[i]);
    free(p->dataStrip16[i]);
  }
  for (uint32_t i = 0; i < 8; ++i) {
    free(p->outStrip[i]);
    free(p->outStrip16[i]);
  }
  free(p);
  return 0;
}

int setCascade(ProcessADT *process, uint32_t dpi, FILE *params) {
  if (!QIL_CHECK(process != nullptr) || !qil_canAppendStage(process)) return -1;
  const Prototype &proto = prototypeFor(dpi);
  int32_t h[8] = {0};
  if (params != nullptr) {
    for (int32_t &v : h) {
      if (fscanf(params, "%d", &v) != 1) {
        QIL_LOG("QIL_setCascade: error reading parameters file\n");
        return -1;
      }
    }
  } else {
    memcpy(h, proto.h, sizeof(h));
  }
  auto *p = qil_newStageParams<QIL_cascadeParams>("setCascade");
  if (p == nullptr) return -1;
  if (!setGains(p, "setCascade", proto.levels, h, false)) {
    QIL_destroyCascadeParams(p);
    return -1;
  }
  return appendCascade(process, "setCascade", p, "setCascade() ok\n");
}

int setRadial2DFilter(ProcessADT *process, uint32_t order, const int32_t *gains) {
  if (!QIL_CHECK(process != nullptr && gains != nullptr) || !qil_canAppendStage(process)) return -1;
  if (!QIL_CHECK(order <= QIL_CASCADE_MAX_LEVELS)) return -1;
  if (order < QIL_CASCADE_MIN_LEVELS) {
    QIL_LOG("setRadial2DFilter: ERROR - order %d is below %d\n", static_cast<int>(order),
            QIL_CASCADE_MIN_LEVELS);
    return -1;
  }
  auto *p = qil_newStageParams<QIL_cascadeParams>("setRadial2DFilter");
  if (p == nullptr) return -1;
  if (!setGains(p, "setRadial2DFilter", order, gains, true)) {
    QIL_destroyCascadeParams(p);
    return -1;
  }
  /* The window array's failure reads as the cascade's own. */
  return appendCascade(process, "setCascade", p, "setRadial2DFilter() ok\n");
}
