/* The bound of what is held whole: the process-wide default and the record
 * whose call is running on this thread. Records run on one thread at a time,
 * so a thread-local pointer names the record a decoder works for without
 * handing the record down through every reader. */
#include "core/memory_limit.h"

#include <atomic>

#include "core/qil_job.h"

namespace {

std::atomic<uint64_t> processImageMemoryLimit{0};
thread_local const ProcessADT *runningRecord = nullptr;

}  // namespace

int QIL_setImageMemoryLimit(uint64_t bytes) {
  if (bytes == 0) {
    QIL_LOG("QIL_setImageMemoryLimit: ERROR - a bound of 0 bytes\n");
    return -1;
  }
  processImageMemoryLimit.store(bytes);
  return 0;
}

int QIL_setRecordImageMemoryLimit(ProcessADT *process, uint64_t bytes) {
  if (!QIL_CHECK(process != nullptr)) return -1;
  if (bytes == 0) {
    QIL_LOG("QIL_setRecordImageMemoryLimit: ERROR - a bound of 0 bytes\n");
    return -1;
  }
  process->imageMemoryLimit = bytes;
  return 0;
}

uint64_t qil_imageMemoryLimit() {
  if (runningRecord != nullptr && runningRecord->imageMemoryLimit != 0)
    return runningRecord->imageMemoryLimit;
  const uint64_t processWide = processImageMemoryLimit.load();
  return processWide != 0 ? processWide : QIL_DEFAULT_IMAGE_MEMORY_LIMIT;
}

QIL_RecordScope::QIL_RecordScope(const ProcessADT *process) : previous_(runningRecord) {
  runningRecord = process;
}

QIL_RecordScope::~QIL_RecordScope() { runningRecord = previous_; }
