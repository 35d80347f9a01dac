/* Contexts: creation for a caller's version, heap functions, the producer
 * name, the output passwords, the locale bracket and destruction. */
#include <cstring>
#include <new>

#include "vortra_internal.h"

using vortra::guarded;
using vortra::logLine;

extern "C" {

// Accepts callers of the library's own major version whose minor is no higher than the library's;
// patch is tested just for being non-negative. A non-null secondAlloc is refused. The context
// lives in memory obtained from alloc, so the function later given to PDFDestroyContext has to be
// the match of this one.
VORTRA_API PDFContext *_PDFInitializeContext(PdfAllocFn alloc, PdfAllocFn secondAlloc, uint32_t documentId,
                                             int32_t major, int32_t minor, int32_t patch) {
  if (alloc == nullptr || secondAlloc != nullptr) return nullptr;
  if (major != VORTRA_VERSION_MAJOR || minor < 0 || minor > VORTRA_VERSION_MINOR || patch < 0) {
    logLine("_PDFInitializeContext: ERROR - caller built for version %d.%d.%d\n", major, minor, patch);
    return nullptr;
  }
  void *block = alloc(sizeof(PDFContext));
  if (block == nullptr) return nullptr;
  // Constructed in place, which is why PDFDestroyContext calls the destructor by hand and then
  // releases the block instead of using delete.
  PDFContext *context = new (block) PDFContext();
  context->documentId = documentId;
  return context;
}

// A null function leaves the heap function already set in place, while userData is replaced even
// by null. The reserved pointers are tested before anything changes, so a refused call has no
// effect.
VORTRA_API int32_t PDFSetUserFunctions(PDFContext *context, void *userData, PdfAllocFn alloc,
                                       PdfReallocFn realloc, PdfFreeFn free, void *reserved1, void *reserved2,
                                       void *reserved3) {
  if (context == nullptr || reserved1 || reserved2 || reserved3) return -1;
  context->userData = userData;
  if (alloc) context->heap.alloc = alloc;
  if (realloc) context->heap.realloc = realloc;
  if (free) context->heap.free = free;
  return 0;
}

VORTRA_API void PDFDestroyContext(PDFContext *context, PdfFreeFn release) {
  if (context == nullptr) return;
  /* Output documents that were never closed are dropped unwritten; qpdf
   * objects may throw while they unwind, which must not leave this call. */
  guarded("PDFDestroyContext", -1, [&] {
    // Emptied inside guarded so that the destructor call further down has no documents left to
    // unwind outside it.
    context->outputs.clear();
    context->readers.clear();
    return 0;
  });
  // The destructor must run before the memory goes back. Without a release function the block goes
  // to free, which fits an alloc that was malloc.
  context->~PDFContext();
  (release ? release : ::free)(context);
}

// Records the name of the numeric locale without changing the locale. The count follows the calls,
// but one name is held, that of the latest save.
VORTRA_API int32_t PDFSaveLocale(PDFContext *context) {
  if (context == nullptr) return -1;
  const char *current = setlocale(LC_NUMERIC, nullptr);
  context->savedNumericLocale = current ? current : "";
  ++context->localeSaves;
  return 0;
}

// Compares the locale with the saved name rather than setting it. The count drops before the
// comparison, so a mismatch uses up its save too; -1 means either that no save was open or that
// the names differ.
VORTRA_API int32_t PDFRestoreLocale(PDFContext *context) {
  if (context == nullptr || context->localeSaves == 0) return -1;
  --context->localeSaves;
  const char *current = setlocale(LC_NUMERIC, nullptr);
  if (context->savedNumericLocale != (current ? current : "")) {
    logLine(
        "PDFRestoreLocale: WARNING - the numeric locale changed while the document was "
        "written (%s, now %s)\n",
        context->savedNumericLocale.c_str(), current ? current : "");
    return -1;
  }
  return 0;
}

VORTRA_API int32_t PDFSetProducerName(PDFContext *context, const char *name) {
  if (context == nullptr || name == nullptr) return -1;
  return guarded("PDFSetProducerName", -1, [&] {
    context->producer = name;
    return 0;
  });
}

VORTRA_API int32_t PDFSetOutputPassword(PDFContext *context, const uint8_t *ownerPassword,
                                        uint32_t ownerLength, const uint8_t *userPassword,
                                        uint32_t userLength, uint32_t extra, uint32_t keyLength) {
  if (context == nullptr) return -1;
  if (keyLength != 40 && keyLength != 128) {
    logLine("PDFSetOutputPassword: ERROR - key length %u is neither 40 nor 128\n", keyLength);
    return -1;
  }
  if ((ownerLength && ownerPassword == nullptr) || (userLength && userPassword == nullptr)) return -1;
  return guarded("PDFSetOutputPassword", -1, [&] {
    // Built aside and moved in last, so that an exception on the way leaves the earlier request in
    // force. A password of 40 bytes is cut to 32 here, not refused.
    auto request = std::make_unique<vortra::EncryptionRequest>();
    /* The standard security handler uses the first 32 bytes of a password. */
    request->owner.assign(ownerPassword, ownerLength > 32 ? 32 : ownerLength);
    request->user.assign(userPassword, userLength > 32 ? 32 : userLength);
    request->extra = extra;
    request->keyLength = keyLength;
    context->outputEncryption = std::move(request);
    return 0;
  });
}

}  // extern "C"
