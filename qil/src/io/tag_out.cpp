/* Tag-plane output: hands the tag plane of every row (one byte a pixel, or
 * packed bits) to a caller's write function. */
#include "io/function_io.h"
#include "core/stage_kit.h"
#include "io/io_params.h"
#include "io/raw_output.h"

// Appends an output stage that passes a row's tag plane, not its pixels, to the caller's write
// function. Set-up only records the function, its user pointer and the tag depth in the IOParams;
// QIL_writeTagFunctionRow reads them back from there when it pulls rows, and refuses a null
// function or a depth other than 1 or 8.
QIL_API int setTagDataOut(ProcessADT *process, void *userPointer, QIL_WriteFunction writeFunction,
                          uint32_t tagBits, uint32_t byteAlignment, uint32_t chunkSize) {
  if (!QIL_CHECK(process != nullptr)) return -1;
  QIL_CHECK(writeFunction != nullptr);
  QIL_CHECK(tagBits == 1 || tagBits == 8);
  QIL_CHECK(chunkSize != 0);
  IOParams *params = qil_canAppendStage(process) ? QIL_newOutputParams(process, "setTagDataOut") : nullptr;
  if (params == nullptr) return -1;
  params->kind = QIL_IOFunction;
  params->type = QIL_ImageRaw;
  params->metadataSlot = nullptr;
  params->byteAlignment = byteAlignment;
  params->userPointer = userPointer;
  params->writeFunction = writeFunction;
  params->chunkSize = chunkSize;
  params->tagBits = tagBits;
  if (qil_appendOutput(process, params, QIL_writeTagFunctionRow, passThroughGetAttribute,
                       QIL_destroyIOParams) == nullptr)
    return -1;
  QIL_LOG("setTagDataOut() ok\n");
  return 0;
}

rowCDT *QIL_writeTagFunctionRow(Job *job) {
  IOParams *params = QIL_ioParamsOf(job);
  if (!QIL_CHECK(params != nullptr && params->writeFunction != nullptr)) return nullptr;
  uint32_t cols = job->attributes.cols;
  uint32_t n;
  if (params->tagBits == 1) {
    // Packed tags round up to whole bytes: 10 columns give (10 + 7) / 8 = 2.
    n = (cols + 7) / 8;
  } else if (params->tagBits == 8) {
    n = cols;
  } else {
    QIL_LOG("QIL_writeTagFunctionRow: ERROR - unknown tag bit depth\n");
    return nullptr;
  }
  // Pulled only once the depth is known to be usable, so the error return above has no row to
  // free.
  rowCDT *row = QIL_pullRow(job);
  if (!qil_isRow(row)) return row;
  // Rows past the image's height skip the write but still go through QIL_outputRowDone.
  if (params->rowsDone < job->attributes.rows) {
    /* A row that lost its tag plane upstream has nothing to hand over. */
    if (row->tag == nullptr) {
      QIL_LOG("QIL_writeTagFunctionRow: ERROR - row %d carries no tag plane\n", (int)params->rowsDone);
      qil_freeRow(row);
      return nullptr;
    }
    // Any count other than n, a short write included, fails the row, which is still held here and
    // so is freed first.
    if (params->writeFunction(row->tag, (int32_t)n, params->userPointer) != (int32_t)n) {
      QIL_LOG("QIL_writeTagFunctionRow: error writing to output\n");
      qil_freeRow(row);
      return nullptr;
    }
  }
  return QIL_outputRowDone(job, params, row);
}
