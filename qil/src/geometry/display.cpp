/* The attributes shared by crop, rectangle fills and translation: one
 * GetAttribute that adapts the upstream image to the job's kind. */
#include "geometry/display.h"

#include <algorithm>

#include "core/pixel_ops.h"
#include "core/stage_kit.h"

// With nvals 0 the loop reads nothing from values. Entries of dst past the returned count stay as
// they were, so the count has to be kept with them.
uint32_t qil_storeFillValues(uint32_t *dst, const int32_t *values, uint32_t nvals) {
  const uint32_t n = std::min(nvals, kDisplayMaxValues);
  for (uint32_t i = 0; i < n; ++i) dst[i] = values[i] < 0 ? 0u : static_cast<uint32_t>(values[i]);
  return n;
}

bool qil_displayableImage(const ImageAttributes &a, const char *who) {
  if (!qil_rowsHoldWholePixels(a)) {
    QIL_LOG("%s: ERROR - can't handle %u channels of %u bits\n", who, a.channels, a.bitsPerSample);
    return false;
  }
  return true;
}

namespace {

/* The first to last index of a window clipped to `size` entries: its
 * length, 0 when it starts beyond them. */
uint32_t clippedLength(uint32_t first, uint32_t last, uint32_t size) {
  // Tested first so that size - 1 cannot wrap for an empty image. The subtraction below counts on
  // first <= last: a window 10 to 500 on 100 entries gives 99 - 10 + 1 = 90.
  if (first >= size) return 0;
  return std::min(last, size - 1) - first + 1;
}

// Every depth but 8 gets the 16-bit limit, 1-bit rows included, so clamping never turns a non-zero
// 1-bit value into 0.
uint32_t sampleMax(const ImageAttributes &a) { return a.bitsPerSample == 8 ? 255u : 65535u; }

bool deriveCrop(DisplayParams *p, ImageAttributes &a) {
  const uint32_t cols = clippedLength(p->xtop, p->xbot, a.cols);
  const uint32_t rows = clippedLength(p->ytop, p->ybot, a.rows);
  /* A window beside the image would hand out rows without pixels. */
  if (cols == 0) {
    QIL_LOG("QIL_displayGetAttribute: ERROR - crop window starts beyond the image's last column\n");
    return false;
  }
  a.cols = cols;
  // Unlike the columns, a window that starts below the last row is accepted and gives an image of
  // 0 rows.
  a.rows = rows;
  return true;
}

bool deriveTranslate(DisplayParams *p, ImageAttributes &a) {
  if (p->nvals < a.channels) {
    QIL_LOG(
        "QIL_displayGetAttribute: ERROR - nvals (= %d) for background must not be less than nchannels (= %d) "
        "of input image\n",
        static_cast<int>(p->nvals), static_cast<int>(a.channels));
    return false;
  }
  a.cols = p->pageWidth;
  a.rows = p->pageHeight;
  p->valuesEqual = 1;
  if (a.bitsPerSample == 1) {
    // Background rows of 1 bit are filled with the low byte of values[0], so it must be all ones:
    // 256 left as it is would fill with 0.
    if (p->values[0] != 0) p->values[0] = 255;
    return true;
  }
  for (uint32_t c = 0; c < p->nvals; ++c) p->values[c] = std::min(p->values[c], sampleMax(a));
  // Compared after clamping, so 300 and 255 count as equal on 8 bits.
  for (uint32_t c = 1; c < a.channels; ++c)
    if (p->values[c] != p->values[0]) p->valuesEqual = 0;
  return true;
}

}  // namespace

ImageAttributes *QIL_displayGetAttribute(ProcessADT *process, Job *job) {
  if (!QIL_CHECK(job != nullptr && job->params != nullptr)) return nullptr;
  auto *p = static_cast<DisplayParams *>(job->params);
  return qil_deriveAttributes(process, job, [&](ImageAttributes &a) {
    if (!qil_displayableImage(a, "QIL_displayGetAttribute")) return false;
    switch (p->kind) {
      case DisplayKind::Crop:
        if (!deriveCrop(p, a)) return false;
        break;
      case DisplayKind::Translate:
        if (!deriveTranslate(p, a)) return false;
        break;
      case DisplayKind::Fill:
        // Fewer values than channels are fine here, unlike for Translate: the channels without a
        // value are left unpainted.
        for (uint32_t c = 0; c < p->nvals; ++c) p->values[c] = std::min(p->values[c], sampleMax(a));
        break;
      // Clamped first, then scaled and truncated: 300 on 8 bits at opacity 0.25 becomes 255, then
      // 63.
      case DisplayKind::TransparentFill:
        for (uint32_t c = 0; c < p->nvals; ++c)
          p->values[c] =
              static_cast<uint32_t>(p->opacity * static_cast<float>(std::min(p->values[c], sampleMax(a))));
        break;
    }
    // Only these two kinds change the width; fills keep the upstream row length.
    if (p->kind == DisplayKind::Crop || p->kind == DisplayKind::Translate) {
      const uint64_t bytes = qil_alignedRowBytes(a.cols, a.channels, a.bitsPerSample, 1);
      if (!qil_fitsU32(bytes)) {
        QIL_LOG("QIL_displayGetAttribute: ERROR - rows of %u columns are too long\n", a.cols);
        return false;
      }
      a.bytesPerRow = static_cast<uint32_t>(bytes);
    }
    p->rowCount = 0;
    p->rowsPulled = 0;
    return true;
  });
}
