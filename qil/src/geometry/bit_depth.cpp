/* Bit-depth change: 16 to 8 bits in place as (v + 128) / 257, 8 to 16 bits
 * into a new row as v * 257, so that 0 and full scale map onto each other.
 * Any other combination passes rows through. */
#include "geometry/bit_depth.h"

#include <stdlib.h>
#include <string.h>

#include "core/stage_kit.h"

int QIL_setBitDepth(ProcessADT *process, int32_t depth) {
  if (!QIL_CHECK(process)) return -1;
  QIL_CHECK(depth == 8 || depth == 16);
  /* The row function is chosen at set-up. */
  if (!qil_canAppendStage(process)) return -1;
  // The record is a single uint32_t, the target depth, which bitDepthGetAttribute reads back
  // through the same type.
  auto *params = qil_newStageParams<uint32_t>("setBitDepth");
  if (params == nullptr) return -1;
  *params = static_cast<uint32_t>(depth);
  // No row function is given yet: it depends on the input's depth, so bitDepthGetAttribute must
  // run before the first row is pulled.
  if (qil_appendStage(process, params, nullptr, bitDepthGetAttribute, QIL_destroyPlainParams) == nullptr)
    return -1;
  QIL_LOG("setBitDepth() ok\n");
  return 0;
}

ImageAttributes *bitDepthGetAttribute(ProcessADT *process, Job *job) {
  if (!QIL_CHECK(job && job->params)) return nullptr;
  // A repeated call returns the finished attributes instead of converting them and choosing the
  // row function anew.
  if (job->attributesSet) return &job->attributes;
  ImageAttributes *a = passThroughGetAttribute(process, job);
  if (a == nullptr) return nullptr;
  // The default for combinations neither branch below handles, such as 8 to 8 or 1-bit input.
  job->GetRow = passThroughGetRow;
  const uint32_t depth = *static_cast<const uint32_t *>(job->params);
  const uint64_t samples = static_cast<uint64_t>(a->cols) * a->channels;
  if (depth == 8 && a->bitsPerSample == 16) {
    /* 8-bit rows are never aligned: one byte a sample. */
    job->GetRow = bitDepth16to8GetRow;
    a->bitsPerSample = 8;
    a->bytesPerRow = static_cast<uint32_t>(samples);
  } else if (depth == 16 && a->bitsPerSample == 8) {
    if (!qil_fitsU32(2 * samples)) {
      QIL_LOG("bitDepthGetAttribute: ERROR - 16-bit rows of %u columns too long\n", a->cols);
      // Clears the mark so that a later call does not return these unconverted attributes as
      // finished.
      job->attributesSet = 0;
      return nullptr;
    }
    job->GetRow = bitDepth8to16GetRow;
    a->bitsPerSample = 16;
    a->bytesPerRow = static_cast<uint32_t>(2 * samples);
  }
  return a;
}

// Works in place because sample i is read from bytes 2i and 2i+1 and written to byte i, which no
// later sample needs. Adding 128 rounds to nearest: 128 gives 0, 129 gives 1 and 65535 gives 255.
rowCDT *bitDepth16to8GetRow(Job *job) {
  rowCDT *row = passThroughGetRow(job);
  if (!qil_isRow(row)) return row;
  const size_t n = static_cast<size_t>(job->attributes.cols) * job->attributes.channels;
  for (size_t i = 0; i < n; ++i) {
    uint16_t v;
    memcpy(&v, row->data + 2 * i, 2);
    row->data[i] = static_cast<uint8_t>((v + 128u) / 257u);
  }
  return row;
}

// Needs a new row because the output is twice as long. The input row is owned here and is freed on
// both paths. The product fits 16 bits: 255 * 257 = 65535.
rowCDT *bitDepth8to16GetRow(Job *job) {
  rowCDT *in = passThroughGetRow(job);
  if (!qil_isRow(in)) return in;
  rowCDT *out = qil_newRow(job->attributes.bytesPerRow);
  if (out == nullptr) {
    qil_freeRow(in);
    return nullptr;
  }
  const size_t n = static_cast<size_t>(job->attributes.cols) * job->attributes.channels;
  for (size_t i = 0; i < n; ++i) {
    const uint16_t v = static_cast<uint16_t>(in->data[i] * 257u);
    memcpy(out->data + 2 * i, &v, 2);
  }
  qil_freeRow(in);
  return out;
}
