/* The Flate format module: zlib-format deflate streams with the TIFF and PNG
 * row predictors, read and written for the translation library by chunk or
 * as a whole frame. */
#include <cstdint>
#include <cstdio>

#include "filter_module.h"
#include "flate_stream.h"
#include "ryx_info.h"

using namespace ryxfilter;

namespace {

// Decodes deflate data into raw bytes and encodes raw bytes back, either a chunk per call or a
// whole frame in one call. The chunk calls keep their stream in the record's handle and its
// direction in state: the first read or write opens it, and ryxDestroyFlate ends it. The frame
// calls open, run and close a stream of their own and leave handle alone. Both ways share the
// choice of predictor parameters and see every source or destination as a function with its
// pointer. A chunk writer has to be destroyed, because closing the stream is what puts out its
// remaining data.
const char kModule[] = "ryxflate";
constexpr uint32_t kIOSize = 4096;
/* The line reader's input buffer when a buffer source names no size. */
constexpr uint32_t kDefaultLineInput = 4196;
// The largest piece passed to the stream in one call, 1,073,741,824 bytes, so that a uint32 size
// cast to int32 stays positive.
constexpr int32_t kChunkLimit = 1 << 30;

/* The stream parameters: *params set and *use true for a predictor, *use
 * false for the plain stream; false after reporting an unsupported layout. */
bool layoutParams(ryx_info *info, int32_t predictor, int32_t columns, int32_t layout, FlateParams *params,
                  bool *use) {
  *use = false;
  // Without a predictor the layout is not looked at, so one that predictorLayout would refuse
  // still passes here as a plain stream.
  if (predictor == 0) return true;
  int32_t colors = 0, bits = 0;
  // The result has three cases: negative fails the call, 0 falls back to the plain stream, and a
  // positive one means colors and bits are filled in.
  int found = predictorLayout(info, layout, &colors, &bits);
  if (found < 0) return false;
  *params = FlateParams{0, predictor, columns, colors, bits};
  *use = found > 0;
  return true;
}

/* Reading: the source's own decode parameters win when they name a
 * predictor. */
bool readParams(ryx_info *info, FlateParams *params, bool *use) {
  const int32_t *dp = info->srcdecodeparms;
  // srcpredictor is the switch: at 0 the decode parameters are ignored whatever they hold. With
  // srcpredictor 2 and parameters 15, 100, 3, 8 the stream gets predictor 15, 100 columns, 3
  // colors and 8 bits, and the 2 itself is not used.
  if (info->srcpredictor != 0 && dp[0] != 0) {
    *params = FlateParams{0, dp[0], dp[1], dp[2], dp[3]};
    *use = true;
    return true;
  }
  return layoutParams(info, info->srcpredictor, info->srcwidth, info->rawcolorspace, params, use);
}

FlateHandlers handlersOf(const ryx_info *info) {
  return FlateHandlers{info->errorfn, info->errorfn2, info->handlerptr, info->usehandlers2 != 0};
}

FlateState *makeStream(ryx_info *info, char op, const FlateParams &params, bool use, const ByteChannel &channel,
                       uint32_t bufsize) {
  // A channel without a function gives no stream, which the callers report like any other failed
  // start.
  if (!channel.fn) return nullptr;
  return flateOpen(op, use ? &params : nullptr, channel.fn, channel.user, bufsize, recordAllocator(info),
                   handlersOf(info));
}

FlateState *streamOf(ryx_info *info) { return static_cast<FlateState *>(info->handle); }

void setState(ryx_info *info, int32_t state) {
  info->state = state;
  info->linecount = 0;
}

// Only a function destination can choose its chunk size; a zero or negative one falls back to
// 4096.
uint32_t destinationBufferSize(const ryx_info *info) {
  return info->dest == ryxFUNCTION && info->destfnbufsize > 0 ? static_cast<uint32_t>(info->destfnbufsize) : kIOSize;
}

/* Deflates a whole block, in pieces the stream's int32 count can hold. */
bool writeAll(FlateState *stream, const uint8_t *bytes, uint32_t size) {
  // A short count from flateWrite is a failure, not a reason to retry. Size 0 writes nothing and
  // succeeds; 2.5 GiB goes out as pieces of 1, 1 and 0.5 GiB.
  while (size > 0) {
    int32_t piece = size > static_cast<uint32_t>(kChunkLimit) ? kChunkLimit : static_cast<int32_t>(size);
    if (flateWrite(stream, bytes, piece) != piece) return false;
    bytes += piece;
    size -= static_cast<uint32_t>(piece);
  }
  return true;
}

/* The first line read: the source becomes a read function in the record. */
int32_t startReading(ryx_info *info) {
  switch (info->src) {
    case ryxFILE:
      // The function fields are about to be overwritten, so a file source must not arrive with a
      // reader of its own.
      RYX_FILTER_ASSERT(!info->srcfn && !info->srcfnptr, kModule);
      info->srcfn = readSourceFile;
      info->srcfnptr = info;
      // The compressed data may start inside a larger file, so reading begins at srcoffset counted
      // from the file's start.
      if (info->srcfp) std::fseek(info->srcfp, info->srcoffset, SEEK_SET);
      info->srcfnbufsize = static_cast<int32_t>(kIOSize);
      break;
    case ryxBUFFER:
      RYX_FILTER_ASSERT(info->srcbuffer != nullptr, kModule);
      // The work buffer fields become a cursor over the caller's own memory. Nothing is copied
      // here, so that memory must stay valid until the last line is read.
      info->buffer = info->curp = info->srcbuffer;
      info->datasize = info->srcsize;
      info->srcfn = readSourceBuffer;
      info->srcfnptr = info;
      break;
    case ryxFUNCTION:
      // Only an exact 0 is replaced here; a negative size passes on and becomes kDefaultLineInput
      // below.
      if (info->srcfnbufsize == 0) info->srcfnbufsize = static_cast<int32_t>(kIOSize);
      break;
    default:
      ryxError(info, "Unsupported source type");
      return 0;
  }
  // The guard covers the failing returns below; keep() disarms it once a stream exists that goes
  // on reading the source.
  SourceBlockRelease release(info);
  FlateParams params;
  bool use = false;
  if (!readParams(info, &params, &use)) return 0;
  uint32_t bufsize = info->srcfnbufsize > 0 ? static_cast<uint32_t>(info->srcfnbufsize) : kDefaultLineInput;
  FlateState *stream = makeStream(info, 'r', params, use, ByteChannel{info->srcfn, info->srcfnptr}, bufsize);
  if (!stream) {
    ryxError(info, "flate library initialization error.");
    return 0;
  }
  release.keep();
  info->handle = stream;
  setState(info, ryxREADINGLINES);
  return 1;
}

/* A writer on the record's destination for rows of columns pixels in the
 * given layout; NULL after reporting. */
FlateState *openWriter(ryx_info *info, int32_t columns, int32_t layout, ByteChannel *destination) {
  RYX_FILTER_ASSERT(info->dest == ryxFILE || info->dest == ryxBUFFER || info->dest == ryxBOUNDEDBUFFER ||
                        info->dest == ryxFUNCTION,
                    kModule);
  const uint32_t bufsize = destinationBufferSize(info);
  *destination = setUpDestination(info);
  FlateParams params;
  bool use = false;
  if (!layoutParams(info, info->destpredictor, columns, layout, &params, &use)) return nullptr;
  FlateState *stream = makeStream(info, 'w', params, use, *destination, bufsize);
  if (!stream) {
    // No stream will fill the work block, so it is dropped before the failure is reported.
    discardWorkBlock(info);
    ryxError(info, "Memory allocation error.");
  }
  return stream;
}

/* The first line write: the writer goes to destfn and destfnptr. */
int32_t startWriting(ryx_info *info) {
  ByteChannel destination;
  // Lines arrive in the source's raw layout, so the predictor works with srcwidth and
  // rawcolorspace, where the frame writer uses the frame's own width and layout.
  FlateState *stream = openWriter(info, info->srcwidth, info->rawcolorspace, &destination);
  if (!stream) return 0;
  info->handle = stream;
  info->destfn = reinterpret_cast<ryx_writefn>(destination.fn);
  info->destfnptr = destination.user;
  setState(info, ryxWRITINGLINES);
  return 1;
}

}  // namespace

extern "C" {

RYX_MODULE_API int ryxGetFlateVersion(ryx_info *info, int32_t major, int32_t minor, int32_t micro) {
  // The structure holds its own address, which stays valid after the return only because it is
  // static.
  static const ryx_moduleversion version = {"Flate", 1, 0, 15, 0, &version};
  RYX_FILTER_ASSERT(info != nullptr, kModule);
  return ryxModuleVersionTest(info, &version, major, minor, micro);
}

RYX_MODULE_API int32_t ryxFlateReadNextScanLine(ryx_info *info, uint8_t *bytes, int32_t size) {
  RYX_FILTER_ASSERT(info != nullptr, kModule);
  if (info->state == ryxDEFAULTSTATE && !startReading(info)) return 0;
  if (info->state != ryxREADINGLINES) {
    ryxError(info, "State error");
    return 0;
  }
  int32_t got = flateRead(streamOf(info), bytes, size);
  // The end of the data and a decoding error both come back as 0, so the return value alone does
  // not tell them apart. linecount counts the calls that delivered bytes, whatever their length.
  if (got <= 0) return 0;
  ++info->linecount;
  return got;
}

RYX_MODULE_API int32_t ryxFlateWriteNextScanLine(ryx_info *info, const uint8_t *bytes, int32_t size) {
  RYX_FILTER_ASSERT(info != nullptr, kModule);
  // The first call fixes the direction of a record: one that has begun reading cannot be written
  // to.
  RYX_FILTER_ASSERT(info->state != ryxREADINGLINES, kModule);
  if (info->state == ryxDEFAULTSTATE && !startWriting(info)) return 0;
  int32_t written = flateWrite(streamOf(info), bytes, size);
  if (written <= 0) return 0;
  ++info->linecount;
  return written;
}

RYX_MODULE_API int ryxFlateToFrameBuffer(ryx_info *info) {
  RYX_FILTER_ASSERT(info != nullptr, kModule);
  ryxResetFrameBuffer(info);
  ryxResetWorkBuffer(info);
  RYX_FILTER_ASSERT(info->src == ryxFILE || info->src == ryxBUFFER || info->src == ryxFUNCTION, kModule);
  uint32_t bufsize = kIOSize;
  const uint32_t functionSize = info->srcfnbufsize > 0 ? static_cast<uint32_t>(info->srcfnbufsize) : kIOSize;
  if (info->src == ryxFUNCTION) bufsize = functionSize;
  ByteChannel source = setUpSource(info);
  SourceBlockRelease release(info);
  FlateParams params;
  bool use = false;
  if (!readParams(info, &params, &use)) return 0;
  // One and a half times the source is only a first guess, such as 15,000 bytes for 10,000; the
  // loop below grows the frame when the data needs more.
  if (!allocateFrame(info, static_cast<uint64_t>(info->srcsize * 1.5))) {
    ryxError(info, "Memory allocation error.\n");
    return 0;
  }
  FlateState *stream = makeStream(info, 'r', params, use, source, bufsize);
  if (!stream) {
    discardFrame(info);
    ryxError(info, "flate library initialization error.");
    return 0;
  }
  for (;;) {
    // At least 4096 bytes are free before each read. With no room flateRead could only return 0,
    // which the loop takes as the end of the data. A frame of 15,000 bytes holding 12,000 has
    // 3,000 left and is grown first.
    if (info->fbuffersize - info->fbufdatasize < kIOSize && !growFrame(info, kIOSize)) {
      flateClose(&stream);
      discardFrame(info);
      ryxError(info, "Memory allocation error.");
      return 0;
    }
    uint32_t room = info->fbuffersize - info->fbufdatasize;
    int32_t got = flateRead(stream, info->fbufcurp, room > static_cast<uint32_t>(kChunkLimit) ? kChunkLimit : static_cast<int32_t>(room));
    if (got == 0) break;
    if (got < 0) {
      flateClose(&stream);
      discardFrame(info);
      ryxError(info, "Decompression error.");
      return 0;
    }
    // The write position and the byte count move together; the room for the next read is worked
    // out from the count.
    info->fbufcurp += got;
    info->fbufdatasize += static_cast<uint32_t>(got);
  }
  // Until here fbuffersize was the capacity; from now on it is the number of decoded bytes.
  info->fbuffersize = info->fbufdatasize;
  // The close can still report an error after the last byte was read, and then the whole frame is
  // given up.
  if (flateClose(&stream) != 0) {
    discardFrame(info);
    ryxError(info, "Decompression error.");
    return 0;
  }
  return 1;
}

RYX_MODULE_API int ryxFrameBufferToFlate(ryx_info *info) {
  RYX_FILTER_ASSERT(info != nullptr, kModule);
  RYX_FILTER_ASSERT(info->state == ryxDEFAULTSTATE, kModule);
  ByteChannel destination;
  FlateState *stream = openWriter(info, info->fbufwidth, info->fbufcolorspace, &destination);
  if (!stream) return 0;
  // A missing frame counts as zero bytes and still yields a stream. The result is kept rather than
  // returned at once, so that the stream is closed after a failed write too.
  bool written = writeAll(stream, info->fbuffer, info->fbuffer ? info->fbuffersize : 0);
  /* The final flush is where most of the stream goes out: its failure (a
   * full bounded buffer, a failing function) fails the call too. */
  bool closed = flateClose(&stream) == 0;
  if (!written || !closed) {
    discardWorkBlock(info);
    ryxError(info, "Compression error.");
    return 0;
  }
  // Runs only after the close, when the destination has received the whole stream.
  return finishDestination(info, true) ? 1 : 0;
}

RYX_MODULE_API void ryxDestroyFlate(ryx_info *info) {
  RYX_FILTER_ASSERT(info != nullptr, kModule);
  FlateState *stream = streamOf(info);
  // Without a stream there is nothing to end, so a second call, or one after a frame call, does
  // nothing.
  if (!stream) return;
  // Cleared before the close, so that the record never points to a stream that has ended.
  info->handle = nullptr;
  if (info->state == ryxWRITINGLINES) {
    // The close writes the rest of the stream, so it must come before finishDestination, or the
    // destination would be completed without its end.
    if (flateClose(&stream) != 0) {
      discardWorkBlock(info);
      ryxError(info, "Compression error.");
      return;
    }
    /* A line writer leaves a file destination open. */
    finishDestination(info, false);
  } else {
    flateClose(&stream);
    // startReading pointed the work buffer fields at the caller's memory; the reset ends that
    // link.
    if (info->state == ryxREADINGLINES && info->src == ryxBUFFER) ryxResetWorkBuffer(info);
  }
}

}  // extern "C"
