/* The paper white of a scanned page, found through the automatic exposure,
 * and the colour tables of the one-call segmentation, built from the
 * scanner's ICC profile through the colour library. */
#include "scan/background.h"

#include <math.h>
#include <stdlib.h>

#include <algorithm>

#include "colour/auto_exposure.h"
#include "colour/lut.h"
#include "tinta.h"

namespace {

constexpr int32_t kSRGB = 1104; /* the colour library's built-in sRGB */

/* From CIE XYZ to linear sRGB, row by row. */
constexpr double kXyzToLinearSRGB[3][3] = {
    {3.1187, -1.6184, -0.4709}, {-0.9732, 1.9010, 0.0455}, {0.0713, -0.2203, 1.3960}};

/* Releases the profile instance, ends the colour library's current use and
 * frees the scratch blocks on every way out of a call. */
struct ColourSession {
  TINTA_Instance instance = nullptr;
  void *blocks[3] = {nullptr, nullptr, nullptr};
  ~ColourSession() {
    if (instance != nullptr) TINTA_releaseInstance(&instance);
    TINTA_exit();
    for (void *b : blocks) free(b);
  }
};

/* Opens the profile at path, or the built-in sRGB for NULL; on failure
 * logs "<who>: ERROR - <text>" with the text of the case. */
bool openProfile(ColourSession &s, const char *path, const char *who, const char *pathFailure,
                 const char *srgbFailure) {
  s.instance = path != nullptr ? TINTA_getInstance(path) : TINTA_getInstanceFromPredefined(kSRGB);
  if (s.instance != nullptr) return true;
  QIL_LOG("%s: ERROR - %s\n", who, path != nullptr ? pathFailure : srgbFailure);
  return false;
}

template <typename T>
uint32_t whiteOfTable(const T *t, uint32_t N, uint32_t M, bool whiteIsZero) {
  if (!whiteIsZero) {
    uint32_t i = N - 2;
    while (i > 0 && t[i] == M) --i;
    return i + 1;
  }
  uint32_t i = 1;
  while (i < N - 1 && t[i] == 0) ++i;
  return N - i;
}

bool isExposureTable(const Job *job) {
  return job != nullptr && job->params != nullptr &&
         (job->GetRow == lut8BitGetRow || job->GetRow == lut16BitGetRow);
}

}  // namespace

uint32_t qil_exposureWhite8(const uint8_t table[256], bool whiteIsZero) {
  return whiteOfTable(table, 256, 255, whiteIsZero);
}

uint32_t qil_exposureWhite16(const uint16_t table[65536], bool whiteIsZero) {
  return whiteOfTable(table, 65536, 65535, whiteIsZero);
}

int QIL_findBackground(ProcessADT *process, const char *profilePath, int32_t level, uint32_t whites[3]) {
  if (!QIL_CHECK(process != nullptr) || !QIL_CHECK(whites != nullptr)) return -1;
  ColourSession s;
  float *curves = static_cast<float *>(malloc(3 * 65536 * sizeof(float)));
  uint8_t *gamma8 = static_cast<uint8_t *>(malloc(3 * 256));
  uint16_t *gamma16 = static_cast<uint16_t *>(malloc(3 * 65536 * sizeof(uint16_t)));
  s.blocks[0] = curves, s.blocks[1] = gamma8, s.blocks[2] = gamma16;
  if (curves == nullptr || gamma8 == nullptr || gamma16 == nullptr) {
    QIL_LOG("QIL_findBackground: ERROR - Memory allocation\n");
    return -1;
  }
  if (!openProfile(s, profilePath, "QIL_findBackground", "can't open input color profile",
                   "get sRGB instance"))
    return -1;
  uint32_t bits = 0;
  if (QIL_getImageInfoOut(process, nullptr, nullptr, nullptr, &bits, nullptr) < 0) return -1;
  const bool wide = bits == 16;
  uint32_t tableCount = 0;
  const int32_t components = TINTA_getNumComponents(s.instance);
  if (components == 1) {
    QIL_LOG(
        "QIL_findBackground: WARNING - gray input profile auto-exposure threshold adjustment not "
        "implemented. Assume input in linear space.\n");
  } else if (components == 3) {
    float matrix[9];
    const int32_t rc = wide
                           ? TINTA_getConversionMatrixFromMatrixProfile2(s.instance, curves, 65536, matrix, 0)
                           : TINTA_getConversionMatrixFromMatrixProfile(s.instance, curves, matrix, 0);
    if (rc != 0) {
      QIL_LOG("QIL_findBackground: ERROR - can't extract input color conversion matrix\n");
      return -1;
    }
    const uint32_t n = wide ? 65536 : 256;
    for (uint32_t i = 0; i < 3 * n; ++i) {
      const double v = std::min(1.0, std::max(0.0, double(curves[i])));
      if (wide)
        gamma16[i] = uint16_t(v * 65535 + 0.5);
      else
        gamma8[i] = uint8_t(v * 255 + 0.5);
    }
    tableCount = 3;
  }
  Job *const before = process->tail;
  const int rc = wide ? setAutoExposureWithGamma16(process, level, tableCount, gamma16)
                      : setAutoExposureWithGamma(process, level, tableCount, gamma8);
  if (rc < 0) return -1;
  /* Only a table job the exposure appended is read and taken off again;
   * when it appended none the streamline and the whites stay as they are. */
  Job *const exposure = process->tail;
  if (exposure == before || !isExposureTable(exposure)) return 0;
  const auto *lut = static_cast<const QIL_lutParams *>(exposure->params);
  const bool whiteIsZero = process->head != nullptr && process->head->attributes.whiteIsZero != 0;
  const uint32_t tables = std::min<uint32_t>(std::max<uint32_t>(lut->lutCount, 1), 3);
  if (lut->lut16 != nullptr && lut->entriesPerLut == 65536) {
    for (uint32_t c = 0; c < tables; ++c)
      whites[c] = qil_exposureWhite16(lut->lut16 + size_t(c) * 65536, whiteIsZero);
  } else if (lut->lut8 != nullptr && lut->entriesPerLut == 256) {
    for (uint32_t c = 0; c < tables; ++c)
      whites[c] = qil_exposureWhite8(lut->lut8 + size_t(c) * 256, whiteIsZero);
  }
  process->tail = exposure->prev;
  if (process->tail != nullptr) process->tail->next = nullptr;
  QIL_destroyJob(exposure);
  return 0;
}

namespace {

/* The scale of one table depth. */
template <typename T>
struct Depth;
template <>
struct Depth<uint8_t> {
  static constexpr uint32_t max = 255;
  static constexpr uint32_t bendFrom = 210; /* the curves bend above this entry */
  static constexpr double midpoint = 127.5;
  static constexpr double linearLimit = 0.7752; /* sRGB encoding: linear part below */
  static constexpr const char *who = "QIL_genColorTables";
  static double contrast(double v, double k) { return contrastCurve(v, midpoint, k); }
  static int32_t matrixCurves(TINTA_Instance in, float *curves, float *m) {
    return TINTA_getConversionMatrixFromMatrixProfile(in, curves, m, 0);
  }
};
template <>
struct Depth<uint16_t> {
  static constexpr uint32_t max = 65535;
  static constexpr uint32_t bendFrom = 53970;
  static constexpr double midpoint = 32767.5;
  static constexpr double linearLimit = 199.2264;
  static constexpr const char *who = "QIL_genColorTables16";
  static double contrast(double v, double k) { return contrastCurve16(v, midpoint, k); }
  static int32_t matrixCurves(TINTA_Instance in, float *curves, float *m) {
    return TINTA_getConversionMatrixFromMatrixProfile2(in, curves, 65536, m, 0);
  }
};

/* Bends the top of a curve so that its last entry becomes 0.85 (media
 * darker than the profile's white). */
template <typename T>
void bendTop(double *c) {
  constexpr uint32_t M = Depth<T>::max, from = Depth<T>::bendFrom;
  for (uint32_t i = from + 1; i <= M; ++i) c[i] += (0.85 - c[i]) * double(i - from) / double(M - from);
}

/* Raises a white for very dark media (luminance y of the media white). */
template <typename T>
void raiseWhite(uint32_t &white, double y) {
  constexpr uint32_t M = Depth<T>::max;
  white = std::min<uint32_t>(white, M);
  white += uint32_t(int64_t(double(M - white) * (0.7 - y) / (0.7 - 0.4) + 0.5));
  white = std::min<uint32_t>(white, M);
}

template <typename T>
T toEntry(double v) {
  constexpr double M = Depth<T>::max;
  return T(std::min(M, std::max(0.0, v)) + 0.5);
}

/* Paper white's linear value w stretched to full scale. */
template <typename T>
void writeGrayStretch(T *grayLut, double w) {
  constexpr uint32_t M = Depth<T>::max;
  for (uint32_t i = 0; i <= M; ++i) grayLut[i] = double(i) >= w * M ? T(M) : toEntry<T>(double(i) / w);
}

/* Brightness b before and after the contrast curve, then the sRGB
 * encoding. */
template <typename T>
void writeOutputTable(T *out, int32_t b, int32_t k) {
  constexpr double M = Depth<T>::max;
  for (uint32_t i = 0; i <= Depth<T>::max; ++i) {
    double v = std::min(M, std::max(0.0, double(i) + b));
    v = std::min(M, std::max(0.0, Depth<T>::contrast(v, k) + b));
    v = v < Depth<T>::linearLimit ? 12.92 * v : M * (1.055 * pow(v / M, 1 / 2.4) - 0.055);
    out[i] = T(int64_t(v + 0.5));
  }
}

template <typename T>
int colourTables(const char *path, int32_t colorOrder, uint32_t whites[3], int32_t brightness,
                 int32_t contrast, T *inputLuts, T *outputLut, double *matrix, T *grayLut,
                 uint32_t channels) {
  constexpr uint32_t M = Depth<T>::max, N = M + 1;
  const char *who = Depth<T>::who;
  if (!QIL_CHECK(channels == 1 || channels == 3)) return -1;
  if (!QIL_CHECK(whites != nullptr && inputLuts != nullptr && outputLut != nullptr)) return -1;
  if (!QIL_CHECK(channels == 1 ? grayLut != nullptr : matrix != nullptr)) return -1;
  ColourSession s;
  double *C = static_cast<double *>(malloc(3 * size_t(N) * sizeof(double)));
  float *curves = static_cast<float *>(malloc(3 * size_t(N) * sizeof(float)));
  s.blocks[0] = C, s.blocks[1] = curves;
  if (C == nullptr || curves == nullptr) {
    QIL_LOG("%s: ERROR - Memory allocation\n", who);
    return -1;
  }
  for (int c = 0; c < 3; ++c) whites[c] = std::min<uint32_t>(whites[c], M);
  if (channels == 1 && path != nullptr) {
    if (!openProfile(s, path, who, "cannot extract input gray profile", "")) return -1;
    if (TINTA_getNumComponents(s.instance) != 1) {
      QIL_LOG("%s: ERROR - input gray profile has more than 1 component\n", who);
      return -1;
    }
    for (uint32_t i = 0; i <= M; ++i) {
      const float v = float(double(i) / M);
      float xyz[3] = {0, 0, 0};
      TINTA_fromProfileToCIEXYZ(s.instance, 3, &v, xyz);
      C[i] = xyz[1];
    }
    const double yw = C[M];
    if (yw < 0.85) bendTop<T>(C);
    for (uint32_t i = 0; i <= M; ++i) inputLuts[i] = toEntry<T>(C[i] * M);
    if (yw < 0.7) raiseWhite<T>(whites[0], yw);
    writeGrayStretch(grayLut, C[whites[0]]);
  } else {
    if (!openProfile(s, path, who, "cannot extract input color profile", "get sRGB instance")) return -1;
    if (TINTA_getNumComponents(s.instance) != 3) {
      QIL_LOG("%s: ERROR - incompatible number of input color components\n", who);
      return -1;
    }
    float P[9];
    if (Depth<T>::matrixCurves(s.instance, curves, P) != 0) {
      QIL_LOG("%s: ERROR - cannot extract input color conversion matrix\n", who);
      return -1;
    }
    const float ones[3] = {1.0f, 1.0f, 1.0f};
    float media[3] = {0, 0, 0};
    if (TINTA_fromProfileToCIEXYZ(s.instance, 3, ones, media) != 0) {
      QIL_LOG("%s: ERROR - error calculating scanner media white\n", who);
      return -1;
    }
    const double ym = media[1];
    for (size_t i = 0; i < 3 * size_t(N); ++i) C[i] = double(curves[i]) * ym;
    double Q[3];
    for (int r = 0; r < 3; ++r) Q[r] = double(P[3 * r]) + P[3 * r + 1] + P[3 * r + 2];
    auto order = [&](int j) { return colorOrder == 2 ? 2 - j : j; };
    if (ym < 0.85 * Q[1])
      for (int j = 0; j < 3; ++j) bendTop<T>(C + size_t(j) * N);
    for (int j = 0; j < 3; ++j)
      for (uint32_t i = 0; i <= M; ++i)
        inputLuts[size_t(order(j)) * N + i] = toEntry<T>(C[size_t(j) * N + i] * M);
    if (ym < 0.7 * Q[1])
      for (int c = 0; c < 3; ++c) raiseWhite<T>(whites[c], ym);
    if (matrix != nullptr) {
      double Wp[3];
      for (int r = 0; r < 3; ++r) {
        Wp[r] = 0;
        for (int k = 0; k < 3; ++k) Wp[r] += P[3 * r + k] * C[size_t(k) * N + whites[order(k)]];
      }
      /* A paper white without light (a white of 0) cannot be mapped to the
       * profile's white: that row is left unscaled rather than divided by
       * zero. */
      double scale[3];
      for (int k = 0; k < 3; ++k) scale[k] = Wp[k] > 0 && Q[k] > 0 ? Wp[k] / Q[k] : 1.0;
      for (int r = 0; r < 3; ++r)
        for (int j = 0; j < 3; ++j) {
          double v = 0;
          for (int k = 0; k < 3; ++k) v += kXyzToLinearSRGB[r][k] * P[3 * k + order(j)] / scale[k];
          matrix[3 * r + j] = v;
        }
    }
    /* A gray image read as sRGB gray: its rows get the stretch of the paper
     * white's linear value, as with a gray profile. */
    if (channels == 1 && grayLut != nullptr) writeGrayStretch(grayLut, C[size_t(order(0)) * N + whites[0]]);
  }
  writeOutputTable(outputLut, brightness, contrast);
  return 0;
}

}  // namespace

int QIL_genColorTables(const char *profilePath, int32_t colorOrder, uint32_t whites[3], int32_t brightness,
                       int32_t contrast, uint8_t *inputLuts, uint8_t *outputLut, double *matrix,
                       uint8_t *grayLut, uint32_t channels) {
  return colourTables(profilePath, colorOrder, whites, brightness, contrast, inputLuts, outputLut, matrix,
                      grayLut, channels);
}

int QIL_genColorTables16(const char *profilePath, int32_t colorOrder, uint32_t whites[3], int32_t brightness,
                         int32_t contrast, uint16_t *inputLuts, uint16_t *outputLut, double *matrix,
                         uint16_t *grayLut, uint32_t channels) {
  return colourTables(profilePath, colorOrder, whites, brightness, contrast, inputLuts, outputLut, matrix,
                      grayLut, channels);
}
