/* Scan enhancement: segmentation and enhancement of scanned pages. */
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

#endif
