/* The LZW codec: variable-width codes with a clear code and an end-of-data
 * code, as TIFF and PDF use them, with the row predictors on the raw side. */
#include "ryx_lzw.h"

#include <cstring>

#include "filter_memory.h"
#include "row_predictors.h"

using ryxfilter::Allocator;
using ryxfilter::RowPredictor;

namespace {

constexpr int32_t kHashSize = 10007; /* a prime */
constexpr int32_t kTableSize = 4096;
constexpr int32_t kMaxWidth = 12;
constexpr int32_t kLastCode = 4095; /* never assigned: the encoder clears here */
constexpr int32_t kStackStep = 1024;
constexpr int32_t kAllocationError = -400;

}  // namespace

struct LZWState {
  LZWParams params;
  char mode;
  /* code width and table */
  int32_t initialWidth;
  int32_t width;
  int32_t clearCode;
  int32_t eodCode;
  int32_t firstFree;
  int32_t nextCode;
  int32_t earlyChange;
  bool started;
  bool ended;
  bool failed; /* decoding: bad data met; encoding: output not taken */
  /* decoding */
  int16_t *link;
  uint8_t *last;
  int32_t prevCode;    /* -1 right after a clear code: a literal follows */
  int32_t pendingCode; /* code read ahead when the stream was opened, or -1 */
  uint8_t firstByte;   /* first byte of the string of prevCode */
  uint32_t bits;
  int32_t bitCount;
  bool lsbFirst;
  uint8_t *stack;
  int32_t stackTop;
  int32_t stackCap;
  /* encoding */
  int32_t *hashKeys;
  int16_t *hashCodes;
  int32_t curCode; /* code of the current string, -1 before the first byte */
  /* raw side */
  RowPredictor pred;
  /* I/O */
  LZWByteFn bytefn;
  void *user;
  uint8_t *io;
  int32_t ioSize;
  int32_t ioPos;
  int32_t ioHeld;
  Allocator mem;
  LZWHandlerFn errorfn;
  LZWHandlerFn warningfn;
  LZWHandler2Fn errorfn2;
  LZWHandler2Fn warningfn2;
  void *handlerptr;
  bool useHandlers2;
};

namespace {

void reportError(LZWState *s, int32_t code, const char *text) {
  if (s->useHandlers2) {
    if (s->errorfn2) s->errorfn2(code, text, s->handlerptr);
  } else if (s->errorfn) {
    s->errorfn(code, text);
  }
}

void freeState(LZWState *s) {
  const Allocator mem = s->mem;
  rowPredictorEnd(&s->pred);
  void *blocks[] = {s->io, s->link, s->last, s->stack, s->hashKeys, s->hashCodes};
  for (void *block : blocks)
    if (block) mem.release(block);
  mem.release(s);
}

void clearHash(LZWState *s) {
  for (int32_t i = 0; i < kHashSize; ++i) s->hashKeys[i] = -1;
}

/* ---- decoding ---- */

/* Reads one code of the current width; false when the input has ended. */
bool readCode(LZWState *s, int32_t *code) {
  while (s->bitCount < s->width) {
    if (s->ioPos >= s->ioHeld) {
      int32_t got = s->bytefn(s->io, s->ioSize, s->user);
      if (got <= 0) return false;
      s->ioHeld = got < s->ioSize ? got : s->ioSize;
      s->ioPos = 0;
    }
    uint32_t byte = s->io[s->ioPos++];
    if (s->lsbFirst)
      s->bits |= byte << s->bitCount;
    else
      s->bits = (s->bits << 8) | byte;
    s->bitCount += 8;
  }
  const uint32_t mask = (1u << s->width) - 1;
  s->bitCount -= s->width;
  if (s->lsbFirst) {
    *code = static_cast<int32_t>(s->bits & mask);
    s->bits >>= s->width;
  } else {
    *code = static_cast<int32_t>((s->bits >> s->bitCount) & mask);
    s->bits &= (1u << s->bitCount) - 1;
  }
  return true;
}

void widenForReading(LZWState *s) {
  if (s->nextCode >= (1 << s->width) - s->earlyChange && s->width < kMaxWidth) ++s->width;
}

bool pushStack(LZWState *s, uint8_t byte) {
  if (s->stackTop == s->stackCap) {
    uint32_t grown = static_cast<uint32_t>(s->stackCap + kStackStep);
    void *block = s->stack ? s->mem.reallocate(s->stack, grown) : s->mem.allocate(grown);
    if (!block) {
      reportError(s, kAllocationError, "Memory allocation error");
      if (s->stack) s->mem.release(s->stack);
      s->stack = nullptr;
      s->stackTop = s->stackCap = 0;
      s->ended = true;
      return false;
    }
    s->stack = static_cast<uint8_t *>(block);
    s->stackCap = static_cast<int32_t>(grown);
  }
  s->stack[s->stackTop++] = byte;
  return true;
}

/* Pushes the string of code (a table code, or prevCode's string followed by
 * its own first byte for the code not yet in the table) in reverse. */
bool pushString(LZWState *s, int32_t code) {
  int32_t walk = code;
  if (code == s->nextCode) {
    if (!pushStack(s, s->firstByte)) return false;
    walk = s->prevCode;
  }
  while (walk >= s->firstFree) {
    if (!pushStack(s, s->last[walk])) return false;
    walk = s->link[walk];
  }
  s->firstByte = static_cast<uint8_t>(walk);
  return pushStack(s, s->firstByte);
}

/* The stream must open with a clear code. One holding only the end-of-data
 * code is the empty stream the encoder writes for no input. */
int32_t openStream(LZWState *s) {
  int32_t code = 0;
  s->started = true;
  s->lsbFirst = (s->params.flags & LZW_USE_LSBFIRST) && s->params.lsbfirst;
  if (!readCode(s, &code)) return -2;
  if (code == s->eodCode) {
    s->ended = true;
    return 0;
  }
  if (code != s->clearCode) return -2;
  /* A further code must follow the clear code. */
  if (!readCode(s, &code)) return -2;
  s->pendingCode = code;
  return 1;
}

/* Marks bad data: the bytes already delivered by this call go out, and the
 * error is the result of the next call. */
int32_t corrupt(LZWState *s, int32_t delivered) {
  if (delivered > 0) {
    s->failed = true;
    return delivered;
  }
  s->ended = true;
  return -2;
}

/* Decodes up to n bytes of the plain stream into dst. */
int32_t decodeBytes(LZWState *s, uint8_t *dst, int32_t n) {
  if (s->failed) {
    s->failed = false;
    s->ended = true;
    return -2;
  }
  if (!s->started) {
    int32_t opened = openStream(s);
    if (opened < 0) return corrupt(s, 0);
    if (opened == 0) return 0;
  }
  int32_t delivered = 0;
  while (delivered < n) {
    if (s->stackTop > 0) {
      dst[delivered++] = s->stack[--s->stackTop];
      continue;
    }
    if (s->ended) break;
    int32_t code = s->pendingCode;
    s->pendingCode = -1;
    if (code < 0) {
      widenForReading(s);
      if (!readCode(s, &code)) break; /* input used up: the data ends here */
    }
    if (code == s->eodCode) {
      s->ended = true;
      break;
    }
    if (code == s->clearCode) {
      s->nextCode = s->firstFree;
      s->width = s->initialWidth;
      s->prevCode = -1;
      continue;
    }
    if (s->prevCode < 0) {
      /* right after a clear code only a literal can come */
      if (code >= s->clearCode) return corrupt(s, delivered);
      s->prevCode = code;
      s->firstByte = static_cast<uint8_t>(code);
      dst[delivered++] = s->firstByte;
      continue;
    }
    if (code > s->nextCode || (code == s->nextCode && s->nextCode >= kTableSize))
      return corrupt(s, delivered);
    if (!pushString(s, code)) break;
    if (s->nextCode < (1 << s->width) - s->earlyChange && s->nextCode < kTableSize) {
      s->link[s->nextCode] = static_cast<int16_t>(s->prevCode);
      s->last[s->nextCode] = s->firstByte;
      ++s->nextCode;
    }
    s->prevCode = code;
  }
  return delivered;
}

int32_t fetchDecoded(void *context, uint8_t *dst, uint32_t n) {
  return decodeBytes(static_cast<LZWState *>(context), dst, static_cast<int32_t>(n));
}

/* ---- encoding ---- */

void putByte(LZWState *s, uint8_t byte) {
  if (s->ioPos == s->ioSize) {
    if (s->bytefn(s->io, s->ioSize, s->user) != s->ioSize) s->failed = true;
    s->ioPos = 0;
  }
  s->io[s->ioPos++] = byte;
}

void putCode(LZWState *s, int32_t code) {
  s->bits = (s->bits << s->width) | static_cast<uint32_t>(code);
  s->bitCount += s->width;
  while (s->bitCount >= 8) {
    s->bitCount -= 8;
    putByte(s, static_cast<uint8_t>(s->bits >> s->bitCount));
  }
  s->bits &= (1u << s->bitCount) - 1;
}

/* Writes a code after widening when the reader's next free code, `ahead`
 * codes further than ours, will make it read a wider code. */
void writeCode(LZWState *s, int32_t code, int32_t ahead) {
  if (s->nextCode + ahead > (1 << s->width) - s->earlyChange && s->width < kMaxWidth) ++s->width;
  putCode(s, code);
}

void encodeByte(LZWState *s, uint8_t byte) {
  if (s->curCode < 0) {
    s->curCode = byte;
    return;
  }
  const int32_t key = (static_cast<int32_t>(byte) << 12) + s->curCode;
  int32_t h = (static_cast<int32_t>(byte) << 5) ^ s->curCode;
  const int32_t d = h == 0 ? 1 : kHashSize - h;
  while (s->hashKeys[h] != -1 && s->hashKeys[h] != key) {
    h -= d;
    if (h < 0) h += kHashSize;
  }
  if (s->hashKeys[h] == key) {
    s->curCode = s->hashCodes[h];
    return;
  }
  writeCode(s, s->curCode, 0);
  s->curCode = byte;
  if (s->nextCode < kLastCode) {
    s->hashKeys[h] = key;
    s->hashCodes[h] = static_cast<int16_t>(s->nextCode++);
    return;
  }
  putCode(s, s->clearCode);
  s->nextCode = s->firstFree;
  s->width = s->initialWidth;
  clearHash(s);
}

void encodeBytes(LZWState *s, const uint8_t *src, int32_t n) {
  if (!s->started) {
    s->started = true;
    putCode(s, s->clearCode);
  }
  for (int32_t i = 0; i < n; ++i) encodeByte(s, src[i]);
}

/* Runs the raw bytes through the predictor; returns the bytes to encode (in
 * pred.work) or -1. */
int32_t predictBytes(LZWState *s, const uint8_t *src, int32_t n) {
  const int32_t predictor = s->pred.params.predictor;
  if (predictor == 2) return rowPredictTIFF(&s->pred, src, static_cast<uint32_t>(n));
  if (ryxfilter::rowPredictorIsPNG(predictor)) return rowPredictPNG(&s->pred, src, static_cast<uint32_t>(n));
  return -1;
}

void finishStream(LZWState *s) {
  if (s->pred.params.predictor == 2) {
    int32_t lone = rowPredictTIFFFinish(&s->pred);
    if (lone > 0) encodeBytes(s, s->pred.work, lone);
  }
  /* The reader enters one more table entry when it reads the last string's
   * code, so the end-of-data code is sized for the next code after ours. */
  if (s->curCode >= 0) writeCode(s, s->curCode, 0);
  writeCode(s, s->eodCode, 1);
  if (s->bitCount > 0) putByte(s, static_cast<uint8_t>(s->bits << (8 - s->bitCount)));
  s->bitCount = 0;
  if (s->ioPos > 0 && s->bytefn(s->io, s->ioPos, s->user) != s->ioPos) s->failed = true;
  s->ioPos = 0;
}

/* ---- creating ---- */

LZWState *createCodec(int32_t mode, LZWByteFn bytefn, int32_t bufsize, void *user, LZWAllocFn allocfn,
                      LZWFreeFn freefn, LZWReallocFn reallocfn, const LZWParams *params) {
  LZWParams p = {};
  if (params) p = *params;
  int32_t initialWidth = 9;
  if (p.flags & LZW_USE_MINCODESIZE) {
    if (p.mincodesize < 3 || p.mincodesize > 8) return nullptr;
    initialWidth = p.mincodesize + 1;
  }
  if (!bytefn || (mode != 'r' && mode != 'w')) return nullptr;
  if (mode == 'w' && (initialWidth != 9 || ((p.flags & LZW_USE_LSBFIRST) && p.lsbfirst))) return nullptr;
  const Allocator mem = ryxfilter::allocatorOrStandard(allocfn, freefn, reallocfn);
  LZWState *s = static_cast<LZWState *>(ryxfilter::allocateZeroed(mem, sizeof(LZWState)));
  if (!s) return nullptr;
  s->mem = mem;
  s->params = p;
  s->mode = static_cast<char>(mode);
  s->bytefn = bytefn;
  s->user = user;
  s->ioSize = bufsize > 0 ? bufsize : 4096;
  s->earlyChange = (p.flags & LZW_USE_EARLYCHANGE) ? (p.earlychange ? 1 : 0) : 1;
  s->initialWidth = s->width = initialWidth;
  s->clearCode = 1 << (initialWidth - 1);
  s->eodCode = s->clearCode + 1;
  s->firstFree = s->nextCode = s->clearCode + 2;
  s->prevCode = -1;
  s->pendingCode = -1;
  s->curCode = -1;
  bool ok = (s->io = static_cast<uint8_t *>(mem.allocate(static_cast<uint32_t>(s->ioSize)))) != nullptr;
  if (ok && mode == 'r') {
    s->link = static_cast<int16_t *>(ryxfilter::allocateZeroed(mem, kTableSize * sizeof(int16_t)));
    s->last = static_cast<uint8_t *>(ryxfilter::allocateZeroed(mem, kTableSize));
    ok = s->link && s->last;
    for (int32_t i = 0; ok && i < 256; ++i) s->last[i] = static_cast<uint8_t>(i);
  }
  if (ok && mode == 'w') {
    s->hashKeys = static_cast<int32_t *>(mem.allocate(kHashSize * sizeof(int32_t)));
    s->hashCodes = static_cast<int16_t *>(ryxfilter::allocateZeroed(mem, kHashSize * sizeof(int16_t)));
    ok = s->hashKeys && s->hashCodes;
    if (ok) clearHash(s);
  }
  const bool usePredictor = (p.flags & LZW_USE_PREDICTOR) && p.predictor >= 2;
  ryxfilter::RowPredictorParams rp = {usePredictor ? p.predictor : 1, p.columns, p.colors,
                                      p.bitspercomponent};
  /* Writing takes predictor 15 as 14: every row gets the Paeth filter. */
  if (mode == 'w' && rp.predictor == 15) rp.predictor = 14;
  if (ok) ok = rowPredictorInit(&s->pred, rp, mem);
  if (!ok) {
    freeState(s);
    return nullptr;
  }
  return s;
}

}  // namespace

extern "C" {

RYX_CODEC_API LZWState *InitLZW(int32_t mode, LZWByteFn bytefn, int32_t bufsize, void *user,
                                LZWAllocFn allocfn, LZWFreeFn freefn, LZWReallocFn reallocfn,
                                LZWHandlerFn errorfn, LZWHandlerFn warningfn, const LZWParams *params) {
  LZWState *s = createCodec(mode, bytefn, bufsize, user, allocfn, freefn, reallocfn, params);
  if (s) {
    s->errorfn = errorfn;
    s->warningfn = warningfn;
  }
  return s;
}

RYX_CODEC_API LZWState *InitLZW2(int32_t mode, LZWByteFn bytefn, int32_t bufsize, void *user,
                                 LZWAllocFn allocfn, LZWFreeFn freefn, LZWReallocFn reallocfn,
                                 LZWHandler2Fn errorfn, LZWHandler2Fn warningfn, void *handlerptr,
                                 const LZWParams *params) {
  LZWState *s = createCodec(mode, bytefn, bufsize, user, allocfn, freefn, reallocfn, params);
  if (s) {
    s->errorfn2 = errorfn;
    s->warningfn2 = warningfn;
    s->handlerptr = handlerptr;
    s->useHandlers2 = true;
  }
  return s;
}

RYX_CODEC_API int32_t LZWDecode(LZWState *s, uint8_t *dst, int32_t size) {
  if (!s || s->mode != 'r' || !dst || size <= 0) return 0;
  if (s->ended && !s->failed && s->stackTop == 0 && !s->pred.holding) return 0;
  const int32_t predictor = s->pred.params.predictor;
  int32_t got = 0;
  if (predictor == 1) return decodeBytes(s, dst, size);
  if (predictor == 2)
    got = rowUnpredictTIFF(&s->pred, dst, static_cast<uint32_t>(size), fetchDecoded, s);
  else if (ryxfilter::rowPredictorIsPNG(predictor))
    got = rowUnpredictPNG(&s->pred, dst, static_cast<uint32_t>(size), fetchDecoded, s);
  else
    return 0;
  return got < 0 ? -2 : got;
}

RYX_CODEC_API int32_t LZWEncode(LZWState *s, const uint8_t *src, int32_t size) {
  if (!s || s->mode != 'w' || !src || size <= 0 || s->failed) return 0;
  const uint8_t *bytes = src;
  int32_t count = size;
  if (s->pred.params.predictor != 1) {
    count = predictBytes(s, src, size);
    if (count < 0) return 0;
    bytes = s->pred.work;
  }
  encodeBytes(s, bytes, count);
  return s->failed ? 0 : size;
}

RYX_CODEC_API int32_t EndLZW(LZWState **handle) {
  if (!handle || !*handle) return 0;
  LZWState *s = *handle;
  if (s->mode == 'w') finishStream(s);
  const bool ok = !(s->mode == 'w' && s->failed);
  freeState(s);
  *handle = nullptr;
  return ok ? 1 : 0;
}

}  // extern "C"
