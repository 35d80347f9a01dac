/* The Flate format module: zlib-format deflate streams with the TIFF and PNG
 * row predictors, read and written for the translation library by chunk or
 * as a whole frame. */
#include <cstdint>
#include <cstdio>

#include "filter_module.h"
#include "flate_stream.h"
#include "ryx_info.h"
#include "ryx_module.h"

using namespace ryxfilter;

namespace {

const char kModule[] = "ryxflate";
constexpr uint32_t kIOSize = 4096;
/* The line reader's input buffer when a buffer source names no size. */
constexpr uint32_t kDefaultLineInput = 4196;
constexpr int32_t kChunkLimit = 1 << 30;

/* The stream parameters: *params set and *use true for a predictor, *use
 * false for the plain stream; false after reporting an unsupported layout. */
bool layoutParams(ryx_info *einfo, int32_t predictor, int32_t columns, int32_t layout, FlateParams *params,
                  bool *use) {
  *use = false;
  if (predictor == 0) return true;
  int32_t colors = 0, bits = 0;
  int found = predictorLayout(einfo, layout, &colors, &bits);
  if (found < 0) return false;
  *params = FlateParams{0, predictor, columns, colors, bits};
  *use = found > 0;
  return true;
}

/* Reading: the source's own decode parameters win when they name a
 * predictor. */
bool readParams(ryx_info *einfo, FlateParams *params, bool *use) {
  const int32_t *dp = einfo->srcdecodeparms;
  if (einfo->srcpredictor != 0 && dp[0] != 0) {
    *params = FlateParams{0, dp[0], dp[1], dp[2], dp[3]};
    *use = true;
    return true;
  }
  return layoutParams(einfo, einfo->srcpredictor, einfo->srcwidth, einfo->rawcolorspace, params, use);
}

FlateHandlers handlersOf(const ryx_info *einfo) {
  return FlateHandlers{einfo->errorfn, einfo->errorfn2, einfo->handlerptr, einfo->usehandlers2 != 0};
}

FlateState *makeStream(ryx_info *einfo, char op, const FlateParams &params, bool use,
                       const ByteChannel &channel, uint32_t bufsize) {
  if (!channel.fn) return nullptr;
  return flateOpen(op, use ? &params : nullptr, channel.fn, channel.user, bufsize, recordAllocator(einfo),
                   handlersOf(einfo));
}

FlateState *streamOf(ryx_info *einfo) { return static_cast<FlateState *>(einfo->handle); }

void setState(ryx_info *einfo, int32_t state) {
  einfo->state = state;
  einfo->linecount = 0;
}

uint32_t destinationBufferSize(const ryx_info *einfo) {
  return einfo->dest == ryxFUNCTION && einfo->destfnbufsize > 0 ? static_cast<uint32_t>(einfo->destfnbufsize)
                                                                : kIOSize;
}

/* Deflates a whole block, in pieces the stream's int32 count can hold. */
bool writeAll(FlateState *stream, const uint8_t *bytes, uint32_t size) {
  while (size > 0) {
    int32_t piece = size > static_cast<uint32_t>(kChunkLimit) ? kChunkLimit : static_cast<int32_t>(size);
    if (flateWrite(stream, bytes, piece) != piece) return false;
    bytes += piece;
    size -= static_cast<uint32_t>(piece);
  }
  return true;
}

/* The first line read: the source becomes a read function in the record. */
int32_t startReading(ryx_info *einfo) {
  switch (einfo->src) {
    case ryxFILE:
      RYX_MODULE_ASSERT(!einfo->srcfn && !einfo->srcfnptr, kModule);
      einfo->srcfn = readSourceFile;
      einfo->srcfnptr = einfo;
      if (einfo->srcfp) std::fseek(einfo->srcfp, einfo->srcoffset, SEEK_SET);
      einfo->srcfnbufsize = static_cast<int32_t>(kIOSize);
      break;
    case ryxBUFFER:
      RYX_MODULE_ASSERT(einfo->srcbuffer != nullptr, kModule);
      einfo->buffer = einfo->curp = einfo->srcbuffer;
      einfo->datasize = einfo->srcsize;
      einfo->srcfn = readSourceBuffer;
      einfo->srcfnptr = einfo;
      break;
    case ryxFUNCTION:
      if (einfo->srcfnbufsize == 0) einfo->srcfnbufsize = static_cast<int32_t>(kIOSize);
      break;
    default:
      ryxError(einfo, "Unsupported source type");
      return 0;
  }
  SourceBlockRelease release(einfo);
  FlateParams params;
  bool use = false;
  if (!readParams(einfo, &params, &use)) return 0;
  uint32_t bufsize = einfo->srcfnbufsize > 0 ? static_cast<uint32_t>(einfo->srcfnbufsize) : kDefaultLineInput;
  FlateState *stream =
      makeStream(einfo, 'r', params, use, ByteChannel{einfo->srcfn, einfo->srcfnptr}, bufsize);
  if (!stream) {
    ryxError(einfo, "flate library initialization error.");
    return 0;
  }
  release.keep();
  einfo->handle = stream;
  setState(einfo, ryxREADINGLINES);
  return 1;
}

/* A writer on the record's destination for rows of columns pixels in the
 * given layout; NULL after reporting. */
FlateState *openWriter(ryx_info *einfo, int32_t columns, int32_t layout, ByteChannel *destination) {
  RYX_MODULE_ASSERT(servesDestination(einfo), kModule);
  const uint32_t bufsize = destinationBufferSize(einfo);
  *destination = setUpDestination(einfo);
  FlateParams params;
  bool use = false;
  if (!layoutParams(einfo, einfo->destpredictor, columns, layout, &params, &use)) return nullptr;
  FlateState *stream = makeStream(einfo, 'w', params, use, *destination, bufsize);
  if (!stream) {
    discardWorkBlock(einfo);
    ryxError(einfo, "Memory allocation error.");
  }
  return stream;
}

/* The first line write: the stream keeps the destination's byte function. */
int32_t startWriting(ryx_info *einfo) {
  ByteChannel destination;
  FlateState *stream = openWriter(einfo, einfo->srcwidth, einfo->rawcolorspace, &destination);
  if (!stream) return 0;
  einfo->handle = stream;
  setState(einfo, ryxWRITINGLINES);
  return 1;
}

}  // namespace

namespace ryxflate {

int32_t readLine(ryx_info *einfo, uint8_t *bytes, int32_t size) {
  RYX_MODULE_ASSERT(einfo != NULL, kModule);
  if (einfo->state == ryxDEFAULTSTATE && !startReading(einfo)) return 0;
  if (einfo->state != ryxREADINGLINES) {
    ryxError(einfo, "State error");
    return 0;
  }
  int32_t got = flateRead(streamOf(einfo), bytes, size);
  if (got <= 0) return 0;
  ++einfo->linecount;
  return got;
}

int32_t writeLine(ryx_info *einfo, const uint8_t *bytes, int32_t size) {
  RYX_MODULE_ASSERT(einfo != NULL, kModule);
  RYX_MODULE_ASSERT(einfo->state != ryxREADINGLINES, kModule);
  if (einfo->state == ryxDEFAULTSTATE && !startWriting(einfo)) return 0;
  int32_t written = flateWrite(streamOf(einfo), bytes, size);
  if (written <= 0) return 0;
  ++einfo->linecount;
  return written;
}

int toFrame(ryx_info *einfo) {
  RYX_MODULE_ASSERT(einfo != NULL, kModule);
  ryxResetFrameBuffer(einfo);
  ryxResetWorkBuffer(einfo);
  RYX_MODULE_ASSERT(servesSource(einfo), kModule);
  uint32_t bufsize = kIOSize;
  const uint32_t functionSize =
      einfo->srcfnbufsize > 0 ? static_cast<uint32_t>(einfo->srcfnbufsize) : kIOSize;
  if (einfo->src == ryxFUNCTION) bufsize = functionSize;
  ByteChannel source = setUpSource(einfo);
  SourceBlockRelease release(einfo);
  FlateParams params;
  bool use = false;
  if (!readParams(einfo, &params, &use)) return 0;
  if (!allocateFrame(einfo, static_cast<uint64_t>(einfo->srcsize * 1.5))) {
    ryxError(einfo, "Memory allocation error.\n");
    return 0;
  }
  FlateState *stream = makeStream(einfo, 'r', params, use, source, bufsize);
  if (!stream) {
    discardFrame(einfo);
    ryxError(einfo, "flate library initialization error.");
    return 0;
  }
  for (;;) {
    if (einfo->fbuffersize - einfo->fbufdatasize < kIOSize && !growFrame(einfo, kIOSize)) {
      flateClose(&stream);
      discardFrame(einfo);
      ryxError(einfo, "Memory allocation error.");
      return 0;
    }
    uint32_t room = einfo->fbuffersize - einfo->fbufdatasize;
    int32_t got =
        flateRead(stream, einfo->fbufcurp,
                  room > static_cast<uint32_t>(kChunkLimit) ? kChunkLimit : static_cast<int32_t>(room));
    if (got == 0) break;
    if (got < 0) {
      flateClose(&stream);
      discardFrame(einfo);
      ryxError(einfo, "Decompression error.");
      return 0;
    }
    einfo->fbufcurp += got;
    einfo->fbufdatasize += static_cast<uint32_t>(got);
  }
  einfo->fbuffersize = einfo->fbufdatasize;
  if (flateClose(&stream) != 0) {
    discardFrame(einfo);
    ryxError(einfo, "Decompression error.");
    return 0;
  }
  return 1;
}

int fromFrame(ryx_info *einfo) {
  RYX_MODULE_ASSERT(einfo != NULL, kModule);
  RYX_MODULE_ASSERT(einfo->state == ryxDEFAULTSTATE, kModule);
  ByteChannel destination;
  FlateState *stream = openWriter(einfo, einfo->fbufwidth, einfo->fbufcolorspace, &destination);
  if (!stream) return 0;
  bool written = writeAll(stream, einfo->fbuffer, einfo->fbuffer ? einfo->fbuffersize : 0);
  /* The final flush is where most of the stream goes out: its failure (a
   * full bounded buffer, a failing function) fails the call too. */
  bool closed = flateClose(&stream) == 0;
  if (!written || !closed) {
    discardWorkBlock(einfo);
    ryxError(einfo, "Compression error.");
    return 0;
  }
  return finishDestination(einfo, true) ? 1 : 0;
}

void destroy(ryx_info *einfo) {
  RYX_MODULE_ASSERT(einfo != NULL, kModule);
  FlateState *stream = streamOf(einfo);
  if (!stream) return;
  einfo->handle = nullptr;
  if (einfo->state == ryxWRITINGLINES) {
    if (flateClose(&stream) != 0) {
      discardWorkBlock(einfo);
      ryxError(einfo, "Compression error.");
      return;
    }
    /* A line writer leaves a file destination open. */
    finishDestination(einfo, false);
  } else {
    flateClose(&stream);
    if (einfo->state == ryxREADINGLINES && einfo->src == ryxBUFFER) ryxResetWorkBuffer(einfo);
    /* The reader the first line read stored for a file or buffer source goes
     * with it, so that the source can be read again from its start. */
    if (einfo->srcfnptr == einfo && (einfo->srcfn == readSourceFile || einfo->srcfn == readSourceBuffer)) {
      einfo->srcfn = nullptr;
      einfo->srcfnptr = nullptr;
    }
  }
}

}  // namespace ryxflate

RYX_EXPORT_FILTER_FORMAT(Flate, ryxflate);
RYX_MODULE_VERSION_TEST(Flate, 0, kModule)
