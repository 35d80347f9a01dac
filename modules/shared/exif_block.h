// The few fields of an EXIF block (TIFF-structured, without the "Exif\0\0"
// prefix) that the JPEG and TIFF modules act on: the orientation, the
// resolution and the texts of the first image directory, and where its
// EXIF and GPS directories start. Every offset is checked against
// the block's length; a damaged block reads as one without the field.
#ifndef EXIF_BLOCK_H
#define EXIF_BLOCK_H

#include <stddef.h>
#include <stdint.h>

#include <string>

// The orientation code (1 to 8), or 0 when the block states none.
int exifOrientation(const uint8_t *block, size_t length);

// Sets a stated orientation to `code` in place; a block stating none is
// left as it is.
void exifSetOrientation(uint8_t *block, size_t length, uint16_t code);

// The resolution in dots per inch, or false when the block states none (or
// states one without a unit of length).
bool exifResolution(const uint8_t *block, size_t length, float *xdpi, float *ydpi);

// The text of an ASCII field of the first image directory (Make, Model,
// ...) without its closing zero, or false when the block states none.
bool exifText(const uint8_t *block, size_t length, uint16_t tag, std::string *text);

// Offset within the block of the directory a pointer field of the first
// image directory (0x8769 EXIF, 0x8825 GPS) points at, or 0 when the block
// states none or one outside the block.
uint32_t exifSubDirectory(const uint8_t *block, size_t length, uint16_t tag);

#endif
