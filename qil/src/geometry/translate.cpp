/* Translation onto a page: each page row is made new, the image's part
 * moved in with block moves and the rest painted with the background. The
 * image's rows are pulled in order as the page reaches them; rows shifted
 * above the page are dropped, and page rows below the image (or beside
 * it) are background without reading the input. */
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "core/stage_kit.h"
#include "geometry/bit_runs.h"
#include "geometry/display.h"

namespace {

/* count pixels of channels samples each, channel c set to values[c]. */
template <typename Sample>
void fillPixels(Sample *dst, int64_t count, uint32_t channels, const uint32_t *values) {
  // Nothing is written when count is zero or negative. Each value is cut to the sample type, so an
  // 8-bit row keeps only the low byte.
  for (int64_t x = 0; x < count; ++x)
    for (uint32_t c = 0; c < channels; ++c) *dst++ = static_cast<Sample>(values[c]);
}

/* The page columns [*x0, *x1) that show image pixels; empty when the
 * image lies beside the page. */
void overlap(uint32_t inCols, uint32_t pageWidth, int32_t xshift, int64_t *x0, int64_t *x1) {
  *x0 = std::max<int64_t>(0, xshift);
  *x1 = std::min<int64_t>(pageWidth, static_cast<int64_t>(xshift) + inCols);
  // An image wholly left of the page gives a negative end: xshift -10 with 4 columns yields x0 = 0
  // and x1 = -6, which becomes the empty range [0, 0).
  if (*x1 < *x0) *x1 = *x0;
}

/* The page row's tag plane: the image's tag bytes over the image, tagFill
 * elsewhere. False when it cannot be allocated. */
bool placeTag(const rowCDT *in, rowCDT *out, uint32_t pageWidth, int32_t xshift, int64_t x0, int64_t x1,
              uint8_t tagFill) {
  // At least one byte is requested because malloc(0) may return NULL, which would read as a failed
  // allocation.
  out->tag = static_cast<uint8_t *>(malloc(pageWidth ? pageWidth : 1));
  if (out->tag == nullptr) return false;
  memset(out->tag, tagFill, pageWidth);
  // The fill already covers the full width, so only the overlap is overwritten; an input row
  // without tags leaves tagFill everywhere.
  if (in->tag != nullptr && x1 > x0)
    memcpy(out->tag + x0, in->tag + (x0 - xshift), static_cast<size_t>(x1 - x0));
  return true;
}

// Writes the row left to right as background, image, background. Offsets count samples, and the
// page's channel count steps through both rows, so the input must have the same channels and
// sample size. With xshift -3, x0 is 0 and copying starts at input pixel 3.
template <typename Sample>
void placeContone(const rowCDT *in, rowCDT *out, uint32_t channels, uint32_t pageWidth, int32_t xshift,
                  const uint32_t *values, bool bytewise, int64_t x0, int64_t x1) {
  auto *dst = reinterpret_cast<Sample *>(out->data);
  const auto *src = reinterpret_cast<const Sample *>(in->data);
  auto background = [&](int64_t from, int64_t to) {
    if (to <= from) return;
    // The memset length counts samples, not bytes, so this shortcut suits only one-byte samples
    // whose channels all share one value.
    if (bytewise)
      memset(dst + from * channels, static_cast<int>(values[0] & 0xFF),
             static_cast<size_t>(to - from) * channels);
    else
      fillPixels(dst + from * channels, to - from, channels, values);
  };
  background(0, x0);
  if (x1 > x0)
    memcpy(dst + x0 * channels, src + (x0 - xshift) * channels,
           static_cast<size_t>(x1 - x0) * channels * sizeof(Sample));
  background(x1, pageWidth);
}

}  // namespace

// The sums are done in 64 bits so that a negative xshift is not turned into a huge unsigned
// number. An image that only touches the page edge shows nothing: xshift -5 with 5 columns gives
// 0, which fails the test.
bool qil_pageRowShowsImage(int64_t inputRow, uint32_t inRows, uint32_t inCols, int32_t xshift,
                           uint32_t pageWidth) {
  return inputRow >= 0 && inputRow < static_cast<int64_t>(inRows) &&
         static_cast<int64_t>(xshift) + inCols > 0 &&
         static_cast<int64_t>(xshift) < static_cast<int64_t>(pageWidth);
}

void qil_fillBackgroundRow(uint8_t *data, uint32_t bytes, uint32_t cols, uint32_t channels, uint32_t bits,
                           const uint32_t *values, bool valuesEqual) {
  if (bits == 1 || (bits == 8 && valuesEqual))
    memset(data, static_cast<int>(values[0] & 0xFF), bytes);
  else if (bits == 8)
    fillPixels(data, cols, channels, values);
  else
    fillPixels(reinterpret_cast<uint16_t *>(data), cols, channels, values);
}

// NULL means the tag plane could not be allocated; the pixels are already placed by then, and out
// still belongs to the caller.
rowCDT *translateRowContone(const rowCDT *in, rowCDT *out, uint32_t inCols, uint32_t channels,
                            uint32_t pageWidth, int32_t xshift, const uint32_t *values, uint32_t valuesEqual,
                            uint8_t tagFill, uint32_t tagBackground) {
  int64_t x0, x1;
  overlap(inCols, pageWidth, xshift, &x0, &x1);
  placeContone<uint8_t>(in, out, channels, pageWidth, xshift, values, valuesEqual == 1, x0, x1);
  // A tag plane is built when the input row carries one or background tags are wanted; otherwise
  // out->tag is left untouched.
  if ((in->tag != nullptr || tagBackground != 0) && !placeTag(in, out, pageWidth, xshift, x0, x1, tagFill)) {
    QIL_LOG("translateRowContone: can't malloc %d bytes forrowOut tag buffer\n", static_cast<int>(pageWidth));
    return nullptr;
  }
  return out;
}

// Works like the 8-bit version but never fills bytewise: a sample such as 0x1234 has two different
// bytes, which memset cannot repeat.
rowCDT *translateRowContone16(const rowCDT *in, rowCDT *out, uint32_t inCols, uint32_t channels,
                              uint32_t pageWidth, int32_t xshift, const uint32_t *values, uint8_t tagFill,
                              uint32_t tagBackground) {
  int64_t x0, x1;
  overlap(inCols, pageWidth, xshift, &x0, &x1);
  placeContone<uint16_t>(in, out, channels, pageWidth, xshift, values, false, x0, x1);
  if ((in->tag != nullptr || tagBackground != 0) && !placeTag(in, out, pageWidth, xshift, x0, x1, tagFill)) {
    QIL_LOG("translateRowContone16: can't malloc %d bytes forrowOut tag buffer\n",
            static_cast<int>(pageWidth));
    return nullptr;
  }
  return out;
}

void translateRowBW(const rowCDT *in, rowCDT *out, uint32_t inCols, uint32_t inBytes, uint32_t pageWidth,
                    uint32_t outBytes, int32_t xshift, uint32_t fill) {
  int64_t x0, x1;
  overlap(inCols, pageWidth, xshift, &x0, &x1);
  // The whole row is painted first, padding bits included, and the image bits are then laid over
  // it, so no separate left and right fills are needed.
  memset(out->data, fill ? 0xFF : 0x00, outBytes);
  /* Only whole pixels of the input row are read. */
  const int64_t inPixels = std::min<int64_t>(inCols, static_cast<int64_t>(inBytes) * 8);
  // For example, 20 columns in a 2-byte row offer only 16 pixels; with xshift 4 on a wide page the
  // end drops from 24 to 20.
  x1 = std::min<int64_t>(x1, static_cast<int64_t>(xshift) + inPixels);
  if (x1 > x0) copyBitRun(out->data, x0, in->data, x0 - xshift, x1 - x0);
}

// The page's depth picks the routine, and any depth other than 1 or 8 is handled as 16-bit
// samples. Both rows stay owned by the caller, also when NULL is returned.
rowCDT *qil_placeImageRow(const rowCDT *src, rowCDT *row, const ImageAttributes &in,
                          const ImageAttributes &page, int32_t xshift, const uint32_t *values,
                          uint32_t valuesEqual, uint8_t tagFill, uint32_t tagBackground) {
  if (page.bitsPerSample == 1) {
    translateRowBW(src, row, in.cols, in.bytesPerRow, page.cols, page.bytesPerRow, xshift, values[0]);
    return row;
  }
  if (page.bitsPerSample == 8)
    return translateRowContone(src, row, in.cols, page.channels, page.cols, xshift, values, valuesEqual,
                               tagFill, tagBackground);
  return translateRowContone16(src, row, in.cols, page.channels, page.cols, xshift, values, tagFill,
                               tagBackground);
}

int QIL_setTranslate(ProcessADT *process, int32_t xshift, int32_t yshift, uint32_t pageWidth,
                     uint32_t pageHeight, const int32_t *values, uint32_t nvals) {
  if (!QIL_CHECK(process != nullptr) || !QIL_CHECK(pageWidth != 0) || !QIL_CHECK(pageHeight != 0) ||
      !QIL_CHECK(values != nullptr))
    return -1;
  // Only a warning: the stage is still added, and such a shift yields pages of pure background.
  // The casts keep negative shifts from comparing as large unsigned values.
  if (static_cast<int64_t>(xshift) > pageWidth || static_cast<int64_t>(yshift) > pageHeight)
    QIL_LOG("setTranslate: WARNING - should have xshift<=pageWidth and yshift<=pageHeight\n");
  if (nvals == 0) {
    QIL_LOG("setTranslate: ERROR - nvals cannot be zero\n");
    return -1;
  }
  // Tested before the parameters are allocated, so a refusal here leaves nothing to release.
  if (!qil_canAppendStage(process)) return -1;
  auto *p = qil_newStageParams<DisplayParams>("setTranslate");
  if (p == nullptr) return -1;
  p->kind = DisplayKind::Translate;
  p->xshift = xshift;
  p->yshift = yshift;
  p->pageWidth = pageWidth;
  p->pageHeight = pageHeight;
  p->nvals = qil_storeFillValues(p->values, values, nvals);
  // With both tag settings at zero, a tag plane appears only on rows whose input carries one, and
  // its area outside the image is 0.
  p->tagFill = 0;
  p->tagBackground = 0;
  if (qil_appendStage(process, p, translateGetRowHW, QIL_displayGetAttribute, QIL_destroyPlainParams) ==
      nullptr)
    return -1;
  QIL_LOG("setTranslate() ok\n");
  return 0;
}

namespace {

/* The input row that page row i shows, pulled in order: the rows above it
 * that never reach the page are dropped on the way. NULL (or the end
 * value, logged as a failure) when the upstream cannot give it. */
rowCDT *pullInputRow(Job *job, DisplayParams *p, int64_t inputRow) {
  // With yshift -2 the first page row asks for input row 2: rows 0 and 1 are pulled and freed, row
  // 2 is returned and rowsPulled ends at 3. Requests must rise from call to call, since a row
  // already passed can never match again.
  for (;;) {
    rowCDT *row = QIL_pullRow(job);
    // The end value is a marker and not a row, so it is caught before anything counts or frees it.
    if (row == QIL_END_OF_IMAGE) {
      QIL_LOG("translateGetRowHW: ERROR - input ended after %u rows\n", p->rowsPulled);
      return nullptr;
    }
    if (row == nullptr) return nullptr;
    if (p->rowsPulled++ == inputRow) return row;
    qil_freeRow(row);
  }
}

}  // namespace

// Produces one page row per call, with rowCount as the page position and rowsPulled as the input
// position. The two advance separately because background rows pull nothing. The caller owns the
// returned row.
rowCDT *translateGetRowHW(Job *job) {
  if (!QIL_CHECK(job != nullptr && job->params != nullptr && job->prev != nullptr)) return nullptr;
  auto *p = static_cast<DisplayParams *>(job->params);
  const ImageAttributes &a = job->attributes;
  const ImageAttributes &in = job->prev->attributes;
  if (p->rowCount >= a.rows) return QIL_END_OF_IMAGE;
  rowCDT *row = qil_newRow(a.bytesPerRow);
  if (row == nullptr) return nullptr;
  // Widened before subtracting so rows above the image come out negative: page row 0 with yshift 5
  // gives -5, which selects the background branch.
  const int64_t inputRow = static_cast<int64_t>(p->rowCount) - p->yshift;
  // This test must precede placing: with xshift beyond the page width, the computed overlap would
  // start past the end of the row.
  if (qil_pageRowShowsImage(inputRow, in.rows, in.cols, p->xshift, p->pageWidth)) {
    rowCDT *src = pullInputRow(job, p, inputRow);
    rowCDT *placed = src == nullptr ? nullptr
                                    : qil_placeImageRow(src, row, in, a, p->xshift, p->values, p->valuesEqual,
                                                        p->tagFill, p->tagBackground);
    // The pixels and tags have been copied by now, so the input row is released whether or not
    // placing succeeded.
    qil_freeRow(src);
    // Covers both a failed pull and a failed tag allocation; the unfinished page row is still
    // owned here and must be freed.
    if (placed == nullptr) {
      qil_freeRow(row);
      return nullptr;
    }
  } else {
    qil_fillBackgroundRow(row->data, a.bytesPerRow, a.cols, a.channels, a.bitsPerSample, p->values,
                          p->valuesEqual == 1);
    if (p->tagBackground != 0) {
      row->tag = static_cast<uint8_t *>(malloc(a.cols ? a.cols : 1));
      if (row->tag == nullptr) {
        QIL_LOG("translateGetRowHW: can't malloc %d bytes fortag buffer\n", static_cast<int>(a.cols));
        qil_freeRow(row);
        return nullptr;
      }
      memset(row->tag, p->tagFill, a.cols);
    }
  }
  // Advanced only once the row is complete, so the failure returns above leave the page position
  // unchanged.
  ++p->rowCount;
  return row;
}
