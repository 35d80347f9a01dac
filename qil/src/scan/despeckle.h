/* The despeckle stage: small black specks removed from 1-bit rows, by the
 * blob-removal library (mode 0) or by the stage's own pass over 4 x 4-pixel
 * cells (mode 1). */
#ifndef QIL_SCAN_DESPECKLE_H
#define QIL_SCAN_DESPECKLE_H

#include "core/qil_job.h"
#include "dotsweep.h"

enum { QIL_DESPECKLE_BLOBS = 0, QIL_DESPECKLE_CELLS = 1 };
enum { QIL_DESPECKLE_MAX_LEVEL = 20, QIL_DESPECKLE_WINDOW = 16, QIL_DESPECKLE_GROUPS = 7 };

/* What the blob-removal library's row callback works on: the job, and the
 * rows taken from upstream and not yet handed on. */
struct QIL_despeckleRowSource {
  Job *job;
  rowCDT **rowList;      /* oldest first; entry 0 holds the buffer of the next line */
  int32_t rowCount;      /* entries in use */
  uint32_t invert;       /* 1: the image's white is the 1 bit */
  uint32_t convertWords; /* 1: rows are converted to and from the library's word layout */
};

struct QIL_despeckleParams {
  uint32_t mode;       /* QIL_DESPECKLE_BLOBS or QIL_DESPECKLE_CELLS */
  uint32_t level;      /* 0..20 */
  uint32_t rowsRead;   /* cells: rows brought into the window; blobs: lines produced */
  uint32_t rowsOut;    /* rows handed downstream, white rows past the end included */
  uint32_t speckLimit; /* blobs: largest speck in pixels */
  BlobState blobState;
  QIL_despeckleRowSource source;
  uint32_t *grayBuf[QIL_DESPECKLE_GROUPS]; /* cells: white count of each cell of seven 4-row groups */
  uint32_t rowListSize;                    /* entries of source.rowList */
  uint32_t paddedBytes;                    /* blobs: bytes of a row block, whole 32-bit words */
  uint32_t passThrough;                    /* blobs: rows too narrow for the library pass unchanged */
};

/* The largest speck of mode 0 for a level. */
uint32_t qil_despeckleSpeckLimit(uint32_t level);

rowCDT *despeckleGetRow(Job *job);
int32_t initDespeckleNoHT(Job *job);
int32_t despeckleReadLine(void *rowSource, uint8_t **rowData);
int QIL_destroyDespeckleParams(void *params);

/* Cell pass. rows: the four rows of a group, cells: 2 x bytes per row.
 * Counts the white pixels of each 4 x 4 cell (invert 1: 1 bits are white). */
void despeckleCellCounts(uint8_t *const rows[4], uint32_t *counts, uint32_t cells, uint32_t invert);
/* Whitens the speck cells of the group counted in cellRows[3], judged on
 * the seven groups' counts cellRows[0..6]; cells 0..2 and the last three
 * are never changed. */
void despeckleHalftoneCells(uint8_t *const rows[4], uint32_t *const cellRows[QIL_DESPECKLE_GROUPS],
                            uint32_t cells, uint32_t level, uint32_t invert);

#endif
