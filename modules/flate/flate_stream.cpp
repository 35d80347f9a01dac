/*
 * Moves bytes through zlib in either direction, with an optional row predictor between the caller
 * and the compressor. Reading pulls compressed input through the byte function into the buffer and
 * inflates it, either straight to the caller or into the predictor, which fetches what it needs
 * through a callback. Writing predicts first, then deflates into the same buffer, which is passed
 * on to the byte function. A stream serves one direction from open to close, and closing a writer
 * is what produces the end of the compressed data.
 */
#include "flate_stream.h"

#include <zlib.h>

#include <cstring>

#include "row_predictors.h"

using ryxfilter::RowPredictor;

struct FlateState {
  char op;
  FlateParams params;
  FlateByteFn fn;
  void *user;
  ryxfilter::Allocator mem;
  FlateHandlers handlers;
  uint8_t *buffer; /* reading: input; writing: output */
  uint32_t bufsize;
  bool started;
  bool ended;
  z_stream zs;
  RowPredictor pred;
};

namespace {

constexpr int32_t kPredictorError = -400;

voidpf zlibAllocate(voidpf opaque, uInt items, uInt size) {
  // Multiplied in 64 bits because 65536 items of 65536 bytes would wrap to 0 in 32 bits and pass
  // the check.
  uint64_t bytes = static_cast<uint64_t>(items) * size;
  if (bytes > UINT32_MAX) return Z_NULL;
  return static_cast<FlateState *>(opaque)->mem.allocate(static_cast<uint32_t>(bytes));
}

void zlibRelease(voidpf opaque, voidpf block) { static_cast<FlateState *>(opaque)->mem.release(block); }

void reportError(FlateState *s, const char *text) {
  // With useHandlers2 set but no errorfn2, the message is dropped; errorfn is not tried instead.
  if (s->handlers.useHandlers2) {
    if (s->handlers.errorfn2) s->handlers.errorfn2(kPredictorError, text, s->handlers.handlerptr);
  } else if (s->handlers.errorfn) {
    s->handlers.errorfn(kPredictorError, text);
  }
}

// zlib is initialised on first use, not in flateOpen, and started tells flateClose whether there
// is zlib state to end.
bool start(FlateState *s) {
  if (s->started) return true;
  s->zs.zalloc = zlibAllocate;
  s->zs.zfree = zlibRelease;
  s->zs.opaque = s;
  // A level of 0 is passed as -1, zlib's default level.
  int rc = s->op == 'r' ? inflateInit(&s->zs) : deflateInit(&s->zs, s->params.level ? s->params.level : -1);
  s->started = rc == Z_OK;
  return s->started;
}

/* Inflates up to n bytes straight into dst. */
int32_t inflateStep(FlateState *s, uint8_t *dst, uint32_t n) {
  if (s->ended || n == 0) return 0;
  s->zs.next_out = dst;
  s->zs.avail_out = n;
  while (s->zs.avail_out > 0) {
    if (s->zs.avail_in == 0) {
      int32_t got = s->fn(s->buffer, static_cast<int32_t>(s->bufsize), s->user);
      if (got < 0) return -1;
      if (got == 0) {
        s->ended = true;
        break;
      }
      s->zs.next_in = s->buffer;
      // Capped at the buffer size so that a byte function reporting 5000 bytes for a 4096-byte
      // buffer cannot make inflate read past its end.
      s->zs.avail_in = static_cast<uInt>(got) < s->bufsize ? static_cast<uInt>(got) : s->bufsize;
    }
    int rc = inflate(&s->zs, Z_SYNC_FLUSH);
    if (rc == Z_STREAM_END) {
      s->ended = true;
      break;
    }
    if (rc != Z_OK) return -1;
  }
  // Less than n only once ended is set: with n 100 and 30 bytes of room left, the result is 70.
  return static_cast<int32_t>(n - s->zs.avail_out);
}

int32_t fetchInflated(void *context, uint8_t *dst, uint32_t n) {
  return inflateStep(static_cast<FlateState *>(context), dst, n);
}

/* Hands the produced part of the output buffer to the byte function. */
bool handOver(FlateState *s) {
  int32_t produced = static_cast<int32_t>(s->bufsize - s->zs.avail_out);
  s->zs.next_out = s->buffer;
  s->zs.avail_out = s->bufsize;
  // A byte function that takes fewer bytes than offered counts as a failure; the rest is not
  // offered again.
  return produced == 0 || s->fn(s->buffer, produced, s->user) == produced;
}

// Returns true only when all input is consumed, so the caller's bytes need not outlive the call.
// zlib may still hold compressed data back until the finish.
bool feed(FlateState *s, const uint8_t *bytes, uint32_t n) {
  s->zs.next_in = const_cast<Bytef *>(bytes);
  s->zs.avail_in = n;
  while (s->zs.avail_in > 0) {
    if (deflate(&s->zs, Z_NO_FLUSH) != Z_OK) return false;
    if (s->zs.avail_out == 0 && !handOver(s)) return false;
  }
  return handOver(s);
}

bool finishDeflate(FlateState *s) {
  if (s->pred.params.predictor == 2) {
    int32_t lone = rowPredictTIFFFinish(&s->pred);
    if (lone < 0 || (lone > 0 && !feed(s, s->pred.work, static_cast<uint32_t>(lone)))) return false;
  }
  // After a failed feed these fields can still refer to an earlier caller's bytes, which Z_FINISH
  // must not read.
  s->zs.next_in = Z_NULL;
  s->zs.avail_in = 0;
  for (;;) {
    // Z_OK means the output space ran out first. With a 4096-byte buffer and 5000 bytes left, one
    // round hands over 4096 and the next 904.
    int rc = deflate(&s->zs, Z_FINISH);
    if (rc != Z_OK && rc != Z_STREAM_END) return false;
    if ((s->zs.avail_out == 0 || rc == Z_STREAM_END) && !handOver(s)) return false;
    if (rc == Z_STREAM_END) return true;
  }
}

}  // namespace

FlateState *flateOpen(char op, const FlateParams *params, FlateByteFn fn, void *user, uint32_t bufsize,
                      const ryxfilter::Allocator &mem, const FlateHandlers &handlers) {
  if (!fn || (op != 'r' && op != 'w') || bufsize == 0) return nullptr;
  FlateState *s = static_cast<FlateState *>(ryxfilter::allocateZeroed(mem, sizeof(FlateState)));
  if (!s) return nullptr;
  s->op = op;
  s->params = params ? *params : FlateParams{-1, 1, 1, 1, 8};
  s->fn = fn;
  s->user = user;
  s->mem = mem;
  s->handlers = handlers;
  s->bufsize = bufsize;
  s->buffer = static_cast<uint8_t *>(mem.allocate(bufsize));
  ryxfilter::RowPredictorParams rp = {s->params.predictor, s->params.columns, s->params.colors,
                                      s->params.bitspercomponent};
  if (!s->buffer || !rowPredictorInit(&s->pred, rp, mem)) {
    rowPredictorEnd(&s->pred);
    if (s->buffer) mem.release(s->buffer);
    mem.release(s);
    return nullptr;
  }
  if (op == 'w') {
    s->zs.next_out = s->buffer;
    s->zs.avail_out = bufsize;
  }
  return s;
}

int32_t flateRead(FlateState *s, uint8_t *bytes, int32_t n) {
  if (!s || s->op != 'r' || !bytes || n <= 0) return 0;
  if (!start(s)) return -1;
  const int32_t predictor = s->pred.params.predictor;
  const uint32_t size = static_cast<uint32_t>(n);
  if (predictor == 1) return inflateStep(s, bytes, size);
  if (predictor == 2) return rowUnpredictTIFF(&s->pred, bytes, size, fetchInflated, s);
  // Any predictor other than 1 or 2 is read as PNG, whereas flateWrite rejects those that
  // rowPredictorIsPNG does not accept.
  int32_t got = rowUnpredictPNG(&s->pred, bytes, size, fetchInflated, s);
  if (got < 0 && s->pred.error == ryxfilter::RowPredictorError::BadFilterType)
    reportError(s, "FlateDecode: Bad predictor value");
  return got;
}

int32_t flateWrite(FlateState *s, const uint8_t *bytes, int32_t n) {
  if (!s || s->op != 'w' || !bytes || n <= 0) return 0;
  if (!start(s)) return -1;
  const int32_t predictor = s->pred.params.predictor;
  const uint8_t *raw = bytes;
  int32_t count = n;
  if (predictor == 2) {
    count = rowPredictTIFF(&s->pred, bytes, static_cast<uint32_t>(n));
    raw = s->pred.work;
  } else if (ryxfilter::rowPredictorIsPNG(predictor)) {
    count = rowPredictPNG(&s->pred, bytes, static_cast<uint32_t>(n));
    raw = s->pred.work;
  } else if (predictor != 1) {
    return -1; /* no such predictor for writing */
  }
  if (count < 0 || !feed(s, raw, static_cast<uint32_t>(count))) return -1;
  // Reports the caller's count, since prediction can make count differ from n.
  return n;
}

int32_t flateClose(FlateState **handle) {
  if (!handle || !*handle) return -1;
  FlateState *s = *handle;
  bool ok = true;
  if (s->op == 'w') {
    /* A stream with no bytes still ends as a valid empty zlib stream. */
    ok = start(s) && finishDeflate(s);
    if (s->started) deflateEnd(&s->zs);
  } else if (s->started) {
    ok = inflateEnd(&s->zs) >= 0;
  }
  // Copied out first, because the allocator is stored inside the block it is about to release.
  const ryxfilter::Allocator mem = s->mem;
  rowPredictorEnd(&s->pred);
  mem.release(s->buffer);
  mem.release(s);
  *handle = nullptr;
  return ok ? 0 : -1;
}
