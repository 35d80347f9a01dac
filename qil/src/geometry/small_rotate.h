/* Small-angle rotation (up to 15 degrees either way) by two shears that
 * keep the image size: a horizontal shear moving each row sideways and a
 * vertical shear moving each column up or down through a window of rows.
 * 8- and 16-bit rows are interpolated in 16.16 fixed point; 1-bit rows move
 * by whole pixels, the slope quantised to whole steps per 300 pixels. */
#ifndef QIL_GEOMETRY_SMALL_ROTATE_H
#define QIL_GEOMETRY_SMALL_ROTATE_H

#include "core/qil_job.h"

ImageAttributes *QIL_horizontalShearGetAttribute(ProcessADT *process, Job *job);
ImageAttributes *QIL_verticalShearGetAttribute(ProcessADT *process, Job *job);
rowCDT *horizontalShearGetRow(Job *job);
rowCDT *verticalShearGetRow(Job *job);

/* Positions along `length` at which a sheared offset steps by one pixel,
 * for |tan(angle)| quantised to whole steps per 300 pixels; the table is
 * zeroed past its last position (the first one not below length) and is
 * the caller's. The quantised slope goes to *slope when given. A slope
 * below one step per 300 pixels has no steps: slope 0, and the table's
 * first entry is length. NULL after the message when it cannot be made. */
uint32_t *calcJumpTable(double angle, int32_t length, double *slope);

/* Shifts a packed 1-bit row of cols pixels in place by shift whole pixels
 * (right when positive), filling with 0 bits when fillZero, else 1 bits. A
 * shift of the row's width or more fills the whole row. */
void shearRowBW(uint8_t *row, uint32_t cols, int32_t shift, bool fillZero);

/* Shifts an 8- or 16-bit row of cols pixels of channels samples in place
 * by offset pixels (right when positive), blending neighbours; uncovered
 * pixels take fill[c] for channel c. A whole-pixel offset of the row's
 * width or more fills the whole row. Return 0. */
int shearRowContone(uint8_t *row, uint32_t cols, uint32_t channels, const uint32_t *fill, double offset);
int shearRowContone16(uint16_t *row, uint32_t cols, uint32_t channels, const uint32_t *fill, double offset);

#endif
