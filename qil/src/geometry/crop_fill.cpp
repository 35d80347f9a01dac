/* Crop and rectangle fills: in-place stages on the upstream rows. The crop
 * skips the rows above its window and compacts each kept row to the
 * window's columns; the fills paint (or blend into) the rectangle's pixels
 * of the rows it covers. */
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "core/stage_kit.h"
#include "geometry/bit_runs.h"
#include "geometry/display.h"

namespace {

/* A DisplayParams record of the given kind with the rectangle stored;
 * NULL after the allocation message. */
DisplayParams *newRectParams(const char *who, DisplayKind kind, uint32_t xtop, uint32_t ytop, uint32_t xbot,
                             uint32_t ybot) {
  auto *p = qil_newStageParams<DisplayParams>(who);
  if (p == nullptr) return nullptr;
  p->kind = kind;
  p->xtop = xtop;
  p->ytop = ytop;
  p->xbot = xbot;
  p->ybot = ybot;
  return p;
}

/* The set-up shared by both fills, after their own checks. */
int setFill(ProcessADT *process, const char *who, DisplayKind kind, uint32_t xtop, uint32_t ytop,
            uint32_t xbot, uint32_t ybot, const int32_t *values, uint32_t nvals, float opacity,
            QIL_GetRowFn getRow) {
  // Tested before the record is allocated, so a refused process leaves nothing to release.
  if (!qil_canAppendStage(process)) return -1;
  DisplayParams *p = newRectParams(who, kind, xtop, ytop, xbot, ybot);
  if (p == nullptr) return -1;
  // The count kept is the one qil_storeFillValues returns, not the caller's nvals, and the row
  // functions later bound their channel loops by it.
  p->nvals = qil_storeFillValues(p->values, values, nvals);
  p->opacity = opacity;
  if (qil_appendStage(process, p, getRow, QIL_displayGetAttribute, QIL_destroyPlainParams) == nullptr)
    return -1;
  QIL_LOG("%s() ok\n", who);
  return 0;
}

/* The rectangle's columns on a row of this job's image: first to *last,
 * false when the row or the columns miss the rectangle. */
bool rectangleColumns(const DisplayParams *p, const ImageAttributes &a, uint32_t *last) {
  // ytop and ybot are both inside the rectangle, and rowCount must still be the zero-based index
  // of the row in hand, so callers raise it only after this test. The zero-width test comes first
  // because cols - 1 would wrap to 4294967295.
  if (p->rowCount < p->ytop || p->rowCount > p->ybot || a.cols == 0) return false;
  *last = std::min(p->xbot, a.cols - 1);
  // With 100 columns, a rectangle from 10 to 500 gives *last = 99, while one starting at 120 fails
  // here because 120 > 99.
  return p->xtop <= *last;
}

}  // namespace

// Corners are inclusive, so xbot == xtop keeps one column. Only their order is checked here; they
// are not compared with the image size. Returns 0 on success and -1 on any refusal.
int QIL_setCrop(ProcessADT *process, uint32_t xtop, uint32_t ytop, uint32_t xbot, uint32_t ybot) {
  if (!QIL_CHECK(process != nullptr)) return -1;
  if (xbot < xtop || ybot < ytop) {
    QIL_LOG("setCrop: ERROR - must have xbot>=xtop and ybot>=ytop!\n");
    return -1;
  }
  if (!qil_canAppendStage(process)) return -1;
  DisplayParams *p = newRectParams("setCrop", DisplayKind::Crop, xtop, ytop, xbot, ybot);
  if (p == nullptr) return -1;
  if (qil_appendStage(process, p, cropGetRow, QIL_displayGetAttribute, QIL_destroyPlainParams) == nullptr)
    return -1;
  QIL_LOG("setCrop() ok\n");
  return 0;
}

int QIL_setFillRect(ProcessADT *process, uint32_t xtop, uint32_t ytop, uint32_t xbot, uint32_t ybot,
                    const int32_t *values, uint32_t nvals) {
  if (!QIL_CHECK(process != nullptr) || !QIL_CHECK(values != nullptr)) return -1;
  if (xbot < xtop || ybot < ytop) {
    QIL_LOG("setFillRect: ERROR - must have xbot>=xtop and ybot>=ytop\n");
    return -1;
  }
  if (nvals == 0) {
    QIL_LOG("setFillRect: ERROR - nvals must be non-zero\n");
    return -1;
  }
  // The opacity of 1 only completes the shared record; fillRectGetRow never reads it.
  return setFill(process, "setFillRect", DisplayKind::Fill, xtop, ytop, xbot, ybot, values, nvals, 1.0f,
                 fillRectGetRow);
}

// Both ends of the opacity range are accepted: 0 keeps the full weight of the existing sample in
// the blend and 1 drops it.
int QIL_setFillRectTransparent(ProcessADT *process, uint32_t xtop, uint32_t ytop, uint32_t xbot,
                               uint32_t ybot, const int32_t *values, uint32_t nvals, float opacity) {
  if (!QIL_CHECK(process != nullptr) || !QIL_CHECK(values != nullptr)) return -1;
  if (xbot < xtop || ybot < ytop) {
    QIL_LOG("setFillRectTransparent: ERROR - must have xbot>=xtop and ybot>=ytop\n");
    return -1;
  }
  if (nvals == 0) {
    QIL_LOG("setFillRectTransparent: ERROR - nvals must be non-zero\n");
    return -1;
  }
  /* Written so that a NaN is refused too. */
  if (!(static_cast<double>(opacity) >= 0.0 && static_cast<double>(opacity) <= 1.0)) {
    QIL_LOG("setFillRectTransparent: ERROR - opacity must have value from 0.0 to 1.0\n");
    return -1;
  }
  return setFill(process, "setFillRectTransparent", DisplayKind::TransparentFill, xtop, ytop, xbot, ybot,
                 values, nvals, opacity, fillRectTransparentGetRow);
}

rowCDT *cropGetRow(Job *job) {
  if (!QIL_CHECK(job != nullptr && job->params != nullptr)) return nullptr;
  auto *p = static_cast<DisplayParams *>(job->params);
  const ImageAttributes &a = job->attributes;
  // Tested before any pull, so once the window's rows are delivered, further calls end the image
  // without reading the rows below it.
  if (p->rowCount >= a.rows) return QIL_END_OF_IMAGE;
  // rowsPulled persists between calls, so the skipping happens once: with ytop = 3 the first call
  // drops rows 0 to 2 and then delivers row 3. An end or failure met while skipping goes straight
  // to the caller.
  for (; p->rowsPulled < p->ytop; ++p->rowsPulled) {
    rowCDT *skipped = QIL_pullRow(job);
    if (!qil_isRow(skipped)) return skipped;
    qil_freeRow(skipped);
  }
  rowCDT *row = QIL_pullRow(job);
  if (!qil_isRow(row)) return row;
  ++p->rowsPulled;
  ++p->rowCount;
  // The attributes are this stage's own, so a.cols is the width after the crop. One-bit pixels may
  // start inside a byte, which is why they need a bit copy rather than a byte move.
  if (a.bitsPerSample == 1) {
    copyBitRun(row->data, 0, row->data, p->xtop, a.cols);
  } else if (p->xtop != 0) {
    // For 3 channels of 16 bits a pixel takes 6 bytes, so xtop = 10 moves the data down from byte
    // 60. Source and destination overlap in the same buffer, hence memmove; with xtop = 0 the row
    // already starts in the right place.
    const size_t pixelBytes = static_cast<size_t>(a.channels) * (a.bitsPerSample / 8);
    memmove(row->data, row->data + p->xtop * pixelBytes, a.bytesPerRow);
  }
  // The tag is moved as one byte a pixel, so its offset is xtop itself, whatever the channels or
  // sample size.
  if (row->tag != nullptr && p->xtop != 0) memmove(row->tag, row->tag + p->xtop, a.cols);
  return row;
}

// Paints columns first to last inclusive, and the caller must already have limited last to the
// row. One-bit rows use only values[0], any non-zero value setting the bits; depths other than 1
// and 8 are handled as 16-bit samples.
void qil_paintRowRun(uint8_t *data, const ImageAttributes &a, uint32_t first, uint32_t last,
                     const uint32_t *values, uint32_t nvals) {
  if (last < first) return;
  if (a.bitsPerSample == 1) {
    // The length is computed in 64 bits, since a run from 0 to 4294967295 would wrap to 0 in 32.
    fillBitRun(data, first, static_cast<uint64_t>(last) - first + 1, values[0] != 0);
    return;
  }
  // Channels beyond the supplied values stay as they were: 3 values on a 4-channel row leave the
  // fourth sample alone.
  const uint32_t n = std::min(std::min(nvals, a.channels), kDisplayMaxValues);
  const size_t ch = a.channels;
  if (a.bitsPerSample == 8) {
    for (size_t x = first; x <= last; ++x)
      for (uint32_t c = 0; c < n; ++c) data[x * ch + c] = static_cast<uint8_t>(values[c]);
  } else {
    auto *s = reinterpret_cast<uint16_t *>(data);
    for (size_t x = first; x <= last; ++x)
      for (uint32_t c = 0; c < n; ++c) s[x * ch + c] = static_cast<uint16_t>(values[c]);
  }
}

rowCDT *fillRectGetRow(Job *job) {
  if (!QIL_CHECK(job != nullptr && job->params != nullptr)) return nullptr;
  auto *p = static_cast<DisplayParams *>(job->params);
  rowCDT *row = QIL_pullRow(job);
  if (!qil_isRow(row)) return row;
  uint32_t last = 0;
  if (rectangleColumns(p, job->attributes, &last))
    qil_paintRowRun(row->data, job->attributes, p->xtop, last, p->values, p->nvals);
  // Counted for rows outside the rectangle too, which keeps rowCount equal to the index of the
  // next row.
  ++p->rowCount;
  return row;
}

namespace {

/* Each covered sample becomes the stored (already weighted) fill value
 * plus the sample weighted by 1 - opacity, in single precision. */
template <typename Sample>
void blendRun(Sample *s, size_t channels, uint32_t first, uint32_t last, const DisplayParams *p,
              uint32_t max) {
  const uint32_t n = std::min(static_cast<uint32_t>(channels), p->nvals);
  const float keep = 1.0f - p->opacity;
  for (size_t x = first; x <= last; ++x)
    for (uint32_t c = 0; c < n; ++c) {
      Sample &v = s[x * channels + c];
      // The conversion drops the fraction: a stored value of 100, a sample of 201 and keep = 0.75
      // give 250.75, stored as 250.
      const auto blended =
          static_cast<uint32_t>(static_cast<float>(p->values[c]) + static_cast<float>(v) * keep);
      // The sum can pass the sample range, so it is limited before narrowing: 200 + 150.75 gives
      // 350, stored as 255 in an 8-bit row instead of wrapping to 94.
      v = static_cast<Sample>(std::min(blended, max));
    }
}

}  // namespace

rowCDT *fillRectTransparentGetRow(Job *job) {
  if (!QIL_CHECK(job != nullptr && job->params != nullptr)) return nullptr;
  auto *p = static_cast<DisplayParams *>(job->params);
  const ImageAttributes &a = job->attributes;
  rowCDT *row = QIL_pullRow(job);
  if (!qil_isRow(row)) return row;
  uint32_t last = 0;
  // One-bit rows pass through unchanged, as a single bit cannot hold a blend, but they are still
  // counted below.
  if (a.bitsPerSample != 1 && rectangleColumns(p, a, &last)) {
    if (a.bitsPerSample == 8)
      blendRun(row->data, a.channels, p->xtop, last, p, 255);
    else
      blendRun(reinterpret_cast<uint16_t *>(row->data), a.channels, p->xtop, last, p, 65535);
  }
  ++p->rowCount;
  return row;
}
