/* Histogram stages. The caller's histogram counts every sample of the image
 * per channel and hands the counts over; the intensity histogram counts only
 * strips of a row that are bright enough to be paper, which is what the
 * automatic exposure needs to find the white point. */
#include "colour/histogram.h"

#include <stdlib.h>
#include <string.h>

#include "core/held_image.h"
#include "core/stage_kit.h"
#include "uvoqil.h"

namespace {

/* Adds one to a count, which must not wrap. */
inline void countOne(uint32_t &n) {
  // A count that has reached the maximum stays there instead of starting again at 0.
  if (QIL_CHECK(n != UINT32_MAX)) ++n;
}

// The table is allocated here because its size depends on the channels and the depth: 3 channels
// of 8 bits take 3 x 256 counts, or 3072 bytes. The caller's two variables are written at this
// point and not in QIL_setHistogram, so they must still exist. The counts in the table grow
// afterwards, as rows are pulled.
ImageAttributes *histogramGetAttribute(ProcessADT *process, Job *job) {
  auto *p = static_cast<QIL_histogramParams *>(job->params);
  return qil_deriveAttributes(process, job, [p](ImageAttributes &a) {
    const uint64_t levels = a.bitsPerSample == 8 ? 256 : 65536;
    const uint64_t bytes = (uint64_t)a.channels * levels * sizeof(uint32_t);
    uint32_t *counts = qil_fitsU32(bytes) ? (uint32_t *)calloc(1, (size_t)bytes) : nullptr;
    if (counts == nullptr) {
      QIL_LOG("histogramGetAttribute: can't malloc %d bytes forbuf\n", qil_logBytes(bytes));
      return false;
    }
    p->counts = counts;
    p->channels = a.channels;
    *p->bufferSlot = counts;
    *p->channelSlot = a.channels;
    return true;
  });
}

/* ---- Intensity histogram ------------------------------------------------ */

template <typename T>
struct Levels;
// What differs between the two depths: the white value, the weight of one tolerance unit and where
// a channel's counts lie. The 16-bit numbers are the 8-bit ones times 257 (255 to 65535, 3 to
// 771), so a tolerance means the same at both depths.
template <>
struct Levels<uint8_t> {
  static constexpr int64_t full = 255;
  static constexpr int64_t toleranceStep = 3;
  static uint32_t *counts(QIL_lutParams *p, uint32_t c) { return p->bins[c]; }
};
template <>
struct Levels<uint16_t> {
  static constexpr int64_t full = 65535;
  static constexpr int64_t toleranceStep = 771;
  static uint32_t *counts(QIL_lutParams *p, uint32_t c) { return p->hist16 + (size_t)c * 65536; }
};

// The weights add up to 256, so equal channels keep their value: three times 255 gives 255. For
// 16-bit samples the sum is at most 65535 x 256, which still fits 32 bits.
inline uint32_t luminance(uint32_t r, uint32_t g, uint32_t b) { return (77 * r + 151 * g + 28 * b) >> 8; }

/* Counts the strips of one row: the row is cut into 8 strips of cols / 8
 * pixels; a strip whose sum (per channel, or of the luminance in intensity
 * mode) lies strictly between the two levels adds its samples to the
 * histograms, reversed when white is zero. True when a strip was taken. */
template <typename T>
bool countStrips(QIL_lutParams *p, const ImageAttributes &a, const T *samples) {
  using L = Levels<T>;
  // Pixels beyond the eighth strip are not looked at: 100 columns give strips of 12 pixels and
  // leave out the last 4. A row of fewer than 8 pixels is never accepted.
  const uint32_t W = a.cols / 8, channels = a.channels;
  if (W == 0) return false;
  const bool inverse = a.whiteIsZero != 0;
  // The levels are multiplied by the strip width, so sums can be compared without a division. With
  // levels 190 and 250, a tolerance of 10 and W = 100, the sum must lie between 16000 and 25000: a
  // mean of 200 passes, a fully white strip with 25500 does not. Signed 64-bit numbers are needed
  // because a large tolerance makes the lower limit negative.
  const int64_t upper = (int64_t)p->upperLevel * W;
  const int64_t lower = ((int64_t)p->lowerLevel - L::toleranceStep * (int64_t)p->tolerance) * W;
  const bool perChannel = channels == 1 || p->intensityMode == 0;
  auto passes = [&](int64_t sum) {
    // Mirroring the sum has the same effect as mirroring each of the W samples, so the limits hold
    // for both polarities.
    if (inverse) sum = (int64_t)W * L::full - sum;
    return lower < sum && sum < upper;
  };
  auto level = [&](int64_t v) { return (size_t)(inverse ? L::full - v : v); };
  bool taken = false;
  for (uint32_t s = 0; s < 8; ++s) {
    const T *strip = samples + (size_t)s * W * channels;
    bool accepted = true;
    if (perChannel) {
      // All channels are tested before anything is counted. A strip that fails in one channel
      // leaves no trace in the histograms of the others.
      for (uint32_t c = 0; c < channels && accepted; ++c) {
        int64_t sum = 0;
        for (uint32_t k = 0; k < W; ++k) sum += strip[(size_t)k * channels + c];
        accepted = passes(sum);
      }
      if (!accepted) continue;
      for (uint32_t c = 0; c < channels; ++c) {
        uint32_t *counts = L::counts(p, c);
        for (uint32_t k = 0; k < W; ++k) countOne(counts[level(strip[(size_t)k * channels + c])]);
      }
    } else {
      int64_t sum = 0;
      for (uint32_t k = 0; k < W; ++k) {
        // The fixed step of 3 is valid because iHistogramGetAttribute admits 1 or 3 channels in
        // intensity mode, and a single channel takes the branch above.
        const T *px = strip + (size_t)k * 3;
        sum += luminance(px[0], px[1], px[2]);
      }
      if (!passes(sum)) continue;
      uint32_t *counts = L::counts(p, 0);
      for (uint32_t k = 0; k < W; ++k) {
        const T *px = strip + (size_t)k * 3;
        countOne(counts[level(luminance(px[0], px[1], px[2]))]);
      }
    }
    // Pixels are added here, not samples, so the number does not depend on the channels.
    p->pixelCount += W;
    taken = true;
  }
  return taken;
}

/* A 1-bit row counts as a whole: zeros in bin 0, ones in bin 1. */
void countBits(QIL_lutParams *p, const ImageAttributes &a, const uint8_t *bits) {
  uint64_t ones = 0;
  const uint32_t fullBytes = a.cols / 8, rest = a.cols % 8;
  for (uint32_t i = 0; i < fullBytes; ++i) ones += p->popCount[bits[i]];
  // The mask keeps the padding bits out of the count: 10 columns leave 2 bits in the second byte
  // and the mask is 0xC0.
  if (rest != 0) ones += p->popCount[bits[fullBytes] & (uint8_t)(0xFF << (8 - rest))];
  p->bins[0][0] += (uint32_t)(a.cols - ones);
  p->bins[0][1] += (uint32_t)ones;
  p->pixelCount += a.cols;
  // There is no brightness test for bilevel rows; each one counts as accepted.
  p->rowsAccepted++;
}

// Rows are pulled until half of them were accepted or all were read; after that the stage answers
// with the end of the image and pulls nothing more. With 100 rows it stops at 50 accepted ones,
// and a measurement with fewer than 25 is dropped by setting pixelCount to 0. A failed pull
// returns before the closing step.
template <typename T>
rowCDT *iHistogramRow(Job *job) {
  auto *p = static_cast<QIL_lutParams *>(job->params);
  const ImageAttributes &a = job->attributes;
  const uint32_t half = a.rows / 2;
  rowCDT *row = QIL_END_OF_IMAGE;
  if (p->rowsAccepted < half && p->rowsRead < a.rows) {
    row = QIL_pullRow(job);
    if (row == nullptr) return nullptr;
    if (row != QIL_END_OF_IMAGE) {
      p->rowsRead++;
      if (sizeof(T) == 1 && a.bitsPerSample == 1)
        countBits(p, a, row->data);
      else if (countStrips(p, a, (const T *)row->data))
        p->rowsAccepted++;
    }
  }
  /* The measurement is complete: say how many histograms it filled, and
   * drop it when too few rows had paper in them. */
  if (p->rowsAccepted >= half || p->rowsRead >= a.rows) {
    // Running this again on later calls does no harm, as it sets the same values from counters
    // that no longer change.
    p->lutCount = p->intensityMode != 0 ? 0 : a.channels;
    if (p->rowsAccepted < a.rows / 4) p->pixelCount = 0;
  }
  return row;
}

ImageAttributes *iHistogramGetAttribute(ProcessADT *process, Job *job) {
  const auto *p = static_cast<const QIL_lutParams *>(job->params);
  // The row function chosen at set-up tells which depth is counted, so no separate flag is kept in
  // the params.
  const bool wide = job->GetRow == iHistogramGetRow;
  return qil_deriveAttributes(process, job, [p, wide](ImageAttributes &a) {
    if (p->intensityMode != 0 && a.channels != 1 && a.channels != 3) {
      QIL_LOG("QIL_iHistogramGetAttribute: invalid no. of channels (=%d) for intensity calculation\n",
              (int)a.channels);
      return false;
    }
    /* The samples are read at the depth the job counts. */
    const bool depthFits = wide ? a.bitsPerSample == 16 : a.bitsPerSample != 16;
    // The 16-bit table has room for 6 channels, and a higher channel number would be counted
    // beyond its end.
    if (!depthFits || a.channels > 6) {
      QIL_LOG(
          "QIL_iHistogramGetAttribute: ERROR - %u samples of %u bits cannot be counted by this histogram\n",
          a.channels, a.bitsPerSample);
      return false;
    }
    return true;
  });
}

// Both depths share this set-up. The casts on tables are there because both branches are compiled
// for either type, though only the one matching T runs.
template <typename T>
int appendIHistogram(ProcessADT *process, uint32_t tolerance, uint32_t intensityMode, uint32_t tableCount,
                     const T *tables) {
  if (!QIL_CHECK(process != nullptr)) return -1;
  if (tableCount > 0 && !QIL_CHECK(tables != nullptr)) return -1;
  auto *p = qil_newStageParams<QIL_lutParams>("setIHistogram");
  if (p == nullptr) return -1;
  p->tolerance = tolerance;
  p->intensityMode = intensityMode;
  for (uint32_t v = 0; v < 256; ++v) p->popCount[v] = (uint8_t)__builtin_popcount(v);
  QIL_GetRowFn getRow;
  if (sizeof(T) == 1) {
    // The limits 250 and 190 are meant for values after the tables, while the rows are counted
    // before them. They are therefore traced back to the input levels that reach them; without
    // tables they are used as they are.
    p->upperLevel = (uint32_t)levelThroughTables(tableCount, (const uint8_t *)tables, 250);
    p->lowerLevel = (uint32_t)levelThroughTables(tableCount, (const uint8_t *)tables, 190);
    getRow = iHistogramGetRow8;
  } else {
    p->upperLevel = (uint32_t)levelThroughTables16(tableCount, (const uint16_t *)tables, 64250);
    p->lowerLevel = (uint32_t)levelThroughTables16(tableCount, (const uint16_t *)tables, 48830);
    const size_t bytes = 6 * 65536 * sizeof(uint32_t);
    p->hist16 = (uint32_t *)calloc(1, bytes);
    if (p->hist16 == nullptr) {
      QIL_LOG("setHistogram: can't malloc %d bytes forhist16\n", (int)bytes);
      // A plain free is enough, since the params own nothing else yet.
      free(p);
      return -1;
    }
    getRow = iHistogramGetRow;
  }
  return qil_appendStage(process, p, getRow, iHistogramGetAttribute, QIL_destroyLutParams) != nullptr ? 0
                                                                                                      : -1;
}

// Finds in each table the first input level whose output reaches the target and returns the mean,
// rounded down. This assumes rising tables. If a table doubles its input, a target of 190 gives
// 95; with a second table giving 100 the result is 97. A table that stays below the target
// contributes the number of its entries.
template <typename T>
int32_t levelThrough(uint32_t tableCount, const T *tables, int32_t target, uint32_t entries) {
  if (tableCount == 0 || tables == nullptr) return target;
  int64_t sum = 0;
  for (uint32_t k = 0; k < tableCount; ++k) {
    const T *table = tables + (size_t)k * entries;
    uint32_t i = 0;
    while (i < entries && (int32_t)table[i] < target) ++i;
    sum += i;
  }
  return (int32_t)(sum / tableCount);
}

}  // namespace

rowCDT *histogramGetRow(Job *job) {
  auto *p = static_cast<QIL_histogramParams *>(job->params);
  const ImageAttributes &a = job->attributes;
  rowCDT *row = qil_pullCountedRow(job, &p->rowsCounted);
  if (!qil_isRow(row)) return row;
  QIL_CHECK(p->channels <= 6);
  const uint64_t samples = (uint64_t)a.cols * a.channels;
  if (a.bitsPerSample == 8) {
    // c runs through the channels in step with the interleaved samples, and each channel has its
    // own block of the table: a value of 10 in the second channel is counted at 256 + 10 = 266.
    for (uint64_t i = 0, c = 0; i < samples; ++i, c = c + 1 == a.channels ? 0 : c + 1)
      countOne(p->counts[c * 256 + row->data[i]]);
  } else if (a.bitsPerSample == 16) {
    const uint16_t *s = (const uint16_t *)row->data;
    for (uint64_t i = 0, c = 0; i < samples; ++i, c = c + 1 == a.channels ? 0 : c + 1)
      countOne(p->counts[c * 65536 + s[i]]);
  } else {
    QIL_LOG("Handle this!");
  }
  return row;
}

rowCDT *iHistogramGetRow8(Job *job) { return iHistogramRow<uint8_t>(job); }
// The address of this function also marks a job as 16-bit: iHistogramGetAttribute compares the
// job's GetRow with it.
rowCDT *iHistogramGetRow(Job *job) { return iHistogramRow<uint16_t>(job); }

// The caller's variables are cleared at once, so they read NULL and 0 until the attributes are
// derived.
QIL_API int QIL_setHistogram(ProcessADT *process, uint32_t **counts, uint32_t *channels) {
  if (!QIL_CHECK(process != nullptr)) return -1;
  if (!QIL_CHECK(counts != nullptr && channels != nullptr)) return -1;
  *counts = nullptr;
  *channels = 0;
  auto *p = qil_newStageParams<QIL_histogramParams>("setHistogram");
  if (p == nullptr) return -1;
  p->bufferSlot = counts;
  p->channelSlot = channels;
  return qil_appendStage(process, p, histogramGetRow, histogramGetAttribute, QIL_destroyPlainParams) !=
                 nullptr
             ? 0
             : -1;
}

int setIHistogram(ProcessADT *process, uint32_t tolerance, uint32_t intensityMode, uint32_t tableCount,
                  const uint8_t *tables) {
  return appendIHistogram(process, tolerance, intensityMode, tableCount, tables);
}

int setIHistogram16(ProcessADT *process, uint32_t tolerance, uint32_t intensityMode, uint32_t tableCount,
                    const uint16_t *tables) {
  return appendIHistogram(process, tolerance, intensityMode, tableCount, tables);
}

int32_t levelThroughTables(uint32_t tableCount, const uint8_t *tables, int32_t target) {
  return levelThrough(tableCount, tables, target, 256);
}

int32_t levelThroughTables16(uint32_t tableCount, const uint16_t *tables, int32_t target) {
  return levelThrough(tableCount, tables, target, 65536);
}
