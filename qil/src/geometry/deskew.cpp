/* Deskew: the skew of the page is measured at once, in a pre-pass that
 * reads the input again, reduces it to 1 bit (ink as 1 bits) and collects
 * the whole page in a buffer for the detector; the correction is a small
 * rotation by the opposite angle. */
#include <stdlib.h>

#include "colour/simple_convert.h"
#include "io/prepass.h"
#include "geometry/skew_detect.h"
#include "uvoqil.h"

namespace {

constexpr uint32_t kMaxDpi = 1200;

/* Runs the pre-pass streamline: 8 bits, gray, threshold at 128 with ink as
 * 1 bits, into a raw buffer of packed rows. 0 or -1; *page (the caller's)
 * and its size are set by the run. */
int measurePage(ProcessADT *pre, uint8_t **page, uint32_t *pageSize, uint32_t *rows, uint32_t *cols) {
  uint32_t bits = 0;
  if (QIL_getImageInfoOut(pre, nullptr, nullptr, nullptr, &bits, nullptr) != 0) return -1;
  if (bits == 16 && QIL_setBitDepth(pre, 8) != 0) return -1;
  if (setColorToGray(pre) != 0) return -1;
  if (QIL_setThreshold(pre, 128, 1) != 0) return -1;
  if (QIL_getImageInfoOut(pre, rows, cols, nullptr, nullptr, nullptr) != 0) return -1;
  if (QIL_setBufferOut(pre, page, pageSize, 0, 1) != 0) return -1;
  return QIL_doProcess(pre);
}

}  // namespace

QIL_API int QIL_setDeskewAndFill(ProcessADT *process, uint32_t xdpi, uint32_t ydpi, uint32_t textOrientation,
                                 double *angle, uint32_t rotate, const int32_t *fill, uint32_t nvals) {
  if (!QIL_CHECK(process != nullptr)) return -1;
  if (!QIL_CHECK(xdpi >= 1 && xdpi <= kMaxDpi && ydpi >= 1 && ydpi <= kMaxDpi)) {
    QIL_LOG("QIL_setDeskew: ERROR - resolution %u x %u dpi outside 1..%u\n", xdpi, ydpi, kMaxDpi);
    return -1;
  }
  uint8_t *kept = nullptr;
  uint32_t keptLength = 0;
  ProcessADT *pre = qil_prePassLikeOutput(process, &kept, &keptLength, 1.0);
  if (pre == nullptr) return -1;
  uint8_t *page = nullptr;
  uint32_t pageSize = 0, rows = 0, cols = 0;
  int rc = measurePage(pre, &page, &pageSize, &rows, &cols);
  /* The main input goes back where it was, also after a failed run. */
  if (QIL_detProcessCleanup(process, &pre, &kept, keptLength) != 0) rc = -1;
  const uint64_t bytesPerRow = (static_cast<uint64_t>(cols) + 7) / 8;
  double skew = 0;
  if (rc == 0 && (page == nullptr || static_cast<uint64_t>(pageSize) < bytesPerRow * rows)) {
    QIL_LOG("QIL_setDeskew: temporary output buffer invalid\n");
    rc = -1;
  }
  if (rc == 0)
    rc = detectSkewAngle(page, rows, cols, static_cast<uint32_t>(bytesPerRow), xdpi, ydpi, textOrientation,
                         &skew);
  QIL_deleteBuffer(&page);
  if (rc != 0) return -1;
  if (angle != nullptr) *angle = skew;
  if (QIL_setImageResolution(process, static_cast<int32_t>(xdpi), static_cast<int32_t>(ydpi)) != 0) return -1;
  if (rotate == 1 && QIL_setSmallRotateAndFill(process, -skew, fill, nvals) != 0) return -1;
  QIL_LOG("setDeskew() ok\n");
  return 0;
}

QIL_API int QIL_setDeskew(ProcessADT *process, uint32_t xdpi, uint32_t ydpi, uint32_t textOrientation,
                          double *angle, uint32_t rotate) {
  return QIL_setDeskewAndFill(process, xdpi, ydpi, textOrientation, angle, rotate, nullptr, 0);
}
