/* The cascade multi-scale filter: one wide, circularly symmetric,
 * zero-phase 2-D filter built from a short symmetric 1-D prototype by the
 * McClellan transformation and evaluated with the Chebyshev recurrence.
 * Every level applies the same 3 x 3 kernel once more to the level before,
 * so a filter of radius L costs L passes of a 3 x 3 kernel over a window of
 * L + 1 rows, in integer arithmetic. Scan enhancement sharpens with it
 * (setCascade, gains by resolution) and moire reduction descreens with it
 * (setRadial2DFilter, gains by screen frequency). */
#ifndef QIL_FILTER_CASCADE_H
#define QIL_FILTER_CASCADE_H

#include <stdio.h>

#include "core/qil_job.h"

#define QIL_CASCADE_MIN_LEVELS 3
#define QIL_CASCADE_MAX_LEVELS 7

/* Params record of a cascade job, zeroed at set-up. Strips hold columns x
 * channels entries stored channel by channel; those of the row depth are
 * allocated on the first row. */
struct QIL_cascadeParams {
  uint32_t levels;          /* L, 3 to 7 */
  int32_t gains[8];         /* a(0) = h(0), a(i) = 2 h(i) for 1 <= i <= L */
  uint32_t shift;           /* S: a(0) + ... + a(L) = 2^S (at least 1) */
  uint32_t rowCount;        /* rows pulled from upstream or invented past its end */
  uint32_t stripCount;      /* 2 L work strips in use */
  int16_t *dataStrip[14];   /* work strips of 8-bit rows */
  int32_t *dataStrip16[14]; /* work strips of 16-bit rows */
  int16_t *outStrip[8];     /* accumulators of 8-bit rows, L + 1 in use */
  int32_t *outStrip16[8];   /* accumulators of 16-bit rows */
};

/* Appends the cascade sharpening for a scan of dpi dots per inch: the
 * built-in prototype of that resolution, or h(0) .. h(7) read as eight
 * decimal integers from params (NULL: built-in). 0 or -1. */
int setCascade(ProcessADT *process, uint32_t dpi, FILE *params);

/* Appends the radial filter of the given order (3 to 7): gains holds
 * order + 1 values, and gains[0] + 2 (gains[1] + ... + gains[order]) must
 * be a power of two of at least 2. 0 or -1. */
int setRadial2DFilter(ProcessADT *process, uint32_t order, const int32_t *gains);

rowCDT *cascadeGetRow(Job *job);
int QIL_destroyCascadeParams(void *params);

/* One step of the row pipeline over the three newest window rows (entries
 * windowSize - 3 .. windowSize - 1): every level advances by one row, and
 * the finished samples of the row L rows above the newest are written into
 * the buffer of window entry 0 (when it has one). Returns 0. */
int cascadeFilterRows(rowCDT **window, int16_t **dataStrip, int16_t **outStrip, const int32_t *gains,
                      uint32_t levels, uint32_t cols, uint32_t channels, uint32_t windowSize, uint32_t shift);
int cascadeFilterRows16(rowCDT **window, int32_t **dataStrip, int32_t **outStrip, const int32_t *gains,
                        uint32_t levels, uint32_t cols, uint32_t channels, uint32_t windowSize,
                        uint32_t shift);

#endif
