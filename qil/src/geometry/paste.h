/* Paste: the rows of a second streamline (the pasted image) laid over the
 * image of this one at a column and row offset. */
#ifndef QIL_GEOMETRY_PASTE_H
#define QIL_GEOMETRY_PASTE_H

#include "core/qil_job.h"

struct PasteParams {
  ProcessADT *pasted;              /* not owned: the caller destroys it after this run */
  int32_t column;                  /* main-image column of the pasted image's first column */
  int32_t row;                     /* main-image row of the pasted image's first row */
  uint32_t pastedCols, pastedRows; /* after the conversions, set at set-up */
  int32_t mainRow;                 /* main rows handed out */
  int32_t pastedSkipped;           /* pasted rows dropped above the image */
  uint32_t invert;                 /* the white-is-zero flags of the two images differ */
  uint32_t conversionsAppended;    /* set once tried: a repeated set-up appends nothing more */
};

ImageAttributes *QIL_pasteGetAttribute(ProcessADT *process, Job *job);
rowCDT *QIL_pasteGetRow(Job *job);

/* Copies n 1-bit pixels from bit srcBit of src to bit dstBit of dst (bit 0
 * is the high bit of the first byte), inverted when invert; the bits of dst
 * outside the span keep their values. src holds srcBytes bytes. */
void qil_copyBitSpan(uint8_t *dst, uint64_t dstBit, const uint8_t *src, uint64_t srcBytes, uint64_t srcBit,
                     uint64_t n, bool invert);

#endif
