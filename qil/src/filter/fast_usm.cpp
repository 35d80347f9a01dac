/* Fast unsharp masks. Every sample is pushed away from its low-pass value:
 * above the threshold by the full gain (bounded by the limit), up to it by
 * the soft ramp, so that small differences (noise, film grain) are hardly
 * amplified. */
#include "filter/fast_usm.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "core/stage_kit.h"
#include "core/vector_clones.h"
#include "uvoqil.h"

namespace {

/* Per difference d (0 to 255): the gain (the full gain above the
 * threshold, the ramp up to it) and how far a sample may move (the limit
 * above the threshold, no bound below). */
struct GainTable {
  // In 256ths: a gain of 256 adds the whole difference to the sample once more, and 0 leaves the
  // sample as it is.
  int32_t gain[256];
  int32_t reach[256];
};

// Folds the ramp, the full gain and the limit into one table indexed by the difference, so that
// the sample loop needs lookups and no threshold test. With threshold 8, gain 512 and limit 20, d
// = 8 takes ramp[8] and reach 255, while d = 9 takes gain 512 and reach 20.
void buildGainTable(GainTable &t, const int32_t ramp[256], int32_t gain, uint32_t threshold, int32_t limit) {
  // A limit of zero or less, or of 255 and more, means no bound: a reach of 255 already spans the
  // whole sample range.
  const int32_t reach = limit > 0 && limit < 255 ? limit : 255;
  for (uint32_t d = 0; d < 256; ++d) {
    t.gain[d] = d > threshold ? gain : ramp[d];
    t.reach[d] = d > threshold ? reach : 255;
  }
}

/* Sharpens the n samples of an 8-bit row in place against their low-pass
 * values. gainOf(i, d) is the gain of sample i with difference d.
 * ((g + 256) s - g b) >> 8 is s + ((g (s - b)) >> 8), exact in V (int32_t
 * while the gains stay within 2^20); a sample equal to its low-pass value
 * comes out unchanged either way. */
template <typename V, typename GainOf>
QIL_VECTOR_CLONES void sharpenRow(uint8_t *__restrict row, const uint8_t *__restrict lowPass, size_t n,
                                  const int32_t reach[256], GainOf gainOf) {
  for (size_t i = 0; i < n; ++i) {
    const V s = row[i], diff = s - static_cast<V>(lowPass[i]);
    const int32_t d = static_cast<int32_t>(diff < 0 ? -diff : diff); /* a signed index can be gathered */
    const V g = static_cast<V>(gainOf(i, d));
    const V bound = reach[d];
    // With s = 100, low-pass value 90 and gain 512 the step is 5120 >> 8 = 20, giving 120; a reach
    // of 15 cuts that to 115. The shift rounds down, so at gain 100 a difference of 1 adds 0 but a
    // difference of -1 subtracts 1.
    const V v = std::clamp<V>(s + ((g * diff) >> 8), s - bound, s + bound);
    // The reach is relative to the sample and may pass the ends of the range: s = 250 with reach
    // 15 allows 265, which would wrap in the cast to 8 bits.
    row[i] = static_cast<uint8_t>(std::clamp<V>(v, 0, 255));
  }
}

/* Gains within this bound keep every product of the row in 32 bits (the
 * ramp reaches at most three times the gain). */
bool narrowGain(int64_t gain) { return gain >= -(1 << 20) && gain <= (1 << 20); }

/* The checks and sizes shared by both set-ups; false after the message. */
bool checkLowPass(const char *who, const uint8_t *lowPass, uint32_t rows, uint32_t cols, uint32_t *channels,
                  uint32_t bitsPerSample) {
  if (!QIL_CHECK(lowPass != nullptr)) return false;
  if (bitsPerSample != 8) {
    QIL_LOG("%s: ERROR - only 8-bit images can be sharpened, %u bits given\n", who, bitsPerSample);
    return false;
  }
  // Zero channels counts as one. The value is written back through the pointer because the set-ups
  // store it in the params record and size the low-pass map with it.
  if (*channels == 0) *channels = 1;
  if (rows == 0 || cols == 0 || *channels > 6) {
    QIL_LOG("%s: ERROR - low-pass image of %u x %u pixels of %u channels\n", who, rows, cols, *channels);
    return false;
  }
  return true;
}

/* The job's image must be 8-bit with the low-pass image's channels. */
ImageAttributes *checkedAttributes(ProcessADT *process, Job *job, const char *who, uint32_t channels) {
  // The image format is compared here, when attributes are requested, as the set-ups see only the
  // low-pass image. A match is what lets the row loops walk image and low-pass samples with one
  // index.
  ImageAttributes *up = QIL_upstreamAttributes(process, job);
  if (up == nullptr) return nullptr;
  if (up->channels != channels || up->bitsPerSample != 8) {
    QIL_LOG("%s: ERROR - the image has %u channels of %u bits, the low-pass image %u channels of 8 bits\n",
            who, up->channels, up->bitsPerSample, channels);
    return nullptr;
  }
  return up;
}

}  // namespace

// Leaves the lower half of the differences at gain 0 and climbs linearly from there to the
// threshold. Threshold 8 and gain 256 give m = 4 and slope 64, so ramp[4] = 0, ramp[5] = 64 and
// ramp[8] = 256, which meets the full gain used from 9 on.
void qil_buildUSMRamp(int32_t ramp[256], uint32_t threshold, int32_t gain) {
  for (int d = 0; d < 256; ++d) ramp[d] = 0;
  // Also keeps the slope below from dividing by zero. With threshold 0 only d = 0 reads the ramp,
  // and it has nothing to amplify.
  if (threshold == 0) return;
  const uint32_t m = (threshold + 1) / 2;
  // The cast drops the fraction: threshold 3 and gain 256 give slope 170 and m = 2, so the ramp
  // ends at ramp[3] = 170 and the gain steps to 256 at d = 4.
  const int64_t slope = static_cast<int64_t>(2.0 * gain / threshold);
  // A threshold above 255 still shapes the slope, but the entries stop at the end of the table;
  // every difference then lies on the ramp.
  for (uint32_t d = m; d <= std::min<uint32_t>(threshold, 255); ++d)
    ramp[d] = static_cast<int32_t>(std::clamp<int64_t>((d - m) * slope, INT32_MIN, INT32_MAX));
}

QIL_API int QIL_setFastSharpenUSM(ProcessADT *process, const uint8_t *lowPass, int32_t gain,
                                  uint32_t threshold, int32_t limit, uint32_t lowPassRows,
                                  uint32_t lowPassCols, uint32_t channels, uint32_t bitsPerSample,
                                  uint32_t windowX, uint32_t windowY, uint32_t windowWidth,
                                  uint32_t windowHeight) {
  if (!QIL_CHECK(process != nullptr)) return -1;
  if (!checkLowPass("setFastSharpenUSM", lowPass, lowPassRows, lowPassCols, &channels, bitsPerSample))
    return -1;
  if (!qil_canAppendStage(process)) return -1;
  auto *p = qil_newStageParams<QIL_fastUSMParams>("setFastSharpenUSM");
  if (p == nullptr) return -1;
  p->gain = gain;
  p->threshold = threshold;
  p->limit = limit;
  p->channels = channels;
  p->bitsPerSample = bitsPerSample;
  if (!qil_setStretchedMap(&p->lowPass, lowPass, lowPassRows, lowPassCols, channels, windowX, windowY,
                           windowWidth, windowHeight, "setFastWeightedSharpenUSM", "newlpImage")) {
    QIL_destroyFastUSMParams(p);
    return -1;
  }
  // The ramp depends only on threshold and gain, so it is worked out once here and kept in the
  // record for every row.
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
  // Equal gains blend to the same value whatever the weight, so the plain stage gives the same
  // result without a weight map. Without a weight image gain1 applies everywhere and gain2 is
  // ignored.
  if (weight == nullptr || gain1 == gain2)
    return QIL_setFastSharpenUSM(process, lowPass, gain1, threshold, limit, lowPassRows, lowPassCols,
                                 channels, bitsPerSample, windowX, windowY, windowWidth, windowHeight);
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
  // The weight image shares the size and window of the low-pass image but has a single channel. If
  // the first map fails the second is never set, so the destroy function called below must cope
  // with an unset map.
  if (!qil_setStretchedMap(&p->lowPass, lowPass, lowPassRows, lowPassCols, channels, windowX, windowY,
                           windowWidth, windowHeight, "setFastWeightedSharpenUSM", "newlpImage") ||
      !qil_setStretchedMap(&p->weight, weight, lowPassRows, lowPassCols, 1, windowX, windowY, windowWidth,
                           windowHeight, "setFastWeightedSharpenUSM", "newwtImage")) {
    QIL_destroyFastWeightedUSMParams(p);
    return -1;
  }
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
  qil_releaseStretchedMap(&p->lowPass);
  free(p);
  return 0;
}

// Serves both the failed set-up and the appended job. The maps are members of the record, so they
// are released before it is freed.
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
  // Later requests return the stored attributes, so the map is not prepared a second time.
  if (job->attributesSet) return &job->attributes;
  auto *p = static_cast<QIL_fastUSMParams *>(job->params);
  ImageAttributes *up = checkedAttributes(process, job, "fastUSMGetAttribute", p->channels);
  // The map can be prepared only now, because stretching needs the row and column counts of the
  // incoming image.
  if (up == nullptr ||
      !qil_prepareStretchedMap(&p->lowPass, up->rows, up->cols, "fastUSMGetAttribute", "row1"))
    return nullptr;
  return passThroughGetAttribute(process, job);
}

ImageAttributes *fastWeightedUSMGetAttribute(ProcessADT *process, Job *job) {
  if (!QIL_CHECK(job != nullptr && job->params != nullptr)) return nullptr;
  if (job->attributesSet) return &job->attributes;
  auto *p = static_cast<QIL_fastWeightedUSMParams *>(job->params);
  const char *who = "fastWeightedUSMGetAttribute";
  ImageAttributes *up = checkedAttributes(process, job, who, p->channels);
  if (up == nullptr || !qil_prepareStretchedMap(&p->lowPass, up->rows, up->cols, who, "row1") ||
      !qil_prepareStretchedMap(&p->weight, up->rows, up->cols, who, "wrow1"))
    return nullptr;
  return passThroughGetAttribute(process, job);
}

rowCDT *fastUSMGetRow(Job *job) {
  if (!QIL_CHECK(job != nullptr && job->params != nullptr)) return nullptr;
  auto *p = static_cast<QIL_fastUSMParams *>(job->params);
  // Rows can be produced only after fastUSMGetAttribute has prepared the map.
  if (!QIL_CHECK(p->lowPass.rowInterpT != nullptr)) return nullptr;
  if (p->rowCounter >= job->attributes.rows) return QIL_END_OF_IMAGE;
  rowCDT *row = QIL_pullRow(job);
  // An end mark, a consumed row or a failure goes on unchanged, before the map advances or the
  // counter moves, so rowCounter counts sharpened rows only.
  if (!qil_isRow(row) || row == QIL_ROW_CONSUMED) return row;
  const uint32_t r = p->rowCounter;
  // The map must be moved to row r before the blend for that same r.
  qil_advanceStretchedMap(&p->lowPass, r);
  const uint8_t *lowPass = qil_blendStretchedRow(&p->lowPass, r);
  const size_t n = static_cast<size_t>(job->attributes.cols) * p->channels;
  GainTable t;
  buildGainTable(t, p->ramp, p->gain, p->threshold, p->limit);
  auto gainOf = [&t](size_t, uint32_t d) { return t.gain[d]; };
  if (narrowGain(p->gain))
    sharpenRow<int32_t>(row->data, lowPass, n, t.reach, gainOf);
  else
    sharpenRow<int64_t>(row->data, lowPass, n, t.reach, gainOf);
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
  // Both maps advance with the same r, which keeps gain weights and low-pass values on the same
  // image row.
  qil_advanceStretchedMap(&p->lowPass, r);
  qil_advanceStretchedMap(&p->weight, r);
  const uint8_t *lowPass = qil_blendStretchedRow(&p->lowPass, r);
  const uint8_t *weight = qil_blendStretchedRow(&p->weight, r);
  GainTable t1, t2;
  buildGainTable(t1, p->ramp1, p->gain1, p->threshold, p->limit);
  buildGainTable(t2, p->ramp2, p->gain2, p->threshold, p->limit);
  auto gainOf = [&](size_t i, uint32_t d) -> int64_t {
    // Weights are per pixel, so i / C gives all channels of a pixel the same one. The product is
    // formed in 64 bits, since a weight times the difference of two large gains can exceed 32.
    const int64_t w = weight[i / C], a = t1.gain[d], b = t2.gain[d];
    // Weight 0 gives the first gain; 255 stops just short of the second: a = 256 and b = 512 give
    // 511, and weight 128 gives 384.
    return a + ((w * (b - a)) >> 8);
  };
  const size_t n = static_cast<size_t>(job->attributes.cols) * C;
  // The blend lies between the two gains, so 32 bits suffice when both are narrow. Either table's
  // reach would do, as both are built from the same threshold and limit.
  if (narrowGain(p->gain1) && narrowGain(p->gain2))
    sharpenRow<int32_t>(row->data, lowPass, n, t1.reach, gainOf);
  else
    sharpenRow<int64_t>(row->data, lowPass, n, t1.reach, gainOf);
  ++p->rowCounter;
  return row;
}
