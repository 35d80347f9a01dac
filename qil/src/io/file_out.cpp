/* File output: a new file by name, a TIFF, PDF or PostScript file a page is
 * appended to, or a caller's stream. Raw files are opened here; every
 * encoded format is opened by the library that writes it. A named output
 * that is a regular file (or none yet) is written to a temporary file
 * beside it, renamed over it once the last row is in: a failed run leaves
 * the earlier file as it was. The PDF library does the same by itself. */
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include "io/family_io.h"
#include "io/file_io.h"
#include "io/formats.h"
#include "core/stage_kit.h"
#include "io/io_params.h"
#include "io/output_setup.h"
#include "io/raw_output.h"
#include "core/file_copy.h"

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

/* Where a named output is written before it is complete. */
struct Staging {
  char temp[PATH_MAX] = "";
  char target[PATH_MAX] = "";
};

/* Sets up the temporary file of a named output of type: none for the PDF
 * library's types, nor for a name that is no regular file (a FIFO, a
 * device), nor when no file can be made beside the target (then the output
 * is written directly, as the caller asked). An append starts from a copy
 * of the existing file. False after a message when that copy fails. */
bool stage(const char *name, uint32_t type, bool append, Staging *staging, const char *who) {
  struct stat st;
  const bool exists = stat(name, &st) == 0;
  if (qil_isPdfLibraryType(type) || (exists && !S_ISREG(st.st_mode))) return true;
  if (QIL_makeTempBeside(name, staging->target, staging->temp, sizeof staging->temp) != 0 ||
      strlen(staging->target) >= QIL_PATH_MAX || strlen(staging->temp) >= QIL_PATH_MAX) {
    if (staging->temp[0] != '\0') remove(staging->temp);
    *staging = Staging();
    QIL_LOG("%s: WARNING - writing %s directly: no temporary file can be made beside it\n", who, name);
    return true;
  }
  if (append && exists &&
      QIL_fileToFileCopy(staging->target, QIL_IOFileName, staging->temp, QIL_IOFileName, 0) != 0) {
    QIL_LOG("%s: error copying %s to append to it\n", who, name);
    remove(staging->temp);
    *staging = Staging();
    return false;
  }
  return true;
}

/* The name the output opens: the temporary file when there is one. */
const char *openedName(const Staging &staging, const char *name) {
  return staging.temp[0] != '\0' ? staging.temp : name;
}

void keepName(ProcessADT *process, const char *name, const Staging &staging) {
  IOParams *params = QIL_ioParamsOf(process->tail);
  if (params == nullptr) return;
  strcpy(params->path, name);
  strcpy(params->stagedPath, staging.temp);
  strcpy(params->stagedTarget, staging.target);
}

void dropStaging(const Staging &staging) {
  if (staging.temp[0] != '\0') remove(staging.temp);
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
  Staging staging;
  if (!stage(fileName, type, false, &staging, "QIL_setFileNameOut")) return -1;
  FILE *stream = nullptr;
  if (type == QIL_ImageRaw) {
    stream = fopen(openedName(staging, fileName), "wb");
    if (stream == nullptr) {
      QIL_LOG("QIL_setFileNameOut: Can't open output file\n");
      dropStaging(staging);
      return -1;
    }
  }
  if (QIL_setFileOut(process, stream, 0, type, byteAlignment, 0) != 0) {
    if (stream != nullptr) fclose(stream);
    dropStaging(staging);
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
  Staging staging;
  if (!stage(fileName, type, true, &staging, "QIL_setFileNameAppend")) return -1;
  if (QIL_setFileOut(process, nullptr, 0, type, byteAlignment, 1) != 0) {
    dropStaging(staging);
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
  if (params->stagedPath[0] == '\0') return true;
  /* A raw file is ours to close; an encoded one was closed by its writer
   * with the last row. */
  bool ok = true;
  if (params->file != nullptr && params->closeOwnStream) {
    ok = fclose(params->file) == 0;
    params->file = nullptr;
  }
  ok = ok && QIL_replaceWithTemp(params->stagedPath, params->stagedTarget) == 0;
  if (!ok) {
    QIL_LOG("QIL_writeFileRow: error replacing output file %s\n", params->path);
    remove(params->stagedPath);
  }
  params->stagedPath[0] = '\0';
  return ok;
}

ImageAttributes *QIL_fileOutGetAttribute(ProcessADT *process, Job *job) {
  IOParams *params = QIL_ioParamsOf(job);
  if (!QIL_CHECK(params != nullptr && (params->kind == QIL_IOFileName || params->kind == QIL_IOStream)))
    return nullptr;
  return QIL_outputGetAttribute(process, job, QIL_rawLineDestination);
}
