/* Skew detection on a packed 1-bit page (ink as 1 bits, first pixel in the
 * most significant bit). Blocks with ink are sampled in a scattered order;
 * in each, the ink profiles of two strips a fixed distance apart are
 * compared at every offset, and the best offset of enough agreeing blocks
 * (their median) gives the slope. Three passes ask for fewer estimates
 * with wider strips; the first that agrees wins. */
#ifndef QIL_GEOMETRY_SKEW_DETECT_H
#define QIL_GEOMETRY_SKEW_DETECT_H

#include <stdint.h>

/* Settings and work arrays of one text orientation for one pass, built
 * for a resolution d and a pass p (1 to 3). */
struct DeskewParams {
  int32_t n;             /* strip distance: 8 (d div 16) */
  int32_t stripWidth;    /* across the text lines */
  int32_t maxShift;      /* largest offset searched (11 degrees) */
  int32_t threeN;        /* profile entries compared */
  int32_t profileLength; /* strip length along the lines, a multiple of 8 */
  int32_t *skew_table;   /* offsets found, up to `required` */
  int32_t required;      /* estimates the pass needs */
  int32_t found;         /* estimates collected */
  uint8_t *c1, *c2;      /* the two strips' profiles, 0 or 1 an entry */
  int32_t *carray;       /* match counts per offset of the last block */
  int32_t inkMin;
  int32_t minInkLines;
  int32_t maxInkLines;
  int32_t maxInkDiff;
  int32_t minTransitions;
};

/* One block with ink: its left edge, its centre row, and the next entry
 * of the scattered walk. */
struct SkewCandidate {
  uint32_t x;
  uint32_t y;
  SkewCandidate *next;
};

/* The skew of a page in degrees (positive clockwise) through *angle.
 * textOrientation 1: horizontal text lines, 2: vertical, else both. 0, also
 * when no skew was found or the page is too small (angle 0); -1 on failure
 * (resolutions outside 1..1200, no memory). */
int detectSkewAngle(const uint8_t *page, uint32_t rows, uint32_t cols, uint32_t bytesPerRow, uint32_t xdpi,
                    uint32_t ydpi, uint32_t textOrientation, double *angle);
int detectSkew(const uint8_t *page, uint32_t rows, uint32_t cols, uint32_t bytesPerRow, uint32_t xdpi,
               uint32_t ydpi, int mode, double *angle);

/* Blocks of bw x bh pixels with more than 60 inked bytes inside one-inch
 * margins, entered into list (capacity entries); returns their number. */
uint32_t findSkewCandidates(const uint8_t *page, uint32_t rows, uint32_t cols, uint32_t bytesPerRow,
                            uint32_t xdpi, uint32_t ydpi, uint32_t bh, uint32_t bw, SkewCandidate *list,
                            uint32_t capacity);
void insertSkewCandidate(uint32_t i, uint32_t y, uint32_t x, SkewCandidate *list);

int deskewSetupParams(DeskewParams *params, int32_t d, int32_t required, int32_t pass);
void deskewFreeParams(DeskewParams *params);

/* 1 with the best offset of the block's two strips, 0 for an unfit block,
 * -1 for an orientation other than 1 or 2. */
int estimateSkew(const uint8_t *page, uint32_t rows, uint32_t cols, uint32_t bytesPerRow, uint32_t x,
                 uint32_t y, DeskewParams *params, int orientation, int32_t *offset);
int testStripsHorizontal(const uint8_t *page, uint32_t rows, uint32_t cols, uint32_t bytesPerRow, uint32_t x,
                         uint32_t y, DeskewParams *params);
int testStripsVertical(const uint8_t *page, uint32_t rows, uint32_t cols, uint32_t bytesPerRow, uint32_t x,
                       uint32_t y, DeskewParams *params);

/* 1 with the median of the values within tolerance of the median, when
 * more than a third of them are; else 0. Reorders values. */
int skewConsensus(int32_t *values, int32_t count, int32_t tolerance, int32_t *result);
/* The k-th smallest value (from 0); partly reorders values. */
int32_t kthSmallest(int32_t *values, int32_t count, int32_t k);

#endif
