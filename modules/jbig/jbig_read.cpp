// JBIG reading: the whole image decoded by JBIG-KIT, then handed out by row
// from the decoder's bitmap or copied into a frame.
#include <string.h>

#include <algorithm>

#include "codec_bytes.h"
#include "ryxjbig_internal.h"

namespace {

constexpr int32_t kPiece = 4096;
// The bitmap a header may ask for: a larger image is refused before the
// decoder allocates it. JBIG data of a few bytes can rightly code a blank
// page of any size (an empty stripe decodes as the coder's likelier colour),
// so no ratio of pixels to data bytes bounds it; the limit is the largest
// real page instead, A0 at 1200 dpi (39732 x 56173 pixels, 279 011 291
// bytes), which also bounds the decoding time.
constexpr uint64_t kMaxBitmapBytes = uint64_t(288) << 20;
// Bytes of the header (BIH) before the image: resolution layers at 0 and 1,
// planes at 2, width at 4, height at 8, stripe height at 12, options at 19.
constexpr size_t kHeaderBytes = 20;
// Every stripe's data ends with a two-byte marker (ESC SDNORM or SDRST).
constexpr uint64_t kStripeEndBytes = 2;
constexpr uint8_t kVariableLength = 0x20;  // VLENGTH: NEWLEN may lower the height
constexpr uint64_t kUnknownLength = UINT64_MAX;

// The source as pieces of bytes: a file from srcoffset, a buffer through
// its own cursor (the record's work buffer may hold a reader's bitmap), or
// the caller's function.
class SourceReader {
 public:
  explicit SourceReader(ryx_info *info) : info_(info) {
    if (info->src == ryxBUFFER) {
      at_ = info->srcbuffer;
      end_ = info->srcbuffer ? info->srcbuffer + info->srcsize : info->srcbuffer;
    }
  }
  // Positions a file source and learns the bytes a file or buffer holds
  // from there; false when that fails.
  bool start() {
    if (info_->src == ryxBUFFER) length_ = uint64_t(end_ - at_);
    if (info_->src != ryxFILE) return true;
    if (!info_->srcfp || fseeko(info_->srcfp, 0, SEEK_END) != 0) return false;
    const off_t size = ftello(info_->srcfp);
    if (size >= 0) length_ = size > info_->srcoffset ? uint64_t(size - info_->srcoffset) : 0;
    return fseeko(info_->srcfp, info_->srcoffset, SEEK_SET) == 0;
  }
  // The bytes of the image's data, kUnknownLength for a function source.
  uint64_t length() const { return length_; }
  // Up to count bytes; 0 at the end, negative on a read error.
  int32_t read(uint8_t *bytes, int32_t count) {
    switch (info_->src) {
      case ryxFILE: {
        size_t got = fread(bytes, 1, size_t(count), info_->srcfp);
        return got == 0 && ferror(info_->srcfp) ? -1 : int32_t(got);
      }
      case ryxBUFFER: {
        int32_t n = int32_t(end_ - at_ < count ? end_ - at_ : count);
        if (n > 0) memcpy(bytes, at_, size_t(n));
        at_ += n;
        return n;
      }
      default: {
        int32_t got = info_->srcfn(bytes, count, info_->srcfnptr);
        return got > count ? -1 : got;
      }
    }
  }

 private:
  ryx_info *info_;
  const uint8_t *at_ = nullptr;
  const uint8_t *end_ = nullptr;
  uint64_t length_ = kUnknownLength;
};

uint32_t bigEndian32(const uint8_t *p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// True when data of length bytes can hold the stripes the header asks
// for: ceil(height / 2^layers / stripe height) stripes in the lowest
// resolution layer of each plane, each ended by its marker. A header whose
// height a NEWLEN marker may lower, or a source of unknown length, passes.
bool stripesFit(const uint8_t *header, uint64_t length) {
  if (length == kUnknownLength || (header[19] & kVariableLength)) return true;
  const uint64_t height = bigEndian32(header + 8), stripeHeight = bigEndian32(header + 12);
  const unsigned layers = header[1] < 32 ? header[1] : 32;
  if (stripeHeight == 0) return false;
  const uint64_t lowestHeight = (height + (uint64_t(1) << layers) - 1) >> layers;
  const uint64_t stripes = (lowestHeight + stripeHeight - 1) / stripeHeight;
  const uint64_t planes = header[2] == 0 ? 1 : header[2];
  return length >= kHeaderBytes && (length - kHeaderBytes) / kStripeEndBytes / planes >= stripes;
}

// What the decoder allocates for the header's image: a bitmap for each
// plane, and beside it the image of the resolution layer below (a quarter
// of the size) when the data holds more than one layer.
uint64_t decoderBytes(const uint8_t *header) {
  const uint64_t width = bigEndian32(header + 4), height = bigEndian32(header + 8);
  const uint64_t planes = header[2] == 0 ? 1 : header[2];
  const uint64_t bitmap = (width + 7) / 8 * height * planes;
  return header[1] > header[0] ? bitmap + bitmap / 4 : bitmap;
}

// Limits the decoder to the bitmap size allowed, from the header's width;
// false when the header's image is beyond it or the data cannot hold its
// stripes. JBIG-KIT allocates the bitmap from the header (and stops the
// program when that fails), so such a header is refused before the decoder
// sees it.
bool limitImageSize(jbg_dec_state *decoder, const uint8_t *header, uint64_t length) {
  const uint64_t width = bigEndian32(header + 4), height = bigEndian32(header + 8);
  const uint64_t rowBytes = width == 0 ? 1 : (width + 7) / 8;
  const uint64_t maxWidth = INT32_MAX;
  const uint64_t maxHeight = std::min<uint64_t>(INT32_MAX, kMaxBitmapBytes / rowBytes);
  jbg_dec_maxsize(decoder, (unsigned long)maxWidth, (unsigned long)maxHeight);
  return width <= maxWidth && height <= maxHeight && stripesFit(header, length);
}

bool isComplete(int result) { return result == JBG_EOK || result == JBG_EOK_INTR; }

}  // namespace

jbg_dec_state *jbigDecodeAll(ryx_info *info) {
  RYX_ASSERT(info->src == ryxFILE || info->src == ryxBUFFER || info->src == ryxFUNCTION);
  SourceReader source(info);
  if (!source.start()) {
    ryxError(info, "Error in reading jbg data.");
    return nullptr;
  }
  auto *decoder = static_cast<jbg_dec_state *>(info->allocfn(sizeof(jbg_dec_state)));
  if (!decoder) {
    ryxError(info, "Memory allocation error.");
    return nullptr;
  }
  jbg_dec_init(decoder);

  uint8_t piece[kPiece];
  uint8_t header[kHeaderBytes];
  size_t headerHeld = 0;
  int result = JBG_EAGAIN;
  int32_t got = 0;
  bool reported = false;
  while (result == JBG_EAGAIN && (got = source.read(piece, kPiece)) > 0) {
    // The size limit is set once the header's width is known, before the
    // decoder sees the header.
    size_t offset = 0;
    if (headerHeld < kHeaderBytes) {
      size_t take = std::min(kHeaderBytes - headerHeld, size_t(got));
      memcpy(header + headerHeld, piece, take);
      headerHeld += take;
      if (headerHeld < kHeaderBytes) continue;
      if (!limitImageSize(decoder, header, source.length())) break;
      // The record's bound is checked too, with a message of its own.
      if (!codecWithinMemoryLimit(info, decoderBytes(header), "The JBIG image")) {
        reported = true;
        break;
      }
      size_t consumed = 0;
      result = jbg_dec_in(decoder, header, kHeaderBytes, &consumed);
      offset = take;
    }
    while (result == JBG_EAGAIN && offset < size_t(got)) {
      size_t consumed = 0;
      result = jbg_dec_in(decoder, piece + offset, size_t(got) - offset, &consumed);
      offset += consumed;
    }
  }
  if (got < 0 || !isComplete(result) || jbg_dec_getplanes(decoder) != 1) {
    if (!reported) ryxError(info, got < 0 ? "Error in reading jbg data." : "Problem with input JBIG data.");
    jbigFreeDecoder(info, decoder);
    return nullptr;
  }
  const unsigned long width = jbg_dec_getwidth(decoder), height = jbg_dec_getheight(decoder);
  if (jbigBitmapBytes(int64_t(width), int64_t(height)) == 0 || width > INT32_MAX || height > INT32_MAX) {
    ryxError(info, "Problem with input JBIG data.");
    jbigFreeDecoder(info, decoder);
    return nullptr;
  }
  info->srcwidth = int32_t(width);
  info->srcheight = int32_t(height);
  return decoder;
}

void jbigFreeDecoder(ryx_info *info, jbg_dec_state *decoder) {
  if (!decoder) return;
  jbg_dec_free(decoder);
  info->freefn(decoder);
}

void jbigCloseReader(ryx_info *info) {
  jbigFreeDecoder(info, static_cast<jbg_dec_state *>(info->handle));
  info->handle = nullptr;
  ryxResetWorkBuffer(info);
}

int ryxjbig::getInfo(ryx_info *info) {
  RYX_ASSERT(info != NULL);
  // A decoder of an earlier call goes first.
  if (info->state == ryxINITEDREAD || info->state == ryxREADINGLINES) {
    jbigCloseReader(info);
    info->state = ryxDEFAULTSTATE;
  }
  jbg_dec_state *decoder = jbigDecodeAll(info);
  if (!decoder) return 0;
  info->handle = decoder;
  info->srcbitspersample = 1;
  info->srccolorspace = ryxCSBILEVELBLACK1;
  info->fbufcolorspace = ryxRAWBILEVEL;
  info->linesize = (info->srcwidth + 7) / 8;
  info->state = ryxINITEDREAD;
  return 1;
}

int32_t ryxjbig::readLine(ryx_info *info, uint8_t *outdata, int32_t size) {
  RYX_ASSERT(info != NULL);
  if (info->state != ryxREADINGLINES) {
    jbg_dec_state *decoder = nullptr;
    if (info->state == ryxDEFAULTSTATE) {
      decoder = jbigDecodeAll(info);
    } else if (info->state == ryxINITEDREAD) {
      decoder = static_cast<jbg_dec_state *>(info->handle);
    } else {
      ryxError(info, "Error in state.");
      return 0;
    }
    if (!decoder) return 0;
    info->linesize = (info->srcwidth + 7) / 8;
    const uint64_t bytes = jbigBitmapBytes(info->srcwidth, info->srcheight);
    RYX_ASSERT(bytes == jbg_dec_getsize(decoder));
    info->buffersize = uint32_t(bytes);
    info->buffer = info->curp = jbg_dec_getimage(decoder, 0);
    info->datasize = 0;
    info->handle = decoder;
    info->state = ryxREADINGLINES;
    info->linecount = 0;
  }
  if (size < info->linesize) {
    ryxError(info, "Not enought space in line buffer.");
    return 0;
  }
  // The bitmap holds srcheight rows and no more.
  if (info->linecount >= info->srcheight) {
    ryxError(info, "No more lines to read.");
    return 0;
  }
  memcpy(outdata, info->curp, size_t(info->linesize));
  info->curp += info->linesize;
  ++info->linecount;
  return info->linesize;
}

int ryxjbig::toFrame(ryx_info *info) {
  RYX_ASSERT(info != NULL);
  // A fresh decoder: one a GetInfo left in handle stays there.
  jbg_dec_state *decoder = jbigDecodeAll(info);
  if (!decoder) return 0;
  const uint64_t bytes = jbigBitmapBytes(info->srcwidth, info->srcheight);
  RYX_ASSERT(bytes == jbg_dec_getsize(decoder));
  auto *frame = static_cast<uint8_t *>(info->allocfn(size_t(bytes)));
  if (!frame) {
    jbigFreeDecoder(info, decoder);
    ryxError(info, "Memory allocation error.");
    return 0;
  }
  memcpy(frame, jbg_dec_getimage(decoder, 0), size_t(bytes));
  info->fbuffer = frame;
  info->fbufcurp = nullptr;
  info->fbuffersize = uint32_t(bytes);
  info->fbufdatasize = uint32_t(bytes);
  info->fbufwidth = info->srcwidth;
  info->fbufheight = info->srcheight;
  info->fbufcolorspace = ryxRAWBILEVEL;
  info->fbufblackis1 = 1;
  info->fbufbitspersample = 1;
  jbigFreeDecoder(info, decoder);
  return 1;
}
