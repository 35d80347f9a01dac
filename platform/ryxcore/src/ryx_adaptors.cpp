/* Byte adaptors between the filter codecs and the source and destination
 * kinds, the buffer resets, little-endian stores, bit inversion and the
 * seekable stream over a file or a memory block. */
#include "ryx_host.h"

#include <algorithm>
#include <cstring>

namespace {

ryx_info *recordOf(void *user) { return static_cast<ryx_info *>(user); }

// A non-null fp selects the file; otherwise block, size and pos describe the memory. The callback
// table lives in the same allocation and its user pointer leads back to this struct, so one free
// releases both.
struct StreamState {
  ryx_streamops ops;
  FILE *fp;
  int64_t origin;  // file position that counts as 0
  const uint8_t *block;
  int64_t size;
  int64_t pos;
};

int32_t streamRead(void *user, void *dest, int32_t count) {
  auto *s = static_cast<StreamState *>(user);
  if (count <= 0 || !dest) return 0;
  if (s->fp) return static_cast<int32_t>(fread(dest, 1, static_cast<size_t>(count), s->fp));
  // The inner max keeps the remainder from going negative. With size 100 and pos 90, a request for
  // 20 copies 10 bytes and the next one returns 0.
  int64_t n = std::min<int64_t>(count, std::max<int64_t>(0, s->size - s->pos));
  if (n > 0) memcpy(dest, s->block + s->pos, static_cast<size_t>(n));
  s->pos += n;
  return static_cast<int32_t>(n);
}

int32_t streamSeek(void *user, int64_t offset, int32_t whence) {
  auto *s = static_cast<StreamState *>(user);
  if (s->fp) {
    // Only an absolute seek needs the origin: with origin 512, offset 10 lands on file byte 522.
    if (whence == SEEK_SET) return fseeko(s->fp, s->origin + offset, SEEK_SET) == 0 ? 0 : -1;
    if (whence == SEEK_CUR || whence == SEEK_END) return fseeko(s->fp, offset, whence) == 0 ? 0 : -1;
    return -1;
  }
  // An unknown whence gives -1, which the next test rejects along with targets outside 0 to size.
  // Landing exactly on size is allowed, and a refused seek leaves pos unchanged.
  int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? s->pos : whence == SEEK_END ? s->size : -1;
  if (base < 0 || base + offset < 0 || base + offset > s->size) return -1;
  s->pos = base + offset;
  return 0;
}

}  // namespace

extern "C" {

RYX_API int32_t readSourceBuffer(uint8_t *bytes, int32_t count, void *user) {
  ryx_info *info = recordOf(user);
  int32_t left = static_cast<int32_t>(info->buffer + info->datasize - info->curp);
  int32_t n = std::min(count, left);
  if (n <= 0) return 0;
  memcpy(bytes, info->curp, static_cast<size_t>(n));
  info->curp += n;
  return n;
}

RYX_API int32_t readSourceFile(uint8_t *bytes, int32_t count, void *user) {
  ryx_info *info = recordOf(user);
  if (count <= 0 || !info->srcfp) return 0;
  return static_cast<int32_t>(fread(bytes, 1, static_cast<size_t>(count), info->srcfp));
}

// Appends all or nothing: on failure it returns 0 and leaves the record's fields as they were. It
// relies on curp standing at buffer + datasize.
RYX_API int32_t appendWorkBuffer(const uint8_t *bytes, int32_t count, void *user) {
  ryx_info *info = recordOf(user);
  if (count < 0) return 0;
  uint64_t needed = static_cast<uint64_t>(info->datasize) + static_cast<uint32_t>(count);
  if (needed > info->buffersize) {
    // The extra 512 bytes spare a reallocation on every small append. With 1000 bytes in a block
    // of 1024, adding 100 needs 1100 and grows the block to 1612. The 64-bit sum cannot wrap
    // before the limit test.
    uint64_t grown = needed + 512;
    if (grown > UINT32_MAX) return 0;
    auto *block = static_cast<uint8_t *>(info->reallocfn(info->buffer, static_cast<size_t>(grown)));
    if (!block) return 0;
    info->buffer = block;
    // The block may have moved, so the cursor is rebuilt from datasize.
    info->curp = block + info->datasize;
    info->buffersize = static_cast<uint32_t>(grown);
  }
  if (count > 0) memcpy(info->curp, bytes, static_cast<size_t>(count));
  info->curp += count;
  info->datasize += static_cast<uint32_t>(count);
  return count;
}

RYX_API int32_t writeDestFile(const uint8_t *bytes, int32_t count, void *user) {
  ryx_info *info = recordOf(user);
  if (count <= 0 || !info->destfp) return 0;
  return static_cast<int32_t>(fwrite(bytes, 1, static_cast<size_t>(count), info->destfp));
}

// Unlike appendWorkBuffer, this takes what fits: with 10 bytes of room, a count of 16 copies 10
// and returns 10, which writeRawBytes reports as a full buffer.
RYX_API int32_t writeBoundedBuffer(const uint8_t *bytes, int32_t count, void *user) {
  ryx_info *info = recordOf(user);
  if (!info || !bytes || count <= 0) return 0;
  auto *start = static_cast<uint8_t *>(info->destbuffer);
  int64_t room = static_cast<int64_t>(start + info->destbuffersize - info->curp);
  int64_t n = std::min<int64_t>(count, std::max<int64_t>(room, 0));
  if (n <= 0) return 0;
  memcpy(info->curp, bytes, static_cast<size_t>(n));
  info->curp += n;
  info->datasize += static_cast<uint32_t>(n);
  return static_cast<int32_t>(n);
}

RYX_API void ryxResetFrameBuffer(ryx_info *info) {
  if (!info) return;
  info->fbuffer = nullptr;
  info->fbufcurp = nullptr;
  info->fbuffersize = 0;
  info->fbufdatasize = 0;
}

// Forgets the block without freeing it, so a block still in use must be handed on or released
// first, as handOverWorkBuffer does.
RYX_API void ryxResetWorkBuffer(ryx_info *info) {
  if (!info) return;
  info->buffer = nullptr;
  info->curp = nullptr;
  info->buffersize = 0;
  info->datasize = 0;
}

// Shifting makes the result independent of the host's byte order: 0x11223344 is stored as 44 33 22
// 11.
RYX_API void ryxMake4ByteIntLittle(uint8_t *dest, uint32_t value) {
  for (int i = 0; i < 4; ++i) dest[i] = static_cast<uint8_t>(value >> (8 * i));
}

RYX_API void ryxMake2ByteIntLittle(uint8_t *dest, uint16_t value) {
  dest[0] = static_cast<uint8_t>(value);
  dest[1] = static_cast<uint8_t>(value >> 8);
}

RYX_API void ryxBitInvertBuffer(uint8_t *bytes, uint32_t length) {
  for (uint32_t i = 0; bytes && i < length; ++i) bytes[i] = static_cast<uint8_t>(~bytes[i]);
}

RYX_API ryx_streamops *ryxStreamInit(ryx_info *info, const ryx_streamdesc *desc) {
  if (!info || !desc || !desc->ptr) return nullptr;
  if (desc->kind != ryxSTREAMFILE && desc->kind != ryxSTREAMMEMORY) {
    ryx::errorf(info, "Unknown stream kind %d.", desc->kind);
    return nullptr;
  }
  auto *s = static_cast<StreamState *>(info->allocfn(sizeof(StreamState)));
  if (!s) {
    ryxError(info, "Memory allocation error.");
    return nullptr;
  }
  memset(s, 0, sizeof *s);
  if (desc->kind == ryxSTREAMFILE) {
    s->fp = static_cast<FILE *>(desc->ptr);
    // Wherever the caller's file stands now becomes position 0 of the stream. If the position
    // cannot be told, offsets count from the start of the file.
    s->origin = ftello(s->fp);
    if (s->origin < 0) s->origin = 0;
  } else {
    s->block = static_cast<const uint8_t *>(desc->ptr);
    s->size = desc->size;
  }
  s->ops.user = s;
  s->ops.read = streamRead;
  s->ops.seek = streamSeek;
  return &s->ops;
}

// The user pointer is the whole StreamState, which contains ops itself, so ops is invalid
// afterwards. A caller's file stays open.
RYX_API void ryxStreamEnd(ryx_info *info, ryx_streamops *ops) {
  if (info && ops) info->freefn(ops->user);
}

}  // extern "C"
