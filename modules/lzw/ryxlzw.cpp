/* The LZW format module: reads and writes LZW streams for the translation
 * library, by chunk or as a whole frame, through the module's LZW codec. */
#include <cstdint>

#include "filter_module.h"
#include "ryx_info.h"
#include "ryx_lzw.h"
#include "ryx_module.h"

using namespace ryxfilter;

namespace {

// Connects the codec's pull and push callbacks to the library's sources and destinations. By
// chunk, the first readLine or writeLine opens a codec, parks it in einfo->handle and sets the
// state, later calls reuse it, and destroy closes it. As a whole frame, toFrame and fromFrame keep
// the codec in a local variable and end it before returning. A chunked write is complete once
// destroy has run, because ending the codec puts out the last codes and the buffered bytes.
const char kModule[] = "ryxlzw";
/* The frame decoder grows its frame by a tenth of the source, and by at
 * least this much, so that every step can make progress. */
constexpr uint32_t kMinFrameStep = 4096;
constexpr int32_t kChunkLimit = 1 << 30;

/* The codec parameters for a predictor, columns and layout: a record in
 * *params (plain LZW when predictor or layout is 0), false after reporting
 * an unsupported layout. */
bool lzwParams(ryx_info *einfo, int32_t predictor, int32_t columns, int32_t layout, LZWParams *params) {
  *params = LZWParams{};
  // Returns before the layout lookup, so an unsupported layout does no harm when no predictor is
  // in use.
  if (predictor == 0) return true;
  int32_t colors = 0, bits = 0;
  int found = predictorLayout(einfo, layout, &colors, &bits);
  if (found < 0) return false;
  // Only the predictor flag is set, so the codec ignores the trailing zeros and keeps its
  // defaults: codes starting at 9 bits, early change, high bit first.
  if (found > 0) *params = LZWParams{LZW_USE_PREDICTOR, predictor, columns, colors, bits, 0, 0, 0};
  return true;
}

// Failure is silent here, for a missing channel function as for a codec that cannot be created, so
// callers must report the null result themselves.
LZWState *makeCodec(ryx_info *einfo, int32_t mode, const ByteChannel &channel, const LZWParams &params) {
  if (!channel.fn) return nullptr;
  if (einfo->usehandlers2)
    return InitLZW2(mode, channel.fn, 4096, channel.user, einfo->allocfn, einfo->freefn, einfo->reallocfn,
                    einfo->errorfn2, einfo->warningfn2, einfo->handlerptr, &params);
  return InitLZW(mode, channel.fn, 4096, channel.user, einfo->allocfn, einfo->freefn, einfo->reallocfn,
                 einfo->errorfn, einfo->warningfn, &params);
}

LZWState *codecOf(ryx_info *einfo) { return static_cast<LZWState *>(einfo->handle); }

// Clears the handle first, so a second call finds no codec and returns 1. When writing, 0 means
// the destination did not take all the output.
int32_t endCodec(ryx_info *einfo) {
  LZWState *codec = codecOf(einfo);
  einfo->handle = nullptr;
  return codec ? EndLZW(&codec) : 1;
}

/* Encodes a whole block, in pieces the codec's int32 count can hold. */
bool encodeAll(LZWState *codec, const uint8_t *bytes, uint32_t size) {
  while (size > 0) {
    // A size of 3000000000 goes out as two pieces of 1073741824 and one of 852516352. The codec
    // carries its current string from call to call, so the cuts do not end a string.
    int32_t piece = size > static_cast<uint32_t>(kChunkLimit) ? kChunkLimit : static_cast<int32_t>(size);
    if (LZWEncode(codec, bytes, piece) != piece) return false;
    bytes += piece;
    size -= static_cast<uint32_t>(piece);
  }
  return true;
}

}  // namespace

namespace ryxlzw {

// Returns the bytes decoded, 0 at the end of the data or when opening fails, and -2 for bad data.
int32_t readLine(ryx_info *einfo, uint8_t *bytes, int32_t size) {
  RYX_MODULE_ASSERT(einfo != NULL, kModule);
  RYX_MODULE_ASSERT(einfo->state != ryxWRITINGLINES, kModule);
  if (einfo->state == ryxDEFAULTSTATE) {
    ryxResetFrameBuffer(einfo);
    ryxResetWorkBuffer(einfo);
    ByteChannel source = setUpSource(einfo);
    SourceBlockRelease release(einfo);
    if (!source.fn) {
      ryxError(einfo, "Unable to initializw lzw library.");
      return 0;
    }
    LZWParams params;
    if (!lzwParams(einfo, einfo->srcpredictor, einfo->srcwidth, einfo->rawcolorspace, &params)) return 0;
    LZWState *codec = makeCodec(einfo, 'r', source, params);
    if (!codec) {
      ryxError(einfo, "Unable to initializw lzw library.");
      return 0;
    }
    // The codec goes on pulling from the source in later calls, so the source block has to outlive
    // this one.
    release.keep();
    einfo->handle = codec;
    // Set only after everything has opened, so a failed call leaves the default state and the next
    // call tries again.
    einfo->state = ryxREADINGLINES;
  }
  return LZWDecode(codecOf(einfo), bytes, size);
}

int32_t writeLine(ryx_info *einfo, const uint8_t *bytes, int32_t size) {
  RYX_MODULE_ASSERT(einfo != NULL, kModule);
  RYX_MODULE_ASSERT(einfo->state != ryxREADINGLINES, kModule);
  if (einfo->state == ryxDEFAULTSTATE) {
    ByteChannel destination = setUpDestination(einfo);
    LZWParams params;
    if (!destination.fn) {
      ryxError(einfo, "Unable to initialize lzw library.");
      return 0;
    }
    if (!lzwParams(einfo, einfo->destpredictor, einfo->srcwidth, einfo->rawcolorspace, &params)) return 0;
    LZWState *codec = makeCodec(einfo, 'w', destination, params);
    if (!codec) {
      ryxError(einfo, "Unable to initialize lzw library.");
      return 0;
    }
    einfo->handle = codec;
    einfo->state = ryxWRITINGLINES;
  }
  /* A destination that stops taking bytes fails the write. */
  if (size <= 0 || LZWEncode(codecOf(einfo), bytes, size) != size) return 0;
  return size;
}

int toFrame(ryx_info *einfo) {
  RYX_MODULE_ASSERT(einfo != NULL, kModule);
  ryxResetFrameBuffer(einfo);
  ryxResetWorkBuffer(einfo);
  RYX_MODULE_ASSERT(servesSource(einfo), kModule);
  ByteChannel source = setUpSource(einfo);
  SourceBlockRelease release(einfo);
  // A function source has no known size, so this is a working guess: the frame starts at 49152
  // bytes and grows by 4096, since a tenth would be just 3276.
  if (einfo->src == ryxFUNCTION) einfo->srcsize = 32768;
  if (!allocateFrame(einfo, static_cast<uint64_t>(einfo->srcsize * 1.5))) {
    ryxError(einfo, "Memory allocation error.\n");
    return 0;
  }
  LZWParams params;
  if (!lzwParams(einfo, einfo->srcpredictor, einfo->srcwidth, einfo->rawcolorspace, &params)) {
    discardFrame(einfo);
    return 0;
  }
  LZWState *codec = makeCodec(einfo, 'r', source, params);
  if (!codec) {
    discardFrame(einfo);
    ryxError(einfo, "Unable to initializw lzw library.");
    return 0;
  }
  const uint32_t step = einfo->srcsize / 10 > kMinFrameStep ? einfo->srcsize / 10 : kMinFrameStep;
  const char *failure = nullptr;
  /* An empty file or buffer holds no stream at all: its frame is empty. */
  const bool empty = einfo->srcsize == 0 && einfo->src != ryxFUNCTION;
  // Decoding an empty source would give -2, because the codec expects an opening code.
  while (!empty) {
    // Growing first keeps room above 0. LZWDecode answers a size of 0 with 0, which the loop would
    // take for the end of the data.
    if (einfo->fbuffersize - einfo->fbufdatasize < step && !growFrame(einfo, step)) {
      failure = "Memory allocation error.\n";
      break;
    }
    uint32_t room = einfo->fbuffersize - einfo->fbufdatasize;
    int32_t got =
        LZWDecode(codec, einfo->fbufcurp,
                  room > static_cast<uint32_t>(kChunkLimit) ? kChunkLimit : static_cast<int32_t>(room));
    // Input that runs out without an end-of-data code also ends here and counts as complete.
    if (got == 0) break;
    if (got < 0) {
      failure = "Error in decoding.\n";
      break;
    }
    einfo->fbufcurp += got;
    einfo->fbufdatasize += static_cast<uint32_t>(got);
  }
  EndLZW(&codec);
  if (failure) {
    discardFrame(einfo);
    ryxError(einfo, failure);
    return 0;
  }
  // Until now this was the capacity; from here it is the length of the data, which is how
  // fromFrame reads it.
  einfo->fbuffersize = einfo->fbufdatasize;
  return 1;
}

int fromFrame(ryx_info *einfo) {
  RYX_MODULE_ASSERT(einfo != NULL, kModule);
  RYX_MODULE_ASSERT(servesDestination(einfo), kModule);
  ByteChannel destination = setUpDestination(einfo);
  LZWParams params;
  if (!lzwParams(einfo, einfo->destpredictor, einfo->fbufwidth, einfo->fbufcolorspace, &params)) return 0;
  LZWState *codec = makeCodec(einfo, 'w', destination, params);
  if (!codec) {
    ryxError(einfo, "Unable to initialize lzw library.");
    return 0;
  }
  // A missing frame is encoded as no bytes, leaving a stream of the end-of-data code alone, which
  // toFrame decodes to an empty frame.
  bool encoded = encodeAll(codec, einfo->fbuffer, einfo->fbuffer ? einfo->fbuffersize : 0);
  // EndLZW stands first so that it runs, and frees the codec, even when encoding has failed.
  if (EndLZW(&codec) != 1 || !encoded) {
    discardWorkBlock(einfo);
    ryxError(einfo, "Compression error.");
    return 0;
  }
  return finishDestination(einfo, true) ? 1 : 0;
}

void destroy(ryx_info *einfo) {
  RYX_MODULE_ASSERT(einfo != NULL, kModule);
  // Frame calls never set the handle, so nothing is left to close after them.
  if (!einfo->handle) return;
  if (einfo->state == ryxWRITINGLINES) {
    // The codec must end before finishDestination, since ending it still sends output.
    if (endCodec(einfo) != 1) {
      discardWorkBlock(einfo);
      ryxError(einfo, "Compression error.");
      return;
    }
    finishDestination(einfo, true);
  } else if (einfo->state == ryxREADINGLINES) {
    endCodec(einfo);
    if (einfo->src == ryxBUFFER) ryxResetWorkBuffer(einfo);
  }
}

}  // namespace ryxlzw

RYX_EXPORT_FILTER_FORMAT(LZW, ryxlzw);
RYX_MODULE_VERSION_TEST(Lzw, 0, kModule)
