/* Memory-buffer output. Raw rows go into a buffer the output allocates for
 * the caller, or, when the caller allows it, into the raw input buffer
 * itself; encoded images are handed over once their last row is written. */
#include <stdlib.h>
#include <string.h>

#include "io/buffer_io.h"
#include "io/formats.h"
#include "core/stage_kit.h"
#include "io/io_params.h"
#include "io/output_setup.h"
#include "io/raw_output.h"

namespace {

bool isRawBufferOutput(const Job *job) {
  const IOParams *p = QIL_ioParamsOf(job);
  return job->GetRow == QIL_writeBufferRow && p != nullptr && p->type == QIL_ImageRaw;
}

/* Whether this raw output may write into the caller's raw input buffer: the
 * input allows it, each output row fits in an input row and the whole
 * output in the input's footprint, and no other output of the streamline
 * already writes there. */
bool mayReuseInputBuffer(Job *job, const IOParams *params) {
  Job *head = QIL_headOf(job);
  const IOParams *in = QIL_ioParamsOf(head);
  if (head->GetRow != QIL_readBufferRow || in == nullptr || in->type != QIL_ImageRaw) return false;
  const ImageAttributes &h = head->attributes;
  if (params->outBytesPerRow > h.bytesPerRow) return false;
  if ((uint64_t)job->attributes.rows * params->outBytesPerRow > (uint64_t)h.rows * h.bytesPerRow)
    return false;
  for (Job *j = job->prev; j != head; j = j->prev) {
    if (isRawBufferOutput(j) && j->attributesSet && !((IOParams *)j->params)->outBufferMadeHere) return false;
  }
  return in->reusable == 1;
}

/* The raw destination: the reused input buffer or a new one of rows x
 * outBytesPerRow bytes, handed to the caller at once. */
int setRawDestination(Job *job, IOParams *params) {
  uint8_t *destination = nullptr;
  if (mayReuseInputBuffer(job, params)) {
    destination = ((IOParams *)QIL_headOf(job)->params)->buffer;
    params->outBufferMadeHere = 0;
  } else {
    uint64_t bytes = (uint64_t)job->attributes.rows * params->outBytesPerRow;
    if (!qil_fitsU32(bytes)) {
      QIL_LOG("bufferOutGetAttribute: ERROR - output RAW buffer of %llu bytes is too large\n",
              (unsigned long long)bytes);
      return -1;
    }
    destination = (uint8_t *)malloc(bytes ? bytes : 1);
    if (destination == nullptr) {
      QIL_LOG("bufferOutGetAttribute: can't malloc %d bytes foroutput RAW buffer\n", (int)bytes);
      return -1;
    }
    params->outBufferMadeHere = 1;
  }
  *params->outBufferSlot = destination;
  *params->outSizeSlot = 0;
  params->cursor = destination;
  return 0;
}

/* An output writing into the input buffer must never overwrite input bytes
 * the reader has not taken yet. A job that hands out rows ahead of its
 * input (a translation down the page, for example) would make it do so; the
 * output then moves to a buffer of its own before writing. */
int keepClearOfUnreadInput(Job *job, IOParams *params) {
  Job *head = QIL_headOf(job);
  const IOParams *in = QIL_ioParamsOf(head);
  if (in == nullptr || in->rowsDone >= head->attributes.rows) return 0;
  if (params->cursor + params->outBytesPerRow <= in->cursor) return 0;
  uint64_t bytes = (uint64_t)job->attributes.rows * params->outBytesPerRow;
  size_t written = (size_t)params->rowsDone * params->outBytesPerRow;
  uint8_t *own = (uint8_t *)malloc(bytes ? bytes : 1);
  if (own == nullptr) {
    QIL_LOG("QIL_writeBufferRow: can't malloc %d bytes foroutput RAW buffer\n", (int)bytes);
    return -1;
  }
  memcpy(own, params->cursor - written, written);
  QIL_LOG(
      "QIL_writeBufferRow: WARNING - output rows run ahead of the input; output moved to a buffer of its "
      "own\n");
  *params->outBufferSlot = own;
  params->cursor = own + written;
  params->outBufferMadeHere = 1;
  return 0;
}

}  // namespace

QIL_API int QIL_setBufferOut(ProcessADT *process, uint8_t **buffer, uint32_t *size, uint32_t type,
                             uint32_t byteAlignment) {
  if (!QIL_CHECK(process != nullptr)) return -1;
  if (!QIL_CHECK(buffer != nullptr && size != nullptr)) return -1;
  if (!QIL_CHECK(qil_writesTo(type, QIL_OutBuffer))) return -1;
  *buffer = nullptr;
  *size = 0;
  IOParams *params = qil_canAppendStage(process) ? QIL_newOutputParams(process, "setBufferOut") : nullptr;
  if (params == nullptr) return -1;
  params->kind = QIL_IOBuffer;
  params->type = type;
  params->byteAlignment = byteAlignment;
  params->outBufferSlot = buffer;
  params->outSizeSlot = size;
  if (qil_appendOutput(process, params, QIL_writeBufferRow, QIL_bufferOutGetAttribute, QIL_destroyIOParams) ==
      nullptr)
    return -1;
  QIL_LOG("setBufferOut() ok\n");
  return 0;
}

ImageAttributes *QIL_bufferOutGetAttribute(ProcessADT *process, Job *job) {
  IOParams *params = QIL_ioParamsOf(job);
  if (!QIL_CHECK(params != nullptr && params->kind == QIL_IOBuffer)) return nullptr;
  return QIL_outputGetAttribute(process, job, setRawDestination);
}

void QIL_withdrawEncodedBuffer(IOParams *params) {
  if (params == nullptr || params->type == QIL_ImageRaw || params->outBufferSlot == nullptr) return;
  free(*params->outBufferSlot);
  *params->outBufferSlot = nullptr;
  if (params->outSizeSlot != nullptr) *params->outSizeSlot = 0;
}

rowCDT *QIL_writeBufferRow(Job *job) {
  IOParams *params = QIL_ioParamsOf(job);
  if (!QIL_CHECK(params != nullptr && params->kind == QIL_IOBuffer)) return nullptr;
  rowCDT *row = QIL_pullRow(job);
  if (!qil_isRow(row)) return row;
  const ImageAttributes &a = job->attributes;
  if (params->rowsDone < a.rows) {
    if (params->type == QIL_ImageRaw) {
      if (!params->outBufferMadeHere && keepClearOfUnreadInput(job, params) != 0) {
        qil_freeRow(row);
        return nullptr;
      }
      QIL_packRawRow(params, &a, row->data, params->cursor);
      params->cursor += params->outBytesPerRow;
      *params->outSizeSlot += params->outBytesPerRow;
    } else if (QIL_writeEncodedRow(job, row->data) == 0) {
      /* A row the translation library refused (a failed allocation, a
       * refused size) fails the run, as it does for a file: the buffer
       * would otherwise be handed out incomplete as a success. A last row
       * whose finishing failed may already have handed the block over. */
      QIL_LOG("QIL_writeBufferRow: error writing row %d to output buffer\n", (int)params->rowsDone);
      QIL_withdrawEncodedBuffer(params);
      qil_freeRow(row);
      return nullptr;
    }
  }
  return QIL_outputRowDone(job, params, row);
}
