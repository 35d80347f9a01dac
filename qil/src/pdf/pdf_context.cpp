/* Document ids of a process record and the PDF library's contexts. */
#include "pdf/pdf_binding.h"

#include <atomic>
#include <cstdlib>

namespace {

/* The caller's bound of PDF images decoded whole; 0 leaves the library's. */
std::atomic<uint64_t> imageMemoryLimit{0};

}  // namespace

int QIL_setImageMemoryLimit(uint64_t bytes) {
  if (bytes == 0) {
    QIL_LOG("QIL_setImageMemoryLimit: ERROR - a bound of 0 bytes\n");
    return -1;
  }
  imageMemoryLimit.store(bytes);
  return 0;
}

int QIL_pdfTakeDocumentId(ProcessADT *process, const char *caller, uint32_t *id) {
  if (!QIL_CHECK(process != nullptr) || !QIL_CHECK(id != nullptr)) return -1;
  /* The count is never lowered: destroyed jobs still count. */
  if (process->openDocuments >= QIL_MAX_PDF_DOCUMENTS) {
    QIL_LOG("%s: ERROR - opening too many PDF files\n", caller ? caller : "QIL_setFileOut");
    return -1;
  }
  *id = process->nextDocumentId++;
  ++process->openDocuments;
  return 0;
}

PDFContext *QIL_pdfInitContext(uint32_t pdfId) {
  return _PDFInitializeContext(malloc, nullptr, pdfId, 14, 58, 15);
}

void QIL_pdfGiveHeap(PDFContext *context) {
  PDFSetUserFunctions(context, nullptr, malloc, realloc, free, nullptr, nullptr, nullptr);
}

PDFContext *QIL_pdfMakeContext(uint32_t pdfId) {
  PDFContext *context = QIL_pdfInitContext(pdfId);
  if (context == nullptr) return nullptr;
  QIL_pdfGiveHeap(context);
  const uint64_t limit = imageMemoryLimit.load();
  if (limit != 0) PDFSetImageMemoryLimit(context, limit);
  return context;
}

void QIL_pdfDestroyContext(PDFContext *context) {
  if (context != nullptr) PDFDestroyContext(context, free);
}
