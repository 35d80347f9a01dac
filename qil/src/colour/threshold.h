/* Threshold and halftone-screen stage: gray rows to packed 1-bit rows, by a
 * fixed level or a tiled screen of thresholds; in tag mode the tag plane is
 * thresholded instead and the samples are left alone. */
#ifndef QIL_COLOUR_THRESHOLD_H
#define QIL_COLOUR_THRESHOLD_H

#include "core/qil_job.h"

/* Params record of the threshold, halftone and tag-threshold jobs; zeroed
 * when made, owned by the job. */
struct QIL_thresholdParams {
  uint32_t screenCols; /* values in one row of the caller's screen */
  uint32_t screenRows;
  uint32_t screenRow; /* screen row of the next image row */
  uint8_t *screen8;   /* caller's screen copy, after set-up the screen tiled to the image width */
  uint16_t *screen16; /* the same for a 16-bit screen */
  int32_t level;      /* fixed threshold; -1 with a screen */
  uint32_t polarity;  /* white-is-zero flag of the output rows */
  uint32_t tagMode;   /* 1: threshold the tag plane */
};

int QIL_destroyThresholdParams(void *params);

/* Appends the stage in tag mode: each tag byte at most level gives the bit
 * 1, packed in place from the start of the tag plane. */
int setThresholdTag(ProcessADT *process, int32_t level);

ImageAttributes *QIL_thresholdGetAttribute(ProcessADT *process, Job *job);
rowCDT *QIL_thresholdGetRow(Job *job);

/* Row kernels. Pixel x gives 1 when its sample is greater than its
 * threshold (thresholds[x], or level when thresholds is NULL); the bits are
 * packed eight a byte, first pixel in the most significant bit, bits past the
 * last pixel 1, and every byte is XORed with flip (0x00 or 0xFF). dst may be
 * src: the writes never overtake the reads. */
void qil_thresholdRow8(const uint8_t *src, uint8_t *dst, uint32_t n, const uint8_t *thresholds, int32_t level,
                       uint8_t flip);
void qil_thresholdRow16(const uint16_t *src, uint8_t *dst, uint32_t n, const uint16_t *thresholds,
                        int32_t level, uint8_t flip);

#endif
