// The reader's context and what its three parts share: the exports and
// source set-up (pshop_api.cpp), the header, sections, resources and alpha
// records (pshop_header.cpp), and the source bytes, PackBits and pixel data
// (pshop_misc.cpp).
#ifndef PSHOP_INTERNAL_H
#define PSHOP_INTERNAL_H

#include <stdint.h>
#include <stdio.h>

#include "uvopsd.h"

// Bytes known to remain in a source whose end cannot be seen (a read
// function, a memory block given without its length).
const uint64_t kUnknownEnd = UINT64_MAX;

struct PSDContext {
  void *file;             // FILE* (kinds 0 to 2) or block start (kind 3)
  const uint8_t *cursor;  // kind 3: read position
  PSD_ReadFn readFunc;    // kind 4
  void *userPtr;
  uint32_t psb;
  int32_t kind;
  PSDHeader *header;
  PSDBlock *colorModeData;
  PSDBlock *resources;
  PSDBlock *layerInfo;  // always NULL: the section is skipped
  // Function sources: where delivery stands, as a byte within the pixel
  // and a pixel index (row * width + column), and one decoded plane per
  // channel.
  uint32_t channelPos;
  uint64_t pixelPos;
  uint8_t **planes;
  uint32_t compression;
  uint8_t *rowCounts;        // PackBits row byte counts as stored
  uint64_t *channelOffsets;  // seekable sources: next unread byte of each channel
  int32_t countWidth;        // 2 (PSD) or 4 (PSB) bytes per row count
  uint64_t rowsDone;
  uint8_t *rleBuf;
  uint64_t rleBufSize;
  uint8_t *rowBuf;
  uint64_t rowBufSize;
  PSD_MallocFn mallocFunc;
  PSD_ReallocFn reallocFunc;
  PSD_FreeFn freeFunc;
  // Where the source ends: a stream's length, a memory block's length (or
  // kUnknownEnd), kUnknownEnd for a read function.
  uint64_t sourceEnd;
  bool prepared;  // the pixel data can be delivered
  bool failed;    // a delivery failed; nothing more comes
};

// --- source bytes (pshop_misc.cpp) -----------------------------------------

inline uint16_t psdBE16(const uint8_t *p) { return uint16_t(p[0] << 8 | p[1]); }
inline uint32_t psdBE32(const uint8_t *p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
inline uint64_t psdBE64(const uint8_t *p) { return uint64_t(psdBE32(p)) << 32 | psdBE32(p + 4); }

// Exactly count bytes from the source; false at a short read or an error.
bool psdReadBytes(PSDContext *ctx, void *dest, uint64_t count);
// Passes over count bytes without keeping them.
bool psdSkipBytes(PSDContext *ctx, uint64_t count);
// Position of a seekable source: the stream position, or the offset in the
// memory block.
uint64_t psdPosition(PSDContext *ctx);
// Moves a seekable source to an absolute position.
bool psdSeek(PSDContext *ctx, uint64_t position);
// Bytes left in the source, kUnknownEnd when its end cannot be seen.
uint64_t psdRemaining(PSDContext *ctx);
// A new block holding the next count bytes of the source, NULL when they do
// not come. The block grows with what arrives, so a length the source
// cannot back never decides an allocation.
uint8_t *psdReadBlock(PSDContext *ctx, uint64_t count);

// Blocks of the context's allocator; sizes beyond the address space fail.
void *psdAlloc(PSDContext *ctx, uint64_t size);
void *psdAllocZeroed(PSDContext *ctx, uint64_t size);
void psdFree(PSDContext *ctx, void *block);

// Expands one PackBits row of inSize bytes into exactly outSize bytes:
// header byte 128 is skipped, h below 128 copies h + 1 bytes, h above 128
// repeats the next byte 257 - h times. False when a run would go past the
// row or past the compressed bytes, or the row comes out short.
bool psdUnpackBitsRow(const uint8_t *in, uint64_t inSize, uint8_t *out, uint64_t outSize);

// Bytes per stored sample (2 at depth 16, else 1) and per channel row.
uint64_t psdSampleBytes(const PSDHeader *header);
uint64_t psdChannelRowBytes(const PSDHeader *header);

// Frees the pixel-data state (row counts, offsets, planes, row buffers).
void psdFreeImageData(PSDContext *ctx);

// --- header, sections and alpha records (pshop_header.cpp) -----------------

// Base channels of a colour mode: the channels that are not alpha.
int32_t psdBaseChannels(uint32_t colorMode);
// Resource id's data, NULL when the document has none.
const PSDResource *psdFindResource(const PSDContext *ctx, int32_t id);
// Fills the header's alpha records from resources 1077 and 1006; false when
// the document has fewer channels than its mode needs or memory fails.
bool psdPrepareAlpha(PSDContext *ctx);
// Reads the colour-mode data and the resources and skips the layer
// section; false when one of them cannot be read whole.
bool psdReadSections(PSDContext *ctx);
void psdFreeHeader(PSDContext *ctx, PSDHeader *header);
void psdFreeBlock(PSDContext *ctx, PSDBlock *block, int32_t which);

#endif
