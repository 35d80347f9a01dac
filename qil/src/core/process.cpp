/* Process record life cycle: creation with the basics binding and the
 * version rule (the public creation calls are in run/create.cpp, which
 * connects the layers first), destruction of the streamline, and the
 * version getters. */
#include <stdlib.h>
#include <string.h>

#include "core/basics_binding.h"
#include "core/qil_job.h"
#include "tinta.h"

namespace {

const uint32_t kMajor = QIL_MAJOR_VERSION, kMinor = QIL_MINOR_VERSION, kMicro = QIL_BUGFIX_VERSION;

void logReportLine(void *, const char *text) { QIL_LOG("%s", text); }

/* The version rule: major 1, and a minor and micro no newer than the
 * library's own, compared as signed numbers. */
bool callerVersionAccepted(uint32_t major, uint32_t minor, uint32_t micro) {
  if (major != kMajor) {
    QIL_LOG("Major Version Mismatch: Incorrect major version.\n");
    return false;
  }
  if ((int32_t)minor > (int32_t)kMinor) {
    QIL_LOG("Minor Version Mismatch: Incorrect minor version.\n");
    return false;
  }
  if ((int32_t)minor == (int32_t)kMinor && (int32_t)micro > (int32_t)kMicro) {
    QIL_LOG("Micro Version Mismatch: Incorrect micro version.\n");
    return false;
  }
  return true;
}

}  // namespace

ProcessADT *qil_newProcessRecord(uint32_t major, uint32_t minor, uint32_t micro, uint32_t flag) {
  uint8_t record[QIL_BASICS_RECORD_SIZE] = {0};
  record[QIL_BASICS_MNRSTR0] = flag != 0 ? 1 : 0;
  if (attachBasics(nullptr, record, QIL_SOURCE, __LINE__) != 0) {
    QIL_LOG("Unable to load Core Basics");
    return nullptr;
  }
  if (!callerVersionAccepted(major, minor, micro)) {
    reportVersionMismatch(logReportLine, nullptr, "libuvoqil", (int)major, (int)minor, (int)micro,
                          (int)kMajor, (int)kMinor, (int)kMicro);
    releaseBasics();
    return nullptr;
  }
  ProcessADT *process = (ProcessADT *)calloc(1, sizeof(ProcessADT));
  if (process == nullptr) {
    QIL_LOG("createProcessADT: can't malloc %d bytes forprocess struct\n", (int)sizeof(ProcessADT));
    releaseBasics();
    return nullptr;
  }
  process->nextDocumentId = (uint32_t)(uintptr_t)process;
  return process;
}

QIL_API void QIL_destroyProcessADT(ProcessADT **handle) {
  if (QIL_CHECK(handle != nullptr) && *handle != nullptr) {
    ProcessADT *process = *handle;
    Job *job = process->tail;
    if (job != nullptr) {
      /* From the tail back to the head; the walk stops at the head even if
       * a link pointed further. */
      while (job != process->head && job->prev != nullptr) {
        Job *left = job;
        job = job->prev;
        QIL_destroyJob(left);
      }
      QIL_destroyJob(job);
    }
    free(process->rawConverterPath);
    if (process->metadata != nullptr && process->releaseMetadata != nullptr)
      process->releaseMetadata(&process->metadata);
    free(process);
    *handle = nullptr;
    releaseBasics();
  }
  TINTA_exit();
}

QIL_API void QIL_removeTemporaryFiles(void) { uvo_RemoveTempFiles(); }

QIL_API int QIL_getMajorVersion(void) { return (int)kMajor; }
QIL_API int QIL_getMinorVersion(void) { return (int)kMinor; }
QIL_API int QIL_getBugfixVersion(void) { return (int)kMicro; }
