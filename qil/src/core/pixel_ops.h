/* Whole-pixel moves shared by the geometry stages: a pixel is one or more
 * samples of one or two bytes, moved as a unit with its samples in order. */
#ifndef QIL_GEOMETRY_PIXEL_OPS_H
#define QIL_GEOMETRY_PIXEL_OPS_H

#include <stddef.h>
#include <stdint.h>

#include "core/qil_job.h"

/* Mirrors the first cols pixels of row in place: pixel j and pixel
 * cols-1-j exchange places. */
void reversePixels(uint8_t *row, uint32_t cols, uint32_t pixelBytes);

/* Gathers count image columns into count rows: out row k, pixel j is pixel
 * firstCol+k (firstCol-k when rightToLeft) of buffer row j, for the slots
 * rows of buf (slotBytes apart). Rows of out are outStride apart. The
 * buffer is walked in tiles so that every cache line read serves all
 * count output rows. */
void gatherColumns(const uint8_t *buf, size_t slotBytes, uint32_t slots, uint32_t firstCol, bool rightToLeft,
                   uint32_t count, uint8_t *out, size_t outStride, uint32_t pixelBytes);

/* Rows the pixel-walking stages can work on: 1 bit with one channel, or 8
 * and 16 bits with 1 to 6 channels, and rows long enough for their pixels. */
bool qil_rowsHoldWholePixels(const ImageAttributes &a);

#endif
