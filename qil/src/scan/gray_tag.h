/* The gray tag: each pixel's tag byte gains its luminance class (bits 6-7)
 * and, for pixels darker than the middle threshold, its neutrality (bits
 * 0-1); a byte of 255 is left alone. It can also correct the one-line
 * misregistration of the colour planes of RGB scanners. */
#ifndef QIL_SCAN_GRAY_TAG_H
#define QIL_SCAN_GRAY_TAG_H

#include <stdio.h>

#include "core/qil_job.h"

/* Flag bits of setGrayTag: the line-delay correction is on when the first
 * is set and the second clear. */
constexpr uint32_t kGrayTagLineDelay = 1u << 30;
constexpr uint32_t kGrayTagNoLineDelay = 1u << 31;

struct QIL_grayTagParams {
  uint32_t lineDelay;       /* 1: correct the RGB line delay */
  uint8_t neutralThreshold; /* t of the neutrality test */
  uint8_t lowThreshold;     /* below: class 0 */
  uint8_t middleThreshold;  /* below: class 1, with neutrality */
  uint8_t highThreshold;    /* above: class 3 */
  uint8_t neutralLut[256];  /* per-value table of the 8-bit neutrality test */
  uint16_t thresholds16[4]; /* the four thresholds above, each x 257 */
  uint16_t neutralLut16[65536];
  uint32_t rowCount; /* rows handed out */
  uint32_t rowsRead; /* rows asked for from upstream, those past its end included */
};

/* Appends the gray tag for an input of dpi dots per inch, with the
 * neutrality tables (NULL: all 0), the flags above and, when stream is
 * given, the neutrality threshold read from it (0 to 255). -1 when the job
 * cannot be appended or the stream does not give the integer. */
int setGrayTag(ProcessADT *process, uint32_t dpi, const uint8_t *neutralLut, const uint16_t *neutralLut16,
               uint32_t flags, FILE *stream);

/* Sets the middle threshold of a gray-tag job and its 16-bit copy. */
void qil_setGrayTagMiddleThreshold(Job *grayTagJob, uint8_t threshold);

rowCDT *grayTagGetRow(Job *job);
rowCDT *grayTagGetRow16(Job *job);

#endif
