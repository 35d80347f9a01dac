// Opening and closing a document on each kind of source, and the queries.
#include <string.h>
#include <sys/types.h>

#include "pshop_internal.h"
#include "ryx_module_assert.h"

// Opens a Photoshop document from a file name, stream, memory block or read function, and answers
// queries from the context filled while opening. Every opening call ends in openDocument, which
// allocates the context, attaches the source and reads the document; a failure on the way releases
// what was built and returns null. A context that reaches the caller therefore has a header, and
// the queries test only the context pointer. Closing uses the free function stored at opening, not
// the one passed to the closing call.
#define PSD_ASSERT(expression) RYX_MODULE_ASSERT(expression, "pshop_api")

namespace {

// A stream's end, measured from where it stands; false when it cannot seek.
bool measureStream(PSDContext *ctx) {
  // The document may begin in the middle of a stream, so the position is kept and restored. The
  // end is stored as an absolute offset: a stream standing at 100 in a 5000-byte file gives 5000,
  // not 4900.
  FILE *fp = static_cast<FILE *>(ctx->file);
  off_t at = ftello(fp);
  if (at < 0 || fseeko(fp, 0, SEEK_END) != 0) return false;
  off_t end = ftello(fp);
  if (end < 0 || fseeko(fp, at, SEEK_SET) != 0) return false;
  ctx->sourceEnd = uint64_t(end);
  return true;
}

bool attachSource(PSDContext *ctx, void *source, int32_t kind) {
  // The kind is recorded before anything can fail, because releaseContext decides by it whether
  // the file is the library's to close.
  ctx->kind = kind;
  // Memory and function sources keep this value here; openDocument then sets the real end for a
  // memory block of known length.
  ctx->sourceEnd = kUnknownEnd;
  switch (kind) {
    case PSD_SOURCE_NAME:
      // The handle is stored before it is measured, so a file that opens but cannot seek is still
      // closed by releaseContext.
      if (!source || !(ctx->file = fopen(static_cast<const char *>(source), "rb"))) return false;
      return measureStream(ctx);
    case PSD_SOURCE_STREAM:
    case PSD_SOURCE_CALLER:
      ctx->file = source;
      return source && measureStream(ctx);
    case PSD_SOURCE_MEMORY:
      ctx->file = source;
      ctx->cursor = static_cast<const uint8_t *>(source);
      return source != nullptr;
    case PSD_SOURCE_FUNCTION:
      // The read function travels through the void pointer source and is cast back here, which
      // relies on a platform where function and object pointers convert both ways, as POSIX
      // systems do.
      ctx->readFunc = reinterpret_cast<PSD_ReadFn>(source);
      return source != nullptr;
    default:
      return false;
  }
}

// Also runs on a context whose opening stopped halfway; members not reached by then are still null
// from the memset in openDocument. Only a file opened by name is closed, so streams handed in by
// the caller stay open.
void releaseContext(PSDContext *ctx) {
  if (!ctx) return;
  if (ctx->kind == PSD_SOURCE_NAME && ctx->file) fclose(static_cast<FILE *>(ctx->file));
  psdFreeImageData(ctx);
  psdFreeBlock(ctx, ctx->colorModeData, 0);
  psdFreeBlock(ctx, ctx->resources, 1);
  psdFreeHeader(ctx, ctx->header);
  // The context goes last, since the calls above still need it and the free function is read from
  // it.
  ctx->freeFunc(ctx);
}

// Opening after the source is attached: header, sections, pixel data and
// alpha records. False when the document cannot be read.
bool readDocument(PSDContext *ctx) {
  if (!(ctx->header = PSD_readHeader(nullptr, nullptr, nullptr, nullptr, ctx))) return false;
  // PackBits row byte counts take 2 bytes in a PSD and 4 in a PSB, so the width must be known
  // before the image data is read.
  ctx->countWidth = ctx->header->version == 1 ? 2 : 4;
  // The order follows the file, where the sections come before the pixels; a function source
  // cannot go back. The first failure stops the chain.
  return psdReadSections(ctx) && PSD_readImageData(nullptr, nullptr, nullptr, nullptr, ctx) &&
         psdPrepareAlpha(ctx);
}

PSDContext *openDocument(PSD_MallocFn mallocFn, PSD_ReallocFn reallocFn, PSD_FreeFn freeFn, void *user,
                         void *source, int32_t kind, uint32_t psb, uint64_t memoryLength) {
  PSD_ASSERT(mallocFn != NULL);
  PSD_ASSERT(reallocFn != NULL);
  PSD_ASSERT(freeFn != NULL);
  // Refused before the allocation, so there is nothing to release.
  if (psb > 1) return nullptr;
  auto *ctx = static_cast<PSDContext *>(mallocFn(sizeof(PSDContext)));
  if (!ctx) return nullptr;
  memset(ctx, 0, sizeof *ctx);
  ctx->psb = psb;
  ctx->userPtr = user;
  ctx->mallocFunc = mallocFn;
  ctx->reallocFunc = reallocFn;
  ctx->freeFunc = freeFn;
  if (!attachSource(ctx, source, kind)) {
    releaseContext(ctx);
    return nullptr;
  }
  // This must follow attachSource, which resets the end to unknown. PSD_Init passes kUnknownEnd,
  // so a block opened that way stays without a limit.
  if (kind == PSD_SOURCE_MEMORY) ctx->sourceEnd = memoryLength;
  if (!readDocument(ctx)) {
    releaseContext(ctx);
    return nullptr;
  }
  return ctx;
}

}  // namespace

extern "C" {

PSD_API PSDContext *PSD_Init(PSD_MallocFn mallocFn, PSD_ReallocFn reallocFn, PSD_FreeFn freeFn, void *user,
                             void *source, int32_t kind, uint32_t psb) {
  return openDocument(mallocFn, reallocFn, freeFn, user, source, kind, psb, kUnknownEnd);
}

PSD_API PSDContext *PSD_Open(PSD_MallocFn mallocFn, PSD_ReallocFn reallocFn, PSD_FreeFn freeFn, void *user,
                             void *source, int32_t mode, uint32_t psb) {
  if (mode != PSD_SOURCE_NAME && mode != PSD_SOURCE_MEMORY) return nullptr;
  return PSD_Init(mallocFn, reallocFn, freeFn, user, source, mode, psb);
}

PSD_API PSDContext *PSD_Open2(PSD_MallocFn mallocFn, PSD_ReallocFn reallocFn, PSD_FreeFn freeFn,
                              PSD_ReadFn readFn, void *user, void *source, int32_t type, uint32_t psb) {
  // Type 4 ignores source and sends readFn in its place; types 0 to 3 ignore readFn.
  if (type == PSD_SOURCE_FUNCTION)
    return PSD_Init(mallocFn, reallocFn, freeFn, user, reinterpret_cast<void *>(readFn), type, psb);
  if (type < PSD_SOURCE_NAME || type > PSD_SOURCE_MEMORY) return nullptr;
  return PSD_Init(mallocFn, reallocFn, freeFn, user, source, type, psb);
}

PSD_API PSDContext *PSD_OpenMemory(PSD_MallocFn mallocFn, PSD_ReallocFn reallocFn, PSD_FreeFn freeFn,
                                   void *user, const void *block, uint64_t length, uint32_t psb) {
  return openDocument(mallocFn, reallocFn, freeFn, user, const_cast<void *>(block), PSD_SOURCE_MEMORY, psb,
                      length);
}

PSD_API void PSD_closeFile(PSD_MallocFn, PSD_ReallocFn, PSD_FreeFn, void *, PSDContext *ctx) {
  releaseContext(ctx);
}

PSD_API void PSD_Close(PSD_MallocFn mallocFn, PSD_ReallocFn reallocFn, PSD_FreeFn freeFn, void *user,
                       PSDContext *ctx) {
  PSD_closeFile(mallocFn, reallocFn, freeFn, user, ctx);
}

PSD_API void PSD_Read(void) {}

PSD_API int32_t PSD_GetWidth(PSDContext *ctx) { return ctx ? ctx->header->width : -1; }
PSD_API int32_t PSD_GetHeight(PSDContext *ctx) { return ctx ? ctx->header->height : -1; }
PSD_API int32_t PSD_GetDepth(PSDContext *ctx) { return ctx ? int32_t(ctx->header->depth) : -1; }
PSD_API int32_t PSD_GetChannels(PSDContext *ctx) { return ctx ? ctx->header->channels : -1; }
PSD_API int32_t PSD_GetColorMode(PSDContext *ctx) { return ctx ? int32_t(ctx->header->colorMode) : -1; }
PSD_API int32_t PSD_GetVersion(PSDContext *ctx) { return ctx ? int32_t(ctx->header->version) : -1; }

// 16.16 fixed point at data offset 0 (horizontal) or 8 (vertical), rounded
// up when the fraction is above one half, in 16-bit arithmetic.
PSD_API int32_t PSD_GetRes(PSDContext *ctx, int32_t which) {
  if (!ctx) return 0;
  const PSDResource *r = psdFindResource(ctx, 1005);
  const int32_t at = which == 0 ? 0 : 8;
  // Four bytes are needed from the chosen offset, so the vertical value requires at least 12 bytes
  // of data; a shorter resource counts as having no resolution.
  if (!r || r->size < at + 4) return 0;
  int16_t whole = int16_t(psdBE16(r->data + at));
  uint16_t fraction = psdBE16(r->data + at + 2);
  // Exactly one half rounds down: bytes 00 48 80 00 (72.5) give 72, while 00 48 80 01 give 73.
  return fraction > 0x8000 ? int16_t(whole + 1) : whole;
}

PSD_API uint8_t *PSD_GetProfile(PSDContext *ctx, int32_t *length) {
  const PSDResource *r = ctx ? psdFindResource(ctx, 1039) : nullptr;
  // The length is written even for a null context, so the caller gets 0 rather than an old value.
  if (length) *length = r ? r->size : 0;
  return r ? r->data : nullptr;
}

PSD_API int32_t PSD_GetAlphaCount(PSDContext *ctx) { return ctx ? ctx->header->alphaCount : 0; }

PSD_API int32_t PSD_GetAlphaNames(PSDContext *ctx, char **names, int32_t capacity) {
  if (!ctx || !names) return 0;
  int32_t n = 0;
  // A record without a name stores a null pointer and still counts. A capacity of zero or less
  // stores nothing.
  for (; n < ctx->header->alphaCount && n < capacity; ++n) names[n] = ctx->header->alpha[n].name;
  return n;
}

PSD_API int32_t PSD_GetAlphaInfo(PSDContext *ctx, PSDAlphaRecord **records, int32_t *count) {
  // Either output pointer may be null to skip that answer; a null context yields null records and
  // a count of 0.
  if (records) *records = ctx ? ctx->header->alpha : nullptr;
  if (count) *count = ctx ? ctx->header->alphaCount : 0;
  return 0;
}

}  // extern "C"
