/* Error diffusion of 8-bit gray rows to packed 1-bit rows: normal,
 * stochastic (a fixed noise pattern from a caller's 256 x 256 screen is added
 * to the thresholds) and fast (every input pixel becomes a 2 x 2 block chosen
 * from a pattern table). */
#ifndef QIL_COLOUR_ERROR_DIFFUSE_H
#define QIL_COLOUR_ERROR_DIFFUSE_H

#include "core/qil_job.h"

/* Params record of the diffusion job, also built by the text-buffer output
 * for its own use of errorDiffuseRow. Zero except where set. */
struct QIL_errorDiffuseParams {
  uint32_t polarity;      /* white-is-zero flag of the output rows */
  uint32_t fast;          /* 1: fast 2 x 2 mode */
  uint32_t outRowCounter; /* fast mode: output rows handed out */
  uint32_t noiseWidth;    /* 256 with a noise table */
  uint32_t noiseHeight;   /* 256 with a noise table */
  uint32_t noiseRow;      /* noise row of the next image row */
  int8_t *noise;          /* noiseHeight rows of noiseWidth values, or NULL */
  int32_t *threshAdjust;  /* one value a column: the noise row tiled; NULL without noise */
  uint8_t patterns[512];  /* fast mode: 2 x 2 output patterns */
  rowCDT *secondOutRow;   /* fast mode: the upper output row last made (owned by its consumer) */
  int32_t *errorRow[2];   /* read and written error rows, (columns + 4) entries, swapped per row */
};

/* QIL_setErrorDiffuse flags. */
#define QIL_ERROR_DIFFUSE_FAST 1u
#define QIL_ERROR_DIFFUSE_STOCHASTIC 2u

int QIL_destroyErrorDiffuseParams(void *params);

/* Diffuses n 8-bit samples from src into packed bits at dst (dst may be
 * src), a sample darker than the running threshold giving 1; whole 32-bit
 * words are written, most significant byte first: 4 x ceil(n / 32) bytes.
 * A nonzero invert complements every word. Uses and updates the noise row
 * and the error rows of params. */
void errorDiffuseRow(const uint8_t *src, uint8_t *dst, uint32_t n, QIL_errorDiffuseParams *params,
                     int invert);

/* Fast mode: renders the row s of n samples, with the raw samples below it,
 * into the two output rows of its 2 x 2 blocks (upper and lower, each 4 x
 * ceil(2n / 32) bytes; lower may be s). Swaps the error rows. */
void fastErrorDiffuseRows(const uint8_t *s, const uint8_t *below, uint32_t n, QIL_errorDiffuseParams *params,
                          uint8_t *upper, uint8_t *lower, int invert);

/* Allocates both error rows of params zeroed, (cols + 4) entries each; who
 * names the caller in the failure message. */
bool qil_allocErrorDiffuseRows(QIL_errorDiffuseParams *params, uint32_t cols, const char *who);

void buildFastErrorDiffusePatterns(uint8_t patterns[512]);

/* The signed noise table of stochastic mode from a 65536-byte screen. */
void buildErrorDiffuseNoise(const uint8_t *screen, int8_t *noise);

ImageAttributes *QIL_errorDiffuseGetAttribute(ProcessADT *process, Job *job);
rowCDT *errorDiffuseGetRow(Job *job);
rowCDT *QIL_fastErrorDiffuseGetRow(Job *job);

#endif
