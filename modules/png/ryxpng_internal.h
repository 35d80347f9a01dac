// PNG module: libpng glue shared by the reader (ryxpng_read.cpp), the
// writers (ryxpng_write.cpp) and the exports that serve both (ryxpng.cpp).
// handle holds the libpng read or write structure, handle2 its info
// structure. Every export that calls libpng sets a recovery point first;
// libpng errors are reported through ryxError and end that export with 0.
#ifndef RYXPNG_INTERNAL_H
#define RYXPNG_INTERNAL_H

#include <png.h>
#include <stdint.h>

#include "ryx_info.h"
#include "ryx_module.h"
#include "ryx_module_assert.h"

#define RYX_ASSERT(expression) RYX_MODULE_ASSERT(expression, "ryxpng")

// Blocks of the record's allocator; sizes beyond 32 bits are refused (NULL).
void *pngAlloc(ryx_info *info, uint64_t size);
void pngFree(ryx_info *info, void *block);

// libpng structures wired to the record's handlers and allocator; NULL on
// failure.
png_structp pngCreateReader(ryx_info *info);
png_structp pngCreateWriter(ryx_info *info);

// Connects libpng to the record's source (file, function or memory block).
void pngConnectSource(ryx_info *info, png_structp png);
// Connects libpng to the record's destination. A ryxBUFFER destination gets
// a first work block of initialBlock bytes (a libpng error when that cannot
// be had); a ryxBOUNDEDBUFFER destination counts from 0 in the size slot.
void pngConnectDestination(ryx_info *info, png_structp png, uint64_t initialBlock);

// Close a file the module owns (fpflags bit 1 source, bit 0 destination)
// and clear the stream field either way.
void pngCloseOwnedSource(ryx_info *info);
void pngCloseOwnedDestination(ryx_info *info);

// Hands the finished work block to the caller's block and size slots,
// shrunk to its data when the allocator allows.
void pngHandOverWorkBlock(ryx_info *info);
// Frees the work block and clears the work-buffer fields.
void pngDropWorkBlock(ryx_info *info);
// Frees the module's block in fbuffer and clears the frame-buffer fields.
void pngDropFrame(ryx_info *info);

// Frees the reader in handle/handle2; the source stays open.
void pngEndReader(ryx_info *info);
// Finishes the image, hands over a memory destination and frees the writer.
void pngEndWriter(ryx_info *info);

// The entry points, exported in ryxpng.cpp.
RYX_DECLARE_ENTRY_POINTS(ryxpng)

#endif
