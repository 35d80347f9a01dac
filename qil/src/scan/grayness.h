/* Grayness classification: from the luminance classes, neutrality and
 * halftone scores in the tag plane, each pixel gets a new tag byte with its
 * 5-bit gray (bits 3-7) and its text class 0..7 (bits 0-2), how much its
 * neighbourhood looks like dark neutral strokes on light paper. */
#ifndef QIL_SCAN_GRAYNESS_H
#define QIL_SCAN_GRAYNESS_H

#include <stdio.h>

#include "core/qil_job.h"

struct QIL_graynessParams {
  uint32_t windowSize; /* N: 7 from 300 dpi on, else 5 */
  int32_t offset;      /* subtracted from every score */
  uint32_t rowsRead;   /* rows asked for from upstream, those past its end included */
};

/* Appends the stage for an input of dpi dots per inch. With a stream it
 * reads the next eleven integers: the second, rounded up to a multiple of
 * 4, becomes the middle threshold of the gray tag appended right before
 * this stage; the fourth to sixth give the offset b1 - 3 (b2 + b3). -1
 * when the job cannot be appended or the stream does not give the
 * integers, and then nothing is changed. */
int setGrayness(ProcessADT *process, uint32_t dpi, FILE *stream);

rowCDT *graynessGetRow(Job *job);
rowCDT *graynessGetRow16(Job *job);

#endif
