/* Moire reduction of scanned halftones of a known screen frequency. A
 * reduced output is blurred with a separable low-pass kernel, rescaled and
 * sharpened again; an output of the input's size gets one radial filter
 * (the cascade filter with gains tuned to the screen). Kernels and gains
 * are built-in tables chosen by resolution and screen frequency. */
#include <math.h>

#include <algorithm>

#include "core/qil_job.h"
#include "filter/cascade.h"
#include "uvoqil.h"

namespace {

/* Separable blur kernels by blur level 2 .. 12; every divisor is the sum of
 * the taps. */
struct BlurKernel {
  uint32_t length, divisor;
  int32_t taps[25];
};
const BlurKernel kBlur[11] = {
    {5, 128, {7, 31, 52, 31, 7}},
    {7, 128, {5, 14, 28, 34, 28, 14, 5}},
    {9, 256, {7, 17, 32, 46, 52, 46, 32, 17, 7}},
    {11, 256, {6, 12, 20, 30, 39, 42, 39, 30, 20, 12, 6}},
    {13, 512, {9, 18, 29, 43, 56, 66, 70, 66, 56, 43, 29, 18, 9}},
    {15, 512, {8, 14, 22, 31, 42, 51, 58, 60, 58, 51, 42, 31, 22, 14, 8}},
    {17, 256, {4, 6, 9, 12, 16, 20, 23, 25, 26, 25, 23, 20, 16, 12, 9, 6, 4}},
    {19, 512, {6, 10, 14, 19, 25, 32, 38, 42, 46, 48, 46, 42, 38, 32, 25, 19, 14, 10, 6}},
    {21, 512, {6, 8, 12, 16, 21, 26, 31, 35, 39, 41, 42, 41, 39, 35, 31, 26, 21, 16, 12, 8, 6}},
    {23, 1024, {10, 15, 20, 27, 34, 43, 51, 59, 66, 72, 76, 78, 76, 72, 66, 59, 51, 43, 34, 27, 20, 15, 10}},
    {25, 1024, {10, 13, 18, 23, 29, 36, 43, 50, 56, 62, 67, 70, 70,
                70, 67, 62, 56, 50, 43, 36, 29, 23, 18, 13, 10}},
};

/* Unity-gain sharpen kernels in the small filter's coefficient order, then
 * the shift: 3 x 3 by index 0 .. 10, 5 x 5 by index 0 .. 5. */
struct SharpenKernel {
  int8_t k[6];
  uint32_t shift;
};
const SharpenKernel kSharpen3[11] = {
    {{10, -2, 0}, 1}, {{76, -15, 0}, 4}, {{36, -7, 0}, 3}, {{68, -13, 0}, 4},
    {{16, -3, 0}, 2}, {{60, -11, 0}, 4}, {{28, -5, 0}, 3}, {{52, -9, 0}, 4},
    {{6, -1, 0}, 1},  {{44, -7, 0}, 4},  {{20, -3, 0}, 3},
};
const SharpenKernel kSharpen5[6] = {
    {{40, 11, -5, 0, -5, -2}, 4}, {{36, 10, -5, 0, -4, -2}, 4}, {{28, 8, -4, 0, -3, -1}, 4},
    {{16, 4, -2, 0, -2, -1}, 2},  {{28, 7, -3, 0, -3, -1}, 4},  {{40, 5, -2, 0, -2, -1}, 5},
};

/* Sharpen index for outputs below 275 dpi by output band a (rows) and
 * screen band c (columns). */
const uint8_t kSharpenGray400[3][6] = {{6, 6, 7, 8, 9, 10}, {0, 2, 5, 8, 8, 8}, {0, 1, 1, 2, 4, 6}};
const uint8_t kSharpenGray[3][6] = {{2, 3, 5, 6, 8, 10}, {0, 0, 1, 2, 4, 6}, {0, 0, 1, 2, 4, 6}};
const uint8_t kSharpenColour[3][6] = {{4, 4, 5, 6, 8, 10}, {0, 0, 1, 2, 4, 6}, {0, 0, 1, 2, 4, 6}};

/* Radial gains g(0) .. g(order) by screen index. */
const int32_t kRadial4[8][5] = {
    {28, 21, 6, -4, -5}, {30, 22, 4, -5, -4}, {16, 11, 1, -3, -1}, {38, 22, -3, -6, 0},
    {44, 20, -8, -5, 3}, {24, 9, -5, 0, 0},   {26, 9, -6, 0, 0},   {26, 8, -5, 0, 0},
};
const int32_t kRadial5[13][6] = {
    {22, 18, 10, 1, -3, -5}, {24, 18, 9, 0, -4, -3}, {24, 19, 8, 0, -4, -3}, {28, 21, 6, -3, -5, -1},
    {32, 22, 3, -6, -4, 1},  {18, 11, 0, -4, -1, 1}, {18, 11, -1, -3, 0, 0}, {20, 11, -2, -3, 0, 0},
    {40, 21, -4, -5, 0, 0},  {42, 20, -6, -3, 0, 0}, {10, 5, -1, -1, 0, 0},  {22, 10, -3, -2, 0, 0},
    {48, 17, -8, -1, 0, 0},
};
const int32_t kRadial7[13][8] = {
    {14, 13, 10, 7, 3, 0, -3, -5},   {18, 14, 11, 6, 2, -2, -4, -4}, {18, 15, 11, 5, 0, -3, -3, -2},
    {18, 16, 11, 4, -1, -3, -3, -1}, {18, 17, 10, 3, -2, -3, -2, 0}, {24, 19, 9, -1, -5, -4, 0, 2},
    {24, 20, 8, -2, -5, -3, 0, 2},   {26, 20, 7, -3, -5, -2, 1, 1},  {30, 23, 6, -6, -5, -1, 0, 0},
    {28, 21, 6, -4, -4, -1, 0, 0},   {16, 11, 2, -3, -2, 0, 0, 0},   {16, 11, 1, -3, -1, 0, 0, 0},
    {36, 22, 1, -6, -2, 0, -1, 0},
};

int32_t clampInt(int32_t v, int32_t lo, int32_t hi) { return std::min(std::max(v, lo), hi); }

/* Blur level for an output of D dpi from R dpi with screen f. */
int32_t blurLevelFor(double R, double D, uint32_t f, int32_t blurLevel) {
  int32_t b;
  if (D < 275)
    b = int32_t(R * 1.414 / f + 0.5) - 1;
  else if (f < 175)
    b = int32_t(0.00066137566138 * f * f - 0.22751322751323 * f + 21.56018518518505 + 0.5);
  else
    b = 2;
  if (f < 100 && D >= 125 && D < 275) {
    if (R >= 375)
      b -= 2;
    else if (R >= 275)
      b -= 1;
  }
  if (blurLevel >= 0) b = blurLevel + 2;
  return clampInt(b, 2, 12);
}

/* The blur, rescale and sharpen chain of a reduced output. */
int appendReduction(ProcessADT *process, uint32_t outRows, uint32_t outCols, uint32_t channels, double R,
                    double D, uint32_t f, int32_t blurLevel, int32_t sharpLevel) {
  const BlurKernel &blur = kBlur[blurLevelFor(R, D, f, blurLevel) - 2];
  const uint32_t one = 1, length = blur.length, divisor = blur.divisor;
  const int32_t zero = 0;
  if (QIL_set2DFilter(process, blur.taps, &one, &length, &divisor, &zero, 0) != 0) return -1;
  if (QIL_set2DFilter(process, blur.taps, &length, &one, &divisor, &zero, 0) != 0) return -1;
  if (QIL_setRescale(process, outRows, outCols) != 0) return -1;

  uint32_t size = clampInt(2 * int32_t(D / 200 + 0.5) + 1, 3, 5);
  int32_t index;
  if (D >= 275) {
    index = std::min<int32_t>(int32_t(f - 80) / 10, 5);
  } else {
    const int32_t a = D < 100 ? 0 : std::min<int32_t>(int32_t((D - 100) / 50), 2);
    const int32_t c = f < 90 ? 0 : std::min<int32_t>(int32_t(f - 70) / 20, 5);
    const uint8_t(*table)[6] =
        channels > 1 ? kSharpenColour : (fabs(R - 400) <= 25 ? kSharpenGray400 : kSharpenGray);
    index = clampInt(table[a][c], 0, 10);
  }
  if (sharpLevel >= 0 && sharpLevel <= 4) {
    size = 3;
    index = 2 * (4 - sharpLevel);
  } else if (sharpLevel >= 5) {
    size = 5;
    index = 10 - sharpLevel;
  }
  /* The 5 x 5 table ends at index 5, which the size rule never passes. */
  const SharpenKernel &k = size == 3 ? kSharpen3[index] : kSharpen5[std::min(index, 5)];
  const uint32_t edge = channels > 1 && D < 275 ? 8 : 4;
  return QIL_setSmall2DFilter(process, size, k.k, k.shift, 0, edge, 0);
}

/* The radial filter of an output of the input's size. */
int appendRadial(ProcessADT *process, double R, uint32_t f) {
  const uint32_t i = (f - 80) / 10;
  if (R >= 500) return setRadial2DFilter(process, 7, kRadial7[std::min(i, 12u)]);
  if (R >= 350) return setRadial2DFilter(process, 5, kRadial5[std::min(i, 12u)]);
  return setRadial2DFilter(process, 4, kRadial4[std::min(i, 7u)]);
}

}  // namespace

int QIL_setMoireReduction(ProcessADT *process, uint32_t outRows, uint32_t outCols, uint32_t screenFreq,
                          uint32_t mode, int32_t blurLevel, int32_t sharpLevel) {
  if (!QIL_CHECK(process != nullptr && outRows != 0 && outCols != 0 && mode <= 2)) return -1;
  if (screenFreq < 80) {
    screenFreq = 80;
    QIL_LOG("QIL_setMoireReduction: WARNING - screenFreq defaulted to a minimum of %d lpi\n", 80);
  } else if (screenFreq > 200) {
    screenFreq = 200;
    QIL_LOG("QIL_setMoireReduction: WARNING - screenFreq defaulted to a maximum of %d lpi\n", 200);
  }
  if (blurLevel > 10) {
    blurLevel = 10;
    QIL_LOG("QIL_setMoireReduction: WARNING - blurLevel default to maximum value of 10\n");
  }
  if (sharpLevel > 10) {
    sharpLevel = 10;
    QIL_LOG("QIL_setMoireReduction: WARNING - sharpLevel default to maximum value of 10\n");
  }
  uint32_t rows = 0, cols = 0, channels = 0, xdpi = 0, ydpi = 0;
  if (QIL_getImageInfoOut(process, &rows, &cols, &channels, nullptr, nullptr) != 0) return -1;
  if (QIL_getImageResolution(process, &xdpi, &ydpi) != 0) return -1;
  if (outRows > rows || outCols > cols) {
    QIL_LOG(
        "QIL_setMoireReduction: ERROR - output image size (%d (W) x %d (H))must be smaller\nthan or equal to "
        "input size (%d x %d)\n",
        int(outCols), int(outRows), int(cols), int(rows));
    return -1;
  }
  if ((outRows == rows) != (outCols == cols)) {
    QIL_LOG(
        "QIL_setMoireReduction: ERROR - output image must have exactly the same size as\nthe input or be "
        "smaller than the input in both width and height\n");
    return -1;
  }
  if (xdpi != ydpi)
    QIL_LOG(
        "QIL_setMoireReduction: WARNING - input xdpi (%d) and ydpi (%d) are different.\nMoire reduction "
        "results may be suboptimal\n",
        int(xdpi), int(ydpi));
  const double R = std::min(xdpi, ydpi);
  const double D =
      std::min(trunc(double(xdpi) * outCols / cols + 0.5), trunc(double(ydpi) * outRows / rows + 0.5));
  const int rc = outRows == rows ? appendRadial(process, R, screenFreq)
                                 : appendReduction(process, outRows, outCols, channels, R, D, screenFreq,
                                                   blurLevel, sharpLevel);
  if (rc != 0) return -1;
  QIL_LOG("setMoireReduction() ok\n");
  return 0;
}
