/* The area-average reduction: every output pixel is the mean of the input
 * area it covers, both dimensions at once, each input row pulled once. A
 * pixel straddling a bin border is split by its share of overlap (1/256 of
 * a row, 1/128 of a column); the division by the covered area is a lookup
 * in a 4096-entry table. */
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <new>

#include "core/vector_clones.h"
#include "geometry/resample_work.h"

namespace {

constexpr uint32_t kRowUnit = 256, kColUnit = 128;

uint32_t sampleBitsOf(const RSMPLStruct *r) { return r->inBits == 16 ? 16 : 8; }

/* The two distinct values among totals[0..count-1]: the first, and the
 * first later one that differs (0 when none). */
void classesOf(const std::vector<uint32_t> &totals, uint32_t count, uint32_t cls[2]) {
  cls[0] = totals[0];
  cls[1] = 0;
  for (uint32_t i = 1; i < count; ++i)
    if (totals[i] != cls[0]) {
      cls[1] = totals[i];
      break;
    }
}

void buildDivisionTables(const RSMPLStruct *r, RSMPLWork *w) {
  const uint32_t bIn = std::max(8u, r->inBits), B = r->outBits;
  uint32_t rowCls[2], colCls[2];
  classesOf(w->vTotal, r->outRows, rowCls);
  classesOf(w->hTotal, r->outCols, colCls);
  const double inMax = static_cast<double>((1u << bIn) - 1), outMax = static_cast<double>((1u << B) - 1);
  double largest = 0;
  for (uint32_t rc = 0; rc < 2; ++rc)
    for (uint32_t cc = 0; cc < 2; ++cc)
      if (rowCls[rc] && colCls[cc])
        largest = std::max(largest, trunc(inMax * colCls[cc] * rowCls[rc] / 32768.0 + 2.5));
  uint32_t k = 0;
  while (k < 63 && static_cast<double>(uint64_t(1) << k) <= largest) ++k;
  w->divShift = k > 12 ? k - 12 : 0;
  const uint64_t half = w->divShift ? uint64_t(1) << (w->divShift - 1) : 0;
  w->divTables.assign(4 * kDivEntries, 0);
  for (uint32_t rc = 0; rc < 2; ++rc)
    for (uint32_t cc = 0; cc < 2; ++cc) {
      if (!rowCls[rc] || !colCls[cc]) continue;
      const double f = 32768.0 * (outMax / inMax) / (static_cast<double>(colCls[cc]) * rowCls[rc]);
      uint16_t *t = &w->divTables[(cc + 2 * rc) * kDivEntries];
      for (uint32_t j = 0; j < kDivEntries; ++j) {
        const double x = static_cast<double>((uint64_t(j) << w->divShift) + half) * f;
        t[j] = x > outMax - 1 ? static_cast<uint16_t>(outMax) : static_cast<uint16_t>(trunc(x + 0.5));
      }
    }
  for (uint32_t x = 0; x < r->outCols; ++x) {
    const uint32_t cc = w->hTotal[x] == colCls[0] ? 0 : 1;
    w->colTablesA[x] = &w->divTables[cc * kDivEntries];
    w->colTablesB[x] = &w->divTables[(cc + 2) * kDivEntries];
  }
  for (uint32_t y = 0; y < r->outRows; ++y)
    w->rowTables[y] = w->vTotal[y] == rowCls[0] ? w->colTablesA.data() : w->colTablesB.data();
}

/* 1-bit expansion: four pixels a half byte, first pixel in the lowest
 * byte; a set bit is black (0) once the row is in white-is-one form. */
void buildBitTables(RSMPLWork *w) {
  for (uint32_t v = 0; v < 256; ++v) {
    uint32_t high = 0, low = 0;
    for (uint32_t j = 0; j < 4; ++j) {
      high |= ((v >> (7 - j)) & 1 ? 0u : 255u) << (8 * j);
      low |= ((v >> (3 - j)) & 1 ? 0u : 255u) << (8 * j);
    }
    w->bitTableHigh[v] = high;
    w->bitTableLow[v] = low;
  }
}

bool buildReductionMembers(RSMPLStruct *r, RSMPLWork *w) {
  const uint32_t b = sampleBitsOf(r);
  const size_t samples = static_cast<size_t>(r->outCols) * r->outChannels;
  try {
    w->vWeight.assign(r->inRows, 0);
    w->vFirst.assign(size_t(r->outRows) + 1, r->inRows - 1);
    w->vTotal.assign(size_t(r->outRows) + 1, 0);
    w->hWeight.assign(r->inCols, 0);
    w->hTotal.assign(size_t(r->outCols) + 1, 0);
    w->hSum.assign(samples, 0);
    w->accA.assign(samples, 0);
    w->accB.assign(samples, 0);
    w->divEntry.assign(samples, 0);
    w->running.assign(r->inChannels, 0);
    w->colTablesA.assign(r->outCols, nullptr);
    w->colTablesB.assign(r->outCols, nullptr);
    w->rowTables.assign(r->outRows, nullptr);
    if (r->inBits == 1) w->bitRow.assign(size_t(r->inCols) + 8, 0);
  } catch (const std::exception &) {
    return false;
  }
  rescaleBinWalk(r->inRows, r->outRows, kRowUnit, 0, w->vWeight.data(), w->vTotal.data(), w->vFirst.data());
  rescaleBinWalk(r->inCols, r->outCols, kColUnit, b, w->hWeight.data(), w->hTotal.data(), nullptr);
  try {
    buildDivisionTables(r, w);
    if (r->inBits == 1) buildBitTables(w);
  } catch (const std::exception &) {
    return false;
  }
  w->reductionBuilt = true;
  return true;
}

/* Horizontal bin sums of one row of samples T with CH channels (0: any).
 * A pixel on a bin border gives the closing bin its share of the sample,
 * sample x share / 128 rounded, and the next bin the rest. */
template <typename T, uint32_t CH>
void binSums(const T *row, const RSMPLStruct *r, RSMPLWork *w, uint32_t whole) {
  const uint32_t ch = CH ? CH : r->inChannels;
  constexpr uint32_t b = sizeof(T) == 2 ? 16 : 8;
  /* With the channel count fixed the running sums live in registers: held
   * in the work area, every store of a bin sum could overwrite them. */
  uint64_t fixedRunning[CH ? CH : 1];
  uint64_t *running = CH ? fixedRunning : w->running.data();
  uint64_t *__restrict sum = w->hSum.data();
  const uint32_t *weight = w->hWeight.data();
  const size_t limit = w->hSum.size();
  size_t n = 0;
  std::fill(running, running + ch, 0);
  for (uint32_t i = 0; i < r->inCols; ++i, row += ch) {
    const uint32_t wt = weight[i];
    if (wt == whole) {
      for (uint32_t c = 0; c < ch; ++c) running[c] += row[c];
      continue;
    }
    const bool room = n + ch <= limit;
    for (uint32_t c = 0; c < ch; ++c) {
      const uint32_t part = ((wt >> b) * row[c] + 64) >> 7;
      if (room) sum[n + c] = running[c] + part;
      running[c] = row[c] - part;
    }
    if (room) n += ch;
  }
  while (n + ch <= limit)
    for (uint32_t c = 0; c < ch; ++c) sum[n++] = running[c];
}

template <typename T>
void binSumsAnyChannels(const T *row, const RSMPLStruct *r, RSMPLWork *w) {
  const uint32_t whole = kColUnit << (sizeof(T) == 2 ? 16 : 8);
  switch (r->inChannels) {
    case 1:
      binSums<T, 1>(row, r, w, whole);
      break;
    case 3:
      binSums<T, 3>(row, r, w, whole);
      break;
    default:
      binSums<T, 0>(row, r, w, whole);
      break;
  }
}

/* A 1-bit row expanded to one byte a pixel (0 black, 255 white). */
void expandBits(uint8_t *row, const RSMPLStruct *r, RSMPLWork *w) {
  const uint32_t fullBytes = r->inCols / 8, bytes = (r->inCols + 7) / 8;
  if (!r->inWhiteIsZero) invertBytes(row, bytes);
  uint8_t *out = w->bitRow.data();
  auto put4 = [](uint8_t *dst, uint32_t v) {
    for (uint32_t j = 0; j < 4; ++j) dst[j] = static_cast<uint8_t>(v >> (8 * j));
  };
  for (uint32_t i = 0; i < fullBytes; ++i, out += 8) {
    put4(out, w->bitTableHigh[row[i]]);
    put4(out + 4, w->bitTableLow[row[i]]);
  }
  for (uint32_t x = fullBytes * 8; x < r->inCols; ++x)
    *out++ = ((row[x >> 3] >> (7 - (x & 7))) & 1) ? 0 : 255;
}

/* Keeps, of a row's tag plane, the byte of every column whose step reaches
 * a new 2^18, in place. */
void compactTag(uint8_t *tag, uint32_t inCols, uint32_t outCols, uint32_t step) {
  uint32_t acc = 0, k = 0;
  for (uint32_t i = 0; i < inCols && k < outCols; ++i) {
    acc += step;
    if (acc < kRescaleOne) continue;
    acc -= kRescaleOne;
    tag[k++] = tag[i];
  }
}

/* Adds a row of bin sums into the accumulators. */
QIL_VECTOR_CLONES
void accumulate(uint64_t *__restrict acc, const uint64_t *__restrict sum, size_t n) {
  for (size_t i = 0; i < n; ++i) acc[i] += sum[i];
}

/* Closes an output row with the input row whose bin sums are `sum`: its
 * share (in 1/256) of each sum completes the accumulator, whose division
 * table entry it indexes; the rest starts `carry`, the next row's. */
QIL_VECTOR_CLONES
void closeSums(const uint64_t *__restrict acc, const uint64_t *__restrict sum, uint64_t *__restrict carry,
               uint32_t *__restrict entry, size_t n, uint32_t share, uint32_t shift) {
  for (size_t i = 0; i < n; ++i) {
    const uint64_t part = (sum[i] * share + 128) >> 8;
    entry[i] = static_cast<uint32_t>(std::min<uint64_t>((acc[i] + part) >> shift, kDivEntries - 1));
    carry[i] = sum[i] - part;
  }
}

/* An output row without a closing input row (the last one) divided by the
 * area its bins cover, so that a flat image stays flat. */
template <typename T>
void finishByArea(const RSMPLStruct *r, const RSMPLWork *w, uint32_t outRow, const uint64_t *acc, T *out) {
  const double inMax = static_cast<double>((1u << std::max(8u, r->inBits)) - 1);
  const double outMax = static_cast<double>((1u << r->outBits) - 1);
  const double rowArea = std::max<uint32_t>(w->vTotal[outRow], 1);
  for (uint32_t x = 0, i = 0; x < r->outCols; ++x) {
    const double f = 32768.0 * (outMax / inMax) / (rowArea * std::max<uint32_t>(w->hTotal[x], 1));
    for (uint32_t c = 0; c < r->outChannels; ++c, ++i) {
      const double v = trunc(static_cast<double>(acc[i]) * f + 0.5);
      out[i] = static_cast<T>(v > outMax ? outMax : v);
    }
  }
}

template <typename T>
rowCDT *downsampleRows(Job *job, const char *who) {
  auto *p = static_cast<RescaleParams *>(job->params);
  RSMPLStruct *r = p->rsmpl;
  if (!QIL_CHECK(r != nullptr)) return nullptr;
  const ImageAttributes &out = job->attributes;
  const uint32_t outRowIndex = p->rowsDelivered;
  if (outRowIndex >= out.rows) {
    if (job->lastRowData == nullptr) return QIL_END_OF_IMAGE;
    rowCDT *row = qil_newRowCopy(job->lastRowData, out.bytesPerRow);
    if (row == nullptr) {
      QIL_LOG("Can't malloc %d bytes for rowCDT data buffer\n", static_cast<int>(out.bytesPerRow));
      return nullptr;
    }
    row->tag = static_cast<uint8_t *>(malloc(out.cols ? out.cols : 1));
    if (row->tag == nullptr) {
      QIL_LOG(sizeof(T) == 2 ? "QIL_downsampleGetRow16: can't malloc %d bytes fortag buf\n"
                             : "QIL_downsampleGetRow: can't malloc %d bytes fortag buf\n",
              static_cast<int>(out.cols));
      qil_freeRow(row);
      return nullptr;
    }
    memset(row->tag, 255, out.cols);
    ++p->rowsDelivered;
    return row;
  }
  r->outRowFrom = r->outRowTo = outRowIndex;
  if (!resampleSetupRows(r)) {
    QIL_LOG("%s: ERROR - can't build the work area\n", who);
    return nullptr;
  }
  RSMPLWork *w = r->work;
  if (outRowIndex == 0) {
    p->accRow = w->accA.data();
    p->carryRow = w->accB.data();
  }
  rowCDT *outRow = qil_newRow(out.bytesPerRow);
  if (outRow == nullptr) return nullptr;
  T *dst = reinterpret_cast<T *>(outRow->data);
  const bool lastOut = outRowIndex + 1 == r->outRows;
  const uint32_t mid = static_cast<uint32_t>((int64_t(r->firstRow) + r->lastRow + 1) / 2);
  const size_t samples = w->hSum.size();
  const uint32_t ch = r->outChannels;
  bool closed = false;
  while (static_cast<int64_t>(p->rowsPulled) <= r->lastRow) {
    const uint32_t index = p->rowsPulled;
    rowCDT *in = QIL_pullRowRepeatingLast(job);
    if (!qil_isRow(in)) {
      qil_freeRow(outRow);
      return in == nullptr ? nullptr : QIL_END_OF_IMAGE;
    }
    ++p->rowsPulled;
    if (r->inBits == 1) {
      expandBits(in->data, r, w);
      binSumsAnyChannels<uint8_t>(w->bitRow.data(), r, w);
    } else {
      binSumsAnyChannels<T>(reinterpret_cast<const T *>(in->data), r, w);
    }
    if (in->tag && index == mid && outRow->tag == nullptr) {
      outRow->tag = in->tag;
      in->tag = nullptr;
      compactTag(outRow->tag, r->inCols, r->outCols, p->hStep);
    }
    qil_freeRow(in);
    const uint32_t share = index < r->inRows ? w->vWeight[index] : kRowUnit;
    uint64_t *acc = p->accRow, *carry = p->carryRow;
    const uint64_t *sum = w->hSum.data();
    /* The last output row has no row closing it: it takes every row whole
     * and is finished by direct scaling below. */
    if (share == kRowUnit || lastOut) {
      accumulate(acc, sum, samples);
      continue;
    }
    const uint16_t *const *tables = w->rowTables[outRowIndex];
    uint32_t *entry = w->divEntry.data();
    closeSums(acc, sum, carry, entry, samples, share, w->divShift);
    for (uint32_t x = 0, i = 0; x < r->outCols; ++x) {
      const uint16_t *table = tables[x];
      for (uint32_t c = 0; c < ch; ++c, ++i) dst[i] = static_cast<T>(table[entry[i]]);
    }
    std::swap(p->accRow, p->carryRow);
    closed = true;
  }
  if (lastOut || !closed) finishByArea<T>(r, w, outRowIndex, p->accRow, dst);
  if (!closed) memset(p->accRow, 0, samples * sizeof(uint64_t));
  if (lastOut && !keepPaddingRow(job, outRow->data, out.bytesPerRow, who, "padding row")) {
    qil_freeRow(outRow);
    return nullptr;
  }
  ++p->rowsDelivered;
  return outRow;
}

}  // namespace

void rescaleBinWalk(uint32_t n, uint32_t m, uint32_t U, uint32_t shift, uint32_t *weights, uint32_t *totals,
                    uint32_t *firstIn) {
  const double ratio = static_cast<double>(m) / n;
  const uint32_t nominal = static_cast<uint32_t>(trunc(static_cast<double>(n) * U / m));
  double pos = 0;
  uint32_t carry = 0, recorded = 0;
  bool exactBorder = false;
  if (firstIn) firstIn[0] = 0;
  for (uint32_t i = 0; i < n; ++i) {
    pos += ratio;
    uint32_t share;
    if (exactBorder) {
      share = 0;
      exactBorder = false;
    } else if (pos >= 1.0) {
      pos -= 1.0;
      share = static_cast<uint32_t>(trunc((1.0 - pos / ratio) * U + 0.5));
      if (share >= U) {
        share = U;
        exactBorder = true;
      }
    } else {
      share = U;
    }
    if (share == U && i + 1 < n) {
      carry += U;
      weights[i] = U << shift;
      continue;
    }
    uint32_t total = carry + share;
    /* Bins are held to the nominal area; a closing share never grows to a
     * whole unit, which would read as a sample inside its bin. */
    if (total < nominal) {
      if (share + 1 < U) {
        ++share;
        ++total;
      }
    } else if (total > nominal + 1 && share != 0) {
      --share;
      --total;
    }
    if (recorded <= m) {
      totals[recorded] = total;
      if (firstIn && recorded + 1 <= m) firstIn[recorded + 1] = i;
    }
    ++recorded;
    weights[i] = share << shift;
    carry = U - share;
  }
  for (uint32_t j = recorded; j < m; ++j) totals[j] = carry;
}

bool keepPaddingRow(Job *job, const uint8_t *data, uint32_t bytes, const char *who, const char *what) {
  free(job->lastRowData);
  job->lastRowData = qil_dupBytes(data, bytes);
  if (job->lastRowData != nullptr) return true;
  QIL_LOG("%s: can't malloc %d bytes for %s\n", who, static_cast<int>(bytes), what);
  return false;
}

int initResample(const ImageAttributes *in, Job *job) {
  if (!QIL_CHECK(in && job && job->params)) return -1;
  auto *p = static_cast<RescaleParams *>(job->params);
  destroyResampleStruct(p->rsmpl);
  p->rsmpl = static_cast<RSMPLStruct *>(calloc(1, sizeof(RSMPLStruct)));
  if (p->rsmpl == nullptr) {
    QIL_LOG("initResample: can't malloc %d bytes for RSMPLStruct\n", static_cast<int>(sizeof(RSMPLStruct)));
    return -1;
  }
  RSMPLStruct *r = p->rsmpl;
  r->inRows = in->rows;
  r->inCols = in->cols;
  r->inChannels = in->channels;
  r->inBits = in->bitsPerSample;
  r->inWhiteIsZero = in->whiteIsZero;
  r->outRows = job->attributes.rows;
  r->outCols = job->attributes.cols;
  r->outChannels = job->attributes.channels;
  r->outBits = in->bitsPerSample == 1 ? 8 : in->bitsPerSample;
  r->work = nullptr;
  return 0;
}

void destroyResampleStruct(RSMPLStruct *r) {
  if (r == nullptr) return;
  delete r->work;
  free(r);
}

bool resampleSetupRows(RSMPLStruct *r) {
  if (!QIL_CHECK(r != nullptr)) return false;
  if (r->work == nullptr) {
    r->work = new (std::nothrow) RSMPLWork();
    if (r->work == nullptr) return false;
  }
  RSMPLWork *w = r->work;
  if (r->outRows > r->inRows || r->outCols > r->inCols) return buildCubicMembers(r);
  if (!w->reductionBuilt && !buildReductionMembers(r, w)) return false;
  r->firstRow = static_cast<int32_t>(w->vFirst[r->outRowFrom]);
  r->lastRow = r->outRowTo + 1 >= r->outRows ? static_cast<int32_t>(r->inRows - 1)
                                             : static_cast<int32_t>(w->vFirst[r->outRowTo + 1]);
  return true;
}

rowCDT *downsampleGetRow(Job *job) {
  if (!QIL_CHECK(job && job->params)) return nullptr;
  if (job->attributes.bitsPerSample == 16) return downsampleGetRow16(job);
  return downsampleRows<uint8_t>(job, "downsampleGetRow");
}

rowCDT *downsampleGetRow16(Job *job) {
  if (!QIL_CHECK(job && job->params)) return nullptr;
  return downsampleRows<uint16_t>(job, "downsampleGetRow16");
}
