/* Geometric operations. */
#ifndef UVOQIL_QIL_GEOMETRY_H
#define UVOQIL_QIL_GEOMETRY_H

#include "qil_types.h"

/* Turns the image clockwise by angle degrees, a multiple of 90 (negative
 * angles turn counter-clockwise; multiples of 360 append nothing).
 * alignment: byte alignment of turned 1- and 16-bit rows (0 counts as 1).
 * Returns 0 or -1. */
QIL_API int QIL_setRotate(ProcessADT *process, int32_t angle, uint32_t alignment);

/* Mirrors the image left to right, or top to bottom. Return 0 or -1. */
QIL_API int QIL_setHorizontalFlip(ProcessADT *process);
QIL_API int QIL_setVerticalFlip(ProcessADT *process);

/* Brings 8- or 16-bit samples to depth bits (8 or 16); other images pass
 * unchanged. Returns 0 or -1. */
QIL_API int QIL_setBitDepth(ProcessADT *process, int32_t depth);

#endif
