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

/* Turns the image by angle degrees (clockwise when positive, at most 15
 * either way) through two shears, keeping its size. Uncovered corners take
 * fill (nvals values, one a channel, clamped to 0..65535; 8-bit images use
 * the low byte), white when fill is NULL and nvals 0. An angle of 0 appends
 * nothing; an angle out of range is logged and appends nothing (0).
 * Returns 0 or -1. */
QIL_API int QIL_setSmallRotateAndFill(ProcessADT *process, double angle, const int32_t *fill, uint32_t nvals);
QIL_API int QIL_setSmallRotate(ProcessADT *process, double angle);

/* Measures the skew of the page at once, in a pre-pass over the input
 * reduced to 1 bit, with the scan resolution xdpi x ydpi (1 to 1200 each).
 * textOrientation 1: horizontal text lines, 2: vertical, other: both. The
 * angle (degrees, positive clockwise, 0 when none is found) goes to *angle
 * when given; with rotate 1 a small rotation by the opposite angle is
 * appended (nothing when the angle is 0). The caller's resolution is set on
 * the streamline. Returns 0 or -1. */
QIL_API int QIL_setDeskewAndFill(ProcessADT *process, uint32_t xdpi, uint32_t ydpi, uint32_t textOrientation,
                                 double *angle, uint32_t rotate, const int32_t *fill, uint32_t nvals);
QIL_API int QIL_setDeskew(ProcessADT *process, uint32_t xdpi, uint32_t ydpi, uint32_t textOrientation,
                          double *angle, uint32_t rotate);

/* Lays the image of the process record pasted over this image, its top-left
 * pixel at (column, row); either may be negative, and what falls outside
 * the image is dropped. The pasted record holds an input and any
 * operations but no output; it is sealed from now on (nothing more can be
 * appended to it, and it cannot be run on its own), and its image is
 * brought to this image's channel count, depth and, for 1 bit, polarity by
 * jobs appended to it before the first row. The caller destroys it after
 * this record has run. Returns 0 or -1. */
QIL_API int QIL_setPaste(ProcessADT *process, ProcessADT *pasted, int32_t column, int32_t row);

#endif
