/* File output: a new file by name, a TIFF, PDF or PostScript file a page is
 * appended to, or a caller's stream. Raw files are opened here; every
 * encoded format is opened by the library that writes it. A new named
 * output that is a regular file (or none yet) is written to a temporary
 * file beside it, put in its place once the last row is in; an existing
 * file a page is appended to is written where it is, its old length (and
 * the bytes the writer changes before it) kept until the last row is in:
 * a failed or stopped run leaves the earlier file as it was. A FIFO or a
 * device is written directly. The PDF library does the same by itself. */
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "io/family_io.h"
#include "io/file_io.h"
#include "io/formats.h"
#include "core/stage_kit.h"
#include "io/io_params.h"
#include "io/output_setup.h"
#include "io/raw_output.h"

namespace {

/* A name the output can keep: given, and shorter than a path slot. */
bool acceptName(const char *name, const char *who) {
  if (!QIL_CHECK(name != nullptr)) return false;
  if (strlen(name) >= QIL_PATH_MAX) {
    QIL_LOG("%s: error path too long\n", who);
    return false;
  }
  return true;
}

/* Sets up the temporary file of a named output of type: none for the PDF
 * library's types (which stage their documents themselves), nor for a name
 * that is no regular file (a FIFO, a device: written directly), nor when no
 * file can be made beside the target (then the output is written directly,
 * as the caller asked). An existing file the process may not write is
 * refused with the system's reason. An append to an existing file writes
 * it where it is, the staging keeping its old state, so that a page costs
 * the page, not a copy of the pages before it. False after a message when
 * the output cannot be written. */
bool stage(const char *name, uint32_t type, bool append, uvo_OutputStaging *staging, const char *who) {
  staging->temp[0] = '\0';
  staging->target[0] = '\0';
  staging->inPlace = 0;
  if (qil_isPdfLibraryType(type)) {
    if (uvo_CheckOutput(name) != 0) {
      QIL_LOG("%s: ERROR - cannot write %s: %s\n", who, name, strerror(errno));
      return false;
    }
    return true;
  }
  /* One of this process's temporary files (a multi-page output the
   * converter puts in place at its end, say) is appended to where it is:
   * it replaces nothing yet. */
  if (append && uvo_TempFileIsListed(name)) return true;
  const int how = append ? uvo_StageAppend(name, staging) : uvo_StageOutput(name, staging);
  if (how < 0) {
    QIL_LOG("%s: ERROR - cannot write %s: %s\n", who, name, strerror(errno));
    return false;
  }
  if (how == UVO_OUTPUT_DIRECT_NO_TEMP)
    QIL_LOG("%s: WARNING - writing %s directly: no temporary file can be made beside it\n", who, name);
  return true;
}

const char *openedName(const uvo_OutputStaging &staging, const char *name) {
  return staging.temp[0] != '\0' ? staging.temp : name;
}

void keepName(ProcessADT *process, const char *name, const uvo_OutputStaging &staging) {
  IOParams *params = QIL_ioParamsOf(process->tail);
  if (params == nullptr) return;
  strcpy(params->path, name);
  params->staging = staging;
}

}  // namespace

QIL_API int QIL_setFileOut(ProcessADT *process, FILE *stream, uint32_t callerOwnsStream, uint32_t type,
                           uint32_t byteAlignment, uint32_t append) {
  if (!QIL_CHECK(process != nullptr)) return -1;
  /* A type no file output writes would only fail when the run starts. */
  if (!QIL_CHECK(qil_writesTo(type, QIL_OutFile))) {
    QIL_LOG("QIL_setFileOut: ERROR - output type %u cannot be written to a file\n", type);
    return -1;
  }
  const QIL_FamilyIO *family = qil_familyIO(type);
  uint32_t pdfId = 0;
  if (family != nullptr && family->reserve(process, "QIL_setFileOut", &pdfId) != 0) return -1;
  IOParams *params = qil_canAppendStage(process) ? QIL_newOutputParams(process, "setFileOut") : nullptr;
  if (params == nullptr) return -1;
  params->kind = stream != nullptr ? QIL_IOStream : QIL_IOFileName;
  params->type = type;
  params->byteAlignment = byteAlignment;
  params->append = append ? 1 : 0;
  if (family != nullptr) {
    params->pdfId = pdfId;
    family->outputDefaults(params);
  }
  if (qil_appendOutput(process, params, QIL_writeFileRow, QIL_fileOutGetAttribute, QIL_destroyIOParams) ==
      nullptr)
    return -1;
  /* The stream is the job's once it stands: a caller whose set-up failed
   * closes its own stream. */
  params->file = stream;
  params->closeOwnStream = callerOwnsStream ? 0 : 1;
  return 0;
}

QIL_API int QIL_setFileNameOut(ProcessADT *process, const char *fileName, uint32_t type,
                               uint32_t byteAlignment) {
  if (!QIL_CHECK(process != nullptr)) return -1;
  if (!acceptName(fileName, "QIL_setFileNameOut")) return -1;
  uvo_OutputStaging staging;
  if (!stage(fileName, type, false, &staging, "QIL_setFileNameOut")) return -1;
  FILE *stream = nullptr;
  if (type == QIL_ImageRaw) {
    stream = fopen(openedName(staging, fileName), "wb");
    if (stream == nullptr) {
      QIL_LOG("QIL_setFileNameOut: Can't open output file\n");
      uvo_DropOutput(&staging);
      return -1;
    }
  }
  if (QIL_setFileOut(process, stream, 0, type, byteAlignment, 0) != 0) {
    if (stream != nullptr) fclose(stream);
    uvo_DropOutput(&staging);
    return -1;
  }
  keepName(process, fileName, staging);
  QIL_LOG("setFileNameOut() ok\n");
  return 0;
}

QIL_API int QIL_setFileNameAppend(ProcessADT *process, const char *fileName, uint32_t type,
                                  uint32_t byteAlignment) {
  if (!QIL_CHECK(process != nullptr)) return -1;
  QIL_CHECK(qil_formatHas(type, QIL_Format::Appendable));
  if (!acceptName(fileName, "QIL_setFileNameAppend")) return -1;
  uvo_OutputStaging staging;
  if (!stage(fileName, type, true, &staging, "QIL_setFileNameAppend")) return -1;
  if (QIL_setFileOut(process, nullptr, 0, type, byteAlignment, 1) != 0) {
    uvo_DropOutput(&staging);
    return -1;
  }
  keepName(process, fileName, staging);
  QIL_LOG("setFileNameAppend() ok\n");
  return 0;
}

QIL_API int QIL_setFilePointerOut(ProcessADT *process, FILE *stream, uint32_t type, uint32_t byteAlignment) {
  if (!QIL_CHECK(stream != nullptr)) return -1;
  if (QIL_setFileOut(process, stream, 1, type, byteAlignment, 0) != 0) return -1;
  QIL_LOG("setFilePointerOut() ok\n");
  return 0;
}

QIL_API int QIL_setFilePointerAppend(ProcessADT *process, FILE *stream, uint32_t type,
                                     uint32_t byteAlignment) {
  QIL_CHECK(qil_formatHas(type, QIL_Format::Appendable));
  if (!QIL_CHECK(stream != nullptr)) return -1;
  if (QIL_setFileOut(process, stream, 1, type, byteAlignment, 1) != 0) return -1;
  QIL_LOG("setFilePointerAppend() ok\n");
  return 0;
}

bool QIL_commitStagedOutput(IOParams *params) {
  /* A file appended to where it is keeps its new page: its old state is
   * forgotten. */
  if (params->staging.inPlace) return uvo_CommitOutput(&params->staging) == 0;
  if (params->staging.temp[0] == '\0') return true;
  /* A raw file is ours to close; an encoded one was closed by its writer
   * with the last row. */
  bool ok = true;
  if (params->file != nullptr && params->closeOwnStream) {
    ok = fclose(params->file) == 0;
    params->file = nullptr;
  }
  if (!ok) {
    QIL_LOG("QIL_writeFileRow: error writing output file %s: %s\n", params->path, strerror(errno));
    uvo_DropOutput(&params->staging);
    return false;
  }
  if (uvo_CommitOutput(&params->staging) != 0) {
    QIL_LOG("QIL_writeFileRow: error replacing output file %s: %s\n", params->path, strerror(errno));
    return false;
  }
  return true;
}

const char *QIL_outputName(const IOParams *params) { return openedName(params->staging, params->path); }

void *QIL_outputSide(IOParams *params) {
  return params->kind == QIL_IOFileName ? (void *)QIL_outputName(params) : (void *)params->file;
}

ImageAttributes *QIL_fileOutGetAttribute(ProcessADT *process, Job *job) {
  IOParams *params = QIL_ioParamsOf(job);
  if (!QIL_CHECK(params != nullptr && (params->kind == QIL_IOFileName || params->kind == QIL_IOStream)))
    return nullptr;
  return QIL_outputGetAttribute(process, job, QIL_rawLineDestination);
}
