/* Document ids of a process record and the PDF library's contexts. */
#include "pdf/pdf_binding.h"

#include <cstdlib>

#include "core/memory_limit.h"

// Numbers the documents of a process record and manages the library contexts made for those ids. A
// context is created with malloc and destroyed with free, and the heap functions given in between
// belong to the same C allocator.
int QIL_pdfTakeDocumentId(ProcessADT *process, const char *caller, uint32_t *id) {
  if (!QIL_CHECK(process != nullptr) || !QIL_CHECK(id != nullptr)) return -1;
  /* The count is never lowered: destroyed jobs still count. */
  if (process->openDocuments >= QIL_MAX_PDF_DOCUMENTS) {
    QIL_LOG("%s: ERROR - opening too many PDF files\n", caller ? caller : "QIL_setFileOut");
    // With 16 ids taken, the 17th call ends here, *id and both counters unchanged.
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
  // QIL_pdfInitContext and QIL_pdfGiveHeap called separately do not set this limit.
  PDFSetImageMemoryLimit(context, qil_imageMemoryLimit());
  return context;
}

void QIL_pdfDestroyContext(PDFContext *context) {
  if (context != nullptr) PDFDestroyContext(context, free);
}
