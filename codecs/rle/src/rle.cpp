/* The run-length codec: a state machine that can stop at any byte and
 * resume on the next call. Every state change stores the new state bit
 * alone, which also clears the pending and the input/output-needed bits;
 * a stop ORs its reason in. */
#include "uvo_rle.h"

#include <cstdlib>
#include <cstring>

#include "ryx_module_assert.h"

struct RleInfo {
  uint8_t runbyte;    /* byte of the current repeat run */
  uint8_t run_length; /* decompressing: bytes still to produce or to read;
                         compressing: length of a run whose header is unwritten */
  uint8_t iobuf[RLE_IO_BUFFER_SIZE];
  char mode;       /* 'c' or 'd' */
  int8_t pairflag; /* compressing: the held literal ends in a pair of equal bytes */
  size_t iobufsz;  /* bytes held in iobuf */
  uint32_t flags;
  RleMallocFn mallocfn;
  RleReallocFn reallocfn;
  RleFreeFn freefn;
  RleReadFn readfn;
  RleWriteFn writefn;
  void *readptr;
  void *writeptr;
};

namespace {

const char kSource[] = "rle";
constexpr uint32_t kStatusBits =
    RLE_EMIT_PENDING | RLE_TASK_DONE | RLE_INPUT_NEEDED | RLE_OUTPUT_NEEDED | RLE_GENERAL_ERROR;
constexpr uint8_t kEndOfData = 128;

/* What the write function took during one call of the codec. */
struct Output {
  RleInfo *codec;
  size_t written = 0;

  /* Offers n bytes; returns how many were taken (never more than n). */
  size_t offer(const uint8_t *bytes, size_t n) {
    if (n == 0) return 0;
    size_t took = codec->writefn(const_cast<uint8_t *>(bytes), n, codec->writeptr);
    if (took > n) took = n;
    written += took;
    return took;
  }
  bool offerByte(uint8_t byte) { return offer(&byte, 1) == 1; }
};

size_t readInto(RleInfo *codec, uint8_t *bytes, size_t n) {
  size_t got = codec->readfn(bytes, n, codec->readptr);
  return got > n ? n : got;
}

bool readByte(RleInfo *codec, uint8_t *byte) { return readInto(codec, byte, 1) == 1; }

size_t stopForInput(RleInfo *codec, const Output &out) {
  codec->flags |= RLE_INPUT_NEEDED;
  return out.written;
}

/* A compressor whose write was refused keeps the unwritten part and writes
 * it first on its next call. */
size_t stopForOutput(RleInfo *codec, const Output &out) {
  codec->flags |= RLE_OUTPUT_NEEDED | RLE_EMIT_PENDING;
  return out.written;
}

/* ---- decompressor ---- */

size_t decompress(RleInfo *codec) {
  Output out{codec};
  for (;;) {
    if (codec->flags & RLE_STATE_HEADER) {
      if (codec->iobufsz == 0) {
        if (!readByte(codec, &codec->iobuf[0])) return stopForInput(codec, out);
        codec->iobufsz = 1;
      }
      const uint8_t header = codec->iobuf[0];
      if (header == kEndOfData) {
        codec->flags = RLE_TASK_DONE;
        return out.written;
      }
      if (header < kEndOfData) {
        codec->run_length = static_cast<uint8_t>(header + 1);
        codec->iobufsz = 0;
        codec->flags = RLE_STATE_LITERAL;
      } else {
        /* The header stays held until its run byte has come. */
        codec->run_length = static_cast<uint8_t>(257 - header);
        if (!readByte(codec, &codec->runbyte)) return stopForInput(codec, out);
        codec->iobufsz = 0;
        codec->flags = RLE_STATE_REPEAT;
      }
    } else if (codec->flags & RLE_STATE_REPEAT) {
      std::memset(codec->iobuf, codec->runbyte, codec->run_length);
      const size_t took = out.offer(codec->iobuf, codec->run_length);
      if (took < codec->run_length) {
        codec->run_length = static_cast<uint8_t>(codec->run_length - took);
        codec->flags |= RLE_OUTPUT_NEEDED;
        return out.written;
      }
      codec->run_length = 0;
      codec->flags = RLE_STATE_HEADER;
    } else if (codec->flags & RLE_STATE_LITERAL) {
      if (codec->run_length > 0) {
        const size_t got = readInto(codec, codec->iobuf + codec->iobufsz, codec->run_length);
        codec->run_length = static_cast<uint8_t>(codec->run_length - got);
        codec->iobufsz += got;
        if (codec->run_length > 0) return stopForInput(codec, out);
      }
      const size_t took = out.offer(codec->iobuf, codec->iobufsz);
      if (took < codec->iobufsz) {
        std::memmove(codec->iobuf, codec->iobuf + took, codec->iobufsz - took);
        codec->iobufsz -= took;
        codec->flags |= RLE_OUTPUT_NEEDED;
        return out.written;
      }
      codec->iobufsz = 0;
      codec->flags = RLE_STATE_HEADER;
    } else {
      RYX_MODULE_ASSERT(codec->flags & kStatusBits, kSource);
      return out.written;
    }
  }
}

/* ---- compressor ---- */

/* Writes a repeat run: its header unless written already (run_length is
 * cleared once it is), then the run byte. False when a write was refused. */
bool emitRepeat(RleInfo *codec, Output &out) {
  if (codec->run_length != 0) {
    if (!out.offerByte(static_cast<uint8_t>(257 - codec->run_length))) return false;
    codec->run_length = 0;
  }
  return out.offerByte(codec->runbyte);
}

/* Writes a literal run: its header unless written already, then the held
 * bytes short of a pending pair. An unwritten tail moves to the front of
 * iobuf, the pair behind it. False when a write was refused. */
bool emitLiteral(RleInfo *codec, Output &out) {
  if (codec->run_length != 0) {
    if (!out.offerByte(static_cast<uint8_t>(codec->run_length - 1))) return false;
    codec->run_length = 0;
  }
  const size_t n = codec->iobufsz - 2 * static_cast<size_t>(codec->pairflag);
  const size_t took = out.offer(codec->iobuf, n);
  if (took < n) {
    std::memmove(codec->iobuf, codec->iobuf + took, codec->iobufsz - took);
    codec->iobufsz -= took;
    return false;
  }
  return true;
}

/* After a literal run: a pending pair opens a repeat run of two. */
void afterLiteral(RleInfo *codec) {
  if (codec->pairflag) {
    codec->runbyte = codec->iobuf[codec->iobufsz - 1];
    codec->run_length = 2;
    codec->iobufsz = 0;
    codec->pairflag = 0;
    codec->flags = RLE_STATE_REPEAT;
  } else {
    codec->iobufsz = 0;
    codec->flags = RLE_STATE_HEADER;
  }
}

/* One held byte becomes a literal run of one whose header is unwritten. */
void holdAsLiteral(RleInfo *codec) {
  codec->run_length = 1;
  codec->pairflag = 0;
  codec->flags = RLE_STATE_LITERAL;
}

size_t compress(RleInfo *codec) {
  Output out{codec};
  for (;;) {
    const bool pending = codec->flags & RLE_EMIT_PENDING;
    if (codec->flags & RLE_STATE_HEADER) {
      if (!readByte(codec, &codec->iobuf[0])) return stopForInput(codec, out);
      codec->iobufsz = 1;
      codec->flags = RLE_STATE_PAIR;
    } else if (codec->flags & RLE_STATE_PAIR) {
      if (!readByte(codec, &codec->iobuf[1])) return stopForInput(codec, out);
      codec->iobufsz = 2;
      codec->run_length = 2;
      if (codec->iobuf[0] == codec->iobuf[1]) {
        codec->runbyte = codec->iobuf[0];
        codec->iobufsz = 0;
        codec->flags = RLE_STATE_REPEAT;
      } else {
        codec->flags = RLE_STATE_LITERAL;
      }
    } else if (codec->flags & RLE_STATE_REPEAT) {
      if (!pending) {
        while (codec->run_length < RLE_IO_BUFFER_SIZE) {
          uint8_t byte;
          if (!readByte(codec, &byte)) return stopForInput(codec, out);
          if (byte != codec->runbyte) {
            codec->iobuf[0] = byte;
            codec->iobufsz = 1;
            break;
          }
          ++codec->run_length;
        }
      }
      if (!emitRepeat(codec, out)) return stopForOutput(codec, out);
      codec->flags = codec->iobufsz == 1 ? RLE_STATE_PAIR : RLE_STATE_HEADER;
    } else if (codec->flags & RLE_STATE_LITERAL) {
      if (!pending) {
        while (codec->iobufsz < RLE_IO_BUFFER_SIZE) {
          uint8_t byte;
          if (!readByte(codec, &byte)) return stopForInput(codec, out);
          codec->iobuf[codec->iobufsz++] = byte;
          if (byte == codec->iobuf[codec->iobufsz - 2]) {
            codec->pairflag = 1;
            codec->run_length = static_cast<uint8_t>(codec->iobufsz - 2);
            break;
          }
          codec->run_length = static_cast<uint8_t>(codec->iobufsz);
        }
      }
      if (!emitLiteral(codec, out)) return stopForOutput(codec, out);
      afterLiteral(codec);
    } else {
      RYX_MODULE_ASSERT(codec->flags & kStatusBits, kSource);
      return out.written;
    }
  }
}

/* Flushes a compressor step by step; every step leaves a state from which
 * a later call goes on after a refused write. */
size_t flush(RleInfo *codec) {
  Output out{codec};
  for (;;) {
    if (codec->flags & RLE_STATE_HEADER) {
      if (!out.offerByte(kEndOfData)) return stopForOutput(codec, out);
      codec->flags = RLE_TASK_DONE;
      return out.written;
    }
    if (codec->flags & RLE_STATE_PAIR) {
      holdAsLiteral(codec);
    } else if (codec->flags & RLE_STATE_REPEAT) {
      if (!emitRepeat(codec, out)) return stopForOutput(codec, out);
      /* The first byte of a next run follows as a literal of one. */
      if (codec->iobufsz == 1)
        holdAsLiteral(codec);
      else
        codec->flags = RLE_STATE_HEADER;
    } else if (codec->flags & RLE_STATE_LITERAL) {
      if (!emitLiteral(codec, out)) return stopForOutput(codec, out);
      afterLiteral(codec);
    } else {
      RYX_MODULE_ASSERT(codec->flags & kStatusBits, kSource);
      return 0;
    }
  }
}

void *heapAllocate(size_t size) { return std::malloc(size); }
void *heapReallocate(void *block, size_t size) { return std::realloc(block, size); }
void heapFree(void *block) { std::free(block); }

}  // namespace

extern "C" {

UVO_RLE_API RleInfo *RleInit(RleMallocFn mallocfn, RleReallocFn reallocfn, RleFreeFn freefn, RleReadFn readfn,
                             RleWriteFn writefn, void *readptr, void *writeptr, char mode) {
  RYX_MODULE_ASSERT(readfn != NULL, kSource);
  RYX_MODULE_ASSERT(writefn != NULL, kSource);
  RYX_MODULE_ASSERT(mode == 'c' || mode == 'd', kSource);
  if (!mallocfn || !reallocfn || !freefn) {
    mallocfn = heapAllocate;
    reallocfn = heapReallocate;
    freefn = heapFree;
  }
  auto *codec = static_cast<RleInfo *>(mallocfn(sizeof(RleInfo)));
  if (!codec) return nullptr;
  std::memset(codec, 0, sizeof *codec);
  codec->mode = mode;
  codec->flags = RLE_STATE_HEADER;
  codec->mallocfn = mallocfn;
  codec->reallocfn = reallocfn;
  codec->freefn = freefn;
  codec->readfn = readfn;
  codec->writefn = writefn;
  codec->readptr = readptr;
  codec->writeptr = writeptr;
  return codec;
}

UVO_RLE_API size_t RleGetData(RleInfo *rleinf) {
  RYX_MODULE_ASSERT(rleinf != NULL, kSource);
  RYX_MODULE_ASSERT(rleinf->mode == 'c' || rleinf->mode == 'd', kSource);
  return rleinf->mode == 'c' ? compress(rleinf) : decompress(rleinf);
}

UVO_RLE_API size_t RleFinishData(RleInfo *rleinf) {
  RYX_MODULE_ASSERT(rleinf != NULL, kSource);
  RYX_MODULE_ASSERT(rleinf->mode == 'c', kSource);
  return flush(rleinf);
}

UVO_RLE_API int RleFinish(RleInfo *rleinf) {
  RYX_MODULE_ASSERT(rleinf != NULL, kSource);
  rleinf->freefn(rleinf);
  return 1;
}

UVO_RLE_API uint32_t RleGetState(RleInfo *rleinf) {
  RYX_MODULE_ASSERT(rleinf != NULL, kSource);
  return rleinf->flags;
}

UVO_RLE_API int RleGetStatusMsg(RleInfo *rleinf, char *msg, size_t len) {
  RYX_MODULE_ASSERT(rleinf != NULL, kSource);
  RYX_MODULE_ASSERT(msg != NULL, kSource);
  const uint32_t flags = rleinf->flags;
  const char *text = "Unknown status.";
  if (flags & RLE_GENERAL_ERROR)
    text = "General error.";
  else if (flags & RLE_INPUT_NEEDED)
    text = "Input needed.";
  else if (flags & RLE_OUTPUT_NEEDED)
    text = "Output needed.";
  else if (flags & RLE_TASK_DONE)
    text = "Task completed.";
  else if (flags & (RLE_STATE_HEADER | RLE_STATE_REPEAT | RLE_STATE_LITERAL | RLE_EMIT_PENDING))
    text = "Task in progress.";
  std::strncpy(msg, text, len);
  return 1;
}

UVO_RLE_API int RleSetInputReady(RleInfo *rleinf) {
  RYX_MODULE_ASSERT(rleinf != NULL, kSource);
  rleinf->flags &= ~static_cast<uint32_t>(RLE_INPUT_NEEDED);
  return 1;
}

UVO_RLE_API int RleSetOutputReady(RleInfo *rleinf) {
  RYX_MODULE_ASSERT(rleinf != NULL, kSource);
  rleinf->flags &= ~static_cast<uint32_t>(RLE_OUTPUT_NEEDED);
  return 1;
}

}  // extern "C"
