// JBIG writing: rows collected into a bitmap and encoded when the writer is
// destroyed, or a caller's frame encoded at once, with JBIG-KIT's default
// options and one bit plane.
#include <string.h>

#include <algorithm>

#include "codec_bytes.h"
#include "ryxjbig_internal.h"

namespace {

// The first block of a buffer destination, grown as the stream needs.
constexpr uint64_t kFirstBlockMax = uint64_t(1) << 20;

bool knownDestination(const ryx_info *info) {
  return info->dest == ryxFILE || info->dest == ryxFUNCTION || info->dest == ryxBOUNDEDBUFFER ||
         info->dest == ryxBUFFER;
}

struct Output {
  ryx_info *info;
  bool ok;
};

// JBIG-KIT's output function: the first failure is reported and stops the
// writes that follow, and the encode call fails.
void writeEncoded(unsigned char *start, size_t length, void *user) {
  auto *out = static_cast<Output *>(user);
  if (out->ok && !codecWriteDestination(out->info, start, length)) out->ok = false;
}

bool startDestination(ryx_info *info, uint64_t bitmapBytes) {
  switch (info->dest) {
    case ryxFILE:
      if (!info->destfp || fseeko(info->destfp, info->destoffset, SEEK_SET) != 0) {
        ryxError(info, "Unable to position the destination file.");
        return false;
      }
      return true;
    case ryxBUFFER: {
      *static_cast<uint8_t **>(info->destbuffer) = nullptr;
      *info->destdatasize = 0;
      ryxResetWorkBuffer(info);
      const uint64_t first = std::max<uint64_t>(std::min(bitmapBytes / 3, kFirstBlockMax), 4096);
      info->buffer = info->curp = static_cast<uint8_t *>(info->allocfn(size_t(first)));
      if (!info->buffer) {
        ryxError(info, "Memory allocation error.");
        return false;
      }
      info->buffersize = uint32_t(first);
      return true;
    }
    case ryxBOUNDEDBUFFER:
      info->curp = static_cast<uint8_t *>(info->destbuffer);
      info->datasize = 0;
      *info->destdatasize = 0;
      return true;
    default:
      return true;
  }
}

// Hands a buffer destination's block to the caller's slots, shrunk to the
// stream; a bounded buffer's size slot gets the bytes written.
void finishDestination(ryx_info *info, bool ok) {
  if (info->dest == ryxBUFFER) {
    if (ok) {
      auto *shrunk =
          static_cast<uint8_t *>(info->reallocfn(info->buffer, info->datasize ? info->datasize : 1));
      *static_cast<uint8_t **>(info->destbuffer) = shrunk ? shrunk : info->buffer;
      *info->destdatasize = info->datasize;
    } else {
      info->freefn(info->buffer);
    }
    ryxResetWorkBuffer(info);
  } else if (info->dest == ryxBOUNDEDBUFFER) {
    // A stream that did not fit leaves 0 in the size slot.
    if (ok)
      codecFinishDestination(info);
    else
      *info->destdatasize = 0;
  } else if (info->dest == ryxFILE && ok && fflush(info->destfp) != 0) {
    ryxError(info, "Unable to write to the destination file.");
  }
}

}  // namespace

bool jbigEncode(ryx_info *info, uint8_t *bitmap, int32_t width, int32_t height) {
  const uint64_t bytes = jbigBitmapBytes(width, height);
  if (!bitmap || bytes == 0) {
    ryxError(info, "Invalid image size.");
    return false;
  }
  if (!knownDestination(info)) {
    ryxError(info, "Unsupported destination");
    return false;
  }
  if (!startDestination(info, bytes)) return false;
  Output out{info, true};
  unsigned char *planes[1] = {bitmap};
  jbg_enc_state encoder;
  jbg_enc_init(&encoder, (unsigned long)width, (unsigned long)height, 1, planes, writeEncoded, &out);
  jbg_enc_out(&encoder);
  jbg_enc_free(&encoder);
  finishDestination(info, out.ok);
  return out.ok;
}

int32_t ryxjbig::writeLine(ryx_info *info, const uint8_t *row, int32_t size) {
  RYX_ASSERT(info != NULL);
  if (info->state == ryxDEFAULTSTATE) {
    if (info->rawcolorspace != ryxRAWBILEVEL) {
      ryxError(info, "Only supports BW.");
      return 0;
    }
    if (!knownDestination(info)) {
      ryxError(info, "Unsupported destination");
      return 0;
    }
    RYX_ASSERT(info->fbuffer == NULL);
    const uint64_t bytes = jbigBitmapBytes(info->srcwidth, info->srcheight);
    if (bytes == 0) {
      ryxError(info, "Invalid image size.");
      return 0;
    }
    info->linesize = (info->srcwidth + 7) / 8;
    info->fbuffer = info->fbufcurp = static_cast<uint8_t *>(info->allocfn(size_t(bytes)));
    if (!info->fbuffer) {
      ryxResetFrameBuffer(info);
      ryxError(info, "Memory allocation error.");
      return 0;
    }
    info->fbuffersize = uint32_t(bytes);
    info->state = ryxWRITINGLINES;
    info->linecount = 0;
  } else if (info->state != ryxWRITINGLINES) {
    ryxError(info, "Invalid state.");
    return 0;
  }
  if (size != info->linesize) {
    ryxError(info, "Invalid line size.");
    return 0;
  }
  // The bitmap holds srcheight rows and no more.
  if (info->linecount >= info->srcheight) {
    ryxError(info, "No more lines to write.");
    return 0;
  }
  memcpy(info->fbufcurp, row, size_t(size));
  info->fbufcurp += size;
  ++info->linecount;
  return size;
}

// Encodes the rows collected by the row writer and releases them.
void jbigFinishRows(ryx_info *info) {
  // An image missing rows is not encoded: its bitmap holds no pixels there.
  if (info->linecount < info->srcheight) {
    ryxError(info, "Not all lines written.");
  } else {
    if (!info->rawblackis1) ryxBitInvertBuffer(info->fbuffer, info->fbuffersize);
    jbigEncode(info, info->fbuffer, info->srcwidth, info->srcheight);
  }
  info->freefn(info->fbuffer);
  ryxResetFrameBuffer(info);
}

int ryxjbig::fromFrame(ryx_info *info) {
  RYX_ASSERT(info != NULL);
  if (info->fbufcolorspace != ryxRAWBILEVEL) {
    ryxError(info, "Only BW is supported for JBIG.");
    return 0;
  }
  const uint64_t bytes = jbigBitmapBytes(info->fbufwidth, info->fbufheight);
  if (!info->fbuffer || bytes == 0 || bytes > info->fbuffersize) {
    ryxError(info, "Invalid image size.");
    return 0;
  }
  if (!info->fbufblackis1) {
    ryxBitInvertBuffer(info->fbuffer, uint32_t(bytes));
    info->fbufblackis1 = 1;
  }
  return jbigEncode(info, info->fbuffer, info->fbufwidth, info->fbufheight) ? 1 : 0;
}
