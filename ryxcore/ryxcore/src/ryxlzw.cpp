/* The LZW format module: reads and writes LZW streams for the translation
 * library, by chunk or as a whole frame, through the module's LZW codec. */
#include <cstdint>

#include "filter_module.h"
#include "ryx_info.h"
#include "ryx_lzw.h"

using namespace ryxfilter;

namespace {

// Decodes and encodes LZW data for a record, a chunk per call or a whole frame at once. The first
// chunk call builds a codec and keeps it in handle, with the direction in state, and ryxDestroyLZW
// ends it. The frame calls use a local codec that they end themselves. All of them take their
// bytes through a channel set up from the record and their predictor from lzwParams. Ending an
// encoder is part of writing: its result is checked before the destination is finished.
const char kModule[] = "ryxlzw";
/* The frame decoder grows its frame by a tenth of the source, and by at
 * least this much, so that every step can make progress. */
constexpr uint32_t kMinFrameStep = 4096;
// The most bytes given to one codec call, which keeps the casts from uint32 to int32 positive.
constexpr int32_t kChunkLimit = 1 << 30;

/* The codec parameters for a predictor, columns and layout: a record in
 * *params (plain LZW when predictor or layout is 0), false after reporting
 * an unsupported layout. */
bool lzwParams(ryx_info *info, int32_t predictor, int32_t columns, int32_t layout, LZWParams *params) {
  *params = LZWParams{};
  // The zeroed record already means plain LZW; unlike the Flate module, this one hands the codec a
  // parameter record in every case.
  if (predictor == 0) return true;
  int32_t colors = 0, bits = 0;
  int found = predictorLayout(info, layout, &colors, &bits);
  if (found < 0) return false;
  // The flag in the first field turns the predictor on. Predictor 2 on 640 columns of three 8-bit
  // colors becomes 2, 640, 3, 8 after it; a layout result of 0 leaves the record zeroed.
  if (found > 0) *params = LZWParams{LZW_USE_PREDICTOR, predictor, columns, colors, bits, 0, 0, 0};
  return true;
}

LZWState *makeCodec(ryx_info *info, int32_t mode, const ByteChannel &channel, const LZWParams &params) {
  if (!channel.fn) return nullptr;
  // The second family of handlers takes handlerptr along, so it needs its own constructor;
  // everything else passed is the same.
  if (info->usehandlers2)
    return InitLZW2(mode, channel.fn, 4096, channel.user, info->allocfn, info->freefn, info->reallocfn,
                    info->errorfn2, info->warningfn2, info->handlerptr, &params);
  return InitLZW(mode, channel.fn, 4096, channel.user, info->allocfn, info->freefn, info->reallocfn,
                 info->errorfn, info->warningfn, &params);
}

LZWState *codecOf(ryx_info *info) { return static_cast<LZWState *>(info->handle); }

// Clears the handle before ending the codec. With no codec it returns 1, the value the callers
// take as success.
int32_t endCodec(ryx_info *info) {
  LZWState *codec = codecOf(info);
  info->handle = nullptr;
  return codec ? EndLZW(&codec) : 1;
}

/* Encodes a whole block, in pieces the codec's int32 count can hold. */
bool encodeAll(LZWState *codec, const uint8_t *bytes, uint32_t size) {
  // Any count other than the piece's own size stops the loop as a failure; a size of 0 succeeds
  // without calling the codec.
  while (size > 0) {
    int32_t piece = size > static_cast<uint32_t>(kChunkLimit) ? kChunkLimit : static_cast<int32_t>(size);
    if (LZWEncode(codec, bytes, piece) != piece) return false;
    bytes += piece;
    size -= static_cast<uint32_t>(piece);
  }
  return true;
}

}  // namespace

extern "C" {

RYX_MODULE_API int ryxGetLzwVersion(ryx_info *info, int32_t major, int32_t minor, int32_t micro) {
  static const ryx_moduleversion version = {"Lzw", 1, 1, 0, 0, &version};
  RYX_FILTER_ASSERT(info != nullptr, kModule);
  return ryxModuleVersionTest(info, &version, major, minor, micro);
}

RYX_MODULE_API int32_t ryxLZWReadNextScanLine(ryx_info *info, uint8_t *bytes, int32_t size) {
  RYX_FILTER_ASSERT(info != nullptr, kModule);
  RYX_FILTER_ASSERT(info->state != ryxWRITINGLINES, kModule);
  if (info->state == ryxDEFAULTSTATE) {
    ryxResetFrameBuffer(info);
    ryxResetWorkBuffer(info);
    ByteChannel source = setUpSource(info);
    // Each failing return below leaves the guard armed; keep() is reached only when the codec
    // exists and still needs the source.
    SourceBlockRelease release(info);
    if (!source.fn) {
      ryxError(info, "Unable to initializw lzw library.");
      return 0;
    }
    LZWParams params;
    if (!lzwParams(info, info->srcpredictor, info->srcwidth, info->rawcolorspace, &params)) return 0;
    LZWState *codec = makeCodec(info, 'r', source, params);
    if (!codec) {
      ryxError(info, "Unable to initializw lzw library.");
      return 0;
    }
    release.keep();
    info->handle = codec;
    info->state = ryxREADINGLINES;
  }
  // The codec's result goes back unchanged, so a negative one reaches the caller, where the Flate
  // reader would turn it into 0.
  return LZWDecode(codecOf(info), bytes, size);
}

RYX_MODULE_API int32_t ryxLZWWriteNextScanLine(ryx_info *info, const uint8_t *bytes, int32_t size) {
  RYX_FILTER_ASSERT(info != nullptr, kModule);
  RYX_FILTER_ASSERT(info->state != ryxREADINGLINES, kModule);
  if (info->state == ryxDEFAULTSTATE) {
    ByteChannel destination = setUpDestination(info);
    LZWParams params;
    if (!destination.fn) {
      ryxError(info, "Unable to initialize lzw library.");
      return 0;
    }
    // The lines to come have the source's width and raw layout, while the predictor is the one
    // asked for the destination.
    if (!lzwParams(info, info->destpredictor, info->srcwidth, info->rawcolorspace, &params)) return 0;
    LZWState *codec = makeCodec(info, 'w', destination, params);
    if (!codec) {
      ryxError(info, "Unable to initialize lzw library.");
      return 0;
    }
    info->handle = codec;
    info->state = ryxWRITINGLINES;
  }
  /* A destination that stops taking bytes fails the write. */
  if (size > 0 && LZWEncode(codecOf(info), bytes, size) != size) return 0;
  // The caller gets the full size or 0, never a partial count.
  return size;
}

RYX_MODULE_API int ryxLZWToFrameBuffer(ryx_info *info) {
  RYX_FILTER_ASSERT(info != nullptr, kModule);
  ryxResetFrameBuffer(info);
  ryxResetWorkBuffer(info);
  RYX_FILTER_ASSERT(info->src == ryxFILE || info->src == ryxBUFFER || info->src == ryxFUNCTION, kModule);
  ByteChannel source = setUpSource(info);
  SourceBlockRelease release(info);
  // A function source has no known length, so 32768 stands in for it and replaces srcsize in the
  // record. The frame is then requested at 49,152 bytes.
  if (info->src == ryxFUNCTION) info->srcsize = 32768;
  if (!allocateFrame(info, static_cast<uint64_t>(info->srcsize * 1.5))) {
    ryxError(info, "Memory allocation error.\n");
    return 0;
  }
  LZWParams params;
  if (!lzwParams(info, info->srcpredictor, info->srcwidth, info->rawcolorspace, &params)) {
    discardFrame(info);
    return 0;
  }
  LZWState *codec = makeCodec(info, 'r', source, params);
  if (!codec) {
    discardFrame(info);
    ryxError(info, "Unable to initializw lzw library.");
    return 0;
  }
  // A source of 100,000 bytes gives steps of 10,000; one of 32,768 would give 3,276 and is raised
  // to 4096.
  const uint32_t step = info->srcsize / 10 > kMinFrameStep ? info->srcsize / 10 : kMinFrameStep;
  const char *failure = nullptr;
  /* An empty file or buffer holds no stream at all: its frame is empty. */
  const bool empty = info->srcsize == 0 && info->src != ryxFUNCTION;
  while (!empty) {
    // At least one step is free before every decode, so a result of 0 means the end of the data
    // and not a full frame.
    if (info->fbuffersize - info->fbufdatasize < step && !growFrame(info, step)) {
      failure = "Memory allocation error.\n";
      break;
    }
    uint32_t room = info->fbuffersize - info->fbufdatasize;
    int32_t got = LZWDecode(codec, info->fbufcurp, room > static_cast<uint32_t>(kChunkLimit) ? kChunkLimit : static_cast<int32_t>(room));
    if (got == 0) break;
    if (got < 0) {
      failure = "Error in decoding.\n";
      break;
    }
    info->fbufcurp += got;
    info->fbufdatasize += static_cast<uint32_t>(got);
  }
  // Success and failure both leave the loop to this point, so the codec is ended once, before the
  // frame is kept or discarded.
  EndLZW(&codec);
  if (failure) {
    discardFrame(info);
    ryxError(info, failure);
    return 0;
  }
  // The size changes from the capacity to the bytes decoded, which is 0 for an empty source.
  info->fbuffersize = info->fbufdatasize;
  return 1;
}

RYX_MODULE_API int ryxFrameBufferToLZW(ryx_info *info) {
  RYX_FILTER_ASSERT(info != nullptr, kModule);
  RYX_FILTER_ASSERT(info->dest == ryxFILE || info->dest == ryxBUFFER || info->dest == ryxBOUNDEDBUFFER ||
                        info->dest == ryxFUNCTION,
                    kModule);
  ByteChannel destination = setUpDestination(info);
  LZWParams params;
  // The rows come from the frame here, so its width and layout set the predictor rather than those
  // of the source.
  if (!lzwParams(info, info->destpredictor, info->fbufwidth, info->fbufcolorspace, &params)) return 0;
  LZWState *codec = makeCodec(info, 'w', destination, params);
  if (!codec) {
    ryxError(info, "Unable to initialize lzw library.");
    return 0;
  }
  // A record without a frame encodes zero bytes; the result is held back until the codec has been
  // ended.
  bool encoded = encodeAll(codec, info->fbuffer, info->fbuffer ? info->fbuffersize : 0);
  // EndLZW stands first so that it runs even when encoding failed; with the operands swapped, the
  // short circuit would skip it and leave the codec open.
  if (EndLZW(&codec) != 1 || !encoded) {
    discardWorkBlock(info);
    ryxError(info, "Compression error.");
    return 0;
  }
  // The destination is finished only after the codec has ended without error, when no more bytes
  // can follow.
  return finishDestination(info, true) ? 1 : 0;
}

RYX_MODULE_API void ryxDestroyLZW(ryx_info *info) {
  RYX_FILTER_ASSERT(info != nullptr, kModule);
  // Nothing to do for a record that has no codec, such as one used only for frame calls or already
  // destroyed.
  if (!info->handle) return;
  if (info->state == ryxWRITINGLINES) {
    // Anything but 1 means that the end of the stream did not get out, so the work block is
    // dropped instead of being handed over.
    if (endCodec(info) != 1) {
      discardWorkBlock(info);
      ryxError(info, "Compression error.");
      return;
    }
    finishDestination(info, true);
  } else if (info->state == ryxREADINGLINES) {
    // The result is not needed when reading, as the decoded bytes have already been returned.
    endCodec(info);
    if (info->src == ryxBUFFER) ryxResetWorkBuffer(info);
  }
}

}  // extern "C"
