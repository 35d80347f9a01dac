/* Rescale and resample stages: the params record every rescale job owns,
 * the area-average and cubic engines' work records, and the row functions
 * by which the set-up tells the jobs apart. Positions are unsigned fixed
 * point with 2^18 to one pixel. */
#ifndef QIL_GEOMETRY_RESCALE_H
#define QIL_GEOMETRY_RESCALE_H

#include <stdint.h>

#include "core/qil_job.h"

/* One pixel in the fixed-point positions of the walks. */
constexpr uint32_t kRescaleOne = 1u << 18;

struct RSMPLWork;

/* The sizes an area-average or cubic job works between, and the output row
 * being made. */
struct RSMPLStruct {
  uint32_t inRows, inCols, inChannels, inBits;
  int32_t firstRow, lastRow;
  uint32_t outRows, outCols, outChannels;
  uint32_t outBits;
  uint32_t outRowFrom, outRowTo;
  uint32_t inWhiteIsZero; /* polarity of a 1-bit input */
  RSMPLWork *work;        /* NULL until the first row */
};

struct RescaleParams {
  uint32_t method;        /* 1: linear (area average, cubic); 0: point sampling */
  uint32_t hStep;         /* horizontal step in 2^-18 */
  uint32_t vStep;         /* vertical step in 2^-18 */
  uint32_t accumulator;   /* position of the vertical fast and point rows */
  uint32_t rowsPulled;    /* rows pulled into a vertical enlargement's window */
  uint32_t rowsDelivered; /* rows handed out by the area-average and cubic rows */
  uint64_t *accRow;       /* the area-average accumulator rows (in the work record) */
  uint64_t *carryRow;
  RSMPLStruct *rsmpl;
};

/* Interface-level helpers. */
Job *initRescale(ProcessADT *process, uint32_t rows, uint32_t cols);
int QIL_destroyRescaleParams(void *params);

ImageAttributes *rescaleGetAttribute(ProcessADT *process, Job *job);
ImageAttributes *resampleGetAttribute(ProcessADT *process, Job *job);

/* Dispatchers and row functions. */
rowCDT *rescaleGetRow(Job *job);
rowCDT *resampleHorizontalGetRow(Job *job);
rowCDT *resampleVerticalGetRow(Job *job);
rowCDT *expandBWGetRow(Job *job);
rowCDT *fastRescaleHorizontalGetRow(Job *job);
rowCDT *fastRescaleHorizontalGetRow16(Job *job);
rowCDT *fastRescaleVerticalGetRow(Job *job);
rowCDT *fastRescaleVerticalGetRow16(Job *job);
rowCDT *pointSampleHorizontalGetRow(Job *job);
rowCDT *pointSampleVerticalGetRow(Job *job);

/* Area-average engine. */
int initResample(const ImageAttributes *in, Job *job);
/* Builds the work members on first use and sets the input rows of the
 * output row outRowFrom; false when the work area cannot be had. */
bool resampleSetupRows(RSMPLStruct *r);
void destroyResampleStruct(RSMPLStruct *r);
rowCDT *downsampleGetRow(Job *job);
rowCDT *downsampleGetRow16(Job *job);

/* Cubic engine. */
rowCDT *upsampleGetRow(Job *job);
rowCDT *upsampleGetRow16(Job *job);
/* The process-wide 16-phase tap tables (16 x 4 signed taps), built on
 * first use: scale 512 for 8-bit rows, 128 for 16-bit rows. */
const int32_t *cubicTapTable(uint32_t bits);

/* The bin walk of the area-average engine: n input samples into m bins
 * with shares in units of U. weights gets n shares shifted left by
 * shift, totals m + 1 bin totals, firstIn (when given) m + 1 bin starts. */
void rescaleBinWalk(uint32_t n, uint32_t m, uint32_t U, uint32_t shift, uint32_t *weights, uint32_t *totals,
                    uint32_t *firstIn);

#endif
