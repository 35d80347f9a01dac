/* File output: a new file by name, a TIFF, PDF or PostScript file a page is
 * appended to, or a caller's stream. Raw files are opened here; every
 * encoded format is opened by the library that writes it. */
#include <stdio.h>
#include <string.h>

#include "io/file_io.h"
#include "io/formats.h"
#include "core/stage_kit.h"
#include "io/io_params.h"
#include "io/output_setup.h"
#include "io/raw_output.h"
#include "pdf/pdf_binding.h"
#include "pdf/pdf_output.h"

namespace {

/* A name the output can keep: given, and shorter than a path slot. */
bool acceptName(const char *name, const char *who) {
  if (!QIL_CHECK(name != nullptr)) return false;
  // A name of exactly QIL_PATH_MAX characters is refused as well, because the terminating zero
  // needs a place. The unbounded strcpy in keepName relies on this test having been made first.
  if (strlen(name) >= QIL_PATH_MAX) {
    QIL_LOG("%s: error path too long\n", who);
    return false;
  }
  return true;
}

void keepName(ProcessADT *process, const char *name) {
  // The name goes to the job at the tail, so this must follow a successful QIL_setFileOut
  // directly, before another job is appended.
  IOParams *params = QIL_ioParamsOf(process->tail);
  if (params != nullptr) strcpy(params->path, name);
}

}  // namespace

QIL_API int QIL_setFileOut(ProcessADT *process, FILE *stream, uint32_t callerOwnsStream,
                           uint32_t type, uint32_t byteAlignment, uint32_t append) {
  if (!QIL_CHECK(process != nullptr)) return -1;
  QIL_CHECK(qil_writesTo(type, QIL_OutFile));
  uint32_t pdfId = 0;
  // PDF library types need a document id. It is taken before the params record exists, so a
  // failure here leaves nothing to undo.
  if (qil_isPdfLibraryType(type) && QIL_pdfTakeDocumentId(process, "QIL_setFileOut", &pdfId) != 0) return -1;
  IOParams *params = qil_canAppendStage(process) ? QIL_newOutputParams(process, "setFileOut") : nullptr;
  if (params == nullptr) return -1;
  // The stream alone decides the kind. A raw file opened by QIL_setFileNameOut therefore counts as
  // a stream output, although it was set up by name.
  params->kind = stream != nullptr ? QIL_IOStream : QIL_IOFileName;
  params->type = type;
  params->byteAlignment = byteAlignment;
  params->append = append ? 1 : 0;
  if (qil_isPdfLibraryType(type)) {
    params->pdfId = pdfId;
    QIL_pdfOutputDefaults(params);
  }
  if (qil_appendStage(process, params, QIL_writeFileRow, QIL_fileOutGetAttribute, QIL_destroyIOParams) ==
      nullptr)
    return -1;
  /* The stream is the job's once it stands: a caller whose set-up failed
   * closes its own stream. */
  params->file = stream;
  // The pointer forms pass 1 and keep their stream open; the name forms pass 0, which marks a raw
  // file opened here for closing by the job.
  params->closeOwnStream = callerOwnsStream ? 0 : 1;
  return 0;
}

QIL_API int QIL_setFileNameOut(ProcessADT *process, const char *fileName, uint32_t type,
                               uint32_t byteAlignment) {
  if (!QIL_CHECK(process != nullptr)) return -1;
  if (!acceptName(fileName, "QIL_setFileNameOut")) return -1;
  FILE *stream = nullptr;
  // Raw output opens its file during set-up, so a bad path is reported at once and an existing
  // file is emptied before the first row. Other types go on with a null stream and are identified
  // by the name stored below.
  if (type == QIL_ImageRaw) {
    stream = fopen(fileName, "wb");
    if (stream == nullptr) {
      QIL_LOG("QIL_setFileNameOut: Can't open output file\n");
      return -1;
    }
  }
  if (QIL_setFileOut(process, stream, 0, type, byteAlignment, 0) != 0) {
    // QIL_setFileOut stores the stream only when it succeeds, so after a failure the file is still
    // this function's to close.
    if (stream != nullptr) fclose(stream);
    return -1;
  }
  keepName(process, fileName);
  QIL_LOG("setFileNameOut() ok\n");
  return 0;
}

QIL_API int QIL_setFileNameAppend(ProcessADT *process, const char *fileName, uint32_t type,
                                  uint32_t byteAlignment) {
  if (!QIL_CHECK(process != nullptr)) return -1;
  QIL_CHECK(qil_formatHas(type, &QIL_Format::appendable));
  if (!acceptName(fileName, "QIL_setFileNameAppend")) return -1;
  // Appending passes no stream for any type; the output is known by its name alone, which is
  // stored once the job stands.
  if (QIL_setFileOut(process, nullptr, 0, type, byteAlignment, 1) != 0) return -1;
  keepName(process, fileName);
  QIL_LOG("setFileNameAppend() ok\n");
  return 0;
}

QIL_API int QIL_setFilePointerOut(ProcessADT *process, FILE *stream, uint32_t type,
                                  uint32_t byteAlignment) {
  if (!QIL_CHECK(stream != nullptr)) return -1;
  if (QIL_setFileOut(process, stream, 1, type, byteAlignment, 0) != 0) return -1;
  QIL_LOG("setFilePointerOut() ok\n");
  return 0;
}

QIL_API int QIL_setFilePointerAppend(ProcessADT *process, FILE *stream, uint32_t type,
                                     uint32_t byteAlignment) {
  QIL_CHECK(qil_formatHas(type, &QIL_Format::appendable));
  if (!QIL_CHECK(stream != nullptr)) return -1;
  if (QIL_setFileOut(process, stream, 1, type, byteAlignment, 1) != 0) return -1;
  QIL_LOG("setFilePointerAppend() ok\n");
  return 0;
}

ImageAttributes *QIL_fileOutGetAttribute(ProcessADT *process, Job *job) {
  IOParams *params = QIL_ioParamsOf(job);
  // Both kinds share one set-up, with QIL_rawLineDestination handed over as the destination for
  // raw lines. A job without IO params, or with those of another kind such as a buffer, is
  // refused.
  if (!QIL_CHECK(params != nullptr &&
                 (params->kind == QIL_IOFileName || params->kind == QIL_IOStream)))
    return nullptr;
  return QIL_outputGetAttribute(process, job, QIL_rawLineDestination);
}
