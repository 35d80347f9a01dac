/* Black detection: a pre-pass counts the clearly coloured pixels of an RGB
 * image; too few of them make it black-and-white. */
#ifndef QIL_COLOUR_BLACK_DETECT_H
#define QIL_COLOUR_BLACK_DETECT_H

#include "core/qil_job.h"

struct QIL_countColorPixParams {
  int32_t threshold; /* largest neutral difference between two channels */
  double fraction;   /* of the image's pixels that may be coloured */
  uint32_t count;    /* coloured pixels found */
  uint32_t position; /* first pixel tested in the next examined row */
  uint32_t rowCounter;
};

/* Appends the counting stage for level 0..10: threshold (2 level + 40) & 255
 * (times 257 at 16 bits), fraction level x 0.00003 + 0.00005. 0 or -1. */
int setCountColorPix(ProcessADT *process, uint32_t level);

rowCDT *countColorPixGetRow(Job *job);

#endif
