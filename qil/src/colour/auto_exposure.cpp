/* Automatic exposure: white points from the intensity histogram of a
 * pre-pass, and the exposure tables built from them. */
#include "colour/auto_exposure.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "colour/histogram.h"
#include "colour/lut.h"
#include "io/prepass.h"
#include "uvoqil.h"

namespace {

// Estimates a paper white for each histogram of a pre-pass and appends look-up tables that lift
// that white to full scale. One set of templates serves 8 and 16 bits, with Scale<T> supplying the
// range, the size of an 8-bit level and the table lookup. autoExposure() sets up the pre-pass,
// runs it into a null output and reads the histogram job's params. It has buildExposureTables()
// fill a local buffer, cleans the pre-pass up and only then appends the table job to the caller's
// process. QIL_setAutoExposure() picks the depth from the output's bits per sample.
template <typename T>
struct Scale;
template <>
struct Scale<uint8_t> {
  static constexpr int64_t full = 255;
  static constexpr int64_t step = 1;       /* one 8-bit level */
  static constexpr bool skipEmpty = false; /* the 16-bit scans pass over empty levels */
  static int32_t level(uint32_t n, const uint8_t *t, int32_t target) {
    return levelThroughTables(n, t, target);
  }
};
template <>
struct Scale<uint16_t> {
  static constexpr int64_t full = 65535;
  // Thresholds are written as 8-bit levels and multiplied by step; 255 * 257 = 65535, so both ends
  // of the range match exactly.
  static constexpr int64_t step = 257;
  // With 65536 levels many bins between used ones can be empty. A zero there must not pass for the
  // fall on the side of a peak, so the scans step over it.
  static constexpr bool skipEmpty = true;
  static int32_t level(uint32_t n, const uint16_t *t, int32_t target) {
    return levelThroughTables16(n, t, target);
  }
};

/* White point of one histogram h, or false when it has no usable peak
 * above the search start A. */
template <typename T>
bool whitePointOf(const uint32_t *h, int64_t A, int64_t F, uint64_t P, int64_t L, int64_t *white) {
  using S = Scale<T>;
  // Starting at A with no count makes "no peak found" and "peak at A itself" look the same to the
  // test after the loop, and both are refused.
  int64_t peak = A;
  uint64_t best = 0;
  for (int64_t i = std::max<int64_t>(A, 0); i <= S::full; ++i) {
    if (h[i] > best) {
      // The climb stops at the first clear peak: once the best count is above P, a level below
      // three quarters of it ends the search, so a later, higher peak is not considered. Until P
      // is passed, small bumps cannot end it.
      best = h[i];
      peak = i;
    } else if (best > P && h[i] < ((3 * best) >> 2) && !(S::skipEmpty && h[i] == 0)) {
      break;
    }
  }
  // A peak at full scale is refused too: there is nothing above it for a curve to stretch.
  if (peak <= A || peak == S::full) return false;
  const uint64_t t3 = (3 * best) >> 2, t1 = best >> 2;
  /* Down from the peak to where the count falls below three quarters of
   * it, then on to where it falls below a quarter. */
  int64_t i = peak - 1, e3 = peak - 1;
  // If no level above F is low enough, e3 stays just below the peak and i ends at F. The second
  // scan then has nothing to visit and e1 becomes F - 1.
  for (; i > F; --i) {
    if (S::skipEmpty && h[i] == 0) continue;
    if (h[i] < t3) {
      e3 = i;
      break;
    }
  }
  int64_t j = i - 1, e1 = j;
  for (; j > F; --j) {
    if (S::skipEmpty && h[j] == 0) continue;
    if (h[j] < t1) {
      e1 = j;
      break;
    }
  }
  // The foot of the peak is moved down by the peak's upper half-width, then the level slides the
  // white between foot and peak and beyond. With peak 230, e3 225 and e1 220 the base is 215;
  // level 0 gives 230, level 2 gives 224, level 5 gives 215 and level 10 gives 200.
  const int64_t base = e1 - (peak - e3);
  *white = base + ((peak - base) * 2 * (5 - L)) / 10;
  return true;
}

template <typename T>
int buildExposureTables(const uint32_t *hist, uint32_t pixelCount, uint32_t histogramCount, T *out,
                        uint32_t tableCount, const T *tables, int32_t level, uint32_t whiteIsZero) {
  using S = Scale<T>;
  constexpr size_t E = (size_t)S::full + 1;
  /* Levels outside 0..10 are reported and measured as the nearest one. */
  QIL_CHECK(level >= 0 && level <= 10);
  const int64_t L = std::min<int32_t>(std::max<int32_t>(level, 0), 10);
  const uint32_t n = std::min<uint32_t>(std::max<uint32_t>(histogramCount, 1), 6);
  // Largest spread allowed between the white points of three channels: 25 levels at level 0, 55 at
  // level 10, in steps of the sample depth.
  const int64_t T_ = (3 * L + 25) * S::step;
  const uint64_t P = pixelCount / 50;
  // D is the default white, A the start of the peak search, F the floor of the downward scans and
  // G the darkest acceptable luminance. Before the tables are applied, level 0 gives 245, 180 and
  // 150 for the first three, and level 10 gives 195, 160 and 130.
  const int64_t D = S::level(tableCount, tables, (int32_t)((245 - 5 * L) * S::step));
  const int64_t A = S::level(tableCount, tables, (int32_t)((180 - 2 * L) * S::step));
  const int64_t F = S::level(tableCount, tables, (int32_t)((150 - 2 * L) * S::step));
  const int64_t G = S::level(tableCount, tables, (int32_t)(160 * S::step));
  int64_t white[6];
  std::fill(white, white + 6, D);
  if (pixelCount != 0) {
    for (uint32_t k = 0; k < n; ++k) {
      // One histogram without a usable peak discards the whites of all channels. Mixing a measured
      // white with a default one would shift the colour balance.
      if (!whitePointOf<T>(hist + k * E, A, F, P, L, &white[k])) {
        std::fill(white, white + 6, D);
        break;
      }
    }
  }
  if (n == 1 && white[0] < 160 * S::step) white[0] = D;
  if (n == 3) {
    // The weights add up to 256, hence the comparison with 256 * G. Whites of 200, 190 and 150
    // give 48290, above 40960 for a G of 160, so they are not too dark. Their spread of 50 is over
    // the 25 of level 0, though, and all three become D; at level 10 the limit of 55 would keep
    // them.
    const bool dark = 77 * white[0] + 151 * white[1] + 28 * white[2] < 256 * G;
    const bool apart = std::abs(white[0] - white[1]) > T_ || std::abs(white[1] - white[2]) > T_ ||
                       std::abs(white[0] - white[2]) > T_;
    if (dark || apart) std::fill(white, white + 3, D);
  }
  /* Whatever the number of histograms, a curve needs a white point inside
   * the sample range and above 0; one outside takes the default white,
   * itself brought into the range. */
  const int64_t fallback = std::min<int64_t>(std::max<int64_t>(D, 1), S::full);
  for (uint32_t k = 0; k < n; ++k) {
    const int64_t w = white[k] >= 1 && white[k] <= S::full ? white[k] : fallback;
    QIL_PROGRESS("whitePoint[%d]=%d\n", (int)k, (int)w);
    // The curve a*x*x + x passes through 0 and reaches full scale at w. For w = 200 at 8 bits a is
    // 0.001375, so 100 maps to 114.25 with the rounding half included and is stored as 114. With w
    // at full scale a is 0 and the table is the identity. The division needs w above 0, which the
    // choice of w ensures.
    const double a = (double)(S::full - w) / ((double)w * (double)w);
    T *t = out + k * E;
    for (int64_t i = 0; i <= S::full; ++i) {
      const double x = (double)i;
      double v;
      if (whiteIsZero == 0)
        v = i < w ? a * x * x + x + 0.5 : (double)S::full;
      else
        v = i < w ? (double)S::full + 0.5 - a * x * x - x : 0.0;
      v = std::min<double>(std::max<double>(v, 0.0), (double)S::full);
      // Where 0 is white, both value and index are mirrored: the level 100 of the example is
      // stored at entry 155 as 141, which is 255 - 114.
      t[whiteIsZero == 0 ? i : S::full - i] = (T)(int64_t)v;
    }
  }
  return 0;
}

/* One table from three: the luminance of the three curves. */
template <typename T>
void combineToOne(T *t, size_t entries) {
  // The result overwrites the first table in place; each entry reads its three sources before it
  // is written. The weights add up to 256 and 128 rounds: 100, 200 and 50 give 39428 >> 8 = 154.
  // At 16 bits the largest sum still fits 32 bits.
  for (size_t i = 0; i < entries; ++i)
    t[i] = (T)((77u * t[i] + 151u * t[entries + i] + 28u * t[2 * entries + i] + 128u) >> 8);
}

template <typename T>
int autoExposure(ProcessADT *process, int32_t level, uint32_t tableCount, const T *tables) {
  constexpr bool wide = sizeof(T) == 2;
  constexpr size_t E = (size_t)Scale<T>::full + 1;
  if (!QIL_CHECK(process != nullptr)) return -1;
  QIL_CHECK(level >= 0 && level <= 10);
  if (tableCount > 0 && !QIL_CHECK(tables != nullptr)) return -1;
  // Room for six tables, the most buildExposureTables() writes, because the number of histograms
  // is known only after the pre-pass.
  T *exposure = (T *)calloc(6 * E, sizeof(T));
  if (exposure == nullptr) {
    QIL_LOG("setAutoExposureLUT: can't malloc %d bytes forexposureLUT\n", (int)(6 * E * sizeof(T)));
    return -1;
  }
  uint8_t *kept = nullptr;
  uint32_t keptLength = 0;
  ProcessADT *pre = QIL_detProcessSetup(process, &kept, &keptLength, 0.06, wide ? 1 : 0);
  if (pre == nullptr) {
    free(exposure);
    return -1;
  }
  int rc = wide ? setIHistogram16(pre, (uint32_t)std::max(level, 0), 0, tableCount, (const uint16_t *)tables)
                : setIHistogram(pre, (uint32_t)std::max(level, 0), 0, tableCount, (const uint8_t *)tables);
  // The null output goes directly behind the histogram job, which is why the measurements are
  // found at tail->prev after the run.
  if (rc == 0) rc = setNullOut(pre);
  if (rc == 0) rc = QIL_doProcess(pre);
  uint32_t lutCount = 0;
  if (rc == 0) {
    const auto *measured = static_cast<const QIL_lutParams *>(pre->tail->prev->params);
    const uint32_t whiteIsZero = pre->head->attributes.whiteIsZero;
    // Copied out because it is needed after the cleanup of the pre-pass, when measured must not be
    // used any more.
    lutCount = measured->lutCount;
    if (wide)
      buildAutoExposureLut16(measured->hist16, measured->pixelCount, lutCount, (uint16_t *)exposure,
                             tableCount, (const uint16_t *)tables, level, whiteIsZero);
    else
      buildAutoExposureLut(measured->bins, measured->pixelCount, lutCount, (uint8_t *)exposure, tableCount,
                           (const uint8_t *)tables, level, whiteIsZero);
  }
  // Runs whether the pre-pass succeeded or not, and before the main process is asked for its
  // output format or given a new job.
  if (QIL_detProcessCleanup(process, &pre, &kept, keptLength) != 0) rc = -1;
  uint32_t channels = 0, bits = 0;
  if (rc == 0 && QIL_getImageInfoOut(process, nullptr, nullptr, &channels, &bits, nullptr) != 0) rc = -1;
  if (rc == 0) {
    QIL_CHECK(wide ? bits == 16 : bits != 16);
    // With more output channels than histograms, or another depth than the tables, no job is
    // appended and the call still succeeds.
    if (channels <= lutCount && bits == (wide ? 16u : 8u)) {
      uint32_t count = lutCount;
      // The pre-pass measured three channels but the main streamline delivers gray, so the three
      // curves are merged into one.
      if (lutCount == 3 && channels == 1) {
        combineToOne(exposure, E);
        count = 1;
      }
      rc = wide ? QIL_setLut16Bit(process, (const uint16_t *)exposure, (int32_t)E, count)
                : QIL_setLut8Bit(process, (const uint8_t *)exposure, (int32_t)E, count);
    }
  }
  free(exposure);
  if (rc != 0) return -1;
  QIL_LOG("%s() ok\n", wide ? "setAutoExposureWithGamma16" : "setAutoExposureWithGamma");
  return 0;
}

}  // namespace

int buildAutoExposureLut(const uint32_t bins[6][256], uint32_t pixelCount, uint32_t histogramCount,
                         uint8_t *tablesOut, uint32_t tableCount, const uint8_t *tables, int32_t level,
                         uint32_t whiteIsZero) {
  // The six rows of 256 bins lie one behind the other, so they can be handed on as one flat array
  // in which histogram k starts at k * 256.
  return buildExposureTables(&bins[0][0], pixelCount, histogramCount, tablesOut, tableCount, tables, level,
                             whiteIsZero);
}

int buildAutoExposureLut16(const uint32_t *hist16, uint32_t pixelCount, uint32_t histogramCount,
                           uint16_t *tablesOut, uint32_t tableCount, const uint16_t *tables, int32_t level,
                           uint32_t whiteIsZero) {
  return buildExposureTables(hist16, pixelCount, histogramCount, tablesOut, tableCount, tables, level,
                             whiteIsZero);
}

int setAutoExposureWithGamma(ProcessADT *process, int32_t level, uint32_t tableCount, const uint8_t *tables) {
  return autoExposure(process, level, tableCount, tables);
}

int setAutoExposureWithGamma16(ProcessADT *process, int32_t level, uint32_t tableCount,
                               const uint16_t *tables) {
  return autoExposure(process, level, tableCount, tables);
}

QIL_API int QIL_setAutoExposure(ProcessADT *process, int32_t level) {
  if (!QIL_CHECK(process != nullptr)) return -1;
  uint32_t bits = 0;
  if (QIL_getImageInfoOut(process, nullptr, nullptr, nullptr, &bits, nullptr) != 0) return -1;
  const int rc = bits == 16 ? setAutoExposureWithGamma16(process, level, 0, nullptr)
                            : setAutoExposureWithGamma(process, level, 0, nullptr);
  return rc != 0 ? -1 : 0;
}
