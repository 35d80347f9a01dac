/*
 * Connects the byte functions of the filter codecs to the sources, destinations and memory of a
 * ryx_info record. Setup turns the record's source or destination into a ByteChannel, a function
 * with its user pointer, which the codec then calls without knowing the kind behind it. Once the
 * stream has ended, finishDestination hands the result over, while discardWorkBlock drops the
 * block of a failed buffer destination. The work buffer fields serve a buffer source as well as a
 * buffer destination, so ownership of the block depends on which one set them. The frame buffer is
 * separate and has its own allocate, grow and discard calls.
 */
#include "filter_module.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace ryxfilter {

namespace {

/* The host's writers take const bytes and the codecs' byte functions do
 * not: each writer is called through a function of the codecs' type (a
 * call through a pointer of another function type is undefined). */
int32_t toDestFile(uint8_t *bytes, int32_t count, void *info) { return writeDestFile(bytes, count, info); }
int32_t toWorkBuffer(uint8_t *bytes, int32_t count, void *info) {
  return appendWorkBuffer(bytes, count, info);
}
int32_t toBoundedBuffer(uint8_t *bytes, int32_t count, void *info) {
  return writeBoundedBuffer(bytes, count, info);
}

}  // namespace

int32_t callDestinationFunction(uint8_t *bytes, int32_t count, void *record) {
  ryx_info *info = static_cast<ryx_info *>(record);
  // The channel's user pointer is the record, so destfn and destfnptr are looked up anew on each
  // call.
  return info->destfn(bytes, count, info->destfnptr);
}

bool servesSource(const ryx_info *info) {
  return info->src == ryxFILE || info->src == ryxBUFFER || info->src == ryxFUNCTION;
}

bool servesDestination(const ryx_info *info) {
  return info->dest == ryxFILE || info->dest == ryxBUFFER || info->dest == ryxBOUNDEDBUFFER ||
         info->dest == ryxFUNCTION;
}

Allocator recordAllocator(const ryx_info *info) {
  // Built from the record on each call, so its three functions must stay the same between
  // allocating a block and releasing it.
  return allocatorOrStandard(info->allocfn, info->freefn, info->reallocfn);
}

int predictorLayout(ryx_info *info, int32_t layout, int32_t *colors, int32_t *bits) {
  switch (layout) {
    case 0:
      // colors and bits are left unset here, and also when -1 is returned, so callers may use them
      // only after a 1.
      return 0;
    case ryxRAWBILEVEL:
      *colors = 1, *bits = 1;
      return 1;
    case ryxRAWGRAY:
      *colors = 1, *bits = 8;
      return 1;
    case ryxRAWCMYK1:
      *colors = 4, *bits = 1;
      return 1;
    case ryxRAWCMYK:
      *colors = 4, *bits = 8;
      return 1;
    case ryxRAWRGB:
      *colors = 3, *bits = 8;
      return 1;
    default:
      ryxError(info, "Unsupported color space for flate source.");
      return -1;
  }
}

ByteChannel setUpSource(ryx_info *info) {
  switch (info->src) {
    case ryxFILE: {
      if (!info->srcfp) return {nullptr, nullptr};
      std::fseek(info->srcfp, 0, SEEK_END);
      long end = std::ftell(info->srcfp);
      long length = end - info->srcoffset;
      info->srcsize =
          length > 0 && length <= static_cast<long>(UINT32_MAX) ? static_cast<uint32_t>(length) : 0;
      // Measuring left the stream at its end, so it must be moved back before the codec reads.
      std::fseek(info->srcfp, info->srcoffset, SEEK_SET);
      return {readSourceFile, info};
    }
    case ryxBUFFER:
      // The caller's block is borrowed as the work buffer and must not be freed through the
      // record. A null srcbuffer is recorded as zero bytes whatever srcsize says.
      info->buffer = info->curp = info->srcbuffer;
      info->datasize = info->buffersize = info->srcbuffer ? info->srcsize : 0;
      return {readSourceBuffer, info};
    case ryxFUNCTION:
      // The source function already has the codecs' type and is called directly with its own
      // pointer. If it is null, so is the channel's fn.
      return {info->srcfn, info->srcfnptr};
    default:
      return {nullptr, nullptr};
  }
}

ByteChannel setUpDestination(ryx_info *info) {
  switch (info->dest) {
    case ryxFILE:
      if (!info->destfp) return {nullptr, nullptr};
      std::fseek(info->destfp, info->destoffset, SEEK_SET);
      return {toDestFile, info};
    case ryxBUFFER:
      // For this kind destbuffer is the address of the caller's pointer. Clearing both slots first
      // means a run that fails later leaves no stale block or size in them.
      if (info->destbuffer) *static_cast<uint8_t **>(info->destbuffer) = nullptr;
      if (info->destdatasize) *info->destdatasize = 0;
      ryxResetWorkBuffer(info);
      return {toWorkBuffer, info};
    case ryxBOUNDEDBUFFER:
      // Here destbuffer is the memory itself, not the address of a pointer as for ryxBUFFER.
      info->curp = static_cast<uint8_t *>(info->destbuffer);
      return {toBoundedBuffer, info};
    case ryxFUNCTION:
      return {info->destfn ? callDestinationFunction : nullptr, info};
    default:
      return {nullptr, nullptr};
  }
}

bool keepsFileOpen(const ryx_info *info) {
  // A name alone is not enough: the stream must be set too. finishDestination leaves such a stream
  // open even when asked to close it.
  return info->destfilename && info->destfp && std::strcmp(info->destfilename, "dummyfile") == 0;
}

void discardWorkBlock(ryx_info *info) {
  // The kind is tested because buffer may otherwise point at the caller's source block, as
  // setUpSource arranges. The release has to precede the reset, which clears the pointer.
  if (info->dest == ryxBUFFER && info->buffer) recordAllocator(info).release(info->buffer);
  if (info->dest == ryxBUFFER) ryxResetWorkBuffer(info);
}

bool finishDestination(ryx_info *info, bool closeFile, const char *shrinkFailure) {
  switch (info->dest) {
    case ryxBUFFER: {
      uint8_t *block = info->buffer;
      // Trims the unused tail: a block of 65536 bytes holding 1000 is reallocated to 1000. An
      // empty result keeps one byte, since reallocating to size 0 may free the block or return
      // null.
      if (block && info->datasize < info->buffersize) {
        /* A failed shrink leaves the old block valid: free it, since the
         * caller is told the call failed. */
        uint8_t *shrunk = static_cast<uint8_t *>(
            recordAllocator(info).reallocate(block, info->datasize ? info->datasize : 1));
        if (!shrunk) {
          discardWorkBlock(info);
          ryxError(info, shrinkFailure);
          return false;
        }
        block = shrunk;
      }
      if (info->destbuffer) *static_cast<uint8_t **>(info->destbuffer) = block;
      if (info->destdatasize) *info->destdatasize = info->datasize;
      /* The block is the caller's now; the work buffer no longer points at
       * it, so nobody hands it over twice. */
      ryxResetWorkBuffer(info);
      return true;
    }
    case ryxBOUNDEDBUFFER:
      // The slot is only ever lowered: with 500 in it, 200 bytes written make it 200, while a
      // datasize of 700 leaves it at 500.
      if (info->destdatasize && info->datasize < *info->destdatasize) *info->destdatasize = info->datasize;
      return true;
    case ryxFILE:
      if (closeFile && info->destfp && !keepsFileOpen(info)) {
        std::fclose(info->destfp);
        // Cleared so that later code does not use or close the closed stream again.
        info->destfp = nullptr;
      }
      return true;
    default:
      return true;
  }
}

bool allocateFrame(ryx_info *info, uint64_t capacity) {
  ryxResetFrameBuffer(info);
  if (capacity > UINT32_MAX) return false;
  // A capacity of 0 still allocates one byte, so a null result means failure and nothing else;
  // fbuffersize records the 0 all the same.
  uint8_t *frame = static_cast<uint8_t *>(recordAllocator(info).allocate(capacity ? capacity : 1));
  if (!frame) return false;
  info->fbuffer = info->fbufcurp = frame;
  info->fbuffersize = static_cast<uint32_t>(capacity);
  info->fbufdatasize = 0;
  return true;
}

bool growFrame(ryx_info *info, uint32_t step) {
  // The new size counts from the bytes held, not from the present capacity: 1000 held and a step
  // of 500 give 1500. A step smaller than the free space would therefore shrink the frame.
  uint64_t capacity = static_cast<uint64_t>(info->fbufdatasize) + step;
  if (capacity > UINT32_MAX) return false;
  uint8_t *frame = static_cast<uint8_t *>(recordAllocator(info).reallocate(info->fbuffer, capacity));
  // The old frame stays in the record on failure, and the caller still has to discard it.
  if (!frame) return false;
  info->fbuffer = frame;
  // The position is set to the end of the data, wherever it stood before, because the frame may
  // have moved.
  info->fbufcurp = frame + info->fbufdatasize;
  info->fbuffersize = static_cast<uint32_t>(capacity);
  return true;
}

void discardFrame(ryx_info *info) {
  // Goes through the allocator that made the frame, and before the reset, which drops the only
  // pointer to it kept here.
  if (info->fbuffer) recordAllocator(info).release(info->fbuffer);
  ryxResetFrameBuffer(info);
}

}  // namespace ryxfilter
