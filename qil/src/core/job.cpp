/* The streamline's job list, the row record, the pass-through and null
 * output stages, job roles and the byte helpers many stages share. */
#include <stdlib.h>
#include <string.h>

#include <new>

#include "core/qil_job.h"

// Static storage with both planes NULL: this record must never be passed to free().
rowCDT qil_consumedRow = {nullptr, nullptr};

// Sealing closes the list into a ring, with the tail's next pointing at the head. A walk along
// next must therefore stop at the tail, since on a sealed list it never meets NULL.
bool QIL_isSealed(const ProcessADT *process) {
  return process != nullptr && process->tail != nullptr && process->tail->next != nullptr &&
         process->tail->next == process->head;
}

// The seal is kept only in the tail's next pointer, so an empty list cannot be sealed, and the
// tail must not be replaced while the seal is on.
void QIL_setSealed(ProcessADT *process, bool sealed) {
  if (process == nullptr || process->tail == nullptr) return;
  process->tail->next = sealed ? process->head : nullptr;
}

// Refuses in two cases: a sealed list, whose ring an append would break, and a record whose run
// has started.
bool qil_canAppendStage(ProcessADT *process) {
  if (!QIL_CHECK(process != nullptr)) return false;
  if (QIL_isSealed(process)) {
    QIL_LOG("QIL_addJob: additional processing of current image not allowed\n");
    return false;
  }
  if (process->runStarted) {
    QIL_LOG(
        "QIL_addJob: ERROR - the streamline has already been run; nothing can be appended to it. Make a new "
        "process record for another run\n");
    return false;
  }
  return true;
}

// Links the job at the tail first and sets its defaults afterwards, which works because
// QIL_initJob preserves both links. NULL means the list was left unchanged.
Job *QIL_addJob(ProcessADT *process) {
  if (!qil_canAppendStage(process)) return nullptr;
  Job *job = new (std::nothrow) Job();
  if (job == nullptr) {
    QIL_LOG("addJob: can't malloc %d bytes forjob\n", (int)sizeof(Job));
    return nullptr;
  }
  if (process->head == nullptr) {
    process->head = job;
  } else {
    process->tail->next = job;
  }
  // Must run before tail is moved on, as it takes the old last job as the new job's predecessor.
  job->prev = process->tail;
  job->next = nullptr;
  process->tail = job;
  QIL_initJob(job);
  return job;
}

// Resets every field except the two links. Whatever the job's pointers owned is not freed, so this
// is meant for a job that holds nothing yet.
void QIL_initJob(Job *job) {
  if (!QIL_CHECK(job != nullptr)) return;
  Job *prev = job->prev;
  Job *next = job->next;
  *job = Job();
  job->prev = prev;
  job->next = next;
  // The default suits params that are NULL or one malloc block; a stage whose params own further
  // memory must set its own function.
  job->destroyParams = QIL_destroyPlainParams;
  job->attributes.bitsPerSample = 8;
}

// Frees the job and what it owns but does not unlink it, so the caller has to deal with the
// neighbours' pointers. prev is only compared with NULL, never followed.
void QIL_destroyJob(Job *job) {
  if (job == nullptr) return;
  if (job->destroyParams != nullptr) job->destroyParams(job->params);
  free(job->lastRowData);
  free(job->lastRowTag);
  if (job->rowWindow != nullptr) {
    // qil_freeRow skips values that are not real rows, so unfilled slots need no test here.
    for (uint32_t i = 0; i < job->windowSize; ++i) qil_freeRow(job->rowWindow[i]);
    free(job->rowWindow);
  }
  // passThroughGetAttribute copies the attributes with the pointer itself, so later jobs may share
  // this string. Only the first job frees it, which avoids a double free.
  if (job->prev == nullptr) free(job->attributes.description);
  free(job->alphaNameArray);
  delete job;
}

int QIL_destroyPlainParams(void *params) {
  free(params);
  return 0;
}

ImageAttributes *QIL_upstreamAttributes(ProcessADT *process, Job *job) {
  if (!QIL_CHECK(job != nullptr && job->prev != nullptr && job->prev->GetAttribute != nullptr))
    return nullptr;
  return job->prev->GetAttribute(process, job->prev);
}

// Asks the previous job for a row, whose GetRow may ask its own predecessor in turn: requests
// travel towards the head and rows come back. NULL means failure, distinct from the end value.
rowCDT *QIL_pullRow(Job *job) {
  if (!QIL_CHECK(job != nullptr && job->prev != nullptr && job->prev->GetRow != nullptr)) return nullptr;
  return job->prev->GetRow(job->prev);
}

// Keeps a copy of each real row in the upstream job, not in the asking one, and answers the end
// value with a fresh copy of it. The caller owns the copy and frees it like any other row.
rowCDT *QIL_pullRowRepeatingLast(Job *job) {
  rowCDT *row = QIL_pullRow(job);
  if (row == nullptr) return nullptr;
  Job *up = job->prev;
  const uint32_t bytes = up->attributes.bytesPerRow, tagBytes = up->attributes.cols;
  if (row == QIL_END_OF_IMAGE) {
    // No row was ever kept, so there is nothing to repeat and the end value goes through.
    if (up->lastRowData == nullptr) return row;
    rowCDT *copy = qil_newRowCopy(up->lastRowData, bytes);
    if (copy == nullptr) return nullptr;
    if (up->lastRowTag != nullptr) {
      copy->tag = qil_dupBytes(up->lastRowTag, tagBytes);
      if (copy->tag == nullptr) {
        QIL_LOG("QIL_pullRowRepeatingLast: can't malloc %d bytes fortag\n", (int)tagBytes);
        qil_freeRow(copy);
        return nullptr;
      }
    }
    return copy;
  }
  // A consumed marker carries no pixel data, so it must not reach the copying below.
  if (row == QIL_ROW_CONSUMED) return row;
  bool kept = qil_keepBytes(&up->lastRowData, row->data, bytes);
  if (kept && row->tag != nullptr) kept = qil_keepBytes(&up->lastRowTag, row->tag, tagBytes);
  if (!kept) {
    QIL_LOG("QIL_pullRowRepeatingLast: can't malloc %d bytes forlast row\n", (int)bytes);
    // The caller sees only NULL and could not release the row itself.
    qil_freeRow(row);
    return nullptr;
  }
  return row;
}

// Takes over the upstream attributes once and answers later calls from the job's own copy. A
// resolution set on the job beforehand wins: 300 by 0 over an upstream 72 by 72 gives 300 by 72.
ImageAttributes *passThroughGetAttribute(ProcessADT *process, Job *job) {
  if (!QIL_CHECK(job != nullptr)) return nullptr;
  // Saved now because the structure copy below overwrites both values.
  uint32_t xdpi = job->attributes.xdpi;
  uint32_t ydpi = job->attributes.ydpi;
  if (job->attributesSet == 1) return &job->attributes;
  ImageAttributes *up = QIL_upstreamAttributes(process, job);
  if (up == nullptr) return nullptr;
  job->attributes = *up;
  if (xdpi != 0) job->attributes.xdpi = xdpi;
  if (ydpi != 0) job->attributes.ydpi = ydpi;
  // Set only after success, so a failed upstream query is tried again at the next call.
  job->attributesSet = 1;
  return &job->attributes;
}

rowCDT *passThroughGetRow(Job *job) { return QIL_pullRow(job); }

// Drives the stages before it and discards their rows, returning the consumed marker for each. The
// end value and a failure pass through unchanged, so the caller can still tell when to stop.
rowCDT *nullOutGetRow(Job *job) {
  rowCDT *row = passThroughGetRow(job);
  if (!qil_isRow(row)) return row;
  qil_freeRow(row);
  return QIL_ROW_CONSUMED;
}

int setNullOut(ProcessADT *process) {
  Job *job = QIL_addJob(process);
  if (job == nullptr) return -1;
  job->GetRow = nullOutGetRow;
  job->GetAttribute = passThroughGetAttribute;
  job->destroyParams = QIL_destroyPlainParams;
  job->role = QIL_RoleOutput;
  return 0;
}

// The data bytes are left uninitialised. A size of 0 is valid and gives a row whose data is NULL.
rowCDT *qil_newRow(uint32_t bytes) {
  rowCDT *row = (rowCDT *)malloc(sizeof(rowCDT));
  if (row == nullptr) {
    QIL_LOG("Can't malloc %d bytes for rowCDT struct\n", (int)sizeof(rowCDT));
    return nullptr;
  }
  row->data = nullptr;
  // Starts as NULL because qil_freeRow frees both planes, whether or not a stage adds tags.
  row->tag = nullptr;
  if (bytes != 0) {
    row->data = (uint8_t *)malloc(bytes);
    if (row->data == nullptr) {
      QIL_LOG("Can't malloc %d bytes for rowCDT data buffer\n", (int)bytes);
      free(row);
      return nullptr;
    }
  }
  return row;
}

void qil_freeRow(rowCDT *row) {
  // The special return values are not heap blocks, so they are filtered out before free().
  if (!qil_isRow(row) || row == QIL_ROW_CONSUMED) return;
  free(row->data);
  free(row->tag);
  free(row);
}

// A null source gives a row of zero bytes instead of a failure.
rowCDT *qil_newRowCopy(const uint8_t *src, uint32_t bytes) {
  rowCDT *row = qil_newRow(bytes);
  if (row == nullptr) return nullptr;
  if (bytes != 0) {
    if (src != nullptr)
      memcpy(row->data, src, bytes);
    else
      memset(row->data, 0, bytes);
  }
  return row;
}

uint8_t *qil_dupBytes(const uint8_t *src, uint32_t bytes) {
  // Asks for at least one byte, so that NULL means only that memory ran out.
  uint8_t *copy = (uint8_t *)malloc(bytes ? bytes : 1);
  if (copy != nullptr && bytes != 0) memcpy(copy, src, bytes);
  return copy;
}

// Allocates on first use and then reuses the block without resizing it, so later calls must not
// pass more bytes than the first. This spares an allocation per row.
bool qil_keepBytes(uint8_t **slot, const uint8_t *src, uint32_t bytes) {
  if (*slot == nullptr) *slot = (uint8_t *)malloc(bytes ? bytes : 1);
  if (*slot == nullptr) return false;
  if (bytes != 0) memcpy(*slot, src, bytes);
  return true;
}

bool QIL_isInputJob(const Job *job) { return job != nullptr && job->role == QIL_RoleInput; }

bool QIL_isFinalJob(const Job *job) { return job != nullptr && job->role == QIL_RoleOutput; }

/* The checks shared by the queries and QIL_getNextScanLines: a streamline
 * exists and starts with an input. `who` names the call in the messages. */
bool QIL_streamlineStartsWithInput(const ProcessADT *process, const char *who) {
  // process is used without a null test, so callers must check it first.
  if (process->head == nullptr || process->tail == nullptr) {
    QIL_LOG("%s: no valid streamline to work on\n", who);
    return false;
  }
  if (!QIL_isInputJob(process->head)) {
    QIL_LOG(
        "%s: streamline must start with setFileNameIn()/setBufferIn()/setDataIn() after createProcessADT()\n",
        who);
    return false;
  }
  return true;
}

// Follows prev, which sealing leaves alone, so the walk ends at the head even when the list is a
// ring.
Job *QIL_headOf(Job *job) {
  while (job != nullptr && job->prev != nullptr) job = job->prev;
  return job;
}

// NULL comes back both for a NULL input and when memory runs out; the caller must look at s to
// tell them apart.
char *QIL_strDup(const char *s) {
  if (s == nullptr) return nullptr;
  size_t n = strlen(s) + 1;
  char *dup = (char *)malloc(n);
  if (dup == nullptr) {
    QIL_LOG("QIL_strDup: can't malloc %d bytes fordup\n", (int)n);
    return nullptr;
  }
  memcpy(dup, s, n);
  return dup;
}

// Flips all bits, four bytes at a time and then singly: a length of 10 takes two words and two
// single bytes.
void invertBytes(uint8_t *buffer, uint32_t length) {
  if (!QIL_CHECK(buffer != nullptr)) return;
  QIL_CHECK(((uintptr_t)buffer & 3u) == 0); /* reported; the word copies below need no alignment */
  uint32_t i = 0;
  for (; i + 4 <= length; i += 4) {
    uint32_t w;
    // memcpy makes the word access valid at any address and avoids aliasing trouble.
    memcpy(&w, buffer + i, 4);
    w = ~w;
    memcpy(buffer + i, &w, 4);
  }
  for (; i < length; ++i) buffer[i] = (uint8_t)~buffer[i];
}

void swapBytes16(uint16_t *dest, const uint16_t *src, uint32_t count) {
  QIL_CHECK(dest != src); /* reported; each sample is read before it is written */
  if (!QIL_CHECK(dest != nullptr && src != nullptr)) return;
  // Exchanges the two bytes of each sample, so 0x1234 becomes 0x3412; a second pass restores it.
  for (uint32_t i = 0; i < count; ++i) dest[i] = (uint16_t)((src[i] >> 8) | (src[i] << 8));
}

void swapBytes16InPlace(uint16_t *buffer, uint32_t count) {
  if (!QIL_CHECK(buffer != nullptr)) return;
  for (uint32_t i = 0; i < count; ++i) buffer[i] = (uint16_t)((buffer[i] >> 8) | (buffer[i] << 8));
}

uint32_t qil_bytesPerRow(uint32_t cols, uint32_t channels, uint32_t bits) {
  // Rounds up to whole bytes: 10 columns of 3 channels at 1 bit are 30 bits, so 4 bytes. The cast
  // makes the product 64 bits wide, and a result too large for 32 bits is returned as 0.
  uint64_t b = ((uint64_t)cols * channels * bits + 7) / 8;
  return qil_fitsU32(b) ? (uint32_t)b : 0;
}

uint64_t qil_alignedRowBytes(uint64_t cols, uint64_t channels, uint64_t bits, uint64_t alignment) {
  // Also keeps the division below from dividing by zero.
  if (alignment == 0) return 0;
  uint64_t unit = 8 * alignment;
  // Rounds the bits up to whole alignment units: 10 columns, 3 channels, 8 bits and alignment 4
  // give 240 bits, 8 units of 32 bits, hence 32 bytes instead of 30.
  return ((cols * bits * channels + unit - 1) / unit) * alignment;
}
