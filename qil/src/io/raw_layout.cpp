/* Regrouping of line-interleaved raw rows, and the raw layout setter of the
 * input or output just appended. */
#include <stdlib.h>
#include <string.h>

#include "io/buffer_io.h"
#include "io/file_io.h"
#include "io/function_io.h"
#include "io/io_params.h"
#include "io/raw_layout.h"

namespace {

/* Moves cols samples of each channel between planes and pixel order. With
 * toPixels the source is the planes. */
template <typename Sample>
void regroup(const uint8_t *src, uint8_t *dst, uint32_t cols, uint32_t channels, bool toPixels) {
  const size_t n = sizeof(Sample);
  for (uint32_t c = 0; c < channels; ++c) {
    for (uint32_t x = 0; x < cols; ++x) {
      // Both offsets name the same sample, counted in samples and then scaled to bytes. With 4
      // columns and 3 channels, channel 1 of column 2 is sample 1*4+2 = 6 in the planes and 2*3+1
      // = 7 in pixel order, so bytes 12 and 14 for 16-bit samples. The cast to size_t comes before
      // the multiplication so that wide rows do not wrap in 32 bits.
      size_t plane = ((size_t)c * cols + x) * n;
      size_t pixel = ((size_t)x * channels + c) * n;
      // Copying by memcpy puts no alignment demand on either byte pointer. Source and destination
      // must be separate buffers, since a regrouping in place would overwrite samples not yet
      // moved.
      if (toPixels)
        memcpy(dst + pixel, src + plane, n);
      else
        memcpy(dst + plane, src + pixel, n);
    }
  }
}

}  // namespace

void mergePlanesToRow16(const uint8_t *line, uint8_t *row, uint32_t cols, uint32_t channels) {
  regroup<uint16_t>(line, row, cols, channels, true);
}

void mergePlanesToRow8(const uint8_t *line, uint8_t *row, uint32_t cols, uint32_t channels,
                       uint32_t bitsPerSample) {
  // At a depth other than 8 or 16 the destination keeps whatever it held, so a caller must not
  // count on it being filled.
  if (bitsPerSample == 16)
    mergePlanesToRow16(line, row, cols, channels);
  else if (bitsPerSample == 8)
    regroup<uint8_t>(line, row, cols, channels, true);
}

void splitRowToPlanes16(const uint8_t *row, uint8_t *line, uint32_t cols, uint32_t channels) {
  regroup<uint16_t>(row, line, cols, channels, false);
}

void splitRowToPlanes8(const uint8_t *row, uint8_t *line, uint32_t cols, uint32_t channels,
                       uint32_t bitsPerSample) {
  if (bitsPerSample == 16)
    splitRowToPlanes16(row, line, cols, channels);
  else if (bitsPerSample == 8)
    regroup<uint8_t>(row, line, cols, channels, false);
}

QIL_API int QIL_setImageCharacteristics(ProcessADT *process,
                                        const QIL_ImageCharacteristics *characteristics) {
  if (process == nullptr) {
    QIL_LOG("QIL_setImageCharacteristics: ERROR - invalid process handle\n");
    return -1;
  }
  if (characteristics == nullptr) {
    QIL_LOG("QIL_setImageCharacteristics: ERROR - invalid characteristics pointer\n");
    return -1;
  }
  Job *job = process->tail;
  QIL_GetRowFn f = job ? job->GetRow : nullptr;
  // The stage is recognised by its row function, and only the tail is looked at. Once another
  // stage has been appended, the call falls into the warning below.
  bool isInput = f == QIL_readFileRow || f == QIL_readBufferRow || f == QIL_readFunctionRow;
  bool isOutput = f == QIL_writeFileRow || f == QIL_writeBufferRow || f == QIL_writeFunctionRow;
  IOParams *params = QIL_ioParamsOf(job);
  if ((!isInput && !isOutput) || params == nullptr) {
    QIL_LOG(
        "QIL_setImageCharacteristics: WARNING - function call has no effect. This function should\n"
        "only be invoked right after a setFIleNameAppend(), setFileNameIn/Out(),\n"
        "setBufferIn/Out(), our setDataIn/Out() function call\n");
    // A misplaced call counts as harmless: it is logged but reported as success, unlike the null
    // arguments above.
    return 0;
  }
  switch (characteristics->rawType) {
    case QIL_RawPixelInterleaved:
      return 0;
    case QIL_RawLineInterleaved:
      if (params->type != QIL_ImageRaw) {
        QIL_LOG(
            "QIL_setImageCharacteristics: WARNING - function has no effect because image not in RAW "
            "format\n");
        return 0;
      }
      // Reading and writing keep separate layout fields: QIL_makeLineBuffer looks at inRawType,
      // QIL_packRawRow at outRawType.
      if (isInput)
        params->inRawType = QIL_RawLineInterleaved;
      else
        params->outRawType = QIL_RawLineInterleaved;
      return 0;
    case QIL_RawPlanar:
      QIL_LOG("QIL_setImageCharacteristics: ERROR - currently the planar format is not supported\n");
      return -1;
    default:
      QIL_LOG("QIL_setImageCharacteristics: ERROR - unknown RAW type\n");
      return -1;
  }
}

bool QIL_rawRowBytes(const char *who, uint32_t cols, uint32_t channels, uint32_t byteAlignment, uint32_t bits,
                     uint64_t *bytes) {
  // 8-bit rows never consult byteAlignment, so an alignment of 0 passes here. The product is taken
  // in 64 bits, where two 32-bit factors cannot overflow before the limit is tested.
  if (bits == 8) {
    *bytes = (uint64_t)cols * channels;
  } else {
    /* The alignment divides the row size of 1- and 16-bit rows. */
    if (byteAlignment == 0) {
      QIL_LOG("%s: ERROR - byte alignment must be at least 1\n", who);
      return false;
    }
    *bytes = qil_alignedRowBytes(cols, channels, bits, byteAlignment);
  }
  // For 3 channels at 8 bits, 715827882 columns give 2147483646 bytes and pass, while one column
  // more gives 2147483649 and is refused. *bytes has been written by then, so only the return
  // value tells whether it can be used.
  if (*bytes > 0x7FFFFFFF) {
    QIL_LOG("%s: ERROR - rows of %u columns too long\n", who, cols);
    return false;
  }
  return true;
}

void QIL_setRawAttributes(ImageAttributes &a, uint32_t rows, uint32_t cols, uint32_t channels, uint32_t bits,
                          uint32_t bytesPerRow, uint32_t whiteIsZero) {
  // Only these six fields are set; resolution and orientation keep the values they had.
  a.rows = rows;
  a.cols = cols;
  a.channels = channels;
  a.bitsPerSample = bits;
  a.bytesPerRow = bytesPerRow;
  a.whiteIsZero = whiteIsZero;
}

bool QIL_makeLineBuffer(IOParams *params, const ImageAttributes &a, const char *who) {
  // True here means that nothing has to be made, not that a line buffer exists. An existing buffer
  // is kept, which makes repeated calls harmless.
  if (params->inRawType != QIL_RawLineInterleaved || a.channels <= 1 || params->lineBuffer != nullptr)
    return true;
  // The size comes from bytesPerRow, so the attributes must be filled in first. At least one byte
  // is requested because malloc(0) may return null, which would look like a failure.
  params->lineBuffer = (uint8_t *)malloc(a.bytesPerRow ? a.bytesPerRow : 1);
  if (params->lineBuffer == nullptr) {
    QIL_LOG("%s: can't malloc %d bytes forline\n", who, (int)a.bytesPerRow);
    return false;
  }
  return true;
}
