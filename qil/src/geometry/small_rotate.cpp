/* Small-angle rotation stage: a horizontal and a vertical shear job, both
 * with a RotateParams record. A positive angle turns clockwise: the
 * horizontal shear moves the top rows right, the vertical shear the right
 * columns down; the shear with the larger effect on the corners comes
 * first (horizontal for a positive angle, vertical for a negative one).
 * Uncovered pixels take the fill values, white when none are given. */
#include "geometry/small_rotate.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "core/held_image.h"
#include "core/pixel_ops.h"
#include "core/stage_kit.h"
#include "geometry/rotate.h"
#include "uvoqil.h"

namespace {

constexpr double kPi = 3.141592653589;
constexpr double kMaxAngle = 15.0;

double tangent(const RotateParams *p) { return tan(p->angle * kPi / 180.0); }

/* Completes nvals and fill from the image (both shears alike); false after
 * the message when fewer fill values than channels were given. */
bool setupFill(RotateParams *p, const ImageAttributes &a) {
  const uint32_t full = a.bitsPerSample == 16 ? 65535 : 255;
  if (p->nvals == 0) {
    p->nvals = a.channels;
    for (uint32_t &v : p->fill) v = a.whiteIsZero ? 0 : full;
  } else if (p->nvals < a.channels) {
    QIL_LOG(
        "QIL_horizontalShearGetAttribute: ERROR - nvals (= %d) for fill smaller than nchannels (= %d) "
        "of input image\n",
        static_cast<int>(p->nvals), static_cast<int>(a.channels));
    return false;
  }
  if (a.bitsPerSample == 1 && p->fill[0] != 0) p->fill[0] = 255;
  return true;
}

/* The rows a shear can work on. */
bool shearableImage(const ImageAttributes &a, const char *who) {
  if (!qil_rowsHoldWholePixels(a)) {
    QIL_LOG("%s: ERROR - can't shear %u channels of %u bits\n", who, a.channels, a.bitsPerSample);
    return false;
  }
  return true;
}

/* The upstream attributes, the fill and the checks of both shears. */
ImageAttributes *shearAttributes(ProcessADT *process, Job *job, const char *who) {
  RotateParams *p = static_cast<RotateParams *>(job->params);
  return qil_deriveAttributes(process, job,
                              [&](ImageAttributes &a) { return shearableImage(a, who) && setupFill(p, a); });
}

/* ---- Vertical shear set-up ----------------------------------------------- */

/* Window slots the vertical shear reads, relative to firstSlot: the lowest
 * and highest over the whole row. */
struct SlotSpan {
  int64_t lo = 0, hi = 0;
  void take(int64_t a) {
    lo = std::min(lo, a);
    hi = std::max(hi, a);
  }
};

/* Puts firstSlot where wanted, moved only as far as needed to keep every
 * slot the row reads inside the window of 2h. */
bool placeFirstSlot(RotateParams *p, int64_t wanted, const SlotSpan &span) {
  const int64_t window = 2 * static_cast<int64_t>(p->h);
  const int64_t low = -span.lo, high = window - 1 - span.hi;
  if (low > high) {
    QIL_LOG("QIL_verticalShearGetAttribute: ERROR - shear window of %d rows too small\n",
            static_cast<int>(window));
    return false;
  }
  p->firstSlot = static_cast<int32_t>(std::clamp(wanted, low, high));
  return true;
}

/* 8 and 16 bits: one 16.16 weight a column and the columns at which the
 * source row steps, ended by the column count. Column x reads slots q and
 * q-1 with q = firstSlot minus (for a positive angle; plus for a negative
 * one) the steps so far, and firstSlot = h - floor(offset of column 0), so
 * that column x takes the rows its offset (x - C div 2) tan(angle) names. */
bool buildContoneTables(RotateParams *p, uint32_t C) {
  const double t = tangent(p);
  const uint64_t window = 2 * static_cast<uint64_t>(p->h);
  p->coeffTable = static_cast<uint32_t *>(malloc((C ? C : 1) * sizeof(uint32_t)));
  if (p->coeffTable == nullptr) {
    QIL_LOG("verticalShearGetAttribute: can't malloc %d bytes forcoeffTable\n",
            qil_logBytes(static_cast<uint64_t>(C) * sizeof(uint32_t)));
    return false;
  }
  p->jumpTable = static_cast<uint32_t *>(malloc(window * sizeof(uint32_t)));
  if (p->jumpTable == nullptr) {
    QIL_LOG("verticalShearGetAttribute: can't malloc %d bytes forjumpTable\n",
            qil_logBytes(window * sizeof(uint32_t)));
    return false;
  }
  const bool negative = p->angle < 0;
  const int64_t step = negative ? 1 : -1;
  double prev = negative ? 1.0 : 0.0;
  uint64_t jumps = 0;
  SlotSpan span;
  const int64_t half = C / 2;
  for (uint32_t x = 0; x < C; ++x) {
    const double d = static_cast<double>(static_cast<int64_t>(x) - half) * t;
    const double frac = d - floor(d);
    if ((negative && frac > prev) || (!negative && frac < prev)) {
      if (jumps + 1 >= window) {
        QIL_LOG("QIL_verticalShearGetAttribute: ERROR - shear window of %d rows too small\n",
                static_cast<int>(window));
        return false;
      }
      p->jumpTable[jumps++] = x;
    }
    const int64_t q = step * static_cast<int64_t>(jumps);
    span.take(q);
    span.take(q - 1);
    p->coeffTable[x] = static_cast<uint32_t>((1.0 - frac) * 65536.0 + 0.5);
    prev = frac;
  }
  p->jumpTable[jumps] = C;
  const double d0 = static_cast<double>(-half) * t;
  return placeFirstSlot(p, static_cast<int64_t>(p->h) - static_cast<int64_t>(floor(d0)), span);
}

/* 1 bit: three masks a row byte, selecting the pixels before, between and
 * after the steps that fall inside the byte, and per byte the number of
 * steps it holds (kept in jumpTable), from the step positions. */
bool buildBitmapTables(RotateParams *p, uint32_t C, uint32_t *positions, uint32_t window2h) {
  const uint32_t n = (C + 7) / 8;
  const uint64_t bytes = n ? n : 1;
  uint8_t **masks[3] = {&p->mask0, &p->mask1, &p->mask2};
  for (int i = 0; i < 3; ++i) {
    *masks[i] = static_cast<uint8_t *>(calloc(bytes, 1));
    if (*masks[i] == nullptr) {
      QIL_LOG("QIL_verticalShearGetAttribute: can't malloc %d bytes for mask%d\n", static_cast<int>(n), i);
      return false;
    }
  }
  uint32_t *straighten = static_cast<uint32_t *>(calloc(bytes, sizeof(uint32_t)));
  if (straighten == nullptr) {
    QIL_LOG("QIL_verticalShearGetAttribute: can't malloc %d bytes for straightenJumpTable\n",
            qil_logBytes(bytes * sizeof(uint32_t)));
    return false;
  }
  p->jumpTable = straighten;
  /* The table ends with its first position at or past C + 8, beyond
   * every byte. */
  const uint64_t end = static_cast<uint64_t>(C) + 8;
  size_t idx = 0;
  auto at = [&](size_t i) -> uint64_t { return positions[i]; };
  for (uint32_t k = 0; k < n; ++k) {
    const uint64_t first = 8ull * k, last = first + 7;
    while (at(idx) < end && at(idx) == first) {
      if (k > 0) straighten[k - 1] += 1;
      ++idx;
    }
    const uint64_t next = at(idx) < end ? at(idx) : end + 8;
    if (next > last) {
      p->mask0[k] = 0xFF;
      continue;
    }
    const uint32_t u = static_cast<uint32_t>(next - first);
    const uint64_t after = at(idx + 1) < end ? at(idx + 1) : end + 8;
    p->mask0[k] = static_cast<uint8_t>(0xFF << (8 - u));
    if (after > last) {
      p->mask1[k] = static_cast<uint8_t>(0xFF >> u);
      straighten[k] += 1;
      idx += 1;
    } else {
      const uint32_t v = static_cast<uint32_t>(after - first);
      p->mask1[k] = static_cast<uint8_t>((0xFF >> u) & ~(0xFF >> v));
      p->mask2[k] = static_cast<uint8_t>(0xFF >> v);
      straighten[k] += 2;
      idx += 2;
    }
  }
  /* The centre column keeps its rows: firstSlot counts the steps before
   * it. Slot i of the window holds input row k + i - h - p for output row
   * k, with p = -1 for a negative angle. */
  const bool negative = p->angle < 0;
  int64_t stepsToCentre = 0;
  for (size_t i = 0; at(i) < end && at(i) <= C / 2; ++i) ++stepsToCentre;
  SlotSpan span;
  int64_t q = 0;
  const int64_t dir = negative ? 1 : -1;
  for (uint32_t k = 0; k < n; ++k) {
    span.take(q);
    if (p->mask1[k]) span.take(q + dir);
    if (p->mask2[k]) span.take(q + 2 * dir);
    q += dir * static_cast<int64_t>(straighten[k]);
  }
  const int64_t h = window2h / 2;
  const int64_t wanted = negative ? h - 1 - stepsToCentre : h + stepsToCentre;
  return placeFirstSlot(p, wanted, span);
}

/* ---- Vertical shear rows ------------------------------------------------- */

/* A new row of the job's bytes per row holding the fill: every byte the
 * first fill value for 1-bit rows, else fill value c for channel c. */
rowCDT *newFillRow(Job *job, const RotateParams *p) {
  const ImageAttributes &a = job->attributes;
  rowCDT *row = qil_newRow(a.bytesPerRow);
  if (row == nullptr) return nullptr;
  if (a.bitsPerSample == 1) {
    memset(row->data, static_cast<uint8_t>(p->fill[0]), a.bytesPerRow);
    return row;
  }
  memset(row->data, 0, a.bytesPerRow);
  for (uint64_t x = 0; x < a.cols; ++x)
    for (uint32_t c = 0; c < a.channels; ++c) {
      if (a.bitsPerSample == 16)
        reinterpret_cast<uint16_t *>(row->data)[x * a.channels + c] = static_cast<uint16_t>(p->fill[c]);
      else
        row->data[x * a.channels + c] = static_cast<uint8_t>(p->fill[c]);
    }
  return row;
}

/* The next input row for the window, below `above` (the slot before): an
 * upstream row while there are any, then two copies of the last row, then
 * fill rows. NULL when a row cannot be had. */
rowCDT *nextWindowRow(Job *job, RotateParams *p, const rowCDT *above) {
  const uint32_t R = job->prev->attributes.rows;
  const uint32_t bytes = job->attributes.bytesPerRow;
  rowCDT *row = nullptr;
  if (p->rowsPulled < R) {
    row = QIL_pullRow(job);
    if (row == nullptr) return nullptr;
  }
  if (qil_isRow(row)) {
    free(row->tag);
    row->tag = nullptr;
  } else if (p->rowsPulled >= static_cast<uint64_t>(R) + 2 || above == nullptr) {
    row = newFillRow(job, p);
  } else {
    row = qil_newRowCopy(above->data, bytes);
    if (row == nullptr) QIL_LOG("Can't malloc %d bytes for rowCDT data buffer\n", static_cast<int>(bytes));
  }
  if (row != nullptr) p->rowsPulled++;
  return row;
}

/* First row request: fill rows above the image, then the first input
 * rows, up to slot 2h-2. */
bool primeWindow(Job *job, RotateParams *p, int32_t pOffset) {
  const uint32_t window = job->windowSize;
  const uint32_t fills = p->h + pOffset;
  for (uint32_t i = 0; i < window - 1; ++i) {
    job->rowWindow[i] = i < fills ? newFillRow(job, p) : nextWindowRow(job, p, job->rowWindow[i - 1]);
    if (job->rowWindow[i] == nullptr) return false;
  }
  return true;
}

template <typename T>
void blendColumns(const RotateParams *p, const ImageAttributes &a, uint8_t **strip) {
  const bool negative = p->angle < 0;
  int64_t q = p->firstSlot;
  const uint32_t *jump = p->jumpTable;
  T *out = reinterpret_cast<T *>(strip[0]);
  const uint32_t n = a.channels;
  for (uint32_t x = 0; x < a.cols; ++x) {
    if (x == *jump) {
      ++jump;
      q += negative ? 1 : -1;
    }
    const uint64_t c = p->coeffTable[x];
    const T *s1 = reinterpret_cast<const T *>(strip[q]) + static_cast<uint64_t>(x) * n;
    const T *s0 = reinterpret_cast<const T *>(strip[q - 1]) + static_cast<uint64_t>(x) * n;
    for (uint32_t ch = 0; ch < n; ++ch)
      out[static_cast<uint64_t>(x) * n + ch] =
          static_cast<T>((s1[ch] * c + 32768 + s0[ch] * (65536 - c)) >> 16);
  }
}

void combineBitmapBytes(const RotateParams *p, const ImageAttributes &a, uint8_t **strip) {
  const bool negative = p->angle < 0;
  const int64_t dir = negative ? 1 : -1;
  int64_t q = p->firstSlot;
  const uint32_t n = (a.cols + 7) / 8;
  uint8_t *out = strip[0];
  for (uint32_t k = 0; k < n; ++k) {
    uint8_t v = strip[q][k] & p->mask0[k];
    if (p->mask1[k]) v |= strip[q + dir][k] & p->mask1[k];
    if (p->mask2[k]) v |= strip[q + 2 * dir][k] & p->mask2[k];
    out[k] = v;
    q += dir * static_cast<int64_t>(p->jumpTable[k]);
  }
}

/* ---- Appending ------------------------------------------------------------ */

/* Takes the last job off the streamline again (a first shear whose partner
 * could not be appended). */
void dropTailJob(ProcessADT *process) {
  Job *job = process->tail;
  if (job == nullptr) return;
  process->tail = job->prev;
  if (job->prev != nullptr)
    job->prev->next = nullptr;
  else
    process->head = nullptr;
  QIL_destroyJob(job);
}

}  // namespace

ImageAttributes *QIL_horizontalShearGetAttribute(ProcessADT *process, Job *job) {
  if (!QIL_CHECK(job && job->params)) return nullptr;
  if (job->attributesSet) return &job->attributes;
  ImageAttributes *a = shearAttributes(process, job, "QIL_horizontalShearGetAttribute");
  if (a == nullptr || a->bitsPerSample != 1) return a;
  RotateParams *p = static_cast<RotateParams *>(job->params);
  if (a->rows > INT32_MAX) {
    QIL_LOG("QIL_horizontalShearGetAttribute: ERROR - %u rows too many\n", a->rows);
    job->attributesSet = 0;
    return nullptr;
  }
  double slope = 0;
  p->jumpTable = calcJumpTable(p->angle, static_cast<int32_t>(a->rows), &slope);
  if (p->jumpTable == nullptr) {
    job->attributesSet = 0;
    return nullptr;
  }
  /* A slope below one step per 300 pixels is no rotation at all. */
  if (slope == 0) p->angle = 0;
  return a;
}

rowCDT *horizontalShearGetRow(Job *job) {
  if (!QIL_CHECK(job && job->params)) return nullptr;
  RotateParams *p = static_cast<RotateParams *>(job->params);
  const ImageAttributes &a = job->attributes;
  rowCDT *row = QIL_pullRow(job);
  if (!qil_isRow(row)) return row;
  const int64_t r = p->rowsDelivered;
  const double d = static_cast<double>(static_cast<int64_t>(a.rows / 2) - r) * tangent(p);
  if (a.bitsPerSample == 1) {
    if (r == 0) {
      p->shift = static_cast<int32_t>(std::clamp<double>(round(d), INT32_MIN, INT32_MAX));
      p->jumpIndex = 0;
    }
    if (r < a.rows && p->angle != 0) {
      shearRowBW(row->data, a.cols, p->shift, p->fill[0] == 0);
      if (p->jumpTable[p->jumpIndex] == r) {
        p->shift += p->angle > 0 ? -1 : 1;
        p->jumpIndex++;
      }
    }
  } else {
    if (a.bitsPerSample == 16)
      shearRowContone16(reinterpret_cast<uint16_t *>(row->data), a.cols, a.channels, p->fill, d);
    else
      shearRowContone(row->data, a.cols, a.channels, p->fill, d);
    free(row->tag);
    row->tag = nullptr;
  }
  p->rowsDelivered++;
  return row;
}

ImageAttributes *QIL_verticalShearGetAttribute(ProcessADT *process, Job *job) {
  if (!QIL_CHECK(job && job->params)) return nullptr;
  if (job->attributesSet) return &job->attributes;
  ImageAttributes *a = shearAttributes(process, job, "QIL_verticalShearGetAttribute");
  if (a == nullptr) return nullptr;
  RotateParams *p = static_cast<RotateParams *>(job->params);
  const uint32_t C = a->cols;
  bool ok = C < INT32_MAX - 8;
  if (!ok) QIL_LOG("QIL_verticalShearGetAttribute: ERROR - %u columns too many\n", C);
  uint32_t *positions = nullptr;
  double s = fabs(tangent(p));
  if (ok && a->bitsPerSample == 1) {
    positions = calcJumpTable(p->angle, static_cast<int32_t>(C + 8), &s);
    ok = positions != nullptr;
  }
  if (ok) {
    p->h = static_cast<uint32_t>(static_cast<double>(C / 2 + 1) * s + 3.0);
    const uint32_t window = 2 * p->h;
    job->rowWindow = static_cast<rowCDT **>(calloc(window, sizeof(rowCDT *)));
    if (job->rowWindow == nullptr) {
      QIL_LOG("verticalShearGetAttribute: can't malloc %d bytes forbufIn\n",
              static_cast<int>(window * sizeof(rowCDT *)));
      ok = false;
    } else {
      job->windowSize = window;
      p->dataStrip = static_cast<uint8_t **>(calloc(window, sizeof(uint8_t *)));
      if (p->dataStrip == nullptr) {
        QIL_LOG("verticalShearGetAttribute: can't malloc %d bytes fordataStrip\n",
                static_cast<int>(window * sizeof(uint8_t *)));
        ok = false;
      }
    }
  }
  if (ok)
    ok = a->bitsPerSample == 1 ? buildBitmapTables(p, C, positions, 2 * p->h) : buildContoneTables(p, C);
  free(positions);
  if (!ok) {
    job->attributesSet = 0;
    return nullptr;
  }
  return a;
}

rowCDT *verticalShearGetRow(Job *job) {
  if (!QIL_CHECK(job && job->params && job->rowWindow)) return nullptr;
  RotateParams *p = static_cast<RotateParams *>(job->params);
  const ImageAttributes &a = job->attributes;
  if (p->rowsDelivered >= a.rows) return QIL_END_OF_IMAGE;
  const uint32_t window = job->windowSize;
  const int32_t pOffset = a.bitsPerSample == 1 && p->angle < 0 ? -1 : 0;
  if (p->rowsDelivered == 0 && job->rowWindow[0] == nullptr && !primeWindow(job, p, pOffset)) return nullptr;
  job->rowWindow[window - 1] = nextWindowRow(job, p, job->rowWindow[window - 2]);
  if (job->rowWindow[window - 1] == nullptr) return nullptr;
  for (uint32_t i = 0; i < window; ++i) p->dataStrip[i] = job->rowWindow[i]->data;
  if (a.bitsPerSample == 1)
    combineBitmapBytes(p, a, p->dataStrip);
  else if (a.bitsPerSample == 16)
    blendColumns<uint16_t>(p, a, p->dataStrip);
  else
    blendColumns<uint8_t>(p, a, p->dataStrip);
  rowCDT *out = job->rowWindow[0];
  memmove(job->rowWindow, job->rowWindow + 1, (window - 1) * sizeof(rowCDT *));
  job->rowWindow[window - 1] = nullptr;
  p->rowsDelivered++;
  return out;
}

QIL_API int QIL_setSmallRotateAndFill(ProcessADT *process, double angle, const int32_t *fill,
                                      uint32_t nvals) {
  QIL_CHECK(process);
  if (!(angle <= kMaxAngle && angle >= -kMaxAngle)) {
    QIL_WARN("QIL_setSmallRotateAndFill: rotation angle out of range [-%d..%d]- do nothing\n",
             static_cast<int>(kMaxAngle), static_cast<int>(kMaxAngle));
    return 0;
  }
  if (angle != 0) {
    if (!qil_canAppendStage(process)) return -1;
    const bool horizontalFirst = angle > 0;
    for (int i = 0; i < 2; ++i) {
      const bool horizontal = (i == 0) == horizontalFirst;
      Job *job =
          initRotate(process, angle, 0, fill, nvals, horizontal ? horizontalShearGetRow : verticalShearGetRow,
                     horizontal ? QIL_horizontalShearGetAttribute : QIL_verticalShearGetAttribute);
      if (job == nullptr) {
        if (i == 1) dropTailJob(process);
        return -1;
      }
    }
  }
  QIL_LOG("setSmallRotateAndFill() ok\n");
  return 0;
}

QIL_API int QIL_setSmallRotate(ProcessADT *process, double angle) {
  return QIL_setSmallRotateAndFill(process, angle, nullptr, 0);
}
