/* Text enhancement: the last reader of the tag plane in the enhancement
 * chains. Where a pixel belongs to a text class (bits 0-2 of its tag byte)
 * and the tag plane shows an edge around it, its luminance is replaced by a
 * sharpened luminance computed from the tag bytes around it (bits 3-7 hold
 * the 5-bit gray) and its colour is rebuilt around that luminance. The
 * stage works at the same resolution or raises it by 1:2 (300 to 600 dpi,
 * a plain bilinear enlargement) or 2:3 (400 to 600 or 200 to 300 dpi, with
 * a sharpened, a smoothing or a plain interpolation chosen per pixel). The
 * rows it hands on carry no tag plane. */
#ifndef QIL_SCAN_TEXT_ENHANCE_H
#define QIL_SCAN_TEXT_ENHANCE_H

#include <stdio.h>

#include "core/qil_job.h"

/* Flag bits of setTextEnhance: with neither of the first two the 2:3
 * computation sharpens less; the last quarters the kernels' sharpening
 * and refuses 200 dpi input. */
constexpr uint32_t kTextEnhanceStrongText0 = 1u << 0;
constexpr uint32_t kTextEnhanceStrongText1 = 1u << 1;
constexpr uint32_t kTextEnhanceReserved = 1u << 31;

constexpr uint32_t kTextEnhanceDiv3Entries = 766;      /* 3 x 255 + 1 */
constexpr uint32_t kTextEnhanceDiv9Entries = 2296;     /* 9 x 255 + 1 */
constexpr uint32_t kTextEnhanceDiv3Entries16 = 196606; /* 3 x 65535 + 1 */
constexpr uint32_t kTextEnhanceDiv9Entries16 = 589816; /* 9 x 65535 + 1 */

struct QIL_textEnhanceParams {
  int32_t mode;   /* -1..3: 1..3 let calm areas take the smoothing interpolation at 2:3 */
  uint32_t inDpi; /* 600, 400, 300 or 200 */
  uint32_t outDpi;
  /* 2:3 only: luminance kernels by row or column phase, strength 0..7 and
   * tap, each summing to 512, and smoothing kernels by phase and tap, each
   * summing to 1024. */
  int32_t lumaKernels[3][8][5];
  int32_t phaseKernels[3][5];
  /* 2:3 only: rounding divisions, entry i = (int)((i + 1.5) / 3) and
   * (int)((i + 4.5) / 9), for the sample depth of the image. */
  uint8_t div3Table[kTextEnhanceDiv3Entries];
  uint8_t div9Table[kTextEnhanceDiv9Entries];
  uint16_t *div3Table16;
  uint16_t *div9Table16;
  uint32_t rowsIn;        /* rows asked for from upstream, those past its end included */
  uint32_t rowsOut;       /* rows handed out */
  uint32_t weakText;      /* 1: the 2:3 strength is lowered by 3 */
  uint32_t bitsPerSample; /* 8 or 16, as announced when the stage was set up */
};

/* Appends the stage for a scan at inDpi that is to come out at outDpi:
 * 300 from 300 or 200, or 600 from 600, 400 or 300 (200 only without the
 * reserved flag). mode -1..3. For input 600, 300 to 300, or 300 to 600 with
 * mode -1, a parameters stream (or NULL) gives eight integers, one per text
 * class, which are read and not used. The image at the end of the
 * streamline must have 8 or 16 bits per sample and 1 or 3 channels. 0, or
 * -1 after a message with nothing appended. */
int setTextEnhance(ProcessADT *process, uint32_t inDpi, uint32_t outDpi, int32_t mode, uint32_t flags,
                   FILE *stream);

ImageAttributes *QIL_textEnhanceGetAttribute(ProcessADT *process, Job *job);
rowCDT *textEnhanceGetRow(Job *job);
/* Frees the 16-bit division tables and the record; NULL is accepted. */
int QIL_destroyTextEnhanceParams(void *params);

/* Same-resolution enhancement of the centre row of a five-row window
 * (window[2]) into out, which may be the centre row's own pixels: every
 * column from 2 to cols - 3 whose text class and edge strength ask for it
 * gets the sharpened luminance (gray rows: L, L x 257 at 16 bits; RGB rows:
 * the colour rebuilt around L); the others, and the two columns at each
 * end, keep the centre row's values. */
void textEnhanceColorRow(uint8_t *out, rowCDT *const *window, uint32_t cols, uint32_t channels);
void textEnhanceColorRow16(uint16_t *out, rowCDT *const *window, uint32_t cols, uint32_t channels);

#endif
