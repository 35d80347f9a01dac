/** \file
 * Geometric operations. */
#ifndef UVOQIL_QIL_GEOMETRY_H
#define UVOQIL_QIL_GEOMETRY_H
/** \addtogroup geometry
 * @{ */

#include "qil_types.h"

/** Turns the image clockwise by angle degrees, a multiple of 90 (negative
 * angles turn counter-clockwise; multiples of 360 append nothing).
 * alignment: byte alignment of turned 1- and 16-bit rows (0 counts as 1):
 * a turned row is ((cols x bits x channels + 8a - 1) / 8a) x a bytes, its
 * padding 0; 8-bit rows are not padded. Rows pulled with
 * QIL_getNextScanLines and 16-bit raw outputs keep that size.
 * Returns 0 or -1.
 * \param process the process record
 * \param angle clockwise turn in degrees, a multiple of 90
 * \param alignment byte alignment of turned 1- and 16-bit rows
 * \return 0 on success, -1 on error */
QIL_API int QIL_setRotate(ProcessADT *process, int32_t angle, uint32_t alignment);

/** Mirrors the image left to right, one row at a time. Returns 0 or -1.
 * \param process the process record
 * \return 0 on success, -1 on error */
QIL_API int QIL_setHorizontalFlip(ProcessADT *process);
/** Mirrors the image top to bottom. The whole image is held in memory:
 * the first row handed on is the input's last one. Returns 0 or -1.
 * \param process the process record
 * \return 0 on success, -1 on error */
QIL_API int QIL_setVerticalFlip(ProcessADT *process);

/** Brings 8- or 16-bit samples to depth bits (8 or 16); other images pass
 * unchanged. Returns 0 or -1.
 * \param process the process record
 * \param depth 8 or 16
 * \return 0 on success, -1 on error */
QIL_API int QIL_setBitDepth(ProcessADT *process, int32_t depth);

/** Changes the image's size to rows x cols: averages areas when reducing
 * and interpolates cubically when enlarging (not both at once; a size that
 * reduces one way and enlarges the other is refused when the run starts).
 * Output is 8 bits per sample, 16 for 16-bit input; reduced 1-bit input
 * leaves as gray (enlarging it is refused; QIL_setFastRescale does it).
 * The resolution is scaled with the size: xdpi x cols / input cols
 * and ydpi x rows / input rows, rounded, so the page keeps its size (a
 * resolution set on the job with QIL_setImageResolution wins). Returns 0
 * or -1.
 * \param process the process record
 * \param rows rows of the output
 * \param cols columns of the output
 * \return 0 on success, -1 on error */
QIL_API int QIL_setRescale(ProcessADT *process, uint32_t rows, uint32_t cols);
/** Changes the image's size to rows x cols faster than QIL_setRescale and
 * more coarsely: picks samples when reducing and interpolates linearly when
 * enlarging, in two jobs (columns first, then rows). Depths and resolution
 * as QIL_setRescale. Returns 0 or -1; when the second job cannot be
 * appended the first stays in the streamline.
 * \param process the process record
 * \param rows rows of the output
 * \param cols columns of the output
 * \return 0 on success, -1 on error */
QIL_API int QIL_setFastRescale(ProcessADT *process, uint32_t rows, uint32_t cols);
/** Changes the image's size to rows x cols by point sampling (method 0) or area
 * average / linear interpolation (method 1, also for unknown methods).
 * Depths and resolution as QIL_setRescale.
 * \param process the process record
 * \param rows rows of the output
 * \param cols columns of the output
 * \param method 0 point sampling, 1 area average / linear interpolation
 * \return 0 on success, -1 on error */
QIL_API int QIL_setResample(ProcessADT *process, uint32_t rows, uint32_t cols, uint32_t method);

/** @{ */
/** Turns the image by angle degrees (clockwise when positive, at most 15
 * either way) through two shears, keeping its size. Uncovered corners take
 * fill (nvals values, one a channel, clamped to 0..65535; 8-bit images use
 * the low byte), white when fill is NULL and nvals 0. An angle of 0 appends
 * nothing; an angle out of range is logged and appends nothing (0).
 * Returns 0 or -1.
 * \param process the process record
 * \param angle degrees, clockwise when positive, at most 15 either way
 * \param fill one value a channel for the uncovered corners, or NULL for white
 * \param nvals number of values in fill
 * \return 0 on success, -1 on error */
QIL_API int QIL_setSmallRotateAndFill(ProcessADT *process, double angle, const int32_t *fill, uint32_t nvals);
/** As QIL_setSmallRotateAndFill with white corners.
 * \param process the process record
 * \param angle degrees, clockwise when positive, at most 15 either way
 * \return 0 on success, -1 on error */
QIL_API int QIL_setSmallRotate(ProcessADT *process, double angle);
/** @} */

/** @{ */
/** Measures the skew of the page at once, in a pre-pass over the input
 * reduced to 1 bit, with the scan resolution xdpi x ydpi (1 to 1200 each).
 * textOrientation 1: horizontal text lines, 2: vertical, other: both. The
 * angle (degrees, positive clockwise, 0 when none is found) goes to *angle
 * when given; with rotate 1 a small rotation by the opposite angle is
 * appended (nothing when the angle is 0). The caller's resolution is set on
 * the streamline. Returns 0 or -1.
 * \param process the process record
 * \param xdpi horizontal scan resolution, 1 to 1200
 * \param ydpi vertical scan resolution, 1 to 1200
 * \param textOrientation 1 horizontal text lines, 2 vertical, other both
 * \param angle receives the skew in degrees, or NULL
 * \param rotate 1 appends the rotation that removes the skew
 * \param fill one value a channel for the uncovered corners, or NULL for white
 * \param nvals number of values in fill
 * \return 0 on success, -1 on error */
QIL_API int QIL_setDeskewAndFill(ProcessADT *process, uint32_t xdpi, uint32_t ydpi, uint32_t textOrientation,
                                 double *angle, uint32_t rotate, const int32_t *fill, uint32_t nvals);
/** As QIL_setDeskewAndFill with white corners.
 * \param process the process record
 * \param xdpi horizontal scan resolution, 1 to 1200
 * \param ydpi vertical scan resolution, 1 to 1200
 * \param textOrientation 1 horizontal text lines, 2 vertical, other both
 * \param angle receives the skew in degrees, or NULL
 * \param rotate 1 appends the rotation that removes the skew
 * \return 0 on success, -1 on error */
QIL_API int QIL_setDeskew(ProcessADT *process, uint32_t xdpi, uint32_t ydpi, uint32_t textOrientation,
                          double *angle, uint32_t rotate);
/** @} */

/** Lays the image of the process record pasted over this image, its top-left
 * pixel at (column, row); either may be negative, and what falls outside
 * the image is dropped. The pasted record holds an input and any
 * operations but no output; it is sealed from now on (nothing more can be
 * appended to it, and it cannot be run on its own), and its image is
 * brought to this image's channel count, depth and, for 1 bit, polarity by
 * jobs appended to it before the first row. The caller destroys it after
 * this record has run. Returns 0 or -1.
 * \param process the process record
 * \param pasted the record whose image is pasted; the caller destroys it after the run
 * \param column column of the pasted image's top-left pixel
 * \param row row of the pasted image's top-left pixel
 * \return 0 on success, -1 on error */
QIL_API int QIL_setPaste(ProcessADT *process, ProcessADT *pasted, int32_t column, int32_t row);

/** Keeps the rectangle from (xtop, ytop) to (xbot, ybot), corners inclusive
 * (x counts columns, y rows), clipped to the image; a window that starts
 * beyond the image's last column is refused when the run is set up.
 * Returns 0 or -1.
 * \param process the process record
 * \param xtop first column kept
 * \param ytop first row kept
 * \param xbot last column kept
 * \param ybot last row kept
 * \return 0 on success, -1 on error */
QIL_API int QIL_setCrop(ProcessADT *process, uint32_t xtop, uint32_t ytop, uint32_t xbot, uint32_t ybot);

/** @{ */
/** Paints the rectangle (xtop, ytop) to (xbot, ybot) with values[c] in
 * channel c (nvals values, at most six used; negative values count as 0,
 * values above the depth's largest sample as that sample). 1-bit images
 * take 1 when values[0] is non-zero. The transparent fill blends instead:
 * value x opacity + sample x (1 - opacity), opacity from 0.0 to 1.0; it
 * leaves 1-bit images unchanged. Return 0 or -1.
 * \param process the process record
 * \param xtop first column of the rectangle
 * \param ytop first row of the rectangle
 * \param xbot last column of the rectangle
 * \param ybot last row of the rectangle
 * \param values one value a channel
 * \param nvals number of values
 * \return 0 on success, -1 on error */
QIL_API int QIL_setFillRect(ProcessADT *process, uint32_t xtop, uint32_t ytop, uint32_t xbot, uint32_t ybot,
                            const int32_t *values, uint32_t nvals);
/** Blends values into the rectangle (xtop, ytop) to (xbot, ybot): value x opacity
 * + sample x (1 - opacity); 1-bit images are left unchanged.
 * \param process the process record
 * \param xtop first column of the rectangle
 * \param ytop first row of the rectangle
 * \param xbot last column of the rectangle
 * \param ybot last row of the rectangle
 * \param values one value a channel
 * \param nvals number of values
 * \param opacity 0.0 to 1.0
 * \return 0 on success, -1 on error */
QIL_API int QIL_setFillRectTransparent(ProcessADT *process, uint32_t xtop, uint32_t ytop, uint32_t xbot,
                                       uint32_t ybot, const int32_t *values, uint32_t nvals, float opacity);
/** @} */

/** Places the image on a page of pageWidth x pageHeight pixels with its
 * top-left pixel at (xshift, yshift), either of which may be negative, and
 * paints the rest of the page with values (one a channel, at least as many
 * as the image has channels). Returns 0 or -1.
 * \param process the process record
 * \param xshift column of the image's top-left pixel on the page
 * \param yshift row of the image's top-left pixel on the page
 * \param pageWidth page width in pixels
 * \param pageHeight page height in pixels
 * \param values one value a channel for the rest of the page
 * \param nvals number of values
 * \return 0 on success, -1 on error */
QIL_API int QIL_setTranslate(ProcessADT *process, int32_t xshift, int32_t yshift, uint32_t pageWidth,
                             uint32_t pageHeight, const int32_t *values, uint32_t nvals);

/** Paints the rectangle (xtop, ytop) to (xbot, ybot) (the first nvals
 * channels) with the colour that dominates the rectangle's own border.
 * \param process the process record
 * \param xtop first column of the rectangle
 * \param ytop first row of the rectangle
 * \param xbot last column of the rectangle
 * \param ybot last row of the rectangle
 * \param nvals number of channels painted
 * \return 0 on success, -1 on error */
QIL_API int QIL_setAutoFillRect(ProcessADT *process, uint32_t xtop, uint32_t ytop, uint32_t xbot,
                                uint32_t ybot, uint32_t nvals);

/** As QIL_setTranslate, with the colour that dominates the image's border
 * as background; holds the whole image. The page must not be empty.
 * Returns 0 or -1.
 * \param process the process record
 * \param xshift column of the image's top-left pixel on the page
 * \param yshift row of the image's top-left pixel on the page
 * \param pageWidth page width in pixels
 * \param pageHeight page height in pixels
 * \return 0 on success, -1 on error */
QIL_API int QIL_setAutoFillTranslate(ProcessADT *process, int32_t xshift, int32_t yshift, uint32_t pageWidth,
                                     uint32_t pageHeight);

/** @} */
#endif
