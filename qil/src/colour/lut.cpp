/* Look-up-table stages. Every tone operation ends in one table look-up per
 * sample; tables are built at set-up (or, for brightness and contrast, when
 * the run first asks the job for its attributes), never per row. */
#include "colour/lut.h"
#include "core/stage_kit.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <limits>

#include "uvoqil.h"

namespace {

/* What differs between the 8-bit and the 16-bit forms of a table job. */
template <typename T>
struct Depth;
// The two specialisations let one template body serve both depths. table() returns a reference to
// the pointer member, so appendTableJob can store its copy through it and mapRow can read the same
// member back.
template <>
struct Depth<uint8_t> {
  static constexpr uint32_t bits = 8;
  static constexpr uint32_t maxValue = 255;
  static uint8_t *&table(QIL_lutParams *p) { return p->lut8; }
  static constexpr const char *tableName = "lut8";
};
template <>
struct Depth<uint16_t> {
  static constexpr uint32_t bits = 16;
  static constexpr uint32_t maxValue = 65535;
  static uint16_t *&table(QIL_lutParams *p) { return p->lut16; }
  static constexpr const char *tableName = "lut16";
};

/* Largest block a table set-up allocates; its size is logged with %d. */
constexpr uint64_t kMaxTableBytes = static_cast<uint64_t>(std::numeric_limits<int32_t>::max());

/* Appends a table job with a copy of entries x max(count, 1) values.
 * name is the call's short name ("setLut8Bit"), used in its messages. */
template <typename T>
int appendTableJob(ProcessADT *process, const T *lut, int32_t entriesPerLut, uint32_t lutCount,
                   const char *name, QIL_GetRowFn getRow) {
  // A null process is an error, but a null or empty table further down counts as nothing to do: it
  // returns 0 and appends no job, so success does not prove that a stage was added.
  if (!QIL_CHECK(process != nullptr)) return -1;
  if (lut == nullptr || entriesPerLut == 0) {
    QIL_LOG("QIL_%s: WARNING - no LUT provided - do nothing\n", name);
    return 0;
  }
  /* A table shorter than the sample range would be indexed past its end by
   * the row function. */
  if (entriesPerLut < 0 || static_cast<uint32_t>(entriesPerLut) <= Depth<T>::maxValue) {
    // For 8-bit samples 255 entries are refused and 256 accepted; for 16-bit samples the smallest
    // accepted size is 65536. Negative sizes are tested before the cast, which would turn them
    // into large positive ones.
    QIL_LOG("QIL_%s: ERROR - a table needs %u entries, %d given\n", name, Depth<T>::maxValue + 1,
            entriesPerLut);
    return -1;
  }
  // Asked before anything is allocated, so a refusal here leaves nothing to release.
  if (!qil_canAppendStage(process)) return -1;
  auto *params = qil_newStageParams<QIL_lutParams>(name);
  if (params == nullptr) return -1;
  // A lutCount of 0 still needs room for the one shared table, hence the max. Three 8-bit tables
  // of 256 entries take 768 bytes. The product is formed in 64 bits, which even the largest
  // arguments cannot overflow, so the limit test below sees the true size.
  uint64_t bytes = static_cast<uint64_t>(entriesPerLut) * std::max<uint32_t>(lutCount, 1) * sizeof(T);
  // A size beyond the limit skips malloc and leaves copy null, so oversize requests and failed
  // allocations share the error path below.
  T *copy = bytes <= kMaxTableBytes ? static_cast<T *>(malloc(bytes)) : nullptr;
  if (copy == nullptr) {
    QIL_LOG("%s: can't malloc %d bytes for%s\n", name, static_cast<int>(std::min(bytes, kMaxTableBytes)),
            Depth<T>::tableName);
    // No job holds the record yet, so it is released here. Its table pointers are still null from
    // the zeroed allocation, which free accepts.
    QIL_destroyLutParams(params);
    return -1;
  }
  memcpy(copy, lut, bytes);
  // From here the record owns the copy, and QIL_destroyLutParams frees both together. The caller's
  // table is not referenced after the call.
  Depth<T>::table(params) = copy;
  params->entriesPerLut = static_cast<uint32_t>(entriesPerLut);
  params->lutCount = lutCount;
  if (qil_appendStage(process, params, getRow, passThroughGetAttribute, QIL_destroyLutParams) == nullptr)
    return -1;
  QIL_LOG("%s() ok\n", name);
  return 0;
}

/* One table of maxValue + 1 entries per channel, built by entry(k, i) for
 * table k, and handed to the table job; name is used in the message of a
 * failed allocation. */
template <typename T, typename Entry>
int appendBuiltTables(ProcessADT *process, uint32_t count, const char *name, Entry entry) {
  constexpr uint64_t entries = Depth<T>::maxValue + 1ull;
  // A count of 0 builds a single table, yet count itself is passed on unchanged below, so that the
  // row function still sees 0 and applies that table to every sample.
  const uint32_t tables = std::max<uint32_t>(count, 1);
  const uint64_t bytes = entries * tables * sizeof(T);
  T *buffer = bytes <= kMaxTableBytes ? static_cast<T *>(malloc(bytes)) : nullptr;
  if (buffer == nullptr) {
    QIL_LOG("%s: can't malloc %d bytes forlut\n", name, static_cast<int>(std::min(bytes, kMaxTableBytes)));
    return -1;
  }
  // Tables lie one after another, table k starting at k * entries. mapSamples relies on the same
  // layout when it steps by entriesPerLut.
  for (uint32_t k = 0; k < tables; ++k)
    for (uint32_t i = 0; i < entries; ++i) buffer[k * entries + i] = static_cast<T>(entry(k, i));
  // Both branches are compiled for each T, which is why the casts are needed; only the branch that
  // matches T runs, so no buffer is read in the wrong width.
  int rc = Depth<T>::bits == 8
               ? QIL_setLut8Bit(process, reinterpret_cast<const uint8_t *>(buffer), entries, count)
               : QIL_setLut16Bit(process, reinterpret_cast<const uint16_t *>(buffer), entries, count);
  // The set-up call has made its own copy, so the buffer is released whether or not the job was
  // appended.
  free(buffer);
  return rc;
}

/* Linear levels: table k runs from low[k] at 0 to high[k] at full scale. */
template <typename T>
int setLevelTables(ProcessADT *process, const T *low, const T *high, uint32_t count, const char *name) {
  // The pointers are checked before any table is built because the entry function reads low[k] and
  // high[k], and reads element 0 even when count is 0.
  if (!QIL_CHECK(process != nullptr) || !QIL_CHECK(low != nullptr && high != nullptr)) return -1;
  const double full = Depth<T>::maxValue;
  int rc = appendBuiltTables<T>(process, count, name, [&](uint32_t k, uint32_t i) {
    // With low 20 and high 220 at 8 bits the slope is 200/255: entry 0 is 20, entry 128 is 120 and
    // entry 255 is 220. A high below low gives a falling table; 255 down to 0 maps 100 to 155.
    double slope = (static_cast<double>(high[k]) - static_cast<double>(low[k])) / full;
    return static_cast<uint32_t>(slope * i + low[k] + 0.5);
  });
  if (rc == 0) QIL_LOG("%s() ok\n", name);
  return rc;
}

/* Black and white limits: 0 up to the black point, full scale from the
 * white point on, a straight line between. */
template <typename T>
int setLimitTables(ProcessADT *process, const T *black, const T *white, uint32_t count, const char *name,
                   const char *allocName) {
  if (!QIL_CHECK(process != nullptr)) return -1;
  uint32_t rows = 0, cols = 0, channels = 0, bits = 0, whiteIsZero = 0;
  // The limits depend on the depth and channel count that the process delivers at this point, so
  // these are asked for at set-up rather than during the run.
  if (QIL_getImageInfoOut(process, &rows, &cols, &channels, &bits, &whiteIsZero) != 0) return -1;
  // Limits meant for the other depth, or too few for the channels, are ignored with a result of 0
  // and no job. This comes before the pointer check, so null limits are not reported in that case.
  if (bits != Depth<T>::bits || count < channels) return 0;
  if (!QIL_CHECK(black != nullptr && white != nullptr)) return -1;
  /* In CMYK the ink values run the other way. */
  if (channels == 4) std::swap(black, white);
  const double full = Depth<T>::maxValue;
  int rc = appendBuiltTables<T>(process, count, allocName, [&](uint32_t k, uint32_t i) -> uint32_t {
    const uint32_t lo = black[k], hi = white[k];
    // The order of these tests matters. With black 50 and white 200, entry 50 gives 0, entry 100
    // gives 85 and entry 200 gives 255. When white is not above black, the second test turns the
    // table into a step just after the black point and keeps the division from a zero or wrapped
    // difference.
    if (i <= lo) return 0;
    if (hi <= lo || i >= hi) return Depth<T>::maxValue;
    return static_cast<uint32_t>(full / (hi - lo) * (i - lo) + 0.5);
  });
  if (rc == 0) QIL_LOG("%s() ok\n", name);
  return rc;
}

// count is in samples, not pixels. With tableCount 0 one table serves every sample, alpha
// included. Otherwise table j serves channel j, and channels from tableCount on keep their values:
// three tables on four-channel pixels leave the fourth sample alone.
template <typename T>
void mapSamples(T *samples, uint64_t count, uint32_t channels, const T *lut, uint32_t entriesPerLut,
                uint32_t tableCount) {
  if (tableCount == 0) {
    for (uint64_t i = 0; i < count; ++i) samples[i] = lut[samples[i]];
    return;
  }
  for (uint32_t j = 0; j < tableCount; ++j) {
    const T *table = lut + static_cast<uint64_t>(j) * entriesPerLut;
    // Steps from pixel to pixel within one channel: for j = 1 and 3 channels it visits samples 1,
    // 4, 7 and so on.
    for (uint64_t i = j; i < count; i += channels) samples[i] = table[samples[i]];
  }
}

// Works in place on the row pulled from upstream, so no allocation can fail here. Whatever is not
// a row is handed on as it came.
template <typename T>
rowCDT *mapRow(Job *job) {
  rowCDT *row = QIL_pullRow(job);
  if (!qil_isRow(row)) return row;
  auto *params = static_cast<QIL_lutParams *>(job->params);
  const ImageAttributes &a = job->attributes;
  const T *lut = params ? Depth<T>::table(params) : nullptr;
  // Rows of another depth, or of a job that has no table, pass unchanged. This is what happens to
  // 1-bit rows in a brightness job, for which brightnessGetAttribute builds no table.
  if (a.bitsPerSample == Depth<T>::bits && lut != nullptr && a.channels != 0) {
    mapSamples(reinterpret_cast<T *>(row->data), static_cast<uint64_t>(a.cols) * a.channels, a.channels, lut,
               params->entriesPerLut, params->lutCount);
  }
  return row;
}

// m is the fixed point of the curve, c the amount, and full the top of the range. Each half of the
// code picks the longer side of m, so the divisor m or h is at least half of full and cannot be
// zero. The second form is the first one mirrored, measured down from full.
double contrastCurveTo(double x, double m, double c, double full) {
  const double h = full - m, d = x - m, e = m - x;
  double y;
  if (c > 0.0001) {
    // The threshold above keeps k greater than 1, so k - 1 never divides by zero, and the extra
    // 0.0001 does the same for an amount of 100. An amount of 50 gives k of about 2 and s of about
    // 1.236; as the amount nears 100, s shrinks towards 0 and the curve steepens into a step.
    const double k = 100.0 / (100.0001 - std::min(c, 100.0));
    const double s = sqrt(1.0 + 4.0 / (k - 1.0)) - 1.0;
    if (m >= h) {
      // g is chosen so that the curve passes through 0 at x = 0 as well as through m at x = m: the
      // two fractions then cancel the leading 1.
      const double a = s * m / 2.0, g = 1.0 / m - 1.0 / (a + m);
      y = m * (1.0 + d / (a + fabs(d)) + g * d);
    } else {
      const double a = s * h / 2.0, g = 1.0 / h - 1.0 / (a + h);
      y = full - h * (1.0 + e / (a + fabs(e)) + g * e);
    }
  } else {
    // Amount 0 gives p = q = 1, hence t = 0 and y = x. Amount -100 gives p = q = 0, hence y = m
    // for every x. Amount -50 with m at 127.5 lifts x = 0 to about 17.
    const double p = 1.0 + std::max(c, -100.0) / 100.0, q = 2.0 * p - p * p;
    if (m >= h) {
      const double t = 2.0 * (sqrt(q) - p) / m, u = p / m - t / 2.0;
      y = m * (1.0 + m * t * d / (2.0 * m - fabs(d)) + u * d);
    } else {
      const double t = 2.0 * (sqrt(q) - p) / h, u = p / h - t / 2.0;
      y = full - h * (1.0 + h * t * e / (2.0 * h - fabs(e)) + u * e);
    }
  }
  // Written as a negated comparison so that a result that is not a number also ends as 0.
  if (!(y > 0.0)) return 0.0;
  return y > full ? full : y;
}

/* The brightness and contrast table for samples of type T. */
template <typename T>
T *buildBrightnessTable(double brightness, double contrast, bool sineMode) {
  constexpr uint32_t N = Depth<T>::maxValue;
  const double full = N, midpoint = full / 2.0;
  T *table = static_cast<T *>(malloc((N + 1ull) * sizeof(T)));
  if (table == nullptr) return nullptr;
  // The shift is applied twice, before and after the contrast curve. In plain mode it is constant:
  // brightness 10 without contrast takes 100 to 110 and then 120. In sine mode it vanishes at both
  // ends of the range and peaks in the middle, so black and white hold their places.
  auto offset = [&](double v) {
    if (!sineMode) return brightness;
    return (brightness / 2.0) * full * sin(v * 3.141592653589 / full) / 62.83185307178;
  };
  for (uint32_t i = 0; i <= N; ++i) {
    // Clamped first because the curve's denominators assume an x within 0..full.
    double a = std::clamp(i + offset(i), 0.0, full);
    double b = contrastCurveTo(a, midpoint, contrast, full);
    double c = b + offset(b);
    table[i] = c < 0.0 ? 0 : c > full ? static_cast<T>(N) : static_cast<T>(c + 0.5);
  }
  return table;
}

}  // namespace

// Serves every job that uses this record, whichever tables it filled; members never allocated are
// null and free ignores them.
int QIL_destroyLutParams(void *params) {
  auto *p = static_cast<QIL_lutParams *>(params);
  if (p != nullptr) {
    free(p->lut8);
    free(p->lut16);
    free(p->hist16);
    free(p);
  }
  return 0;
}

double contrastCurve(double x, double midpoint, double amount) {
  return contrastCurveTo(x, midpoint, amount, 255.0);
}

double contrastCurve16(double x, double midpoint, double amount) {
  return contrastCurveTo(x, midpoint, amount, 65535.0);
}

rowCDT *lut8BitGetRow(Job *job) { return mapRow<uint8_t>(job); }
rowCDT *lut16BitGetRow(Job *job) { return mapRow<uint16_t>(job); }

// Maps the tag plane, one byte per column, and leaves the image samples alone, so the image's
// depth plays no part. Rows without a tag plane pass unchanged.
rowCDT *lut8BitTagGetRow(Job *job) {
  rowCDT *row = QIL_pullRow(job);
  auto *params = static_cast<QIL_lutParams *>(job->params);
  if (qil_isRow(row) && row->tag != nullptr && params != nullptr && params->lut8 != nullptr)
    mapSamples(row->tag, job->attributes.cols, 1, params->lut8, 256, 0);
  return row;
}

/* Complementing every byte gives 255 - s for 8-bit samples, 65535 - s for
 * 16-bit samples and flips every bit of a 1-bit row. Alpha samples are no
 * colours: they stay as they are. */
rowCDT *invertGetRow(Job *job) {
  rowCDT *row = QIL_pullRow(job);
  if (!qil_isRow(row)) return row;
  const ImageAttributes &a = job->attributes;
  // Without usable alpha information, or with samples smaller than a byte, the whole row is
  // complemented, padding included.
  if (a.alphaCount == 0 || a.alphaCount >= a.channels || a.bitsPerSample < 8) {
    invertBytes(row->data, a.bytesPerRow);
    return row;
  }
  const size_t sample = a.bitsPerSample / 8;
  // Colour samples are taken to come first in the pixel: 16-bit RGB with one alpha gives 6 bytes
  // to complement out of every 8.
  const size_t colour = (size_t)(a.channels - a.alphaCount) * sample, pixel = (size_t)a.channels * sample;
  uint8_t *p = row->data;
  for (uint32_t x = 0; x < a.cols; ++x, p += pixel)
    for (size_t i = 0; i < colour; ++i) p[i] = (uint8_t)~p[i];
  return row;
}

ImageAttributes *brightnessGetAttribute(ProcessADT *process, Job *job) {
  if (job->attributesSet) return &job->attributes;
  // Must come before the table is built, as depth and polarity are known only once the upstream
  // attributes have been taken over.
  ImageAttributes *a = passThroughGetAttribute(process, job);
  if (a == nullptr) return nullptr;
  auto *params = static_cast<QIL_lutParams *>(job->params);
  // Where white is zero, larger samples are darker, so the sign is turned to keep positive
  // brightness lightening the image.
  const double brightness = a->whiteIsZero ? -params->brightness : params->brightness;
  const bool sine = params->sineMode != 0;
  if (a->bitsPerSample == 8 && params->lut8 == nullptr) {
    params->lut8 = buildBrightnessTable<uint8_t>(brightness, params->contrast, sine);
    if (params->lut8 == nullptr) {
      QIL_LOG("brightnessGetAttribute: can't malloc %d bytes forlut8\n", 256);
      // Cleared so that a later call does not take the early return above and run without a table.
      job->attributesSet = 0;
      return nullptr;
    }
    params->entriesPerLut = 256;
  } else if (a->bitsPerSample == 16 && params->lut16 == nullptr) {
    params->lut16 = buildBrightnessTable<uint16_t>(brightness, params->contrast, sine);
    if (params->lut16 == nullptr) {
      QIL_LOG("brightnessGetAttribute: can't malloc %d bytes forlut16\n", 65536 * 2);
      job->attributesSet = 0;
      return nullptr;
    }
    params->entriesPerLut = 65536;
    // The job was appended with the 8-bit row function, which would let 16-bit rows through
    // unmapped.
    job->GetRow = lut16BitGetRow;
  }
  return a;
}

int QIL_setLut8Bit(ProcessADT *process, const uint8_t *lut, int32_t entriesPerLut, uint32_t lutCount) {
  return appendTableJob(process, lut, entriesPerLut, lutCount, "setLut8Bit", lut8BitGetRow);
}

int QIL_setLut16Bit(ProcessADT *process, const uint16_t *lut, int32_t entriesPerLut, uint32_t lutCount) {
  return appendTableJob(process, lut, entriesPerLut, lutCount, "setLut16Bit", lut16BitGetRow);
}

int QIL_setLut8BitTag(ProcessADT *process, const uint8_t *lut) {
  return appendTableJob(process, lut, 256, 0, "setLut8BitTag", lut8BitTagGetRow);
}

int QIL_setLevel(ProcessADT *process, const uint8_t *low, const uint8_t *high, uint8_t count) {
  return setLevelTables(process, low, high, count, "setLevel");
}

int QIL_setLevel16(ProcessADT *process, const uint16_t *low, const uint16_t *high, uint32_t count) {
  return setLevelTables(process, low, high, count, "setLevel16");
}

int QIL_setBlackWhiteLimit(ProcessADT *process, const uint8_t *black, const uint8_t *white, uint8_t count) {
  return setLimitTables(process, black, white, count, "setBlackWhiteLimit", "setLevel");
}

int QIL_setBlackWhiteLimit16(ProcessADT *process, const uint16_t *black, const uint16_t *white,
                             uint32_t count) {
  return setLimitTables(process, black, white, count, "setBlackWhiteLimit16", "setBlackWhiteLimit16");
}

int QIL_setBrightnessAndContrastInternal(ProcessADT *process, double brightness, double contrast,
                                         uint32_t sineMode) {
  QIL_CHECK(process != nullptr);
  // The negated form also refuses a value that is not a number, which a pair of plain comparisons
  // would let through.
  if (!(brightness >= -100.0 && brightness <= 100.0)) {
    QIL_LOG("QIL_setBrightnessAndContrastInternal: brightness out of range [-%d..%d]\n", 100, 100);
    return -1;
  }
  if (!(contrast >= -100.0 && contrast <= 100.0)) {
    QIL_LOG("QIL_setBrightnessAndContrastInternal: contrast out of range [-%d..%d]\n", 100, 100);
    return -1;
  }
  if (!qil_canAppendStage(process)) return -1;
  auto *params = qil_newStageParams<QIL_lutParams>("setBrightnessAndContrastInternal");
  if (params == nullptr) return -1;
  params->brightness = brightness;
  params->contrast = contrast;
  params->lutCount = 0;
  params->sineMode = sineMode;
  // The 8-bit row function is only the starting choice; brightnessGetAttribute replaces it for
  // 16-bit images before rows flow.
  if (qil_appendStage(process, params, lut8BitGetRow, brightnessGetAttribute, QIL_destroyLutParams) ==
      nullptr)
    return -1;
  QIL_LOG("setBrightnessAndContrastInternal() ok\n");
  return 0;
}

// With contrast 0 the curve is the identity, so only the two sine-shaped shifts remain.
int QIL_setBrightness(ProcessADT *process, double brightness) {
  return QIL_setBrightnessAndContrastInternal(process, brightness, 0.0, 1);
}

int QIL_setBrightnessAndContrast(ProcessADT *process, double brightness, double contrast) {
  return QIL_setBrightnessAndContrastInternal(process, brightness, contrast, 0);
}

int QIL_setInvert(ProcessADT *process) {
  if (!QIL_CHECK(process != nullptr)) return -1;
  return qil_appendStage(process, nullptr, invertGetRow, passThroughGetAttribute, QIL_destroyPlainParams) !=
                 nullptr
             ? 0
             : -1;
}
