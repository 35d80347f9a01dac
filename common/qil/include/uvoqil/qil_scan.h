/* Scan enhancement of scanned pages. */
#ifndef UVOQIL_QIL_SCAN_H
#define UVOQIL_QIL_SCAN_H

#include "qil_types.h"

/* The tag plane along the enhancement chain: one byte a pixel beside each
 * row's samples. After halftone detection and the gray tag a tag byte holds
 * the luminance class in bits 6-7 (0 dark, 1 mid-dark, 2 mid-light,
 * 3 light), the halftone score 0..15 in bits 2-5 and, for pixels darker
 * than the middle threshold, the neutrality in bits 0-1 (2 neutral,
 * 1 near-neutral, 0 coloured). After the grayness classification it holds
 * the 5-bit gray in bits 3-7 and the text class 0..7 in bits 0-2. */
#define QIL_TAG_LUMINANCE_CLASS_SHIFT 6
#define QIL_TAG_HALFTONE_SCORE_SHIFT 2
#define QIL_TAG_HALFTONE_SCORE_MASK 0x3C
#define QIL_TAG_NEUTRALITY_MASK 0x03
#define QIL_TAG_GRAY5_MASK 0xF8
#define QIL_TAG_TEXT_CLASS_MASK 0x07

/* Values of the text/picture/background map the segmentation leaves in the
 * tag plane. */
typedef enum QIL_MapValue {
  QIL_MapText = 0,
  QIL_MapUndecided = 32, /* a dark pixel not yet decided */
  QIL_MapPicture = 128,  /* picture or halftone area */
  QIL_MapBackground = 255
} QIL_MapValue;
/* Removes small isolated black specks from a 1-bit image; rows of other
 * depths pass unchanged. mode 0: blob removal of 8-connected components of
 * up to level + 1 pixels (2 x level - 9 above level 10) that the library
 * sees whole (images of 32 columns or fewer pass unchanged; rows of more
 * than 65536 columns fail at the first row); mode 1: cells of 4 x 4 pixels
 * holding a few black pixels in a white 28 x 28 neighbourhood are whitened
 * (images of fewer than 28 rows pass unchanged). level 0..20: 0 removes
 * nothing. Returns 0, or -1 for a missing process record, a mode other than
 * 0 and 1, a level above 20 or a failed allocation. */
QIL_API int QIL_setDespeckle(ProcessADT *process, int32_t mode, uint32_t level);

#endif
