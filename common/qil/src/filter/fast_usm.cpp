/* Fast unsharp masks. Every sample is pushed away from its low-pass value:
 * above the threshold by the full gain (bounded by the limit), up to it by
 * the soft ramp, so that small differences (noise, film grain) are hardly
 * amplified. */
#include "filter/fast_usm.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "core/stage_kit.h"
#include "uvoqil.h"

namespace {

/* Sharpens the n samples of an 8-bit row in place against the low-pass
 * values of image row r. gainOf(i, d, above) is the gain of sample i with
 * difference d, above the threshold or not. */
template <typename GainOf>
void sharpenRow(uint8_t *row, size_t n, const QIL_stretchedMap &lowPass, uint32_t r, uint32_t threshold,
                int32_t limit, GainOf gainOf) {
  // The gain counts in 256ths, and the formula equals s + g * (s - b) / 256 rounded down. With s =
  // 100, b = 80 and g = 128 it gives (384 * 100 - 128 * 80) >> 8 = 110, so the sample moves 10
  // further from its low-pass value. The 64-bit type of g keeps the products from overflowing for
  // large gains.
  for (size_t i = 0; i < n; ++i) {
    const int32_t s = row[i], b = qil_stretchedValue(&lowPass, r, i);
    const uint32_t d = static_cast<uint32_t>(s > b ? s - b : b - s);
    // An equal sample would come out unchanged whatever the gain, so the gain lookup is skipped.
    if (d == 0) continue;
    const bool above = d > threshold;
    const int64_t g = gainOf(i, d, above);
    int64_t v = ((g + 256) * s - g * b) >> 8;
    v = std::clamp<int64_t>(v, 0, 255);
    // The limit bounds the change against the original sample, and only above the threshold; 0 or
    // a negative limit means no bound. With s = 100, b = 80, g = 512 and limit 25, the result 140
    // is cut to 125. The value stays within 0..255 because s itself lies there.
    if (above && limit > 0) v = std::clamp<int64_t>(v, s - limit, s + limit);
    row[i] = static_cast<uint8_t>(v);
  }
}

/* The checks and sizes shared by both set-ups; false after the message. */
bool checkLowPass(const char *who, const uint8_t *lowPass, uint32_t rows, uint32_t cols, uint32_t *channels,
                  uint32_t bitsPerSample) {
  if (!QIL_CHECK(lowPass != nullptr)) return false;
  if (bitsPerSample != 8) {
    QIL_LOG("%s: ERROR - only 8-bit images can be sharpened, %u bits given\n", who, bitsPerSample);
    return false;
  }
  // A channel count of 0 counts as 1. It is written back through the pointer because the set-ups
  // use the corrected count for the params record and the low-pass map.
  if (*channels == 0) *channels = 1;
  if (rows == 0 || cols == 0 || *channels > 6) {
    QIL_LOG("%s: ERROR - low-pass image of %u x %u pixels of %u channels\n", who, rows, cols, *channels);
    return false;
  }
  return true;
}

/* The job's image must be 8-bit with the low-pass image's channels. */
ImageAttributes *checkedAttributes(ProcessADT *process, Job *job, const char *who, uint32_t channels) {
  // The upstream's format is compared here, in the attribute pass, and not in the set-up
  // functions, which see only the caller's description of the low-pass image. A mismatch must stop
  // the job, since sharpenRow walks image samples and low-pass values with one common index.
  ImageAttributes *up = QIL_upstreamAttributes(process, job);
  if (up == nullptr) return nullptr;
  if (up->channels != channels || up->bitsPerSample != 8) {
    QIL_LOG("%s: ERROR - the image has %u channels of %u bits, the low-pass image %u channels of 8 bits\n", who,
            up->channels, up->bitsPerSample, channels);
    return nullptr;
  }
  return up;
}

}  // namespace

// Fills the gains for differences up to the threshold: zero below its rounded-up half m, then
// rising by a whole-number slope. Threshold 10 and gain 256 give m = 5 and slope 51 (51.2 cut), so
// ramp[5] = 0 and ramp[10] = 255. An odd threshold ends lower: 5 with gain 100 gives m = 3, slope
// 40 and ramp[5] = 80.
void qil_buildUSMRamp(int32_t ramp[256], uint32_t threshold, int32_t gain) {
  for (int d = 0; d < 256; ++d) ramp[d] = 0;
  // With threshold 0 every nonzero difference is above it, so the ramp is not consulted; leaving
  // here also avoids dividing by zero.
  if (threshold == 0) return;
  const uint32_t m = (threshold + 1) / 2;
  const int64_t slope = static_cast<int64_t>(2.0 * gain / threshold);
  // Differences of 8-bit samples end at 255, and so does the table. With a threshold of 255 or
  // more no difference gets the full gain.
  for (uint32_t d = m; d <= std::min<uint32_t>(threshold, 255); ++d)
    ramp[d] = static_cast<int32_t>(std::clamp<int64_t>((d - m) * slope, INT32_MIN, INT32_MAX));
}

QIL_API int QIL_setFastSharpenUSM(ProcessADT *process, const uint8_t *lowPass, int32_t gain, uint32_t threshold,
                                  int32_t limit, uint32_t lowPassRows, uint32_t lowPassCols, uint32_t channels,
                                  uint32_t bitsPerSample, uint32_t windowX, uint32_t windowY, uint32_t windowWidth,
                                  uint32_t windowHeight) {
  if (!QIL_CHECK(process != nullptr)) return -1;
  if (!checkLowPass("setFastSharpenUSM", lowPass, lowPassRows, lowPassCols, &channels, bitsPerSample)) return -1;
  // Tested before the params record is allocated, so a refusal here leaves nothing to free.
  if (!qil_canAppendStage(process)) return -1;
  auto *p = qil_newStageParams<QIL_fastUSMParams>("setFastSharpenUSM");
  if (p == nullptr) return -1;
  p->gain = gain;
  p->threshold = threshold;
  p->limit = limit;
  p->channels = channels;
  p->bitsPerSample = bitsPerSample;
  // The map describes the low-pass image and the window of it that belongs to this image. Its fit
  // to the image's real size follows in fastUSMGetAttribute, when rows and columns are known.
  if (!qil_setStretchedMap(&p->lowPass, lowPass, lowPassRows, lowPassCols, channels, windowX, windowY, windowWidth,
                           windowHeight, "setFastWeightedSharpenUSM", "newlpImage")) {
    QIL_destroyFastUSMParams(p);
    return -1;
  }
  qil_buildUSMRamp(p->ramp, threshold, gain);
  if (qil_appendStage(process, p, fastUSMGetRow, fastUSMGetAttribute, QIL_destroyFastUSMParams) == nullptr)
    return -1;
  QIL_LOG("setFastSharpenUSM() ok\n");
  return 0;
}

QIL_API int QIL_setFastWeightedSharpenUSM(ProcessADT *process, const uint8_t *lowPass, const uint8_t *weight,
                                          int32_t gain1, int32_t gain2, uint32_t threshold, int32_t limit,
                                          uint32_t lowPassRows, uint32_t lowPassCols, uint32_t channels,
                                          uint32_t bitsPerSample, uint32_t windowX, uint32_t windowY,
                                          uint32_t windowWidth, uint32_t windowHeight) {
  if (!QIL_CHECK(process != nullptr)) return -1;
  // Without weights, or with equal gains, the blend would yield gain1 and its ramp at every pixel.
  // The plain stage gives the same result and needs no weight map or second ramp.
  if (weight == nullptr || gain1 == gain2)
    return QIL_setFastSharpenUSM(process, lowPass, gain1, threshold, limit, lowPassRows, lowPassCols, channels,
                                 bitsPerSample, windowX, windowY, windowWidth, windowHeight);
  if (!checkLowPass("setFastWeightedSharpenUSM", lowPass, lowPassRows, lowPassCols, &channels, bitsPerSample))
    return -1;
  if (!qil_canAppendStage(process)) return -1;
  auto *p = qil_newStageParams<QIL_fastWeightedUSMParams>("setFastWeightedSharpenUSM");
  if (p == nullptr) return -1;
  p->gain1 = gain1;
  p->gain2 = gain2;
  p->threshold = threshold;
  p->limit = limit;
  p->channels = channels;
  p->bitsPerSample = bitsPerSample;
  // The weight map has one channel whatever the image has, but shares the low-pass image's size
  // and window, so both maps line up pixel for pixel. Failure of either one ends in the same
  // destroy call, which releases both.
  if (!qil_setStretchedMap(&p->lowPass, lowPass, lowPassRows, lowPassCols, channels, windowX, windowY, windowWidth,
                           windowHeight, "setFastWeightedSharpenUSM", "newlpImage") ||
      !qil_setStretchedMap(&p->weight, weight, lowPassRows, lowPassCols, 1, windowX, windowY, windowWidth,
                           windowHeight, "setFastWeightedSharpenUSM", "newwtImage")) {
    QIL_destroyFastWeightedUSMParams(p);
    return -1;
  }
  // Each gain gets its own ramp, so that the row function can blend two table values instead of
  // working out a ramp for each pixel's gain.
  qil_buildUSMRamp(p->ramp1, threshold, gain1);
  qil_buildUSMRamp(p->ramp2, threshold, gain2);
  if (qil_appendStage(process, p, fastWeightedUSMGetRow, fastWeightedUSMGetAttribute,
                      QIL_destroyFastWeightedUSMParams) == nullptr)
    return -1;
  QIL_LOG("setFastWeightedSharpenUSM() ok\n");
  return 0;
}

int QIL_destroyFastUSMParams(void *params) {
  auto *p = static_cast<QIL_fastUSMParams *>(params);
  if (p == nullptr) return 0;
  // The map is part of the record, so what it holds must be released before the record is freed.
  qil_releaseStretchedMap(&p->lowPass);
  free(p);
  return 0;
}

int QIL_destroyFastWeightedUSMParams(void *params) {
  auto *p = static_cast<QIL_fastWeightedUSMParams *>(params);
  if (p == nullptr) return 0;
  qil_releaseStretchedMap(&p->lowPass);
  qil_releaseStretchedMap(&p->weight);
  free(p);
  return 0;
}

ImageAttributes *fastUSMGetAttribute(ProcessADT *process, Job *job) {
  if (!QIL_CHECK(job != nullptr && job->params != nullptr)) return nullptr;
  // Attributes already set are returned as they are, so a repeated call does not prepare the map
  // again.
  if (job->attributesSet) return &job->attributes;
  auto *p = static_cast<QIL_fastUSMParams *>(job->params);
  ImageAttributes *up = checkedAttributes(process, job, "fastUSMGetAttribute", p->channels);
  // The map is stretched to the upstream's rows and columns before the attributes are passed on.
  // Sharpening changes neither size nor format, hence the pass-through.
  if (up == nullptr || !qil_prepareStretchedMap(&p->lowPass, up->rows, up->cols, "fastUSMGetAttribute", "row1"))
    return nullptr;
  return passThroughGetAttribute(process, job);
}

ImageAttributes *fastWeightedUSMGetAttribute(ProcessADT *process, Job *job) {
  if (!QIL_CHECK(job != nullptr && job->params != nullptr)) return nullptr;
  if (job->attributesSet) return &job->attributes;
  auto *p = static_cast<QIL_fastWeightedUSMParams *>(job->params);
  const char *who = "fastWeightedUSMGetAttribute";
  ImageAttributes *up = checkedAttributes(process, job, who, p->channels);
  // Both maps are prepared for the same image size; if either fails, the job gets no attributes.
  if (up == nullptr || !qil_prepareStretchedMap(&p->lowPass, up->rows, up->cols, who, "row1") ||
      !qil_prepareStretchedMap(&p->weight, up->rows, up->cols, who, "wrow1"))
    return nullptr;
  return passThroughGetAttribute(process, job);
}

rowCDT *fastUSMGetRow(Job *job) {
  if (!QIL_CHECK(job != nullptr && job->params != nullptr)) return nullptr;
  auto *p = static_cast<QIL_fastUSMParams *>(job->params);
  if (!QIL_CHECK(p->lowPass.rowInterpT != nullptr)) return nullptr;
  // After the last row the end value is returned without pulling from the upstream again.
  if (p->rowCounter >= job->attributes.rows) return QIL_END_OF_IMAGE;
  rowCDT *row = QIL_pullRow(job);
  // A failure, the end value and the consumed marker go on untouched and uncounted; only a row
  // with samples may be changed in place.
  if (!qil_isRow(row) || row == QIL_ROW_CONSUMED) return row;
  const uint32_t r = p->rowCounter;
  // The map has to be moved to row r before any of its values are read. rowCounter grows by one
  // for each sharpened row, so the map is advanced through the rows in order.
  qil_advanceStretchedMap(&p->lowPass, r);
  // The width is made size_t before multiplying, so that columns times channels cannot wrap at 32
  // bits. The ramp is indexed only when d is at most the threshold.
  sharpenRow(row->data, static_cast<size_t>(job->attributes.cols) * p->channels, p->lowPass, r, p->threshold,
             p->limit, [p](size_t, uint32_t d, bool above) -> int64_t { return above ? p->gain : p->ramp[d]; });
  ++p->rowCounter;
  return row;
}

rowCDT *fastWeightedUSMGetRow(Job *job) {
  if (!QIL_CHECK(job != nullptr && job->params != nullptr)) return nullptr;
  auto *p = static_cast<QIL_fastWeightedUSMParams *>(job->params);
  if (!QIL_CHECK(p->lowPass.rowInterpT != nullptr && p->weight.rowInterpT != nullptr)) return nullptr;
  if (p->rowCounter >= job->attributes.rows) return QIL_END_OF_IMAGE;
  rowCDT *row = QIL_pullRow(job);
  if (!qil_isRow(row) || row == QIL_ROW_CONSUMED) return row;
  const uint32_t r = p->rowCounter, C = p->channels;
  qil_advanceStretchedMap(&p->lowPass, r);
  qil_advanceStretchedMap(&p->weight, r);
  // The difference of two 32-bit gains can need 33 bits, so it is taken in 64.
  const int64_t g1 = p->gain1, dg = static_cast<int64_t>(p->gain2) - p->gain1;
  sharpenRow(row->data, static_cast<size_t>(job->attributes.cols) * C, p->lowPass, r, p->threshold, p->limit,
             [&](size_t i, uint32_t d, bool above) -> int64_t {
               // Dividing the sample index by the channel count gives the pixel, so all channels
               // of a pixel share one weight: with three channels, sample 7 belongs to pixel 2.
               const int64_t w = qil_stretchedValue(&p->weight, r, i / C);
               // Weight 0 gives gain1, and higher weights move towards gain2 in 256ths. For gains
               // 100 and 300, a weight of 128 gives 200 and 255 gives 299.
               if (above) return g1 + ((w * dg) >> 8);
               const int64_t r1 = p->ramp1[d], r2 = p->ramp2[d];
               return r1 + ((w * (r2 - r1)) >> 8);
             });
  ++p->rowCounter;
  return row;
}
