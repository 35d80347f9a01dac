/* Text-buffer output. Works as a tee: rows go on unchanged to the jobs
 * behind it, and are freed here when it is the last job. */
#include "scan/text_buffer_out.h"
#include "core/stage_kit.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <limits>

#include "colour/lut.h"
#include "colour/threshold.h"

namespace {

/* Gray values at most this are text in fixed-threshold mode. */
constexpr int32_t kTextLevel = 116;

QIL_textBufferOutParams *textParams(Job *job) { return static_cast<QIL_textBufferOutParams *>(job->params); }

/* The 8-bit gray value of each pixel of an 8/16-bit gray or RGB row. */
template <typename T>
void grayValues(const T *s, uint32_t cols, uint32_t channels, uint8_t *gray) {
  // The weights sum to 256 (65536 in the 16-bit form), so white stays white: 255 * 256 + 128 =
  // 65408, shifted by 8, gives 255. The 16-bit sum peaks at 65535 * 65536 + 32768, which still
  // fits 32 unsigned bits.
  if (channels == 3) {
    for (uint32_t x = 0; x < cols; ++x, s += 3) {
      if constexpr (sizeof(T) == 1)
        gray[x] = static_cast<uint8_t>((77u * s[0] + 151u * s[1] + 28u * s[2] + 128u) >> 8);
      else
        gray[x] = static_cast<uint8_t>((19712u * s[0] + 38656u * s[1] + 7168u * s[2] + 32768u) >> 24);
    }
  } else {
    // The shift is 0 for 8-bit samples and 8 for 16-bit ones, which keeps the high byte without
    // rounding.
    for (uint32_t x = 0; x < cols; ++x) gray[x] = static_cast<uint8_t>(s[x] >> (8 * (sizeof(T) - 1)));
  }
}

}  // namespace

int setTextBufferOut(ProcessADT *process, uint8_t *buffer, uint32_t size, uint32_t byteAlignment,
                     int32_t diffuse) {
  if (!QIL_CHECK(process != nullptr) || !QIL_CHECK(buffer != nullptr)) return -1;
  // Asked before anything is allocated, so this return has nothing to free.
  if (!qil_canAppendStage(process)) return -1;
  auto *params = qil_newStageParams<QIL_textBufferOutParams>("setTextBufferOut");
  if (params == nullptr) return -1;
  // The scratch pointer and the row count are not set here; the later code relies on them starting
  // out as zero.
  params->cursor = buffer;
  params->bufferSize = size;
  /* Rows aligned to 0 bytes would all have length 0. */
  params->byteAlignment = byteAlignment == 0 ? 1 : byteAlignment;
  params->diffuse = diffuse;
  if (diffuse) {
    for (int i = 0; i < 256; ++i)
      params->contrastLut[i] = static_cast<uint8_t>(contrastCurve(i, 80.0, 50.0) + 0.5);
    params->edParams = static_cast<QIL_errorDiffuseParams *>(calloc(1, sizeof(QIL_errorDiffuseParams)));
    if (params->edParams == nullptr) {
      QIL_LOG("setTextBufferOut: can't malloc %d bytes foredParams\n",
              static_cast<int>(sizeof(QIL_errorDiffuseParams)));
      // The params are not yet attached to a job, so they are released here.
      QIL_destroyTextBufferOutParams(params);
      return -1;
    }
    params->edParams->polarity = 1;
  }
  if (qil_appendStage(process, params, QIL_writeTextBufferRow, QIL_textBufferOutGetAttribute,
                      QIL_destroyTextBufferOutParams) == nullptr)
    return -1;
  QIL_LOG("setTextBufferOut() ok\n");
  return 0;
}

// Checks the image and sizes the per-row memory once the width is known. Each refusal clears
// attributesSet, so that a later call does not return the rejected attributes from the shortcut at
// the top.
ImageAttributes *QIL_textBufferOutGetAttribute(ProcessADT *process, Job *job) {
  if (job->attributesSet) return &job->attributes;
  ImageAttributes *a = passThroughGetAttribute(process, job);
  if (a == nullptr) return nullptr;
  QIL_textBufferOutParams *params = textParams(job);
  auto refuse = [job](const char *message) -> ImageAttributes * {
    QIL_LOG("%s", message);
    job->attributesSet = 0;
    return nullptr;
  };
  if (a->bitsPerSample != 8 && a->bitsPerSample != 16)
    return refuse("QIL_textBufferOutGetAttribute: input image must be contone\n");
  if (a->channels != 1 && a->channels != 3)
    return refuse("QIL_textBufferOutGetAttribute: unsupported image color space\n");
  const uint64_t align = params->byteAlignment;
  // Whole units of 8 * align pixels, rounded up: 2550 columns at alignment 4 give 2581 / 32 = 80
  // units, or 320 bytes. Zero columns are handled apart because cols - 1 would wrap around.
  const uint64_t outBytesPerRow = a->cols == 0 ? 0 : (a->cols - 1 + 8 * align) / (8 * align) * align;
  // The row length is held to 32 bits first, so its product with the row count cannot overflow 64
  // bits.
  if (outBytesPerRow > std::numeric_limits<uint32_t>::max() || outBytesPerRow * a->rows > params->bufferSize)
    return refuse("QIL_textBufferOutGetAttribute: output text buffer too small\n");
  params->outBytesPerRow = static_cast<uint32_t>(outBytesPerRow);
  /* Room for the gray values, the packed row and the whole words that the
   * diffusion writes. */
  const uint64_t scratchBytes =
      std::max<uint64_t>({a->cols, outBytesPerRow, ((static_cast<uint64_t>(a->cols) + 31) >> 5) * 4, 1});
  // An earlier call that failed further down may have left a buffer here.
  free(params->scratch);
  params->scratch = static_cast<uint8_t *>(malloc(scratchBytes));
  if (params->scratch == nullptr) {
    QIL_LOG("QIL_textBufferOutGetAttribute: can't malloc %d bytes forscratch\n",
            static_cast<int>(std::min<uint64_t>(scratchBytes, std::numeric_limits<int32_t>::max())));
    job->attributesSet = 0;
    return nullptr;
  }
  if (params->diffuse &&
      !qil_allocErrorDiffuseRows(params->edParams, a->cols, "QIL_textBufferOutGetAttribute")) {
    job->attributesSet = 0;
    return nullptr;
  }
  return a;
}

// Converts into scratch and leaves the pixels of the pulled row untouched, so the jobs behind see
// the original image.
rowCDT *QIL_writeTextBufferRow(Job *job) {
  rowCDT *row = QIL_pullRow(job);
  if (!qil_isRow(row)) return row;
  QIL_textBufferOutParams *params = textParams(job);
  const ImageAttributes &a = job->attributes;
  // The size check covered a.rows rows only; further rows pass through without being stored.
  if (params->rowsDone < a.rows) {
    uint8_t *scratch = params->scratch;
    if (a.bitsPerSample == 8)
      grayValues(row->data, a.cols, a.channels, scratch);
    else
      grayValues(reinterpret_cast<const uint16_t *>(row->data), a.cols, a.channels, scratch);
    if (params->diffuse) {
      for (uint32_t x = 0; x < a.cols; ++x) scratch[x] = params->contrastLut[scratch[x]];
      errorDiffuseRow(scratch, scratch, a.cols, params->edParams, 0);
    } else {
      /* Dark is at most the level: the complement of "above the level", with
       * the bits past the last pixel 0. */
      qil_thresholdRow8(scratch, scratch, a.cols, nullptr, kTextLevel, 0xFF);
    }
    // Scratch still holds gray values beyond the packed bits, so the alignment padding must be
    // cleared: with 2550 columns and 320-byte rows, 319 bytes are packed and the last one is
    // zeroed.
    const uint32_t packedBytes = (a.cols + 7) / 8;
    if (params->outBytesPerRow > packedBytes)
      memset(scratch + packedBytes, 0, params->outBytesPerRow - packedBytes);
    memcpy(params->cursor, scratch, params->outBytesPerRow);
    params->cursor += params->outBytesPerRow;
  }
  ++params->rowsDone;
  // A following job takes over the row.
  if (job->next != nullptr) return row;
  qil_freeRow(row);
  return QIL_ROW_CONSUMED;
}

// Also serves a set-up that failed halfway, when scratch is still null. The output buffer belongs
// to the caller and is not freed.
int QIL_destroyTextBufferOutParams(void *params) {
  auto *p = static_cast<QIL_textBufferOutParams *>(params);
  if (p != nullptr) {
    free(p->scratch);
    QIL_destroyErrorDiffuseParams(p->edParams);
    free(p);
  }
  return 0;
}
