/* Black detection and the colour-pixel count it runs in its pre-pass. */
#include "colour/black_detect.h"

#include <stdlib.h>

#include <algorithm>

#include "io/prepass.h"
#include "core/stage_kit.h"
#include "uvoqil.h"

namespace {

/* Coloured pixels the image may hold and still be black-and-white. */
uint32_t colourLimit(const ImageAttributes &a, double fraction) {
  // Multiplied as double, because rows times cols can exceed 32 bits, and capped before the cast,
  // which is undefined for values out of range. The fraction is cut off: 3508 x 2480 pixels at
  // 0.00005 give 434.992, so a limit of 434.
  const double limit = (double)a.rows * (double)a.cols * fraction;
  return limit >= 4294967295.0 ? UINT32_MAX : (uint32_t)limit;
}

ImageAttributes *countColorPixGetAttribute(ProcessADT *process, Job *job) {
  auto *p = static_cast<QIL_countColorPixParams *>(job->params);
  return qil_deriveAttributes(process, job, [p](ImageAttributes &a) {
    /* Pixels are read as R, G, B samples of 8 or 16 bits. */
    if (a.channels < 3 || (a.bitsPerSample != 8 && a.bitsPerSample != 16)) {
      QIL_LOG("countColorPixGetAttribute: ERROR - %u channels of %u bits are not RGB\n", a.channels,
              a.bitsPerSample);
      return false;
    }
    // Scales the 8-bit threshold to 16-bit samples, for example 40 to 10280. It changes the
    // stage's params themselves, so it must take effect just once for a job.
    if (a.bitsPerSample == 16) p->threshold *= 257;
    return true;
  });
}

/* Tests the pixels of one row from the carried position on: a coloured
 * pixel moves the test 2, 3 or 4 pixels on (by the pair of channels that
 * told), a neutral one 5. */
template <typename T>
void countRow(QIL_countColorPixParams *p, const T *samples, uint32_t cols, uint32_t channels) {
  // Signed 64-bit differences keep the subtraction of two unsigned samples from wrapping.
  const int64_t t = p->threshold;
  auto outside = [t](int64_t d) { return d < -t || d > t; };
  uint64_t x = p->position;
  while (x < cols) {
    const T *px = samples + x * channels;
    const int64_t R = px[0], G = px[1], B = px[2];
    uint32_t step = 5;
    // The channel pairs are tried in this order and the first one outside the threshold sets the
    // step. A pixel is therefore counted once, however many pairs differ.
    if (outside(R - G))
      step = 2;
    else if (outside(G - B))
      step = 3;
    else if (outside(B - R))
      step = 4;
    // The count stops at its maximum instead of wrapping to 0, which would make a colourful image
    // look neutral.
    if (step != 5 && p->count != UINT32_MAX) p->count++;
    x += step;
  }
  // The overshoot becomes the start in the next examined row, so the tested columns shift from row
  // to row. Neutral pixels in a 12-pixel row are tested at 0, 5 and 10; x ends at 15 and the next
  // start is 3. A start beyond a narrow row just shrinks by its width.
  p->position = (uint32_t)(x - cols);
}

}  // namespace

rowCDT *countColorPixGetRow(Job *job) {
  auto *p = static_cast<QIL_countColorPixParams *>(job->params);
  const ImageAttributes &a = job->attributes;
  /* The decision is made once the count passes the limit. */
  if (p->count > colourLimit(a, p->fraction)) return QIL_END_OF_IMAGE;
  rowCDT *row = QIL_pullRow(job);
  // A failure or the end of the image is passed on unchanged and does not advance the row counter.
  if (!qil_isRow(row)) return row;
  // Every second row is examined, beginning with the second; the others pass through untested.
  if (p->rowCounter % 2 == 1) {
    if (a.bitsPerSample == 16)
      countRow(p, (const uint16_t *)row->data, a.cols, a.channels);
    else
      countRow(p, row->data, a.cols, a.channels);
  }
  p->rowCounter++;
  return row;
}

int setCountColorPix(ProcessADT *process, uint32_t level) {
  if (!QIL_CHECK(process != nullptr)) return -1;
  auto *p = qil_newStageParams<QIL_countColorPixParams>("setCountColorPix");
  if (p == nullptr) return -1;
  p->threshold = (int32_t)((2 * level + 40) & 255);
  p->fraction = level * 0.00003 + 0.00005;
  return qil_appendStage(process, p, countColorPixGetRow, countColorPixGetAttribute,
                         QIL_destroyPlainParams) != nullptr
             ? 0
             : -1;
}

QIL_API int QIL_setBlackDetect(ProcessADT *process, int32_t level, uint32_t *result, uint32_t convert) {
  if (!QIL_CHECK(process != nullptr)) return -1;
  // Negative levels are reported here but do not end the call; the level is clamped to 0..10 when
  // the counting stage is set up.
  QIL_CHECK(level >= 0);
  uint8_t *kept = nullptr;
  uint32_t keptLength = 0;
  ProcessADT *pre = qil_prePassLikeOutput(process, &kept, &keptLength, 1.0);
  if (pre == nullptr) return -1;
  uint32_t rows = 0, cols = 0, channels = 0;
  int rc = QIL_getImageInfoIn(pre, &rows, &cols, &channels, nullptr, nullptr);
  uint32_t blackAndWhite = 0;
  // Counting makes sense for three channels only. One channel is black-and-white by definition,
  // and any other number is reported as not black-and-white without running the pre-pass.
  if (rc == 0 && channels == 3) {
    rc = setCountColorPix(pre, (uint32_t)std::min(std::max(level, 0), 10));
    if (rc == 0) rc = setNullOut(pre);
    if (rc == 0) rc = QIL_doProcess(pre);
    if (rc == 0) {
      // The counting job sits just before the null output. Its params and attributes must be read
      // before the cleanup below.
      const auto *counted = static_cast<const QIL_countColorPixParams *>(pre->tail->prev->params);
      blackAndWhite = counted->count < colourLimit(pre->tail->prev->attributes, counted->fraction) ? 1 : 0;
    }
  } else if (rc == 0) {
    blackAndWhite = channels == 1 ? 1 : 0;
  }
  if (QIL_detProcessCleanup(process, &pre, &kept, keptLength) != 0) rc = -1;
  if (rc != 0) return -1;
  // The gray conversion goes into the main process, not the pre-pass. The result is written after
  // it, so a failing call leaves the caller's variable untouched.
  if (channels == 3 && blackAndWhite && convert == 1 && QIL_setUVORGBtoGray(process) != 0) return -1;
  if (result != nullptr) *result = blackAndWhite;
  QIL_LOG("setBlackDetect() ok\n");
  return 0;
}
