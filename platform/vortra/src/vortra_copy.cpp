/* Whole-document copies, plain or encrypted, with the page rotations a
 * context keeps for its next copy. */
#include <cstring>
#include <stdexcept>

#include "vortra_internal.h"

using vortra::guarded;
using vortra::logLine;
using vortra::Target;

namespace {

/* The passwords of a copy record: at most 32 bytes each, ending early at a
 * zero byte as the record's zero-terminated fields do. */
std::unique_ptr<vortra::EncryptionRequest> requestFromCopyRecord(const PdfCopyEncryption *record) {
  // No record means a plain copy: the null request is passed on to writeDocument as a null
  // pointer.
  if (record == nullptr) return nullptr;
  if (record->keyLength != 40 && record->keyLength != 128)
    throw std::invalid_argument("key length is neither 40 nor 128");
  // Too long is an error here, unlike in PDFSetOutputPassword, which cuts. The check also keeps
  // the strnlen calls below within 32 bytes.
  if (record->ownerLength > 32 || record->userLength > 32)
    throw std::invalid_argument("password longer than 32 bytes");
  auto request = std::make_unique<vortra::EncryptionRequest>();
  // With ownerLength 10 and a zero byte at index 6, the password is the first 6 bytes.
  request->owner.assign(record->ownerPassword,
                        strnlen(reinterpret_cast<const char *>(record->ownerPassword), record->ownerLength));
  request->user.assign(record->userPassword,
                       strnlen(reinterpret_cast<const char *>(record->userPassword), record->userLength));
  request->extra = record->extra;
  request->keyLength = record->keyLength;
  return request;
}

// Does the work of both exported copy functions. Failures below it are thrown, and the callers'
// guarded turns them into -1.
int32_t copyFile(PDFContext *context, const Target &target, const Target &source,
                 const PdfCopyEncryption *record) {
  // Tested before anything is opened, since the source is still being read from while the target
  // is written.
  if (vortra::sameFile(target, source)) {
    logLine("PDFCopyPDFFile: ERROR - source and target are the same file\n");
    return -1;
  }
  std::unique_ptr<vortra::EncryptionRequest> encryption = requestFromCopyRecord(record);
  // Declared ahead of pdf so that it is destroyed after it: the bytes must last as long as the
  // QPDF that may read from them.
  std::string bytes;
  std::unique_ptr<QPDF> pdf = vortra::openForReading(source, bytes);
  if (!context->copyRotations.empty()) vortra::rotatePages(*pdf, context->copyRotations);
  vortra::writeDocument(context, *pdf, target, false, encryption.get());
  // Reached after a successful write, so the rotations serve one copy, and a copy that throws
  // keeps them for the next attempt.
  context->copyRotations.clear();
  return 0;
}

}  // namespace

extern "C" {

VORTRA_API int32_t PDFCopyPDFFile(PDFContext *context, const char *target, const PdfSourceHandle *source,
                                  const PdfCopyEncryption *encryption) {
  if (context == nullptr || target == nullptr) return -1;
  return guarded("PDFCopyPDFFile", -1, [&] {
    Target to;
    to.path = target;
    // The handle is converted inside guarded, so an exception from targetFromHandle also ends as
    // -1.
    return copyFile(context, to, vortra::targetFromHandle(source), encryption);
  });
}

VORTRA_API int32_t PDFCopyPDFFile_handle(PDFContext *context, const PdfSourceHandle *target,
                                         const PdfSourceHandle *source, const PdfCopyEncryption *encryption) {
  if (context == nullptr) return -1;
  return guarded("PDFCopyPDFFile_handle", -1, [&] {
    return copyFile(context, vortra::targetFromHandle(target), vortra::targetFromHandle(source), encryption);
  });
}

}  // extern "C"
