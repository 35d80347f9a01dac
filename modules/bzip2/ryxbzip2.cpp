/* The bzip2 format module: bzip2 streams read and written for the
 * translation library by chunk or as a whole frame, on libbz2. The module's
 * own work is moving bytes between the record's sources and destinations and
 * the bzip2 stream, and ending every operation cleanly: a stream cut short
 * ends with an error, and a destination that stops taking bytes fails the
 * call. */
#include <bzlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "filter_module.h"
#include "ryx_info.h"
#include "ryx_module.h"

using namespace ryxfilter;

namespace {

const char kModule[] = "ryxbzip2";
constexpr uint32_t kChunk = 4096;
/* A caller's chunk size beyond this is not taken as it stands. */
constexpr uint32_t kChunkLimit = 1u << 20;
/* The frame reader's first frame never exceeds this; it grows on demand. */
constexpr uint64_t kFirstFrameLimit = uint64_t(64) << 20;
const char kTruncated[] = "Unexpected end of the bzip2 stream.";
const char kWriteFailed[] = "Unable to write the compressed data.";

/* One bzip2 stream of the module, with everything the module allocated for
 * it: the stream record is this block, and the chunk buffer is its own.
 * Reading, the chunk holds input from a file or function source; writing,
 * it takes the compressed output on its way to the destination. */
struct Bzip2Stream {
  bz_stream bz;
  uint8_t *chunk;
  uint32_t chunkSize;
  bool compressing;
  bool initialised;
  bool inputEnded; /* reading: the source has nothing more */
  int lastResult;  /* reading: BZ_STREAM_END once the stream has ended, -1 after a failure */
  bool failed;     /* writing: the stream cannot go on */
  ByteChannel destination;
};

Bzip2Stream *streamOf(const ryx_info *einfo) { return static_cast<Bzip2Stream *>(einfo->handle); }

void setState(ryx_info *einfo, int32_t state) {
  einfo->state = state;
  einfo->linecount = 0;
}

uint32_t chunkSizeOf(int32_t asked) {
  return asked > 0 ? std::min(static_cast<uint32_t>(asked), kChunkLimit) : kChunk;
}

/* libbz2's allocation goes to the record's allocator. */
void *bzAllocate(void *opaque, int items, int size) {
  const int64_t bytes = int64_t(items) * size;
  if (items < 0 || size < 0 || bytes > int64_t(UINT32_MAX)) return nullptr;
  return recordAllocator(static_cast<ryx_info *>(opaque)).allocate(static_cast<size_t>(bytes));
}

void bzRelease(void *opaque, void *block) { recordAllocator(static_cast<ryx_info *>(opaque)).release(block); }

/* Ends the library's state and frees what the module allocated. */
void releaseStream(ryx_info *einfo, Bzip2Stream *stream) {
  if (!stream) return;
  if (stream->initialised) {
    if (stream->compressing)
      BZ2_bzCompressEnd(&stream->bz);
    else
      BZ2_bzDecompressEnd(&stream->bz);
  }
  const Allocator mem = recordAllocator(einfo);
  if (stream->chunk) mem.release(stream->chunk);
  mem.release(stream);
}

/* A stream with a chunk buffer of chunkSize bytes (none for 0), initialised
 * for compression or decompression; NULL after reporting. */
Bzip2Stream *openStream(ryx_info *einfo, bool compressing, uint32_t chunkSize, const char *chunkFailure) {
  const Allocator mem = recordAllocator(einfo);
  uint8_t *chunk = nullptr;
  if (chunkSize > 0 && !(chunk = static_cast<uint8_t *>(mem.allocate(chunkSize)))) {
    ryxError(einfo, chunkFailure);
    return nullptr;
  }
  auto *stream = static_cast<Bzip2Stream *>(allocateZeroed(mem, sizeof(Bzip2Stream)));
  if (!stream) {
    if (chunk) mem.release(chunk);
    ryxError(einfo, "Memory allocation error.");
    return nullptr;
  }
  stream->chunk = chunk;
  stream->chunkSize = chunkSize;
  stream->compressing = compressing;
  stream->bz.bzalloc = bzAllocate;
  stream->bz.bzfree = bzRelease;
  stream->bz.opaque = einfo;
  const int result =
      compressing ? BZ2_bzCompressInit(&stream->bz, 1, 0, 0) : BZ2_bzDecompressInit(&stream->bz, 0, 0);
  if (result != BZ_OK) {
    releaseStream(einfo, stream);
    ryxError(einfo, "BZIP2 library initialization error.");
    return nullptr;
  }
  stream->initialised = true;
  return stream;
}

/* ---- reading ---- */

/* Whether the source is read through the chunk buffer. */
bool readsInChunks(const ryx_info *einfo) {
  return einfo->src == ryxFILE || (einfo->src == ryxFUNCTION && einfo->srcfn);
}

/* Positions the source at its start; a buffer source is handed to the
 * decompressor whole, a function source without a function has no input. */
void startSource(ryx_info *einfo, Bzip2Stream *stream) {
  switch (einfo->src) {
    case ryxFILE:
      if (!setUpSource(einfo).fn) stream->inputEnded = true;
      break;
    case ryxBUFFER:
      stream->bz.next_in = reinterpret_cast<char *>(einfo->srcbuffer);
      stream->bz.avail_in = einfo->srcbuffer ? einfo->srcsize : 0;
      stream->inputEnded = true;
      break;
    case ryxFUNCTION:
      stream->inputEnded = !einfo->srcfn;
      break;
    default:
      RYX_MODULE_ASSERT(0, kModule);
  }
}

/* Gives the decompressor the next chunk once it has used up what it holds. */
void reload(ryx_info *einfo, Bzip2Stream *stream) {
  if (stream->bz.avail_in > 0 || stream->inputEnded) return;
  int64_t got = 0;
  if (einfo->src == ryxFILE) {
    got = static_cast<int64_t>(std::fread(stream->chunk, 1, stream->chunkSize, einfo->srcfp));
  } else if (einfo->src == ryxFUNCTION) {
    got = einfo->srcfn(stream->chunk, static_cast<int32_t>(stream->chunkSize), einfo->srcfnptr);
    if (got > int64_t(stream->chunkSize)) got = 0;  // more than asked for: not to be trusted
  }
  if (got <= 0) {
    stream->inputEnded = true;
    return;
  }
  stream->bz.next_in = reinterpret_cast<char *>(stream->chunk);
  stream->bz.avail_in = static_cast<unsigned>(got);
}

enum class Decoded { Some, End, Failed };

/* Decompresses into room bytes at out until at least one byte comes out or
 * the stream ends; *produced gets the bytes written. A step that neither
 * takes input nor gives output means the input ran out before the end of
 * the stream (libbz2 then answers BZ_OK for ever): that is a failure, as is
 * any result but BZ_OK and BZ_STREAM_END. *failure names it. */
Decoded decompressSome(ryx_info *einfo, Bzip2Stream *stream, uint8_t *out, uint32_t room, uint32_t *produced,
                       const char **failure) {
  *produced = 0;
  stream->bz.next_out = reinterpret_cast<char *>(out);
  stream->bz.avail_out = room;
  for (;;) {
    reload(einfo, stream);
    const unsigned inBefore = stream->bz.avail_in;
    const unsigned outBefore = stream->bz.avail_out;
    const int result = BZ2_bzDecompress(&stream->bz);
    *produced = room - stream->bz.avail_out;
    if (result == BZ_STREAM_END) return Decoded::End;
    if (result != BZ_OK) {
      *failure = "Decompression error.";
      return Decoded::Failed;
    }
    if (*produced > 0) return Decoded::Some;
    if (stream->bz.avail_in == inBefore && stream->bz.avail_out == outBefore) {
      *failure = stream->inputEnded ? kTruncated : "Decompression error.";
      return Decoded::Failed;
    }
  }
}

bool startReading(ryx_info *einfo) {
  RYX_MODULE_ASSERT(servesSource(einfo), kModule);
  const uint32_t chunkSize =
      readsInChunks(einfo) ? chunkSizeOf(einfo->src == ryxFUNCTION ? einfo->srcfnbufsize : 0) : 0;
  Bzip2Stream *stream = openStream(einfo, false, chunkSize, "Memory allocation error");
  if (!stream) return false;
  startSource(einfo, stream);
  einfo->handle = stream;
  setState(einfo, ryxREADINGLINES);
  return true;
}

/* ---- writing ---- */

/* Runs the compressor with BZ_RUN until it has taken all its input, or with
 * BZ_FINISH until the stream has ended, handing each chunk of output to the
 * destination at once. False after reporting. */
bool compressWith(ryx_info *einfo, Bzip2Stream *stream, int action) {
  for (;;) {
    stream->bz.next_out = reinterpret_cast<char *>(stream->chunk);
    stream->bz.avail_out = stream->chunkSize;
    const int result = BZ2_bzCompress(&stream->bz, action);
    const bool expected =
        action == BZ_RUN ? result == BZ_RUN_OK : result == BZ_FINISH_OK || result == BZ_STREAM_END;
    if (!expected) {
      ryxError(einfo, "Compression error.");
      return false;
    }
    const auto produced = static_cast<int32_t>(stream->chunkSize - stream->bz.avail_out);
    if (produced > 0 &&
        stream->destination.fn(stream->chunk, produced, stream->destination.user) != produced) {
      ryxError(einfo, kWriteFailed);
      return false;
    }
    if (action == BZ_RUN ? stream->bz.avail_in == 0 : result == BZ_STREAM_END) return true;
  }
}

/* A compressing stream on the record's destination, positioned at its
 * start; NULL after reporting. */
Bzip2Stream *openWriter(ryx_info *einfo) {
  const ByteChannel destination = setUpDestination(einfo);
  if (!destination.fn) {
    ryxError(einfo, "No destination has been set.");
    return nullptr;
  }
  const uint32_t chunkSize = chunkSizeOf(einfo->dest == ryxFUNCTION ? einfo->destfnbufsize : 0);
  Bzip2Stream *stream = openStream(einfo, true, chunkSize, "Memory allocation error.");
  if (stream) stream->destination = destination;
  return stream;
}

/* Hands the finished destination over; a stream that failed leaves nothing
 * behind in a buffer destination. A file destination is closed unless it is
 * the caller's. */
bool finishWriter(ryx_info *einfo, bool written) {
  if (!written) discardWorkBlock(einfo);
  return finishDestination(einfo, true) && written;
}

}  // namespace

namespace ryxbzip2 {

int32_t readLine(ryx_info *einfo, uint8_t *outdata, int32_t size) {
  RYX_MODULE_ASSERT(einfo != NULL, kModule);
  if (einfo->state == ryxWRITINGLINES) {
    ryxError(einfo, "Can not read while writing.");
    return 0;
  }
  if (einfo->state == ryxDEFAULTSTATE && !startReading(einfo)) return 0;
  Bzip2Stream *stream = streamOf(einfo);
  if (einfo->state != ryxREADINGLINES || !stream || stream->lastResult != BZ_OK) return 0;
  if (!outdata || size <= 0) return 0;
  uint32_t produced = 0;
  const char *failure = nullptr;
  switch (decompressSome(einfo, stream, outdata, static_cast<uint32_t>(size), &produced, &failure)) {
    case Decoded::End:
      stream->lastResult = BZ_STREAM_END;
      break;
    case Decoded::Failed:
      stream->lastResult = -1;
      ryxError(einfo, failure);
      return 0;
    case Decoded::Some:
      break;
  }
  return static_cast<int32_t>(produced);
}

int toFrame(ryx_info *einfo) {
  RYX_MODULE_ASSERT(einfo != NULL, kModule);
  RYX_MODULE_ASSERT(servesSource(einfo), kModule);
  ryxResetFrameBuffer(einfo);
  ryxResetWorkBuffer(einfo);
  const uint32_t chunkSize =
      readsInChunks(einfo) ? chunkSizeOf(einfo->src == ryxFUNCTION ? einfo->srcfnbufsize : 0) : 0;
  Bzip2Stream *stream = openStream(einfo, false, chunkSize, "Memory allocation error.");
  if (!stream) return 0;
  startSource(einfo, stream);
  /* The frame starts at one and a half times the compressed size (a file's
   * length is measured by startSource), within a limit. */
  if (!allocateFrame(einfo,
                     std::min<uint64_t>(static_cast<uint64_t>(einfo->srcsize * 1.5), kFirstFrameLimit))) {
    releaseStream(einfo, stream);
    ryxError(einfo, "Memory allocation error.\n");
    return 0;
  }
  const char *failure = nullptr;
  for (;;) {
    /* At least 4096 bytes free before every step; larger frames grow by
     * half, so that they are copied few times. */
    if (einfo->fbuffersize - einfo->fbufdatasize < kChunk &&
        !growFrame(einfo, std::max(kChunk, einfo->fbufdatasize / 2))) {
      failure = "Memory allocation error.";
      break;
    }
    uint32_t produced = 0;
    const Decoded decoded = decompressSome(einfo, stream, einfo->fbufcurp,
                                           einfo->fbuffersize - einfo->fbufdatasize, &produced, &failure);
    einfo->fbufcurp += produced;
    einfo->fbufdatasize += produced;
    if (decoded == Decoded::Failed) break;
    if (decoded == Decoded::End) {
      releaseStream(einfo, stream);
      einfo->fbuffersize = einfo->fbufdatasize;
      return 1;
    }
  }
  releaseStream(einfo, stream);
  discardFrame(einfo);
  ryxError(einfo, failure);
  return 0;
}

int32_t writeLine(ryx_info *einfo, const uint8_t *line, int32_t size) {
  RYX_MODULE_ASSERT(einfo != NULL, kModule);
  if (einfo->state == ryxREADINGLINES) {
    ryxError(einfo, "Can not write while reading.");
    return 0;
  }
  if (einfo->state == ryxDEFAULTSTATE) {
    if (!servesDestination(einfo)) return 0;
    Bzip2Stream *stream = openWriter(einfo);
    if (!stream) return 0;
    einfo->handle = stream;
    setState(einfo, ryxWRITINGLINES);
  }
  Bzip2Stream *stream = streamOf(einfo);
  if (einfo->state != ryxWRITINGLINES || !stream || stream->failed) return 0;
  if (!line || size <= 0) return 0;
  stream->bz.next_in = reinterpret_cast<char *>(const_cast<uint8_t *>(line));
  stream->bz.avail_in = static_cast<unsigned>(size);
  if (!compressWith(einfo, stream, BZ_RUN)) {
    stream->failed = true;
    return 0;
  }
  return size;
}

int fromFrame(ryx_info *einfo) {
  RYX_MODULE_ASSERT(einfo != NULL, kModule);
  RYX_MODULE_ASSERT(einfo->state == ryxDEFAULTSTATE, kModule);
  RYX_MODULE_ASSERT(servesDestination(einfo), kModule);
  Bzip2Stream *stream = openWriter(einfo);
  if (!stream) return 0;
  stream->bz.next_in = reinterpret_cast<char *>(einfo->fbuffer);
  stream->bz.avail_in = einfo->fbuffer ? einfo->fbuffersize : 0;
  const bool written = compressWith(einfo, stream, BZ_RUN) && compressWith(einfo, stream, BZ_FINISH);
  releaseStream(einfo, stream);
  return finishWriter(einfo, written) ? 1 : 0;
}

void destroy(ryx_info *einfo) {
  RYX_MODULE_ASSERT(einfo != NULL, kModule);
  Bzip2Stream *stream = streamOf(einfo);
  if (!stream) return;
  einfo->handle = nullptr;
  if (einfo->state == ryxWRITINGLINES) {
    const bool written = !stream->failed && compressWith(einfo, stream, BZ_FINISH);
    releaseStream(einfo, stream);
    finishWriter(einfo, written);
  } else {
    releaseStream(einfo, stream);
  }
  setState(einfo, ryxDEFAULTSTATE);
}

}  // namespace ryxbzip2

RYX_EXPORT_FILTER_FORMAT(BZIP2, ryxbzip2);
RYX_MODULE_VERSION_TEST(Bzip2, 0, kModule)
