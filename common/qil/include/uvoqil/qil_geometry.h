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

/* Changes the image's size to rows x cols. QIL_setRescale averages areas
 * when reducing and interpolates cubically when enlarging (not both at
 * once); QIL_setFastRescale picks samples when reducing and interpolates
 * linearly when enlarging, one dimension per job; QIL_setResample uses
 * point sampling (method 0) or area average / linear interpolation
 * (method 1, also for unknown methods). Output is 8 bits per sample, 16
 * for 16-bit input; 1-bit input leaves as gray. Return 0 or -1. */
QIL_API int QIL_setRescale(ProcessADT *process, uint32_t rows, uint32_t cols);
QIL_API int QIL_setFastRescale(ProcessADT *process, uint32_t rows, uint32_t cols);
QIL_API int QIL_setResample(ProcessADT *process, uint32_t rows, uint32_t cols, uint32_t method);

#endif
