/* Memory-buffer input: the caller's buffer holds raw rows (geometry from the
 * caller) or an encoded image, read one row a call. */
#include <stdlib.h>
#include <string.h>

#include "io/buffer_io.h"
#include "io/formats.h"
#include "core/stage_kit.h"
#include "io/encoded_input.h"
#include "io/io_params.h"
#include "io/raw_layout.h"

namespace {

/* Checks the caller's geometry and works out the row size; returns false
 * (reported) when the image cannot be described. */
bool checkGeometry(uint32_t type, uint32_t rows, uint32_t cols, uint32_t channels, uint32_t byteAlignment,
                   uint32_t bits, uint32_t ink, uint64_t *rowBytes) {
  bool fax = qil_isFaxStream(type);
  if (!QIL_CHECK(rows > 0 && cols > 0)) return false;
  if (!QIL_CHECK(channels >= 1 && channels <= 6)) return false;
  if (!QIL_CHECK(bits == 1 || bits == 8 || (bits == 16 && !fax))) return false;
  if (bits == 1 && channels > 1) {
    QIL_LOG("QIL_setBufferIn: for 1-bit input, we only support B&W but not color images\n");
    return false;
  }
  if (channels == 3 && ink == 1)
    QIL_LOG("QIL_setBufferIn: WARNING - input RGB image in ink sense\nResult may be erroneous\n");
  if (bits == 8) {
    *rowBytes = (uint64_t)cols * channels;
  } else {
    /* The alignment divides the row size of 1- and 16-bit rows. */
    if (!QIL_CHECK(byteAlignment > 0)) return false;
    *rowBytes = qil_alignedRowBytes(cols, channels, bits, byteAlignment);
  }
  if (!qil_fitsU32(*rowBytes) || !qil_fitsU32(*rowBytes * rows)) {
    QIL_LOG("QIL_setBufferIn: ERROR - image of %u x %u x %u samples is too large\n", rows, cols, channels);
    return false;
  }
  return true;
}

/* 8-bit raw rows are read unpadded whatever the alignment. A buffer of
 * several rows whose length is exactly that of rows padded to the alignment
 * (and not of unpadded rows) was laid out padded: read unpadded, every row
 * after the first would be sheared. Refused, logged. */
bool paddedEightBitRows(uint32_t rows, uint32_t cols, uint32_t channels, uint32_t byteAlignment,
                        uint32_t bits, uint32_t dataSize) {
  if (bits != 8 || byteAlignment <= 1 || rows < 2) return false;
  const uint64_t unpadded = (uint64_t)cols * channels;
  const uint64_t padded = qil_alignedRowBytes(cols, channels, 8, byteAlignment);
  if (padded == unpadded || (uint64_t)dataSize != padded * rows) return false;
  QIL_LOG(
      "QIL_setBufferIn: ERROR - %u bytes are %u rows padded to a multiple of %u bytes, but 8-bit rows are "
      "read unpadded (%llu bytes a row): byteAlignment applies only to 1-bit rows and 16-bit raw input\n",
      dataSize, rows, byteAlignment, (unsigned long long)unpadded);
  return true;
}

}  // namespace

QIL_API int QIL_setBufferIn(ProcessADT *process, uint8_t *buffer, uint32_t dataSize, uint32_t type,
                            uint32_t rows, uint32_t cols, uint32_t channels, uint32_t byteAlignment,
                            uint32_t bitsPerSample, uint32_t ink, uint32_t reusable) {
  if (!QIL_CHECK(process != nullptr)) return -1;
  if (!QIL_CHECK(buffer != nullptr && dataSize != 0)) return -1;
  if (!qil_readsFrom(type, QIL_InBuffer)) {
    QIL_LOG("QIL_setBufferIn: ERROR - input type %u is not read from a memory buffer\n", type);
    return -1;
  }
  QIL_CHECK(ink <= 1);
  QIL_CHECK(reusable <= 1);

  uint64_t rowBytes = 0;
  if (qil_takesCallerGeometry(type)) {
    if (!checkGeometry(type, rows, cols, channels, byteAlignment, bitsPerSample, ink, &rowBytes)) return -1;
  }
  /* A fax stream decodes to one channel of packed bits, whatever depth the
   * caller described: rows sized from another would not match the decoder's. */
  if (qil_isFaxStream(type) && bitsPerSample != 1) {
    QIL_LOG("QIL_setBufferIn: WARNING - bitDepth defaults to QIL_DepthOneBit for pure G4 input\n");
    bitsPerSample = 1;
    channels = 1;
    rowBytes = ((uint64_t)cols + 7) / 8;
  }
  if (type == QIL_ImageRaw) {
    /* Every row is read whole, so the buffer must hold rows x bytesPerRow. */
    uint64_t expected = rowBytes * rows;
    if (dataSize < expected) {
      if (bitsPerSample == 8)
        QIL_LOG("QIL_setBufferIn: unexpected dataSize (= %d bytes) given.\nExpects %d bytes\n", (int)dataSize,
                (int)expected);
      else
        QIL_LOG("QIL_setBufferIn: unexpected dataSize (= %d bytes) given.\nExpects at least %d bytes\n",
                (int)dataSize, (int)expected);
      return -1;
    }
    if (paddedEightBitRows(rows, cols, channels, byteAlignment, bitsPerSample, dataSize)) return -1;
  }

  IOParams *params = qil_canAppendStage(process) ? QIL_newInputParams(process, "setBufferIn") : nullptr;
  if (params == nullptr) return -1;
  params->kind = QIL_IOBuffer;
  params->type = type;
  params->byteAlignment = byteAlignment;
  params->cursor = buffer;
  params->buffer = buffer;
  params->bufferSize = dataSize;
  params->reusable = reusable;

  Job *job =
      qil_appendInput(process, params, QIL_readBufferRow, QIL_bufferInGetAttribute, QIL_destroyIOParams);
  if (job == nullptr) return -1;
  job->attributes.whiteIsZero = ink;
  if (qil_takesCallerGeometry(type)) {
    job->attributes.rows = rows;
    job->attributes.cols = cols;
    job->attributes.channels = channels;
    job->attributes.bitsPerSample = bitsPerSample;
    job->attributes.bytesPerRow = (uint32_t)rowBytes;
  }
  QIL_LOG("setBufferIn() ok\n");
  return 0;
}

ImageAttributes *QIL_bufferInGetAttribute(ProcessADT *process, Job *job) {
  IOParams *params = QIL_ioParamsOf(job);
  if (!QIL_CHECK(params != nullptr && params->kind == QIL_IOBuffer)) return nullptr;
  uint32_t xdpi = job->attributes.xdpi;
  uint32_t ydpi = job->attributes.ydpi;
  if (job->attributesSet) return &job->attributes;
  if (params->type == QIL_ImageRaw) {
    if (!QIL_makeLineBuffer(params, job->attributes, "QIL_bufferInGetAttribute")) return nullptr;
  } else {
    ImageAttributes *encoded = QIL_bufferInEncodedGetAttribute(process, job);
    if (encoded != &job->attributes) return encoded; /* NULL, or an inserted rotate job's */
  }
  if (xdpi != 0) job->attributes.xdpi = xdpi;
  if (ydpi != 0) job->attributes.ydpi = ydpi;
  job->attributesSet = 1;
  return &job->attributes;
}

rowCDT *QIL_readBufferRow(Job *job) {
  IOParams *params = QIL_ioParamsOf(job);
  if (!QIL_CHECK(params != nullptr && params->kind == QIL_IOBuffer)) return nullptr;
  if (params->type != QIL_ImageRaw) return QIL_readEncodedBufferRow(job);

  const ImageAttributes &a = job->attributes;
  const uint32_t R = a.rows, B = a.bytesPerRow;
  rowCDT *row;
  if (params->rowsDone < R) {
    row = qil_newRow(B);
    if (row == nullptr) return nullptr;
    if (params->inRawType == QIL_RawLineInterleaved && a.channels > 1)
      mergePlanesToRow8(params->cursor, row->data, a.cols, a.channels, a.bitsPerSample);
    else if (B != 0)
      memcpy(row->data, params->cursor, B);
    params->cursor += B;
  } else {
    row = qil_newRowCopy(job->lastRowData, B);
    if (row == nullptr) return nullptr;
  }
  if (R != 0 && params->rowsDone == R - 1) {
    if (!qil_keepBytes(&job->lastRowData, row->data, B)) {
      QIL_LOG("readBufferRow: can't malloc %d bytes fordata buffer\n", (int)B);
      qil_freeRow(row);
      return nullptr;
    }
  }
  params->rowsDone++;
  return row;
}
