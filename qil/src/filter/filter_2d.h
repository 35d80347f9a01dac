/* The general 2-D filter: up to five convolution kernels of any size, one
 * per channel (or one for every channel), each with a divisor, an offset and
 * clamping to the sample range, over the job's row window. */
#ifndef QIL_FILTER_FILTER_2D_H
#define QIL_FILTER_FILTER_2D_H

#include "core/qil_job.h"

#define QIL_2D_FILTER_MAX_KERNELS 5

/* Params record of the general filter, owned by its job. */
struct QIL_2DFilterParams {
  uint32_t count; /* 0: kernel 0 serves every channel; k: kernel j filters channel j < k */
  uint32_t heights[6];
  uint32_t widths[6];
  int32_t *kernels[6];     /* the job's copies, row after row; NULL beyond the kernels given */
  int32_t shifts[6];       /* log2 of the divisor when it is a power of two, else -1 */
  uint32_t divisors[6];    /* at least 1 */
  int32_t offsets[6];      /* added after the division */
  uint32_t rowSymmetry[6]; /* every kernel row reads the same from both ends */
  uint32_t colSymmetry[6]; /* kernel row r equals row h-1-r */
  uint32_t folded[6]; /* symmetric both ways with 16-bit coefficients: mirrored samples are added first */
  uint32_t rowsRead;  /* the row window's counter */
  void *work;         /* accumulators and folded rows, made on the first row */
  size_t workBytes;
};

int QIL_destroy2DFilterParams(void *params);

/* Row functions of the general filter (8-bit and 16-bit samples). */
rowCDT *filter2DGetRow(Job *job);
rowCDT *filter2DGetRow16(Job *job);

#endif
