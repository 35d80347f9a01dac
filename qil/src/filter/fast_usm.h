/* Fast unsharp masking of 8-bit rows against a caller's low-pass image
 * stretched over the image, plain or with a weight image blending two
 * gains. No row window: the low-pass rows are interpolated as the image
 * rows stream through. */
#ifndef QIL_FILTER_FAST_USM_H
#define QIL_FILTER_FAST_USM_H

#include "core/qil_job.h"
#include "filter/stretched_map.h"

struct QIL_fastUSMParams {
  QIL_stretchedMap lowPass;
  uint32_t channels; /* interleaved samples per pixel, 1 when 0 was given */
  uint32_t bitsPerSample;
  uint32_t threshold; /* differences up to it follow the ramp */
  int32_t gain;       /* in 1/256 */
  int32_t limit;      /* 0: none; else the largest change above the threshold */
  uint32_t rowCounter;
  int32_t ramp[256];
};

struct QIL_fastWeightedUSMParams {
  QIL_stretchedMap lowPass;
  QIL_stretchedMap weight; /* one byte a low-pass pixel, same geometry */
  uint32_t channels;
  uint32_t bitsPerSample;
  uint32_t threshold;
  int32_t gain1, gain2;
  int32_t limit;
  uint32_t rowCounter;
  int32_t ramp1[256], ramp2[256];
};

int QIL_destroyFastUSMParams(void *params);
int QIL_destroyFastWeightedUSMParams(void *params);
rowCDT *fastUSMGetRow(Job *job);
rowCDT *fastWeightedUSMGetRow(Job *job);
ImageAttributes *fastUSMGetAttribute(ProcessADT *process, Job *job);
ImageAttributes *fastWeightedUSMGetAttribute(ProcessADT *process, Job *job);

/* The ramp of threshold t and gain g: 0 below m = (t + 1) / 2, then
 * (d - m) x trunc(2 g / t) up to the threshold; all 0 when t is 0. */
void qil_buildUSMRamp(int32_t ramp[256], uint32_t threshold, int32_t gain);

#endif
