/* Rows of a PDF or PostScript output, the finish of its document after the
 * last row, and the release of what a PDF or PostScript job holds.
 *
 * The document is finished by the row write of the last row, so that a
 * document that cannot be written or encrypted fails the run that made it;
 * destroying the job only releases. A document never finished (a run that
 * stopped early) is discarded with the context: the target keeps what it
 * held. */
#include <stdlib.h>

#include "pdf/pdf_binding.h"
#include "pdf/pdf_output.h"
#include "pdf/pdf_release.h"
#include "pdf/pdf_tiling.h"

namespace {

PDFContext *contextOf(const IOParams *params) { return (PDFContext *)params->pdfContext; }

/* Ends the page image: the tiled sheets while tiling is on, else the
 * writer's own end. 0 or -1. */
int endImage(IOParams *params) {
  if (params->tileOutput) {
    int result = QIL_doTile(params);
    /* QIL_doTile destroys the writer whatever happens. */
    params->pdfWriter = nullptr;
    return result;
  }
  PushWriter *writer = (PushWriter *)params->pdfWriter;
  params->pdfWriter = nullptr;
  if (writer->destroy(writer) != 0) {
    QIL_LOG("QIL_destroyIOParams: error ending the image of output PDF file %s\n", params->path);
    return -1;
  }
  return 0;
}

}  // namespace

bool QIL_pdfWriteRow(Job *job, IOParams *params, const uint8_t *data) {
  PushWriter *writer = (PushWriter *)params->pdfWriter;
  if (!QIL_CHECK(writer != nullptr)) return false;
  const ImageAttributes &a = job->attributes;
  const uint8_t *bytes = data;
  if (a.bitsPerSample == 16) {
    /* The library takes 16-bit samples big-endian. */
    swapBytes16((uint16_t *)params->endianbuf, (const uint16_t *)data, a.bytesPerRow / 2);
    bytes = params->endianbuf;
  }
  if (writer->write(writer, a.bytesPerRow, bytes) < 1) {
    QIL_LOG("QIL_writeFileRow: error writing row %d to output PDF file\n", (int)params->rowsDone);
    return false;
  }
  if (params->rowsDone + 1 == a.rows) return QIL_pdfFinishOutput(params) == 0;
  return true;
}

int QIL_pdfFinishOutput(IOParams *params) {
  PDFContext *context = contextOf(params);
  if (context == nullptr || params->pdfDocument < 0) return 0;
  int result = 0;
  if (params->pdfWriter != nullptr) {
    const bool tiling = params->tileOutput != 0;
    if (endImage(params) != 0) {
      /* An image that could not be ended leaves the document unwritten: the
       * context discards it when it is destroyed, and the target keeps what
       * it held. Tile pages written before a failure stay in the document. */
      if (!tiling) {
        params->pdfDocument = -1;
        return -1;
      }
      result = -1;
    }
  }
  int32_t document = params->pdfDocument;
  params->pdfDocument = -1;
  if (PDFCloseOutputDocument(context, document) != 0) {
    QIL_LOG("QIL_destroyIOParams: error closing output PDF file %s\n", params->path);
    return -1;
  }
  if (params->oparams.pdf.postEncrypt) {
    params->oparams.pdf.postEncrypt = 0;
    if (QIL_pdfPostEncrypt(context, params->path, params->kind, &params->oparams.pdf.encryption) == -1) {
      QIL_LOG("QIL_destroyIOParams: PDF post encrypt failed\n");
      return -1;
    }
  }
  return result;
}

int QIL_pdfReleaseHandles(IOParams *params) {
  PDFContext *context = contextOf(params);
  if (context == nullptr) return 0;
  int result = QIL_pdfReleaseInput(params) != 0 ? -1 : 0;
  if (params->pdfWriter != nullptr) {
    /* An image never finished: its document is discarded below. */
    PushWriter *writer = (PushWriter *)params->pdfWriter;
    params->pdfWriter = nullptr;
    writer->destroy(writer);
  }
  if (params->pdfLocaleSaves) {
    PDFRestoreLocale(context);
    params->pdfLocaleSaves = 0;
  }
  QIL_pdfDestroyContext(context);
  params->pdfContext = nullptr;
  params->pdfDocument = -1;
  free(params->endianbuf);
  params->endianbuf = nullptr;
  return result;
}

int QIL_pdfReleaseIOParams(IOParams *params) {
  if (params == nullptr) return 0;
  int result = QIL_pdfReleaseHandles(params);
  QIL_PdfOutputParams &pdf = params->oparams.pdf;
  QIL_pdfReleaseTiling(params);
  free(pdf.prefixName);
  pdf.prefixName = nullptr;
  free(pdf.prefixBuffer);
  pdf.prefixBuffer = nullptr;
  free(pdf.producer);
  pdf.producer = nullptr;
  return result;
}
