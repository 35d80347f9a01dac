// JBIG module: the whole image decoded at once and handed out by row or as
// a frame; rows written are collected and encoded at the end. Bitmaps are
// packed 8 pixels a byte, first pixel in the most significant bit, rows of
// (width + 7) / 8 bytes, 1 for black, as JBIG-KIT holds them.
#ifndef RYXJBIG_INTERNAL_H
#define RYXJBIG_INTERNAL_H

#include <stdint.h>

extern "C" {
#include <jbig.h>
}

#include "ryx_info.h"
#include "ryx_module.h"
#include "ryx_module_assert.h"

#define RYX_ASSERT(expression) RYX_MODULE_ASSERT(expression, "ryxjbig")

// Bitmap bytes of a width x height image, 0 when either side is not
// positive or the bitmap is beyond what the record's 32-bit sizes hold.
uint64_t jbigBitmapBytes(int64_t width, int64_t height);

// Decodes the whole source image: a decoder holding it (from allocfn, free
// with jbigFreeDecoder), srcwidth and srcheight set; NULL after ryxError.
jbg_dec_state *jbigDecodeAll(ryx_info *info);
void jbigFreeDecoder(ryx_info *info, jbg_dec_state *decoder);
// Frees a reader's decoder kept in handle.
void jbigCloseReader(ryx_info *info);

// Encodes the bitmap to the record's destination; false after ryxError.
bool jbigEncode(ryx_info *info, uint8_t *bitmap, int32_t width, int32_t height);
// Encodes the rows the row writer collected (turned to 1 for black first)
// and frees them.
void jbigFinishRows(ryx_info *info);

// The entry points, exported in ryxjbig.cpp.
RYX_DECLARE_ENTRY_POINTS(ryxjbig)

#endif
