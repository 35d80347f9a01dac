/* The colour conversion stage's matrix path: fixed-point 3 x 3 (RGB to RGB)
 * and 4 x 3 (RGB to CMYK) matrices, their set-up and rows. The attributes
 * and the destruction are the stage's shared ones (colour_convert.cpp). */
#include <math.h>

#include <algorithm>

#include "colour/colour_convert.h"
#include "colour/convert_shared.h"
#include "core/stage_kit.h"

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

/* The 1024-entry table of the 8-bit rows, indexed by the result modulo
 * 1024: 0..511 are results 0..511, 512..1023 the results -512..-1. With 3
 * rows it keeps 0..255 and clamps the rest; with 4 it gives the complement
 * 255 - v, which is 0 for results above 255 and 255 for negative ones. */
void fillClampTable(uint8_t *table, uint32_t rows) {
  for (int i = 0; i < 1024; ++i) {
    int v = i < 512 ? i : i - 1024;
    int clamped = v < 0 ? 0 : (v > 255 ? 255 : v);
    table[i] = (uint8_t)(rows == 3 ? clamped : 255 - clamped);
  }
}

/* One matrix output of one pixel, clamped to the sample range: sum shifted
 * right (arithmetically) by the shift, then 3-row results kept, 4-row
 * results complemented. The sum is 64-bit so that no matrix can overflow
 * it. */
template <typename Sample>
inline Sample matrixOutput(const QIL_colorConvertParams *params, int64_t sum);

template <>
inline uint8_t matrixOutput<uint8_t>(const QIL_colorConvertParams *params, int64_t sum) {
  int64_t v = sum >> params->shift;
  // Results beyond the table's -512..511 are clamped into it, not wrapped.
  if (v < -512) v = -512;
  if (v > 511) v = 511;
  return params->clampTable[v & 1023];
}

template <>
inline uint16_t matrixOutput<uint16_t>(const QIL_colorConvertParams *params, int64_t sum) {
  int64_t v = sum >> params->shift;
  int64_t clamped = v < 0 ? 0 : (v > 65535 ? 65535 : v);
  return (uint16_t)(params->matrixRows == 3 ? clamped : 65535 - clamped);
}

template <typename Sample, uint32_t Rows>
void applyMatrix(const QIL_colorConvertParams *params, const Sample *in, Sample *out, uint32_t pixels) {
  const int32_t *coef = params->coefficients;
  for (uint32_t p = 0; p < pixels; ++p) {
    const int64_t x0 = in[0], x1 = in[1], x2 = in[2];
    Sample result[Rows];
    for (uint32_t k = 0; k < Rows; ++k)
      result[k] = matrixOutput<Sample>(params, x0 * coef[k] + x1 * coef[Rows + k] + x2 * coef[2 * Rows + k]);
    for (uint32_t k = 0; k < Rows; ++k) out[k] = result[k];
    in += 3;
    out += Rows;
  }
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
  fillClampTable(params->clampTable, rows);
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
