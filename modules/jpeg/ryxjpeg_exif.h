// The few fields of an EXIF block (TIFF-structured, without the "Exif\0\0"
// prefix) that the JPEG reader and writer act on: the orientation and the
// resolution of the first image directory. Every offset is checked against
// the block's length; a damaged block reads as one without the field.
#ifndef RYXJPEG_EXIF_H
#define RYXJPEG_EXIF_H

#include <stddef.h>
#include <stdint.h>

// The orientation code (1 to 8), or 0 when the block states none.
int exifOrientation(const uint8_t *block, size_t length);

// Sets a stated orientation to `code` in place; a block stating none is
// left as it is.
void exifSetOrientation(uint8_t *block, size_t length, uint16_t code);

// The resolution in dots per inch, or false when the block states none (or
// states one without a unit of length).
bool exifResolution(const uint8_t *block, size_t length, float *xdpi, float *ydpi);

#endif
