/* The colour conversion stage's matrix path: fixed-point 3 x 3 (RGB to RGB)
 * and 4 x 3 (RGB to CMYK) matrices, their set-up and rows. The attributes
 * and the destruction are the stage's shared ones (colour_convert.cpp). */
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "colour/colour_convert.h"
#include "colour/convert_shared.h"
#include "core/stage_kit.h"
#include "core/vector_clones.h"

namespace {

/* Matrix coefficients are scaled until the largest reaches this size. */
constexpr double kCoefficientScale = 524288.0; /* 2^19 */
/* Beyond this shift a matrix holds nothing but zeros at any sample depth. */
constexpr uint32_t kLargestShift = 62;

/* ---- Matrices ------------------------------------------------------- */

/* The scale of a matrix whose largest magnitude is m: the smallest shift
 * with m x 2^shift at least 2^19. */
uint32_t matrixShift(double largest) {
  uint32_t shift = 0;
  while (largest < kCoefficientScale && shift <= kLargestShift) {
    largest *= 2.0;
    ++shift;
  }
  return shift;
}

/* Rounds half away from zero. */
int32_t fixedPoint(double value, uint32_t shift) {
  double scaled = ldexp(fabs(value), (int)shift);
  int32_t magnitude = (int32_t)(scaled + 0.5);
  return value > 0 ? magnitude : -magnitude;
}

/* Pixels [0, pixels) through the matrix, sums in A: each output is the sum
 * shifted right (arithmetically) by the shift and clamped to the sample
 * range, 3-row results kept, 4-row results complemented. Done in chunks through a local buffer so
 * that a row converted in place can run as one vectorised loop. */
template <typename Sample, uint32_t Rows, typename A>
QIL_VECTOR_CLONES void matrixPixels(const int32_t *coefficients, uint32_t shift, const Sample *in,
                                    Sample *out, uint32_t pixels) {
  constexpr A full = sizeof(Sample) == 1 ? 255 : 65535;
  constexpr uint32_t kChunk = 256;
  A coef[3 * Rows];
  for (uint32_t i = 0; i < 3 * Rows; ++i) coef[i] = coefficients[i];
  Sample result[kChunk * Rows];
  for (uint32_t p0 = 0; p0 < pixels; p0 += kChunk) {
    const uint32_t len = std::min(kChunk, pixels - p0);
    const Sample *src = in + size_t(p0) * 3;
    for (uint32_t p = 0; p < len; ++p) {
      const A x0 = src[3 * p], x1 = src[3 * p + 1], x2 = src[3 * p + 2];
      for (uint32_t k = 0; k < Rows; ++k) {
        const A v = (x0 * coef[k] + x1 * coef[Rows + k] + x2 * coef[2 * Rows + k]) >> shift;
        const A clamped = v < 0 ? 0 : (v > full ? full : v);
        result[Rows * p + k] = static_cast<Sample>(Rows == 3 ? clamped : full - clamped);
      }
    }
    memcpy(out + size_t(p0) * Rows, result, size_t(len) * Rows * sizeof(Sample));
  }
}

/* 32-bit sums where no sum of the matrix can leave them and the shift is
 * below their width, else 64-bit ones, which no matrix can overflow. */
template <typename Sample, uint32_t Rows>
void applyMatrix(const QIL_colorConvertParams *params, const Sample *in, Sample *out, uint32_t pixels) {
  const int32_t *coef = params->coefficients;
  int64_t largest = 0;
  for (uint32_t i = 0; i < 3 * Rows; ++i) largest = std::max<int64_t>(largest, std::abs(int64_t(coef[i])));
  const int64_t full = sizeof(Sample) == 1 ? 255 : 65535;
  if (params->shift < 31 && 3 * largest * full < (int64_t(1) << 31))
    matrixPixels<Sample, Rows, int32_t>(coef, params->shift, in, out, pixels);
  else
    matrixPixels<Sample, Rows, int64_t>(coef, params->shift, in, out, pixels);
}

/* The shared body of both matrix row functions: 3 input channels upstream,
 * then the row converted in place (3 rows) or into a new row (4 rows). */
template <uint32_t Rows>
rowCDT *matrixGetRow(Job *job, const char *caller) {
  if (!QIL_CHECK(job != nullptr && job->params != nullptr && job->prev != nullptr)) return nullptr;
  if (job->prev->attributes.channels != 3) {
    QIL_LOG("%s: ERROR - input doesn't have 3 colors\n", caller);
    return nullptr;
  }
  rowCDT *in = QIL_pullRow(job);
  if (!qil_isRow(in)) return in;
  const QIL_colorConvertParams *params = static_cast<const QIL_colorConvertParams *>(job->params);
  rowCDT *out = Rows == 3 ? in : qil_newRow(job->attributes.bytesPerRow);
  if (out == nullptr) {
    qil_freeRow(in);
    return nullptr;
  }
  const uint32_t pixels = job->attributes.cols;
  if (job->attributes.bitsPerSample == 16)
    applyMatrix<uint16_t, Rows>(params, reinterpret_cast<const uint16_t *>(in->data),
                                reinterpret_cast<uint16_t *>(out->data), pixels);
  else
    applyMatrix<uint8_t, Rows>(params, in->data, out->data, pixels);
  return qil_handOverRow(in, out);
}

}  // namespace

void qil_matrixForSixteenBits(QIL_colorConvertParams *params) {
  uint32_t drop = std::min<uint32_t>(8, params->shift);
  for (uint32_t i = 0; i < params->matrixRows * params->matrixColumns; ++i) params->coefficients[i] >>= drop;
  params->shift -= drop;
}

int QIL_setColorConvertMatrix(ProcessADT *process, const double *matrix, uint32_t rows, uint32_t columns) {
  if (columns != 3) {
    QIL_LOG("QIL_setColorConvertMatrix: ncolsMatrix (=%d) illegitimate. Must be 3\n", (int)columns);
    return -1;
  }
  if (matrix == nullptr) {
    QIL_LOG("QIL_setColorConvertMatrix: WARNING - no matrix given. Bypass.\n");
    return 0;
  }
  if (!QIL_CHECK(rows == 3 || rows == 4)) return -1;
  // The scale search needs a largest magnitude above zero, and every entry
  // must be a number: such a matrix is refused before any job is appended.
  double largest = 0.0;
  for (uint32_t i = 0; i < rows * columns; ++i) {
    if (!isfinite(matrix[i])) {
      QIL_LOG("QIL_setColorConvertMatrix: ERROR - matrix entry %d is not a finite number\n", (int)i);
      return -1;
    }
    largest = std::max(largest, fabs(matrix[i]));
  }
  const uint32_t shift = largest > 0.0 ? matrixShift(largest) : kLargestShift + 1;
  if (shift > kLargestShift) {
    QIL_LOG("QIL_setColorConvertMatrix: ERROR - matrix entries all zero or too small\n");
    return -1;
  }
  if (largest * ldexp(1.0, (int)shift) >= 2147483647.0) {
    QIL_LOG("QIL_setColorConvertMatrix: ERROR - matrix entries too large\n");
    return -1;
  }

  if (!qil_canAppendStage(process)) return -1;
  auto *params = qil_newStageParams<QIL_colorConvertParams>("setColorConvertMatrix");
  if (params == nullptr) return -1;
  params->matrixRows = rows;
  params->matrixColumns = columns;
  params->shift = shift;
  for (uint32_t r = 0; r < rows; ++r)
    for (uint32_t c = 0; c < columns; ++c)
      params->coefficients[c * rows + r] = fixedPoint(matrix[r * columns + c], shift);
  params->inputChannels = columns;
  params->outputChannels = rows;
  return qil_appendStage(process, params, rows == 3 ? QIL_RGBtoRGBMatrixGetRow : QIL_RGBtoCMYKMatrixGetRow,
                         QIL_colorConvertGetAttribute, QIL_destroyColorConvertParams) != nullptr
             ? 0
             : -1;
}

rowCDT *QIL_RGBtoRGBMatrixGetRow(Job *job) { return matrixGetRow<3>(job, "QIL_RGBtoRGBMatrixGetRow"); }

rowCDT *QIL_RGBtoCMYKMatrixGetRow(Job *job) { return matrixGetRow<4>(job, "QIL_RGBtoCMYKMatrixGetRow"); }

QIL_API int QIL_setRGBtoCMYKMatrix(ProcessADT *process, const double *matrix, uint32_t columns) {
  QIL_CHECK(process != nullptr);
  return qil_reportOk(QIL_setColorConvertMatrix(process, matrix, 4, columns), "setRGBtoCMYKMatrix() ok\n");
}

QIL_API int QIL_setRGBtoRGBMatrix(ProcessADT *process, const double *matrix, uint32_t columns) {
  QIL_CHECK(process != nullptr);
  return qil_reportOk(QIL_setColorConvertMatrix(process, matrix, 3, columns), "setRGBtoRGBMatrix() ok\n");
}
