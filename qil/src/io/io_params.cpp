/* Construction and destruction of the IOParams record, and the release of
 * buffers an output handed to the caller. */
#include <stdlib.h>
#include <string.h>

#include "io/io_params.h"
#include "io/buffer_io.h"
#include "io/family_io.h"
#include "io/formats.h"
#include "io/ryx_adapters.h"

namespace {

IOParams *newParams(ProcessADT *process, const char *who) {
  IOParams *params = (IOParams *)calloc(1, sizeof(IOParams));
  if (params == nullptr) {
    QIL_LOG("%s: can't malloc %d bytes forparams\n", who, (int)sizeof(IOParams));
    return nullptr;
  }
  params->metadataSlot = process->metadataSlot;
  params->pdfDocument = -1;
  return params;
}

}  // namespace

IOParams *QIL_newInputParams(ProcessADT *process, const char *who) {
  IOParams *params = newParams(process, who);
  if (params == nullptr) return nullptr;
  params->pageCount = 1;
  params->page = 1;
  params->rawConverterPath = process->rawConverterPath;
  params->keepAlpha = process->keepAlpha;
  return params;
}

IOParams *QIL_newOutputParams(ProcessADT *process, const char *who) {
  IOParams *params = newParams(process, who);
  if (params == nullptr) return nullptr;
  params->compressType = QIL_CompressDefault;
  params->encodeType = QIL_EncodeNone;
  QIL_initJpegQuality(&params->jpegQuality, 3);
  return params;
}

IOParams *QIL_ioParamsOf(const Job *job) {
  if (job == nullptr || job->params == nullptr || job->destroyParams != QIL_destroyIOParams) return nullptr;
  return (IOParams *)job->params;
}

int QIL_destroyIOParams(void *p) {
  IOParams *params = (IOParams *)p;
  if (params == nullptr) return 0;
  int result = 0;
  free(params->bufIO);
  /* Destroying an output's translation record finishes the encoded data and
   * hands a library-made buffer to the caller's slots; a buffer output that
   * did not write its last row takes it back, so that a failed or stopped
   * run hands over no cut image. */
  const bool unfinishedBuffer = params->kind == QIL_IOBuffer && params->outBufferSlot != nullptr &&
                                params->info != nullptr && !params->allRowsWritten;
  QIL_ryxReleaseInfo(&params->info);
  QIL_ryxReleaseMetadata(&params->outputMetadata);
  if (unfinishedBuffer) QIL_withdrawEncodedBuffer(params);
  free(params->lineBuffer);
  free(params->deliveredRow);
  free(params->outLineBuffer);
  free(params->jbig2Path);
  const QIL_FamilyIO *family = qil_familyIO(params->type);
  if (family != nullptr && family->release(params) != 0) result = -1;
  if ((params->kind == QIL_IOFileName || params->kind == QIL_IOStream) && params->closeOwnStream &&
      params->file != nullptr) {
    if (fclose(params->file) != 0) {
      QIL_LOG("QIL_destroyIOParams: error closing file %s\n", params->path);
      result = -1;
    }
    params->file = nullptr;
  }
  /* An output that never received its last row leaves its target as it was. */
  uvo_DropOutput(&params->staging);
  free(params->savedData);
  free(params);
  return result;
}

QIL_API void QIL_deleteBuffer(uint8_t **buffer) {
  if (buffer == nullptr) return;
  free(*buffer);
  *buffer = nullptr;
}
