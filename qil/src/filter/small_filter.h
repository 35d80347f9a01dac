/* The small symmetric 2-D filter (3 x 3 and 5 x 5) on samples or on the
 * tag plane, and the built-in sharpening levels built on it. */
#ifndef QIL_FILTER_SMALL_FILTER_H
#define QIL_FILTER_SMALL_FILTER_H

#include "core/qil_job.h"

/* Params record of a small filter job, freed by QIL_destroyPlainParams. */
struct QIL_small2DFilterParams {
  int8_t coefficients[6]; /* k0 .. k5 (3 x 3 uses k0 .. k2) */
  uint32_t shift;         /* the divisor is 2^shift, 1 to 31 */
  int32_t offset;         /* added after the division */
  uint32_t edgeThreshold; /* 0: every pixel */
  uint32_t rowsRead;      /* the row window's counter */
};

rowCDT *small2DFilterGetRow(Job *job);
rowCDT *QIL_small2DFilterTagGetRow(Job *job);
ImageAttributes *small2DFilterGetAttribute(ProcessADT *process, Job *job);

/* Filters one row of cols pixels of channels (1 or 3) samples of type
 * uint8_t or uint16_t from the size (3 or 5) window rows, top to bottom,
 * into out. The first and last size / 2 pixels are copied from the centre
 * row. Exposed for the stages that filter rows of their own. */
void qil_smallFilterRow(const QIL_small2DFilterParams *p, uint32_t size, uint32_t channels, uint32_t bits,
                        const uint8_t *const *rows, uint32_t cols, uint8_t *out);

#endif
