/* Caller-function input: raw rows pulled from the caller's read function,
 * which hands out chunks of any length. A chunk may serve several rows and
 * a row may span several chunks; data a pre-pass already took from the
 * function is replayed first. */
#include <stdlib.h>
#include <string.h>

#include "io/function_io.h"
#include "core/stage_kit.h"
#include "io/io_params.h"
#include "io/raw_layout.h"

namespace {

/* Whether the cursor is inside (or at the end of) the saved block, that is
 * whether the block being read is the library's own. */
bool readingSavedData(const IOParams *p) {
  if (p->savedData == nullptr || p->chunkCursor == nullptr) return false;
  const uintptr_t c = (uintptr_t)p->chunkCursor, s = (uintptr_t)p->savedData;
  return c >= s && c <= s + (uintptr_t)p->savedLength;
}

/* Lets go of the block the cursor has finished: the saved block is freed,
 * a caller's chunk is only forgotten. Nothing is released before a block
 * has been read from, so saved data left by a pre-pass survives until it
 * has been replayed. */
void releaseFinishedBlock(IOParams *p) {
  if (p->chunkCursor == nullptr) return;
  if (readingSavedData(p)) {
    free(p->savedData);
    p->savedData = nullptr;
    p->savedLength = 0;
  } else {
    p->chunk = nullptr;
    p->chunkLength = 0;
  }
  p->chunkCursor = nullptr;
  p->chunkLeft = 0;
}

/* Points the cursor at the next block: saved data, the chunk still held
 * (read again from its start), or a new chunk from the read function. */
bool takeNextBlock(IOParams *p) {
  if (p->savedData != nullptr) {
    p->chunkCursor = p->savedData;
    p->chunkLeft = p->savedLength;
  } else {
    if (p->chunk == nullptr) {
      p->chunkLength = p->readFunction(&p->chunk, p->userPointer);
      if (p->chunkLength < 0) {
        QIL_LOG("QIL_readFunctionRow: error getting next input buffer\n");
        p->chunk = nullptr;
        p->chunkLength = 0;
        return false;
      }
      if (p->chunkLength == 0 || p->chunk == nullptr) {
        QIL_LOG("QIL_readFunctionRow: unexpected end-of-data\n");
        p->chunk = nullptr;
        p->chunkLength = 0;
        return false;
      }
    }
    p->chunkCursor = p->chunk;
    p->chunkLeft = p->chunkLength;
  }
  return true;
}

/* Appends bytes bytes to the replay record of a pre-pass clone, growing it
 * by doubling; false (logged) when it cannot grow. */
bool recordForReplay(IOParams *p, const uint8_t *bytes, uint32_t count) {
  uint8_t *&record = *p->replaySlot;
  uint32_t &length = *p->replayLengthSlot;
  const uint64_t need = (uint64_t)length + count;
  if (need > INT32_MAX) {
    QIL_LOG("QIL_readFunctionRow: ERROR - more than %d bytes to keep for the main run\n", INT32_MAX);
    return false;
  }
  if (record == nullptr || need > p->replayCapacity) {
    uint64_t capacity = p->replayCapacity != 0 && record != nullptr ? p->replayCapacity : 4096;
    while (capacity < need) capacity *= 2;
    if (capacity > INT32_MAX) capacity = INT32_MAX;
    uint8_t *grown = (uint8_t *)realloc(record, (size_t)capacity);
    if (grown == nullptr) {
      QIL_LOG("QIL_readFunctionRow: can't malloc %d bytes forreplay data\n", (int)capacity);
      return false;
    }
    record = grown;
    p->replayCapacity = (uint32_t)capacity;
  }
  memcpy(record + length, bytes, count);
  length = (uint32_t)need;
  return true;
}

/* Fills bytes bytes of target from the chunks. */
bool gatherBytes(IOParams *p, uint8_t *target, uint32_t bytes) {
  uint32_t have = 0;
  while (have < bytes) {
    if (p->chunkLeft <= 0) {
      releaseFinishedBlock(p);
      if (!takeNextBlock(p)) return false;
    }
    const uint32_t need = bytes - have;
    const uint32_t take = (uint32_t)p->chunkLeft < need ? (uint32_t)p->chunkLeft : need;
    memcpy(target + have, p->chunkCursor, take);
    if (p->replaySlot != nullptr && !recordForReplay(p, p->chunkCursor, take)) return false;
    p->chunkCursor += take;
    p->chunkLeft -= (int32_t)take;
    have += take;
  }
  return true;
}

}  // namespace

QIL_API int QIL_setDataIn(ProcessADT *process, void *userPointer, QIL_ReadFunction readFunction,
                          uint32_t type, uint32_t rows, uint32_t cols, uint32_t channels,
                          uint32_t byteAlignment, uint32_t bitsPerSample, uint32_t ink) {
  if (!QIL_CHECK(process != nullptr && readFunction != nullptr)) return -1;
  /* A read function hands out raw rows only. */
  if (type != QIL_ImageRaw) {
    QIL_LOG("QIL_setDataIn: ERROR - input type %u is not read from a read function: only raw rows are\n",
            type);
    return -1;
  }
  QIL_CHECK(ink <= 1);
  /* Rows are sized from the geometry: refused outside the pipeline's range. */
  if (!QIL_CHECK(rows > 0 && cols > 0)) return -1;
  if (!QIL_CHECK(channels >= 1 && channels <= 6)) return -1;
  if (!QIL_CHECK(bitsPerSample == 1 || bitsPerSample == 8 || bitsPerSample == 16)) return -1;
  if (channels == 3 && ink == 1)
    QIL_LOG("QIL_setDataIn: WARNING - input RGB image in ink sense\nResult may be erroneous\n");
  if (channels > 1 && bitsPerSample == 1) {
    QIL_LOG("QIL_setDataIn: for 1-bit input, we only support B&W but not color images\n");
    return -1;
  }
  uint64_t rowBytes = 0;
  if (!QIL_rawRowBytes("QIL_setDataIn", cols, channels, byteAlignment, bitsPerSample, &rowBytes)) return -1;

  IOParams *params = qil_canAppendStage(process) ? QIL_newInputParams(process, "setDataIn") : nullptr;
  if (params == nullptr) return -1;
  params->kind = QIL_IOFunction;
  params->type = type;
  params->byteAlignment = byteAlignment;
  params->userPointer = userPointer;
  params->readFunction = readFunction;
  Job *job =
      qil_appendInput(process, params, QIL_readFunctionRow, QIL_dataInGetAttribute, QIL_destroyIOParams);
  if (job == nullptr) return -1;
  QIL_setRawAttributes(job->attributes, rows, cols, channels, bitsPerSample, (uint32_t)rowBytes, ink);
  QIL_LOG("setDataIn() ok\n");
  return 0;
}

ImageAttributes *QIL_dataInGetAttribute(ProcessADT *, Job *job) {
  IOParams *params = QIL_ioParamsOf(job);
  if (!QIL_CHECK(params != nullptr && params->kind == QIL_IOFunction)) return nullptr;
  const uint32_t xdpi = job->attributes.xdpi, ydpi = job->attributes.ydpi;
  if (job->attributesSet) return &job->attributes;
  if (!QIL_makeLineBuffer(params, job->attributes, "QIL_dataInGetAttribute")) return nullptr;
  if (xdpi != 0) job->attributes.xdpi = xdpi;
  if (ydpi != 0) job->attributes.ydpi = ydpi;
  job->attributesSet = 1;
  return &job->attributes;
}

rowCDT *QIL_readFunctionRow(Job *job) {
  IOParams *params = QIL_ioParamsOf(job);
  if (!QIL_CHECK(params != nullptr && params->kind == QIL_IOFunction)) return nullptr;
  const ImageAttributes &a = job->attributes;
  const uint32_t B = a.bytesPerRow;
  rowCDT *row = qil_newRow(B);
  if (row == nullptr) return nullptr;
  if (params->rowsDone < a.rows) {
    if (params->type != QIL_ImageRaw) {
      QIL_LOG("QIL_readFunctionRow: ERROR - we only support RAW inputs\n");
      qil_freeRow(row);
      return nullptr;
    }
    const bool lines = params->inRawType == QIL_RawLineInterleaved && a.channels > 1;
    uint8_t *target = lines ? params->lineBuffer : row->data;
    if (target == nullptr || !gatherBytes(params, target, B)) {
      qil_freeRow(row);
      return nullptr;
    }
    if (lines) mergePlanesToRow8(target, row->data, a.cols, a.channels, a.bitsPerSample);
  } else if (B != 0) {
    memcpy(row->data, job->lastRowData, B);
  }
  if (params->rowsDone == a.rows - 1 && !qil_keepBytes(&job->lastRowData, row->data, B)) {
    QIL_LOG("readFunctionRow: can't malloc %d bytes fordata buffer\n", (int)B);
    qil_freeRow(row);
    return nullptr;
  }
  params->rowsDone++;
  return row;
}
