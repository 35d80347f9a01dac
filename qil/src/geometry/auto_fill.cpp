/* Automatic background fill. The rectangle stage buffers the rectangle's
 * rows when it reaches the first of them, estimates the colour of their
 * border and paints the rectangle with it; the translate stage holds the
 * whole image, estimates the colour of its border and places it on a page
 * of that colour. */
#include "geometry/auto_fill.h"

#include <stdlib.h>

#include <algorithm>

#include "core/held_image.h"
#include "core/stage_kit.h"
#include "geometry/display.h"

namespace {

/* The border colour of rows[0..rowCount-1], columns first to last, into
 * values: nEstimate channels of 8- or 16-bit data, or the background bit
 * of 1-bit data in values[0]. False when the estimate fails. */
bool estimateInto(const uint8_t *const *rows, uint32_t rowCount, const ImageAttributes &a, uint32_t first,
                  uint32_t last, uint32_t *values, uint32_t nEstimate) {
  // Bilevel data gives one value, a bit, so only values[0] is written and nEstimate plays no part.
  if (a.bitsPerSample == 1) {
    values[0] = estimateFillValueBW(rows, rowCount, a.cols, first, last);
    return true;
  }
  // Both contone estimators share one signature, so the choice is a function pointer; a depth that
  // is neither 1 nor 8 takes the 16-bit one. Their 0 for success becomes true here.
  auto estimate = a.bitsPerSample == 8 ? estimateFillValueContone : estimateFillValueContone16;
  return estimate(rows, rowCount, a.cols, a.channels, a.xdpi, a.ydpi, first, last, values, nEstimate) == 0;
}

/* A list of rowCount row pointers for an estimate; NULL after the
 * message naming `who`. */
const uint8_t **newDataStrip(const char *who, uint32_t rowCount) {
  // A count of 0 still asks for one pointer, because malloc(0) may return NULL and would then look
  // like a failed allocation.
  const uint64_t bytes = static_cast<uint64_t>(rowCount ? rowCount : 1) * sizeof(uint8_t *);
  auto *strip = static_cast<const uint8_t **>(malloc(bytes));
  if (strip == nullptr) QIL_LOG("%s: can't malloc %d bytes fordataStrip\n", who, qil_logBytes(bytes));
  return strip;
}

}  // namespace

// Appends the rectangle stage. The corners are inclusive, so xtop == xbot is a rectangle one
// column wide. They are not compared with the image size here; autoFillRectGetRow clips them once
// the attributes are known.
int QIL_setAutoFillRect(ProcessADT *process, uint32_t xtop, uint32_t ytop, uint32_t xbot, uint32_t ybot,
                        uint32_t nvals) {
  if (!QIL_CHECK(process != nullptr)) return -1;
  if (xbot < xtop || ybot < ytop) {
    QIL_LOG("setAutoFillRect: ERROR - must have xbot>=xtop and ybot>=ytop\n");
    return -1;
  }
  if (nvals == 0) {
    QIL_LOG("setAutoFillRect: ERROR - nvals must be non-zero\n");
    return -1;
  }
  // Asked before the record is allocated, so a refusal leaves nothing to release.
  if (!qil_canAppendStage(process)) return -1;
  auto *p = qil_newStageParams<AutoFillRectParams>("setAutoFillRect");
  if (p == nullptr) return -1;
  p->xtop = xtop;
  p->ytop = ytop;
  p->xbot = xbot;
  p->ybot = ybot;
  // The record's values array has 6 entries, so a request for 9 channels is stored as 6.
  p->nvals = std::min(nvals, 6u);
  if (qil_appendStage(process, p, autoFillRectGetRow, autoFillRectGetAttribute, QIL_destroyPlainParams) ==
      nullptr)
    return -1;
  QIL_LOG("setAutoFillRect() ok\n");
  return 0;
}

ImageAttributes *autoFillRectGetAttribute(ProcessADT *process, Job *job) {
  return qil_deriveAttributes(process, job,
                              [](ImageAttributes &a) { return qil_displayableImage(a, "setAutoFillRect"); });
}

namespace {

/* Takes the rectangle's `height` rows into the job's row window and
 * estimates their border colour. False (logged) on failure; rows already
 * taken stay in the window, so a later call goes on from there, and the
 * job frees them. */
bool bufferAndEstimate(Job *job, AutoFillRectParams *p, uint32_t height, uint32_t right) {
  // The window outlives a failed call, so it is allocated only once. calloc leaves the slots not
  // yet filled at NULL, which tells them apart from slots that hold a row.
  if (job->rowWindow == nullptr) {
    const uint64_t bytes = static_cast<uint64_t>(height) * sizeof(rowCDT *);
    job->rowWindow = static_cast<rowCDT **>(calloc(height, sizeof(rowCDT *)));
    if (job->rowWindow == nullptr) {
      QIL_LOG("setAutoFill: can't malloc %d bytes forbufIn\n", qil_logBytes(bytes));
      return false;
    }
    job->windowSize = height;
  }
  // The counter lives in the record rather than in a local. If the pull fails after 20 of 50 rows,
  // the next call starts at slot 20 and overwrites no row already held.
  for (; p->rowsBuffered < height; ++p->rowsBuffered) {
    rowCDT *row = QIL_pullRow(job);
    if (row == QIL_END_OF_IMAGE) QIL_LOG("autoFillRectGetRow: ERROR - input ended inside the rectangle\n");
    // End of image counts as a failure too: the height was clipped to the rows the attributes
    // promise, so the input should not run out here.
    if (!qil_isRow(row)) return false;
    job->rowWindow[p->rowsBuffered] = row;
  }
  const uint8_t **strip = newDataStrip("autoFillRectGetRow", height);
  if (strip == nullptr) return false;
  // The strip only borrows the data pointers. The rows stay with the window, which is why freeing
  // the strip below leaves them intact.
  for (uint32_t i = 0; i < height; ++i) strip[i] = job->rowWindow[i]->data;
  const ImageAttributes &a = job->attributes;
  // Only channels the image has are estimated: nvals 6 on a 3-channel image fills values[0] to
  // values[2].
  const bool ok = estimateInto(strip, height, a, p->xtop, right, p->values, std::min(p->nvals, a.channels));
  free(strip);
  if (ok) p->estimated = 1;
  return ok;
}

}  // namespace

// Rows above and below the rectangle are pulled and handed on directly. On the first rectangle row
// the whole rectangle is read ahead, and the following calls empty the window one row at a time,
// so the output order equals the input order.
rowCDT *autoFillRectGetRow(Job *job) {
  if (!QIL_CHECK(job != nullptr && job->params != nullptr)) return nullptr;
  auto *p = static_cast<AutoFillRectParams *>(job->params);
  const ImageAttributes &a = job->attributes;
  // An empty image has to leave before the clipping below, where cols - 1 or rows - 1 would wrap
  // around to the largest 32-bit value.
  if (a.cols == 0 || a.rows == 0) return QIL_pullRow(job);
  // Clips the far corner to the image: xbot 5000 on 2550 columns gives right = 2549.
  const uint32_t right = std::min(p->xbot, a.cols - 1), bottom = std::min(p->ybot, a.rows - 1);
  // The rectangle starts beyond the last column or row, so there is nothing to paint and rowCount
  // is not needed.
  if (p->xtop > right || p->ytop > bottom) return QIL_pullRow(job);
  if (p->rowCount < p->ytop || p->rowCount > bottom) {
    rowCDT *row = QIL_pullRow(job);
    // Only real rows advance the count; an end or error marker must not shift the rectangle's
    // position.
    if (qil_isRow(row)) ++p->rowCount;
    return row;
  }
  // The height counts both end rows: ytop 100 and bottom 149 buffer 50 rows. After a failure
  // estimated is still 0, so the next call tries again.
  if (!p->estimated && !bufferAndEstimate(job, p, bottom - p->ytop + 1, right)) return nullptr;
  // The slot is taken by reference so that it can be cleared: the row now belongs to the caller,
  // and the job must not free it again with the window. With ytop 100, row 103 comes from slot 3.
  rowCDT *&slot = job->rowWindow[p->rowCount - p->ytop];
  rowCDT *row = slot;
  slot = nullptr;
  // Painting has to wait until the estimate is done, because it overwrites the border pixels the
  // estimate reads.
  qil_paintRowRun(row->data, a, p->xtop, right, p->values, p->nvals);
  ++p->rowCount;
  return row;
}

int QIL_setAutoFillTranslate(ProcessADT *process, int32_t xshift, int32_t yshift, uint32_t pageWidth,
                             uint32_t pageHeight) {
  if (!QIL_CHECK(process != nullptr)) return -1;
  if (pageWidth == 0 || pageHeight == 0) {
    QIL_LOG("setAutoFillTranslate: ERROR - pageWidth and pageHeight must be non-zero\n");
    return -1;
  }
  // Only a warning; the stage is still appended. The casts to 64 bits keep negative shifts
  // negative: compared as uint32_t, -5 would become 4294967291 and exceed any page width.
  if (static_cast<int64_t>(xshift) > pageWidth || static_cast<int64_t>(yshift) > pageHeight)
    QIL_LOG("setAutoFillTranslate: WARNING - should have xshift<=pageWidth and yshift<=pageHeight\n");
  if (!qil_canAppendStage(process)) return -1;
  auto *p = qil_newStageParams<AutoFillTranslateParams>("setAutoFillTranslate");
  if (p == nullptr) return -1;
  p->xshift = xshift;
  p->yshift = yshift;
  p->pageWidth = pageWidth;
  p->pageHeight = pageHeight;
  if (qil_appendStage(process, p, autoFillTranslateGetRow, autoFillTranslateGetAttribute,
                      QIL_destroyAutoFillTranslateParams) == nullptr)
    return -1;
  QIL_LOG("setAutoFillTranslate() ok\n");
  return 0;
}

// Also works on a record whose image was not yet held, provided its buffer pointers are NULL,
// since free ignores NULL.
int QIL_destroyAutoFillTranslateParams(void *params) {
  auto *p = static_cast<AutoFillTranslateParams *>(params);
  if (p == nullptr) return 0;
  free(p->imageBuf);
  free(p->tagBuf);
  free(p);
  return 0;
}

ImageAttributes *autoFillTranslateGetAttribute(ProcessADT *process, Job *job) {
  if (!QIL_CHECK(job != nullptr && job->params != nullptr)) return nullptr;
  auto *p = static_cast<AutoFillTranslateParams *>(job->params);
  return qil_deriveAttributes(process, job, [&](ImageAttributes &a) {
    if (!qil_displayableImage(a, "autoFillTranslateGetAttribute")) return false;
    // Worked out in 64 bits and checked before any attribute changes, so a page too wide for a
    // 32-bit row length is refused rather than truncated.
    const uint64_t bytes = qil_alignedRowBytes(p->pageWidth, a.channels, a.bitsPerSample, 1);
    if (!qil_fitsU32(bytes)) {
      QIL_LOG("autoFillTranslateGetAttribute: ERROR - rows of %u columns are too long\n", p->pageWidth);
      return false;
    }
    // From here on the job's attributes describe the page. The row function therefore takes the
    // input's geometry from job->prev.
    a.cols = p->pageWidth;
    a.rows = p->pageHeight;
    a.bytesPerRow = static_cast<uint32_t>(bytes);
    return true;
  });
}

namespace {

/* Holds the whole input and estimates the colour of its border. */
bool holdAndEstimate(Job *job, AutoFillTranslateParams *p) {
  const char *who = "autoFillTranslateGetRow";
  switch (qil_holdUpstreamImage(job, who, false, false, &p->inputRows, &p->imageBuf, &p->tagBuf, nullptr)) {
    case HoldResult::Failed:
      return false;
    case HoldResult::Ended:
      QIL_LOG("autoFillTranslateGetRow: ERROR - input ended before its first row\n");
      return false;
    case HoldResult::Held:
      break;
  }
  const ImageAttributes &in = job->prev->attributes;
  const ImageAttributes &a = job->attributes;
  // Without rows or columns there is no border to sample, and in.cols - 1 would wrap. The values
  // then stay as they were in the record.
  if (in.rows != 0 && in.cols != 0) {
    const uint8_t **strip = newDataStrip(who, in.rows);
    if (strip == nullptr) return false;
    for (uint32_t i = 0; i < in.rows; ++i) strip[i] = p->imageBuf + static_cast<size_t>(i) * in.bytesPerRow;
    // The estimate needs the input's size and depth but this stage's resolution, so a copy
    // combines the two without altering either job.
    ImageAttributes window = in;
    window.xdpi = a.xdpi;
    window.ydpi = a.ydpi;
    const bool ok = estimateInto(strip, in.rows, window, 0, in.cols - 1, p->values, in.channels);
    free(strip);
    if (!ok) return false;
  }
  /* A 1-bit background is written bytewise. */
  if (a.bitsPerSample == 1 && p->values[0] != 0) p->values[0] = 255;
  // Set last, so that a failed hold or estimate is not taken for a finished one on the next call.
  p->estimated = 1;
  return true;
}

}  // namespace

// Produces one page row per call. The first call reads the entire input; later ones work from the
// held buffers alone.
rowCDT *autoFillTranslateGetRow(Job *job) {
  if (!QIL_CHECK(job != nullptr && job->params != nullptr && job->prev != nullptr)) return nullptr;
  auto *p = static_cast<AutoFillTranslateParams *>(job->params);
  const ImageAttributes &a = job->attributes;
  const ImageAttributes &in = job->prev->attributes;
  if (p->outputRow >= a.rows) return QIL_END_OF_IMAGE;
  if (!p->estimated && !holdAndEstimate(job, p)) return nullptr;
  rowCDT *row = qil_newRow(a.bytesPerRow);
  if (row == nullptr) return nullptr;
  // Signed 64-bit arithmetic lets the result fall outside the image: page row 10 with yshift 25
  // gives -15, above the image, while yshift -25 gives input row 35.
  const int64_t inputRow = static_cast<int64_t>(p->outputRow) - p->yshift;
  if (qil_pageRowShowsImage(inputRow, in.rows, in.cols, p->xshift, p->pageWidth)) {
    const size_t i = static_cast<size_t>(inputRow);
    // A view into the held buffers on the stack, not a row of its own, so it must not go to
    // qil_freeRow. The tag plane has one byte per column, hence the different stride.
    rowCDT src{p->imageBuf + i * in.bytesPerRow, p->tagBuf ? p->tagBuf + i * in.cols : nullptr};
    /* Background per channel, no tag plane outside the image. */
    rowCDT *placed = qil_placeImageRow(&src, row, in, a, p->xshift, p->values, 0, 0, 0);
    if (placed == nullptr) {
      qil_freeRow(row);
      return nullptr;
    }
  } else {
    qil_fillBackgroundRow(row->data, a.bytesPerRow, a.cols, a.channels, a.bitsPerSample, p->values, false);
  }
  // Advanced only once the row is complete, so a failed call does not skip a page row.
  ++p->outputRow;
  return row;
}
