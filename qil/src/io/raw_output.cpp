/* Shared output set-up steps and the raw row layout of outputs. */
#include <stdlib.h>
#include <string.h>

#include "io/formats.h"
#include "io/raw_layout.h"
#include "io/raw_output.h"
#include "io/upright_turn.h"

ImageAttributes *QIL_outputTakeUpstream(ProcessADT *process, Job *job) {
  IOParams *params = QIL_ioParamsOf(job);
  if (!QIL_CHECK(params != nullptr)) return nullptr;
  // A resolution already set on this job must be read now, because the upstream attributes
  // overwrite the whole structure below. With 300 x 0 here and 200 x 200 upstream, the result is
  // 300 x 200: zero means not set.
  uint32_t xdpi = job->attributes.xdpi;
  uint32_t ydpi = job->attributes.ydpi;
  ImageAttributes *up = QIL_upstreamAttributes(process, job);
  if (up == nullptr) return nullptr;
  if (up->orientation != 0 && !qil_formatHas(params->type, QIL_Format::RecordsOrientation)) {
    if (qil_insertUprightTurn(process, job->prev) != 0) return nullptr;
    // The inserted turn is now the stage before this job, so the attributes are fetched again; the
    // earlier ones describe the image before turning.
    up = QIL_upstreamAttributes(process, job);
    if (up == nullptr) return nullptr;
  }
  job->attributes = *up;
  if (xdpi != 0) job->attributes.xdpi = xdpi;
  if (ydpi != 0) job->attributes.ydpi = ydpi;
  return &job->attributes;
}

// Sets outBytesPerRow, which QIL_rawLineDestination uses as its buffer size and QIL_packRawRow as
// its row length, so it has to run before both.
int QIL_rawOutputLayout(Job *job) {
  IOParams *params = QIL_ioParamsOf(job);
  if (!QIL_CHECK(params != nullptr)) return -1;
  const ImageAttributes &a = job->attributes;
  if (a.bitsPerSample != 1) {
    /* 8- and 16-bit raw rows are written at the bytes per row they carry,
     * padding included (a padded 16-bit raw input, a quarter turn's
     * alignment); the output's own alignment pads only 1-bit rows. */
    params->outBytesPerRow = a.bytesPerRow;
    return 0;
  }
  uint32_t align = params->byteAlignment;
  if (align != 1 && align != 2 && align != 4 && align != 8) {
    QIL_LOG("QIL_outputGetAttribute: WARNING - byteAlignment given (=%d) invalid.\nReplaced by default = 1\n",
            (int)align);
    align = 1;
  }
  // With 20 columns and an alignment of 4, the unit is 32 bits and the row takes 4 bytes. The
  // pixels fill 3 of them, leaving a padCount of 1.
  uint64_t unit = 8ull * align;
  uint64_t bytes = ((uint64_t)a.cols + unit - 1) / unit * align;
  params->outBytesPerRow = (uint32_t)bytes;
  params->padCount = params->outBytesPerRow - (uint32_t)(((uint64_t)a.cols + 7) / 8);
  if (params->padCount != 0 && params->bufIO == nullptr) {
    // Zeroed once and then copied behind each 1-bit row by QIL_packRawRow.
    params->bufIO = (uint8_t *)calloc(params->padCount, 1);
    if (params->bufIO == nullptr) {
      QIL_LOG("outputGetAttribute: can't malloc %d bytes forbufIO\n", (int)params->padCount);
      return -1;
    }
  }
  return 0;
}

void QIL_packRawRow(const IOParams *params, const ImageAttributes *a, const uint8_t *row, uint8_t *dest) {
  if (a->bitsPerSample == 1) {
    uint32_t bytes = (a->cols + 7) / 8;
    memcpy(dest, row, bytes);
    // Clears the unused low bits of the last byte so that stray upstream bits are not written. For
    // 20 columns the mask is 0xF0, which keeps the last four pixels.
    if (a->cols % 8 != 0) dest[bytes - 1] &= (uint8_t)(0xFF << (8 - a->cols % 8));
    if (params->padCount != 0) memcpy(dest + bytes, params->bufIO, params->padCount);
  } else if (params->outRawType == QIL_RawLineInterleaved && a->channels > 1) {
    splitRowToPlanes8(row, dest, a->cols, a->channels, a->bitsPerSample);
    /* Bytes past the planes (an aligned 16-bit row) are written as zero. */
    uint64_t planes = (uint64_t)a->cols * a->channels * (a->bitsPerSample / 8);
    // A 16-bit row of 5 columns and 3 channels has 30 bytes of planes; if it is carried in 32, the
    // last 2 are zeroed here.
    if (planes < params->outBytesPerRow) memset(dest + planes, 0, params->outBytesPerRow - planes);
  } else {
    // At these depths outBytesPerRow equals bytesPerRow, so this fills the destination row
    // exactly.
    memcpy(dest, row, a->bytesPerRow);
  }
}

int QIL_rawLineDestination(Job *job, IOParams *params) {
  (void)job;
  // A second set-up keeps the buffer of the first.
  if (params->outLineBuffer != nullptr) return 0;
  params->outLineBuffer = (uint8_t *)malloc(params->outBytesPerRow ? params->outBytesPerRow : 1);
  if (params->outLineBuffer == nullptr) {
    QIL_LOG("QIL_fileOutGetAttribute: can't malloc %d bytes forline\n", (int)params->outBytesPerRow);
    return -1;
  }
  return 0;
}

rowCDT *QIL_outputRowDone(Job *job, IOParams *params, rowCDT *row) {
  params->rowsDone++;
  if (params->rowsDone >= job->attributes.rows) params->allRowsWritten = 1;
  // As the last stage, the output frees the row and returns a marker instead of a pointer.
  // Otherwise the row goes on to the next stage still allocated.
  if (job->next == nullptr) {
    qil_freeRow(row);
    return QIL_ROW_CONSUMED;
  }
  return row;
}
