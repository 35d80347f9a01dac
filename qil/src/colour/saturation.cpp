/* Saturation: each pixel's distance from its luminance is scaled by the
 * factor, lowered for the pixel so that no channel leaves the sample
 * range. */
#include <math.h>

#include <algorithm>

#include "core/stage_kit.h"
#include "uvoqil.h"

namespace {

struct QIL_saturationParams {
  double factor;
  uint32_t rowsDone;
  uint32_t enabled; /* 3 channels of 8 or 16 bits */
};

ImageAttributes *saturationGetAttribute(ProcessADT *process, Job *job) {
  auto *p = static_cast<QIL_saturationParams *>(job->params);
  return qil_deriveAttributes(process, job, [p](ImageAttributes &a) {
    p->enabled = a.channels == 3 && (a.bitsPerSample == 8 || a.bitsPerSample == 16) ? 1 : 0;
    return true;
  });
}

template <typename T>
void saturateRow(T *px, uint32_t cols, double factor) {
  constexpr double full = sizeof(T) == 1 ? 255.0 : 65535.0;
  for (uint32_t x = 0; x < cols; ++x, px += 3) {
    const uint32_t Y = (4899u * px[0] + 9617u * px[1] + 1868u * px[2] + 8192u) >> 14;
    double f = factor;
    for (int c = 0; c < 3; ++c) {
      if (px[c] > Y) f = std::min(f, (full - Y) / (double)(px[c] - Y));
      if (px[c] < Y) f = std::min(f, (double)Y / (double)(Y - px[c]));
    }
    for (int c = 0; c < 3; ++c) {
      if (px[c] == Y) continue; /* gray stays, whatever the factor */
      const double v = (1.0 - f) * Y + f * px[c];
      px[c] = (T)std::min(std::max(v, 0.0), full);
    }
  }
}

rowCDT *saturationGetRow(Job *job) {
  auto *p = static_cast<QIL_saturationParams *>(job->params);
  const ImageAttributes &a = job->attributes;
  rowCDT *row = qil_pullCountedRow(job, &p->rowsDone);
  if (!qil_isRow(row) || !p->enabled) return row;
  if (a.bitsPerSample == 16)
    saturateRow((uint16_t *)row->data, a.cols, p->factor);
  else
    saturateRow(row->data, a.cols, p->factor);
  return row;
}

}  // namespace

QIL_API int QIL_setSaturation(ProcessADT *process, double factor) {
  if (!QIL_CHECK(process != nullptr)) return -1;
  /* A negative factor would turn colours past gray into their opposites. */
  if (!QIL_CHECK(factor >= 0.0 && isfinite(factor))) return -1;
  auto *p = qil_newStageParams<QIL_saturationParams>("setSaturation");
  if (p == nullptr) return -1;
  p->factor = factor;
  if (qil_appendStage(process, p, saturationGetRow, saturationGetAttribute, QIL_destroyPlainParams) ==
      nullptr)
    return -1;
  QIL_LOG("setSaturation() ok\n");
  return 0;
}
