/* Fixed colour conversions that need no profile: bilevel to gray, colour to
 * gray, gray to RGB, RGB and JFIF YCbCr, palette indices to colour, and the
 * removal of alpha samples. */
#ifndef QIL_COLOUR_SIMPLE_CONVERT_H
#define QIL_COLOUR_SIMPLE_CONVERT_H

#include "core/qil_job.h"

/* Params record of the palette stage. */
struct QIL_indexedToContoneParams {
  uint8_t *palette; /* entryCount x bytesPerEntry bytes, owned */
  uint32_t entryCount;
  uint32_t bytesPerEntry;
  int32_t bitsPerSample; /* always 8 */
};

int QIL_destroyIndexedToContoneParams(void *params);

/* Colour (RGB or CMYK, alpha samples dropped) to gray at 8 or 16 bits; the
 * stage deskew's pre-pass appends. 0 or -1. */
int setColorToGray(ProcessADT *process);

/* Row functions by which these stages are known. */
rowCDT *BWtoGrayGetRow(Job *job);
rowCDT *colorToGrayGetRow(Job *job);
rowCDT *grayToRGBGetRow(Job *job);
rowCDT *QIL_RGBtoYCCGetRow(Job *job);
rowCDT *QIL_YCCtoRGBGetRow(Job *job);
rowCDT *discardAlphaGetRow(Job *job);
rowCDT *indexedToContoneGetRow(Job *job);

#endif
