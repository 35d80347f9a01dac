/* Halftone detection: every pixel gets a score 0..15 of how much its
 * neighbourhood looks like a printed halftone screen (many small dots and
 * edges, no strokes) rather than text, line art or plain paper. The input
 * rows carry the tag threshold's packed bits (1: a pixel clearly darker
 * than its surroundings, a "set" pixel); the output rows carry the score in
 * bits 2-5 of each tag byte, all other bits 0. The samples pass unchanged. */
#ifndef QIL_SCAN_HALFTONE_DETECT_H
#define QIL_SCAN_HALFTONE_DETECT_H

#include "core/qil_job.h"

/* Strips hold per-row counts of one feature and form FIFOs, index 0 the
 * oldest row; advancing a FIFO moves buffer pointers only. */
constexpr uint32_t kHalftoneStrips = 17;

struct QIL_halftoneDetectParams {
  uint32_t rowCounter;              /* rows asked for from upstream, those past its end included */
  int32_t dpi;                      /* 300 adds the shallow and steep stroke patterns */
  int32_t sensitivity;              /* the sensitivity x 960, rounded */
  uint8_t *gAvg[4];                 /* 4-pixel luminance means of the four newest luminance rows (a ring) */
  uint8_t *lStrip[kHalftoneStrips]; /* light 4 x 4 blocks in 32 columns */
  uint8_t *bStrip[kHalftoneStrips]; /* set pixels in 16 columns */
  uint8_t *vStrip[kHalftoneStrips]; /* changes between horizontal neighbours */
  uint8_t *hStrip[kHalftoneStrips - 1];      /* changes between vertical neighbours */
  uint8_t *iStrip[kHalftoneStrips];          /* line pixels in 9 columns */
  uint8_t *lBin;                             /* light flags of the newest luminance row */
  int32_t *lCnt, *bCnt, *vCnt, *hCnt, *iCnt; /* per-column sums of the strips over the vertical windows */
  uint8_t *bits[5]; /* the five newest tag rows, one byte a pixel, a ring by image row */
  uint32_t rowsUnpacked;
};

int setHalftoneDetect(ProcessADT *process, int32_t dpi, double sensitivity);
rowCDT *QIL_halftoneDetectGetRow(Job *job);
int QIL_destroyHalftoneDetectParams(void *params);

/* The row kernel: from five tag rows of width pixels (one byte a pixel, 0
 * or 1; rows[2] is the centre row), for every column x from 8 to (width
 * rounded down to a multiple of 8) - 17: b[x] the set pixels of the centre
 * row in columns x-7..x+8, v[x] the neighbour pairs among them that differ,
 * h[x] the columns x-7..x+8 where the row above differs from the centre
 * row, i[x] the line pixels (runs of five, diagonal strokes, and at 300 dpi
 * shallow and steep strokes) in columns x-4..x+4. Other columns are not
 * written. */
void halftoneFeatureCounts(const uint8_t *const rows[5], uint8_t *b, uint8_t *v, uint8_t *h, uint8_t *i,
                           uint32_t width, int32_t dpi);

#endif
