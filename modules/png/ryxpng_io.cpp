// PNG module: libpng structures, message and memory handlers, and the I/O
// functions that connect libpng to the record's sources and destinations.
#include <limits.h>
#include <string.h>

#include "codec_bytes.h"
#include "ryxpng_internal.h"

namespace {

ryx_info *recordOf(png_structp png) { return static_cast<ryx_info *>(png_get_io_ptr(png)); }

void pngErrorFn(png_structp png, png_const_charp message) {
  ryxError(static_cast<ryx_info *>(png_get_error_ptr(png)), message);
  png_longjmp(png, 1);
}

// libpng reports a chunk longer than the chunk limit as a benign error and
// then reads it all the same (a 57-byte file can claim a 2 GB text chunk):
// that one fails the file at once. Other warnings lose nothing.
void pngWarningFn(png_structp png, png_const_charp message) {
  if (strstr(message, "chunk data is too large") != nullptr) pngErrorFn(png, message);
  ryxWarning(static_cast<ryx_info *>(png_get_error_ptr(png)), message);
}

png_voidp pngMallocFn(png_structp png, png_alloc_size_t size) {
  return pngAlloc(static_cast<ryx_info *>(png_get_mem_ptr(png)), size);
}

void pngFreeFn(png_structp png, png_voidp block) {
  pngFree(static_cast<ryx_info *>(png_get_mem_ptr(png)), block);
}

// libpng gets the record's allocator only when it has both halves;
// otherwise its own malloc and free, never a mix of the two.
bool hasAllocator(const ryx_info *info) { return info->allocfn && info->freefn; }

// --- sources ------------------------------------------------------------------

void pngReadBlock(png_structp png, png_bytep data, size_t count) {
  ryx_info *info = recordOf(png);
  size_t left = size_t(info->buffer + info->datasize - info->curp);
  size_t copied = count < left ? count : left;
  memcpy(data, info->curp, copied);
  info->curp += copied;
  if (copied < count) png_error(png, "Read Error");
}

// libpng wants every byte it asks for; the function may hand them out in
// pieces of any length, and a source that ends first is cut short.
void pngReadFunction(png_structp png, png_bytep data, size_t count) {
  if (codecReadFunction(recordOf(png), data, count) != int64_t(count)) png_error(png, "Read Error");
}

// --- destinations ---------------------------------------------------------------

void pngWriteBlock(png_structp png, png_bytep data, size_t count) {
  ryx_info *info = recordOf(png);
  uint64_t needed = uint64_t(info->datasize) + count;
  if (needed > info->buffersize) {
    uint64_t newsize = needed + 512;
    uint8_t *block = newsize <= UINT32_MAX
                         ? static_cast<uint8_t *>(info->reallocfn(info->buffer, size_t(newsize)))
                         : nullptr;
    if (!block) {
      size_t fits = info->buffersize - info->datasize;
      memcpy(info->curp, data, fits);
      info->curp += fits;
      info->datasize += uint32_t(fits);
      png_error(png, "write error");
    }
    info->buffer = block;
    info->curp = block + info->datasize;
    info->buffersize = uint32_t(newsize);
  }
  memcpy(info->curp, data, count);
  info->curp += count;
  info->datasize += uint32_t(count);
}

void pngWriteFunction(png_structp png, png_bytep data, size_t count) {
  ryx_info *info = recordOf(png);
  if (count > size_t(INT32_MAX) || info->destfn(data, int32_t(count), info->destfnptr) != int32_t(count))
    png_error(png, "write error");
}

// Appends each piece after what the caller's buffer already holds; a piece
// that does not fit in the remaining capacity is an error.
void pngWriteBounded(png_structp png, png_bytep data, size_t count) {
  ryx_info *info = recordOf(png);
  uint32_t held = *info->destdatasize;
  if (held > info->destbuffersize || count > size_t(info->destbuffersize - held))
    png_error(png, "write error");
  memcpy(static_cast<uint8_t *>(info->destbuffer) + held, data, count);
  *info->destdatasize = held + uint32_t(count);
  info->curp = static_cast<uint8_t *>(info->destbuffer) + *info->destdatasize;
}

void pngFlushFn(png_structp) {}

}  // namespace

/* Largest ancillary chunk kept in memory, and most such chunks in one file. */
const png_alloc_size_t kPngChunkMax = 8u << 20;
const png_uint_32 kPngChunkCacheMax = 1000;

void *pngAlloc(ryx_info *info, uint64_t size) {
  if (size > UINT32_MAX) return nullptr;
  return info->allocfn(size_t(size));
}

void pngFree(ryx_info *info, void *block) {
  if (block) info->freefn(block);
}

png_structp pngCreateReader(ryx_info *info) {
  png_structp png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, info, pngErrorFn, pngWarningFn, info,
                                             hasAllocator(info) ? pngMallocFn : nullptr,
                                             hasAllocator(info) ? pngFreeFn : nullptr);
  if (png == nullptr) return nullptr;
  /* A chunk's length field is no licence to allocate or inflate without
   * bound: the ancillary chunks the reader does not use are passed over
   * (pngOpenRead), the others (profiles, EXIF) held to a few megabytes and
   * a thousand, and the dimensions to what the rest of the library counts
   * in 32-bit signed integers. */
  png_set_chunk_malloc_max(png, kPngChunkMax);
  png_set_chunk_cache_max(png, kPngChunkCacheMax);
  png_set_user_limits(png, 0x7FFFFFFF, 0x7FFFFFFF);
  return png;
}

png_structp pngCreateWriter(ryx_info *info) {
  return png_create_write_struct_2(PNG_LIBPNG_VER_STRING, info, pngErrorFn, pngWarningFn, info,
                                   hasAllocator(info) ? pngMallocFn : nullptr,
                                   hasAllocator(info) ? pngFreeFn : nullptr);
}

void pngConnectSource(ryx_info *info, png_structp png) {
  switch (info->src) {
    case ryxFILE:
      fseek(info->srcfp, info->srcoffset, SEEK_SET);
      png_init_io(png, info->srcfp);
      break;
    case ryxBUFFER:
      info->buffer = info->curp = info->srcbuffer;
      info->buffersize = info->datasize = info->srcsize;
      png_set_read_fn(png, info, pngReadBlock);
      break;
    default:
      png_set_read_fn(png, info, pngReadFunction);
      break;
  }
}

void pngConnectDestination(ryx_info *info, png_structp png, uint64_t initialBlock) {
  switch (info->dest) {
    case ryxFILE:
      fseek(info->destfp, info->destoffset, SEEK_SET);
      // libpng's own stdio writer on destfp, with a flush that does nothing.
      png_set_write_fn(png, info->destfp, nullptr, pngFlushFn);
      break;
    case ryxFUNCTION:
      png_set_write_fn(png, info, pngWriteFunction, pngFlushFn);
      break;
    case ryxBOUNDEDBUFFER:
      *info->destdatasize = 0;
      info->curp = static_cast<uint8_t *>(info->destbuffer);
      png_set_write_fn(png, info, pngWriteBounded, pngFlushFn);
      break;
    case ryxBUFFER:
      info->buffer = static_cast<uint8_t *>(pngAlloc(info, initialBlock));
      if (!info->buffer) {
        ryxResetWorkBuffer(info);
        png_error(png, "Memory allocation");
      }
      info->curp = info->buffer;
      info->buffersize = uint32_t(initialBlock);
      info->datasize = 0;
      png_set_write_fn(png, info, pngWriteBlock, pngFlushFn);
      break;
    default:
      RYX_ASSERT(0);
  }
}

void pngCloseOwnedSource(ryx_info *info) {
  if (info->src == ryxFILE && info->srcfp && !(info->fpflags & 2)) fclose(info->srcfp);
  info->srcfp = nullptr;
}

void pngCloseOwnedDestination(ryx_info *info) {
  if (info->dest == ryxFILE && info->destfp && !(info->fpflags & 1)) fclose(info->destfp);
  info->destfp = nullptr;
}

void pngHandOverWorkBlock(ryx_info *info) {
  uint8_t *shrunk =
      info->datasize > 0 ? static_cast<uint8_t *>(info->reallocfn(info->buffer, info->datasize)) : nullptr;
  *static_cast<uint8_t **>(info->destbuffer) = shrunk ? shrunk : info->buffer;
  *info->destdatasize = info->datasize;
  ryxResetWorkBuffer(info);
}

void pngDropWorkBlock(ryx_info *info) {
  pngFree(info, info->buffer);
  ryxResetWorkBuffer(info);
}

void pngDropFrame(ryx_info *info) {
  pngFree(info, info->fbuffer);
  ryxResetFrameBuffer(info);
}
