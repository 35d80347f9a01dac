/* The record positioned on one page of a TIFF source, shared by the page
 * copy and the PDF wrap. */
#include "shortcut/tiff_page.h"

#include "ryx_codes.h"
#include "ryxcore.h"

namespace tiff_page {

// A failure leaves the record in h.info for Held's destructor to release, so callers simply
// return. h.attributes is not filled here: callers do that afterwards from the positioned record.
int openPage(Held &h, void *source, uint32_t sourceKind, uint32_t page, const char *converterPath,
             uint32_t startOffset, uint32_t keepAlpha, uint32_t bitsAsked, const char *who,
             const char *infoFailure) {
  h.info = QIL_ryxSetUp(source, 0, nullptr, QIL_ImageTiff, sourceKind, converterPath, startOffset, keepAlpha);
  if (h.info == nullptr) return -1;
  if (!ryxGetImageInfo(h.info)) {
    QIL_LOG("%s", infoFailure);
    return -1;
  }
  // Only 16 has an effect; the page copy passes 0 and sets the depth itself once the page is
  // current.
  if (bitsAsked == 16 &&
      (!ryxSetSourceBitsPerSample(h.info, 16) || !ryxSetDestinationBitsPerSample(h.info, 16))) {
    QIL_LOG("%s: ryxSet...BitsPerSample failed\n", who);
    return -1;
  }
  int32_t pages = ryxGetNumPages(h.info);
  // Widening both sides keeps a page such as 3000000000 above the count instead of negative, and
  // makes the int32_t cast below lossless.
  if (page < 1 || (int64_t)pages < (int64_t)page) {
    QIL_LOG("%s: can't extract image %d from a %d-image file\n", who, (int)page, (int)pages);
    return -1;
  }
  if (!ryxSetCurrentPage(h.info, (int32_t)page)) {
    QIL_LOG("%s: ryxSetCurrentPage failed\n", who);
    return -1;
  }
  return 0;
}

bool isContone(const ImageAttributes &a) {
  return a.bitsPerSample == 8 && (a.channels == 1 || a.channels == 3);
}
// Polarity plays no part: whiteIsZero is a separate attribute.
bool isBilevel(const ImageAttributes &a) { return a.bitsPerSample == 1 && a.channels == 1; }

}  // namespace tiff_page
