// Source bytes, PackBits rows and the pixel data: preparing the channels
// after the compression code and delivering pixel-interleaved rows.
#include <string.h>
#include <sys/types.h>

#include <algorithm>

#include "pshop_internal.h"

namespace {

// First allocation of a block that grows with what a source delivers.
const uint64_t kFirstGrowth = uint64_t(1) << 20;
// This sizes a stack buffer in psdSkipBytes, so passing over a long section of a function source
// needs no allocation.
const uint64_t kSkipChunk = 4096;

FILE *streamOf(PSDContext *ctx) { return static_cast<FILE *>(ctx->file); }
const uint8_t *blockOf(PSDContext *ctx) { return static_cast<const uint8_t *>(ctx->file); }
// The test relies on the stream kinds being numbered first, with the memory and function kinds
// above PSD_SOURCE_CALLER.
bool isStream(const PSDContext *ctx) { return ctx->kind <= PSD_SOURCE_CALLER; }

// Grows *block to hold need bytes, at least doubling, never beyond limit.
bool growTo(PSDContext *ctx, uint8_t **block, uint64_t *capacity, uint64_t need, uint64_t limit) {
  if (need <= *capacity) return true;
  // The limit wins over doubling, so callers must keep need within limit. With a limit of 3 MiB
  // the capacity goes from 0 to 1, 2 and then 3 MiB, not 4.
  uint64_t grown = std::min(limit, std::max(need, std::max(*capacity * 2, kFirstGrowth)));
  if (grown > SIZE_MAX) return false;
  void *moved = *block ? ctx->reallocFunc(*block, size_t(grown)) : ctx->mallocFunc(size_t(grown));
  // A failed reallocation leaves the old block valid and *block still pointing to it, so the
  // caller keeps ownership and must free it.
  if (!moved) return false;
  *block = static_cast<uint8_t *>(moved);
  *capacity = grown;
  return true;
}

bool isIndexed(const PSDHeader *h) { return h->colorMode == PSD_MODE_INDEXED; }

// Bytes of one delivered pixel: three palette bytes and one per further
// channel for indexed documents, every channel's sample otherwise.
uint64_t pixelBytes(const PSDHeader *h) {
  // The index channel turns into three palette bytes, so n channels give n + 2 bytes: an indexed
  // document with one further channel delivers 4 bytes a pixel.
  if (isIndexed(h)) return uint64_t(h->channels) + 2;
  return uint64_t(h->channels) * psdSampleBytes(h);
}

// The table is ordered by channel, then by row, so callers pass c * height + y. With height 100,
// row 5 of channel 2 is entry 205.
uint64_t rowCount(const PSDContext *ctx, uint64_t index) {
  const uint8_t *p = ctx->rowCounts + index * uint64_t(ctx->countWidth);
  return ctx->countWidth == 2 ? psdBE16(p) : psdBE32(p);
}

// Whether the mode and depth are ones the reader prepares pixels for; an
// indexed document also needs its 768-byte palette and one byte per index.
bool readableLayout(const PSDContext *ctx) {
  const PSDHeader *h = ctx->header;
  if (h->depth != 8 && h->depth != 16) return false;
  switch (h->colorMode) {
    case PSD_MODE_GRAYSCALE:
    case PSD_MODE_RGB:
    case PSD_MODE_CMYK:
    case PSD_MODE_MULTICHANNEL:
      return true;
    case PSD_MODE_INDEXED:
      // The palette is three runs of 256 bytes, and a sample can be any value up to 255. The size
      // check here is what lets the later lookups go without one.
      return h->depth == 8 && ctx->colorModeData && ctx->colorModeData->count >= 768;
    default:
      return false;
  }
}

// These modes match the cases readableLayout accepts. A mode added to one list but not the other
// still gets no pixels.
bool preparesData(uint32_t colorMode) {
  return colorMode == PSD_MODE_GRAYSCALE || colorMode == PSD_MODE_INDEXED || colorMode == PSD_MODE_RGB ||
         colorMode == PSD_MODE_CMYK || colorMode == PSD_MODE_MULTICHANNEL;
}

// Seekable sources: where each channel's data starts, checked against the
// source's end.
bool locateChannels(PSDContext *ctx) {
  const PSDHeader *h = ctx->header;
  const uint64_t channels = uint64_t(h->channels), height = uint64_t(h->height);
  ctx->channelOffsets = static_cast<uint64_t *>(psdAllocZeroed(ctx, channels * sizeof(uint64_t)));
  if (!ctx->channelOffsets) return false;
  // The row count table has already been read by now, so the current position is the first byte of
  // channel 0.
  uint64_t at = psdPosition(ctx);
  for (uint64_t c = 0; c < channels; ++c) {
    ctx->channelOffsets[c] = at;
    if (ctx->compression == 1) {
      // Packed rows differ in length, so a channel's size is known only by adding up its row
      // counts. Raw channels all have the same size.
      for (uint64_t y = 0; y < height; ++y) at += rowCount(ctx, c * height + y);
    } else {
      at += height * psdChannelRowBytes(h);
    }
  }
  return ctx->sourceEnd == kUnknownEnd || at <= ctx->sourceEnd;
}

// Function sources: every channel decoded into its plane now, since the
// source cannot seek. A plane grows with the rows decoded into it.
bool decodePlanes(PSDContext *ctx) {
  const PSDHeader *h = ctx->header;
  const uint64_t channels = uint64_t(h->channels), height = uint64_t(h->height);
  const uint64_t rowLen = psdChannelRowBytes(h), planeSize = height * rowLen;
  // The pointers start out NULL, so after a failure halfway psdFreeImageData can free the planes
  // made so far and pass over the rest.
  ctx->planes = static_cast<uint8_t **>(psdAllocZeroed(ctx, channels * sizeof(uint8_t *)));
  if (!ctx->planes) return false;
  if (ctx->compression != 1) {
    for (uint64_t c = 0; c < channels; ++c)
      if (!(ctx->planes[c] = psdReadBlock(ctx, planeSize))) return false;
    return true;
  }
  // A one-byte literal run and a two-byte repeat both take two bytes, so a row needs at most 2 *
  // rowLen without skipped headers. The rest leaves room for 128 headers; a larger count is
  // refused before anything is read into the buffer.
  ctx->rleBufSize = 3 * rowLen;
  ctx->rleBuf = static_cast<uint8_t *>(psdAlloc(ctx, ctx->rleBufSize));
  if (!ctx->rleBuf) return false;
  for (uint64_t c = 0; c < channels; ++c) {
    uint64_t capacity = 0;
    for (uint64_t y = 0; y < height; ++y) {
      uint64_t count = rowCount(ctx, c * height + y);
      if (count > ctx->rleBufSize || !psdReadBytes(ctx, ctx->rleBuf, count)) return false;
      // The plane grows only after the row's compressed bytes have arrived, so the dimensions in
      // the header alone do not cause a full-size allocation. The last row needs exactly
      // planeSize, which keeps need within the limit.
      if (!growTo(ctx, &ctx->planes[c], &capacity, (y + 1) * rowLen, planeSize)) return false;
      if (!psdUnpackBitsRow(ctx->rleBuf, count, ctx->planes[c] + y * rowLen, rowLen)) return false;
    }
  }
  return true;
}

// Places one channel row's samples into k-th output row's pixels.
void spreadChannel(PSDContext *ctx, uint32_t c, const uint8_t *samples, uint8_t *out) {
  const PSDHeader *h = ctx->header;
  const uint64_t width = uint64_t(h->width), step = pixelBytes(h);
  if (isIndexed(h)) {
    const uint8_t *palette = static_cast<const uint8_t *>(ctx->colorModeData->data);
    for (uint64_t x = 0; x < width; ++x, out += step) {
      if (c == 0) {
        uint8_t i = samples[x];
        // Palette entry i is spread over the three runs: index 5 takes bytes 5, 261 and 517.
        out[0] = palette[i];
        out[1] = palette[256 + i];
        out[2] = palette[512 + i];
      } else {
        // Bytes 0 to 2 hold the colour, so channel 1 goes to byte 3, channel 2 to byte 4 and so
        // on.
        out[c + 2] = samples[x];
      }
    }
    return;
  }
  const uint64_t bps = psdSampleBytes(h);
  // Each channel starts at its own offset in the pixel and then moves by whole pixels. In a 16-bit
  // RGB document channel 2 starts at byte 4 and steps by 6. Samples keep their stored byte order.
  out += c * bps;
  for (uint64_t x = 0; x < width; ++x, out += step, samples += bps) memcpy(out, samples, size_t(bps));
}

// Seekable sources: k whole rows, channel by channel, one seek a channel.
bool readRows(PSDContext *ctx, uint8_t *bytes, uint64_t rows, uint64_t outRow) {
  const PSDHeader *h = ctx->header;
  const uint64_t rowLen = psdChannelRowBytes(h), height = uint64_t(h->height);
  // The buffers are made on the first call and kept for later ones. If the second allocation
  // fails, rowBuf is already set and this test would pass over it next time; PSD_GetBuffer
  // prevents that by setting failed.
  if (!ctx->rowBuf) {
    ctx->rowBufSize = rowLen;
    if (!(ctx->rowBuf = static_cast<uint8_t *>(psdAlloc(ctx, rowLen)))) return false;
    if (ctx->compression == 1) {
      ctx->rleBufSize = 3 * rowLen;
      if (!(ctx->rleBuf = static_cast<uint8_t *>(psdAlloc(ctx, ctx->rleBufSize)))) return false;
    }
  }
  for (uint32_t c = 0; c < uint32_t(h->channels); ++c) {
    // Reading the previous channel left the source elsewhere, so every channel returns to its own
    // saved offset.
    if (!psdSeek(ctx, ctx->channelOffsets[c])) return false;
    for (uint64_t k = 0; k < rows; ++k) {
      if (ctx->compression == 1) {
        uint64_t count = rowCount(ctx, c * height + ctx->rowsDone + k);
        if (count > ctx->rleBufSize || !psdReadBytes(ctx, ctx->rleBuf, count) ||
            !psdUnpackBitsRow(ctx->rleBuf, count, ctx->rowBuf, rowLen))
          return false;
      } else if (!psdReadBytes(ctx, ctx->rowBuf, rowLen)) {
        return false;
      }
      spreadChannel(ctx, c, ctx->rowBuf, bytes + k * outRow);
    }
    // The offset now points at this channel's first unread row, which for packed data saves adding
    // up the counts again.
    ctx->channelOffsets[c] = psdPosition(ctx);
  }
  // rowsDone moves only after the last channel, because every channel uses it to find its row
  // counts for the same rows.
  ctx->rowsDone += rows;
  return true;
}

// Function sources: bytes from the planes, pixel after pixel, continuing
// where the last call stopped.
int32_t deliverFromPlanes(PSDContext *ctx, uint8_t *bytes, int32_t length) {
  const PSDHeader *h = ctx->header;
  const uint64_t pixels = uint64_t(h->width) * uint64_t(h->height);
  const uint32_t step = uint32_t(pixelBytes(h));
  const uint32_t bps = uint32_t(psdSampleBytes(h));
  const uint8_t *palette = isIndexed(h) ? static_cast<const uint8_t *>(ctx->colorModeData->data) : nullptr;
  int32_t n = 0;
  while (n < length && ctx->pixelPos < pixels) {
    // channelPos and pixelPos live in the context, so a call may stop in the middle of a pixel or
    // even of a 16-bit sample. In 16-bit RGB, position 3 is the second byte of plane 1.
    uint32_t pos = ctx->channelPos;
    if (palette)
      bytes[n++] =
          pos < 3 ? palette[pos * 256 + ctx->planes[0][ctx->pixelPos]] : ctx->planes[pos - 2][ctx->pixelPos];
    else
      bytes[n++] = ctx->planes[pos / bps][ctx->pixelPos * bps + pos % bps];
    if (++ctx->channelPos == step) {
      ctx->channelPos = 0;
      ++ctx->pixelPos;
    }
  }
  // The count is below length once the pixels run out, and 0 on every call after that.
  return n;
}

}  // namespace

// --- allocation --------------------------------------------------------------

void *psdAlloc(PSDContext *ctx, uint64_t size) {
  if (size > SIZE_MAX) return nullptr;
  // A zero size asks for one byte, so a NULL result means failure and not an empty block.
  return ctx->mallocFunc(size_t(size == 0 ? 1 : size));
}

void *psdAllocZeroed(PSDContext *ctx, uint64_t size) {
  void *block = psdAlloc(ctx, size);
  if (block) memset(block, 0, size_t(size));
  return block;
}

void psdFree(PSDContext *ctx, void *block) {
  if (block) ctx->freeFunc(block);
}

// --- source bytes --------------------------------------------------------------

uint64_t psdPosition(PSDContext *ctx) {
  if (ctx->kind == PSD_SOURCE_MEMORY) return uint64_t(ctx->cursor - blockOf(ctx));
  if (!isStream(ctx)) return 0;
  off_t at = ftello(streamOf(ctx));
  // A stream that cannot tell its position reports the largest value, which psdRemaining turns
  // into 0 bytes left when the end is known.
  return at < 0 ? kUnknownEnd : uint64_t(at);
}

uint64_t psdRemaining(PSDContext *ctx) {
  if (ctx->kind == PSD_SOURCE_FUNCTION || ctx->sourceEnd == kUnknownEnd) return kUnknownEnd;
  uint64_t at = psdPosition(ctx);
  // A position at or past the end gives 0; the plain subtraction would wrap to a huge count.
  return at >= ctx->sourceEnd ? 0 : ctx->sourceEnd - at;
}

bool psdReadBytes(PSDContext *ctx, void *dest, uint64_t count) {
  uint8_t *out = static_cast<uint8_t *>(dest);
  if (isStream(ctx)) return count <= SIZE_MAX && fread(out, 1, size_t(count), streamOf(ctx)) == count;
  if (ctx->kind == PSD_SOURCE_MEMORY) {
    // A memory read is all or nothing: the cursor stays put when the bytes are not there. A stream
    // or function source may have used up part of them.
    if (count > psdRemaining(ctx)) return false;
    memcpy(out, ctx->cursor, size_t(count));
    ctx->cursor += count;
    return true;
  }
  for (uint64_t done = 0; done < count;) {
    int32_t ask = int32_t(std::min<uint64_t>(count - done, INT32_MAX));
    int32_t got = ctx->readFunc(out + done, ask, ctx->userPtr);
    // The function may deliver in pieces, and the loop asks again for the rest. Zero, a negative
    // result or more than was asked ends the read as a failure.
    if (got <= 0 || got > ask) return false;
    done += uint64_t(got);
  }
  return true;
}

bool psdSkipBytes(PSDContext *ctx, uint64_t count) {
  if (ctx->kind == PSD_SOURCE_FUNCTION) {
    uint8_t scratch[kSkipChunk];
    for (uint64_t left = count; left > 0;) {
      uint64_t part = std::min(left, kSkipChunk);
      if (!psdReadBytes(ctx, scratch, part)) return false;
      left -= part;
    }
    return true;
  }
  // Seeking a file past its end can succeed, so the length is compared with what is left before
  // moving.
  if (count > psdRemaining(ctx)) return false;
  if (ctx->kind == PSD_SOURCE_MEMORY) {
    ctx->cursor += count;
    return true;
  }
  return count <= uint64_t(INT64_MAX) && fseeko(streamOf(ctx), off_t(count), SEEK_CUR) == 0;
}

bool psdSeek(PSDContext *ctx, uint64_t position) {
  if (ctx->kind == PSD_SOURCE_MEMORY) {
    if (ctx->sourceEnd != kUnknownEnd && position > ctx->sourceEnd) return false;
    ctx->cursor = blockOf(ctx) + position;
    return true;
  }
  // Function sources are not streams, so they end up here with false.
  return isStream(ctx) && position <= uint64_t(INT64_MAX) &&
         fseeko(streamOf(ctx), off_t(position), SEEK_SET) == 0;
}

uint8_t *psdReadBlock(PSDContext *ctx, uint64_t count) {
  const uint64_t remaining = psdRemaining(ctx);
  if (count > remaining) return nullptr;
  if (remaining != kUnknownEnd) {
    // The source holds the bytes: one block of their length.
    uint8_t *block = static_cast<uint8_t *>(psdAlloc(ctx, count));
    if (block && psdReadBytes(ctx, block, count)) return block;
    psdFree(ctx, block);
    return nullptr;
  }
  // Each round fills the block completely before it grows. A count of 3 MiB from a source that
  // ends after 10 KB costs one 1 MiB block, which is then freed.
  uint64_t capacity = std::min(count, kFirstGrowth), done = 0;
  uint8_t *block = static_cast<uint8_t *>(psdAlloc(ctx, capacity));
  while (block) {
    if (!psdReadBytes(ctx, block + done, capacity - done)) break;
    done = capacity;
    if (done == count) return block;
    if (!growTo(ctx, &block, &capacity, done + 1, count)) break;
  }
  psdFree(ctx, block);
  return nullptr;
}

// --- PackBits ----------------------------------------------------------------

bool psdUnpackBitsRow(const uint8_t *in, uint64_t inSize, uint8_t *out, uint64_t outSize) {
  uint64_t i = 0, o = 0;
  while (i < inSize) {
    uint8_t h = in[i++];
    if (h == 128) continue;
    if (h < 128) {
      uint64_t n = uint64_t(h) + 1;
      // Both limits are compared as room left, so no sum can overflow. Once the row is full, a
      // further run fails here or below, while trailing 128 bytes still pass.
      if (n > inSize - i || n > outSize - o) return false;
      memcpy(out + o, in + i, size_t(n));
      i += n;
      o += n;
    } else {
      // Header 254 repeats the next byte 3 times and 129 repeats it 128 times, the longest repeat.
      uint64_t n = 257 - uint64_t(h);
      if (i >= inSize || n > outSize - o) return false;
      memset(out + o, in[i++], size_t(n));
      o += n;
    }
  }
  return o == outSize;
}

// --- pixel data ----------------------------------------------------------------

uint64_t psdSampleBytes(const PSDHeader *header) { return header->depth == 16 ? 2 : 1; }

uint64_t psdChannelRowBytes(const PSDHeader *header) {
  return uint64_t(header->width) * psdSampleBytes(header);
}

void psdFreeImageData(PSDContext *ctx) {
  if (ctx->planes) {
    // The number of planes comes from the header, so this must run before the header is freed. The
    // pointers are cleared below, which makes a second call harmless.
    for (int32_t c = 0; ctx->header && c < ctx->header->channels; ++c) psdFree(ctx, ctx->planes[c]);
    psdFree(ctx, ctx->planes);
    ctx->planes = nullptr;
  }
  psdFree(ctx, ctx->rowCounts);
  psdFree(ctx, ctx->channelOffsets);
  psdFree(ctx, ctx->rleBuf);
  psdFree(ctx, ctx->rowBuf);
  ctx->rowCounts = nullptr;
  ctx->channelOffsets = nullptr;
  ctx->rleBuf = ctx->rowBuf = nullptr;
  ctx->rleBufSize = ctx->rowBufSize = 0;
  ctx->prepared = false;
}

extern "C" PSD_API int32_t PSD_readImageData(PSD_MallocFn, PSD_ReallocFn, PSD_FreeFn, void *,
                                             PSDContext *ctx) {
  // A result of 0 means the data could not be read; 1 only means the document is usable. Callers
  // learn from PSD_HasImageData whether there are pixels to fetch.
  if (!ctx || !ctx->header) return 0;
  psdFreeImageData(ctx);
  uint8_t code[2];
  if (!psdReadBytes(ctx, code, 2)) return 0;
  ctx->compression = psdBE16(code);
  const PSDHeader *h = ctx->header;
  if (!preparesData(h->colorMode)) return 1;
  // Data of any compression but raw and PackBits (ZIP, ZIP with
  // prediction, a code no writer uses) is never read as if it were raw:
  // the document is described and its pixels are not read;
  // PSD_GetCompression tells the code.
  if (ctx->compression != 0 && ctx->compression != 1) return 1;
  // Bitmap-like depths, 16-bit indexed pixels and indexed documents
  // without a palette are described but not read.
  if (!readableLayout(ctx)) return 1;
  if (ctx->compression == 1) {
    // The counts of all channels are stored together ahead of the first channel's data, so the
    // whole table is read before any row.
    uint64_t table = uint64_t(h->channels) * uint64_t(h->height) * uint64_t(ctx->countWidth);
    if (!(ctx->rowCounts = psdReadBlock(ctx, table))) return 0;
  }
  bool ok = ctx->kind == PSD_SOURCE_FUNCTION ? decodePlanes(ctx) : locateChannels(ctx);
  if (!ok) {
    psdFreeImageData(ctx);
    return 0;
  }
  ctx->prepared = true;
  return 1;
}

extern "C" PSD_API int32_t PSD_HasImageData(PSDContext *ctx) { return ctx && ctx->prepared ? 1 : 0; }

extern "C" PSD_API int32_t PSD_GetCompression(PSDContext *ctx) {
  return ctx ? int32_t(ctx->compression) : -1;
}

extern "C" PSD_API int32_t PSD_GetBuffer(PSDContext *ctx, uint8_t *bytes, int32_t length) {
  if (!ctx || !bytes || length <= 0 || !ctx->prepared || ctx->failed) return 0;
  if (ctx->kind == PSD_SOURCE_FUNCTION) return deliverFromPlanes(ctx, bytes, length);
  const PSDHeader *h = ctx->header;
  const uint64_t outRow = uint64_t(h->width) * pixelBytes(h);
  // Seekable sources deliver whole rows only. For 8-bit RGB of width 10 a row is 30 bytes: a
  // length of 60 gives two rows, 45 gives 0 and moves nothing.
  if (uint64_t(length) < outRow || uint64_t(length) % outRow != 0) return 0;
  const uint64_t rows = uint64_t(length) / outRow;
  // A request past the last row is refused whole, not shortened. With 4 rows left, asking for 8
  // returns 0 and asking for 4 still works.
  if (ctx->rowsDone + rows > uint64_t(h->height)) return 0;
  if (!readRows(ctx, bytes, rows, outRow)) {
    // Some channel offsets may already have advanced while rowsDone has not, so the channels no
    // longer agree on the row. The flag stops any later call from going on from that state.
    ctx->failed = true;
    return 0;
  }
  return length;
}
