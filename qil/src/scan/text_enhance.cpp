/* Text enhancement stage: set-up, attributes and the row frame. The job
 * keeps a five-row window centred on the input row the output row is made
 * around; rows made up above and below the image repeat the first and the
 * last image row and carry tag bytes of plain paper (255, or 0 when white
 * is zero), except under the last output row of an odd-height image at 2:3,
 * which lies below the image and is built from its last rows, tags and all.
 * At the same resolution every output row is its centre row enhanced in
 * place; with a resolution increase the window moves on for some output
 * rows only (phases), and each output row is a new buffer whose ends are
 * copies of edge pixels. */
#include "scan/text_enhance.h"

#include <stdlib.h>
#include <string.h>

#include "core/stage_kit.h"
#include "scan/params_file.h"
#include "scan/scan_window.h"
#include "scan/text_enhance_rows.h"

namespace {

constexpr uint32_t kWindowRows = 5;
constexpr uint32_t kParamsFileValues = 8; /* one per text class */

bool pairAccepted(uint32_t inDpi, uint32_t outDpi, uint32_t flags) {
  if (outDpi == 300) return inDpi == 300 || (inDpi == 200 && (flags & kTextEnhanceReserved) == 0);
  if (outDpi == 600) return inDpi == 600 || inDpi == 400 || inDpi == 300;
  return false;
}

/* Base kernels and sharpening differences of the 2:3 luminance, by phase
 * and tap. */
constexpr int32_t kLumaBase[3][5] = {{0, 0, 512, 0, 0}, {-19, 171, 398, -38, 0}, {0, -38, 398, 171, -19}};
constexpr int32_t kLumaStep[3][5] = {
    {-128, 0, 256, 0, -128}, {-137, 85, 199, -62, -85}, {-85, -62, 199, 85, -137}};
constexpr int32_t kSmoothKernels[3][5] = {
    {128, 256, 256, 256, 128}, {204, 246, 284, 224, 66}, {66, 224, 284, 246, 204}};

void fillKernels(QIL_textEnhanceParams *p, bool quartered) {
  for (int ph = 0; ph < 3; ++ph) {
    for (int c = 0; c < 8; ++c)
      for (int k = 0; k < 5; ++k) {
        /* Division truncates toward zero, which keeps each step summing
         * to 0. */
        const int32_t step = quartered ? kLumaStep[ph][k] / 4 : kLumaStep[ph][k];
        p->lumaKernels[ph][c][k] = kLumaBase[ph][k] + (c == 0 ? 0 : (c - 1) * step);
      }
    memcpy(p->phaseKernels[ph], kSmoothKernels[ph], sizeof(kSmoothKernels[ph]));
  }
}

template <typename T>
void fillDivisions(T *table, uint32_t entries, double divisor) {
  for (uint32_t i = 0; i < entries; ++i) table[i] = static_cast<T>((i + divisor / 2.0) / divisor);
}

uint16_t *newDivisionTable16(uint32_t entries, double divisor, const char *name) {
  auto *table = static_cast<uint16_t *>(malloc(size_t(entries) * sizeof(uint16_t)));
  if (table == nullptr) {
    QIL_LOG("setTextEnhance: can't malloc %d bytes for%s\n", static_cast<int>(entries * sizeof(uint16_t)),
            name);
    return nullptr;
  }
  fillDivisions(table, entries, divisor);
  return table;
}

/* The 2:3 kernels and the rounding divisions of the sample depth. */
bool fillThreeHalvesTables(QIL_textEnhanceParams *p, uint32_t flags) {
  fillKernels(p, (flags & kTextEnhanceReserved) != 0);
  if (p->bitsPerSample == 8) {
    fillDivisions(p->div3Table, kTextEnhanceDiv3Entries, 3.0);
    fillDivisions(p->div9Table, kTextEnhanceDiv9Entries, 9.0);
    return true;
  }
  p->div3Table16 = newDivisionTable16(kTextEnhanceDiv3Entries16, 3.0, "div3Table16");
  if (p->div3Table16 == nullptr) return false;
  p->div9Table16 = newDivisionTable16(kTextEnhanceDiv9Entries16, 9.0, "div9Table16");
  return p->div9Table16 != nullptr;
}

bool readParameters(FILE *stream) {
  for (uint32_t i = 0; i < kParamsFileValues; ++i) {
    int32_t unused;
    if (!qil_readParamInt(stream, INT32_MIN, INT32_MAX, &unused)) {
      QIL_LOG("QIL_setTextEnhance: error reading parameters file\n");
      return false;
    }
  }
  return true;
}

/* One dimension raised from inDpi to outDpi, rounded; false when it does
 * not fit 32 bits. */
bool scaledDimension(uint32_t value, uint32_t inDpi, uint32_t outDpi, uint32_t *scaled) {
  const double v = double(value) * (double(outDpi) / double(inDpi)) + 0.5;
  if (v > double(UINT32_MAX)) return false;
  *scaled = static_cast<uint32_t>(v);
  return true;
}

/* Copies of pixel `from` of src into pixels first..last of out, clipped to
 * the outPixels pixels of the buffer. */
void copyEdge(uint8_t *out, uint32_t outPixels, const uint8_t *src, uint32_t from, uint32_t first,
              uint32_t last, uint32_t pixelBytes) {
  for (uint32_t j = first; j <= last && j < outPixels; ++j)
    memcpy(out + size_t(j) * pixelBytes, src + size_t(from) * pixelBytes, pixelBytes);
}

/* At 2:3 the second row of each triple is centred on input row
 * 2 x (rowsOut / 3) + 1. With an odd image height the last output row is
 * such a row, centred on the made-up row below the last image row. */
bool lastRowBelowImage(uint32_t rowsOut, uint32_t imageRows) {
  return 2 * uint64_t(rowsOut / 3) + 1 >= imageRows;
}

/* The last output row of an odd-height image is built from the image's own
 * last rows, as the rows made up above the image repeat its first row: the
 * made-up centre row and the rows below it take the tags of the last image
 * row (slot 1) besides its pixels. With the paper tag there, the row would
 * take the text path from a made-up edge and come out as a line of paper.
 * Those rows serve no later output row. */
void takeLastImageTags(rowCDT *const *window, uint32_t cols) {
  const uint8_t *last = window[1]->tag;
  if (last == nullptr) return;
  for (uint32_t slot = 2; slot < kWindowRows; ++slot)
    if (window[slot]->tag != nullptr && window[slot]->tag != last) memcpy(window[slot]->tag, last, cols);
}

}  // namespace

int QIL_destroyTextEnhanceParams(void *params) {
  auto *p = static_cast<QIL_textEnhanceParams *>(params);
  if (p != nullptr) {
    free(p->div3Table16);
    free(p->div9Table16);
    free(p);
  }
  return 0;
}

ImageAttributes *QIL_textEnhanceGetAttribute(ProcessADT *process, Job *job) {
  if (!QIL_CHECK(job != nullptr && job->params != nullptr)) return nullptr;
  const auto *p = static_cast<const QIL_textEnhanceParams *>(job->params);
  return qil_deriveAttributes(process, job, [p](ImageAttributes &a) {
    if (a.bitsPerSample != p->bitsPerSample || (a.channels != 1 && a.channels != 3) || a.cols == 0) {
      QIL_LOG(
          "QIL_textEnhanceGetAttribute: ERROR - unsupported image (%d bits per sample, %d channels, "
          "%d columns); the stage was set up for %d-bit gray or RGB\n",
          static_cast<int>(a.bitsPerSample), static_cast<int>(a.channels), static_cast<int>(a.cols),
          static_cast<int>(p->bitsPerSample));
      return false;
    }
    if ((a.xdpi != 0 && a.xdpi != p->inDpi) || (a.ydpi != 0 && a.ydpi != p->inDpi))
      QIL_LOG(
          "QIL_textEnhanceGetAttribute: WARNING - input image xdpi (= %d) or ydpi (= %d) different\nfrom "
          "the xdpi (= %d) or ydpi (= %d) specifiedin setEnhanceScannedImage() function call.\nThe latter "
          "willoverwrite the former.\n",
          static_cast<int>(a.xdpi), static_cast<int>(a.ydpi), static_cast<int>(p->inDpi),
          static_cast<int>(p->inDpi));
    a.xdpi = a.ydpi = p->outDpi;
    if (p->inDpi != p->outDpi) {
      uint32_t rows, cols;
      const uint64_t pixelBytes = uint64_t(a.channels) * (a.bitsPerSample / 8);
      if (!scaledDimension(a.rows, p->inDpi, p->outDpi, &rows) ||
          !scaledDimension(a.cols, p->inDpi, p->outDpi, &cols) ||
          !qil_fitsU32((uint64_t(cols) + 1) * pixelBytes)) {
        QIL_LOG("QIL_textEnhanceGetAttribute: ERROR - image of %d x %d pixels too large to enlarge\n",
                static_cast<int>(a.cols), static_cast<int>(a.rows));
        return false;
      }
      a.rows = rows;
      a.cols = cols;
      a.bytesPerRow = static_cast<uint32_t>(uint64_t(cols) * pixelBytes);
    }
    return true;
  });
}

rowCDT *textEnhanceGetRow(Job *job) {
  auto *p = static_cast<QIL_textEnhanceParams *>(job->params);
  const ImageAttributes &a = job->attributes;
  const ImageAttributes &up = job->prev->attributes;
  if (up.rows == 0) return QIL_END_OF_IMAGE;
  const TextEnhanceScale scale = textEnhanceScaleOf(p->inDpi, p->outDpi);
  const uint32_t phase = scale == TextEnhanceScale::Double        ? p->rowsOut % 2
                         : scale == TextEnhanceScale::ThreeHalves ? p->rowsOut % 3
                                                                  : 0;
  /* The second row of a 1:2 pair and the third of a 2:3 triple are made
   * around the same centre row as the one before. */
  const bool advance = !(scale == TextEnhanceScale::Double && phase == 1) &&
                       !(scale == TextEnhanceScale::ThreeHalves && phase == 2);
  if (advance || p->rowsIn == 0) {
    if (p->rowsIn != 0) qil_slideWindow(job);
    const int border = a.whiteIsZero ? 0 : 255;
    rowCDT *newest =
        qil_padTaggedRows(job, &p->rowsIn, border, border, "textEnhanceGetRow", "tag buffer", true);
    if (!qil_isRow(newest)) return newest;
  }
  rowCDT *const *window = job->rowWindow;
  if (scale == TextEnhanceScale::ThreeHalves && phase == 1 && lastRowBelowImage(p->rowsOut, up.rows))
    takeLastImageTags(window, up.cols);
  rowCDT *centre = window[2];
  const uint32_t pixelBytes = up.channels * (up.bitsPerSample / 8);
  rowCDT *out;
  if (scale == TextEnhanceScale::Same) {
    /* The centre row's pixels are read only where they are written, so it
     * is enhanced in its own buffer, which the output row takes over. */
    out = qil_newRow(0);
    if (out == nullptr) return nullptr;
    if (centre->data != nullptr) {
      if (up.bitsPerSample == 16)
        textEnhanceColorRow16(reinterpret_cast<uint16_t *>(centre->data), window, up.cols, up.channels);
      else
        textEnhanceColorRow(centre->data, window, up.cols, up.channels);
    }
    out->data = centre->data;
    centre->data = nullptr;
  } else {
    /* One pixel more than the output width: the right edge copy ends on
     * it. */
    const uint32_t outPixels = a.cols + 1;
    out = qil_newRow(outPixels * pixelBytes);
    if (out == nullptr) return nullptr;
    /* The edge pixels come from the row below the centre before the
     * window moved on, that is the new centre when it did. */
    const uint8_t *edgeRow = advance ? centre->data : window[3]->data;
    const bool twice = scale == TextEnhanceScale::Double;
    const uint32_t left = twice ? 4 : 3, right = twice ? 10 : 7;
    const uint32_t lastInput = up.cols >= 2 ? up.cols - 2 : 0;
    copyEdge(out->data, outPixels, edgeRow, up.cols >= 2 ? 1 : 0, 0, left - 1, pixelBytes);
    copyEdge(out->data, outPixels, edgeRow, lastInput, outPixels > right ? outPixels - right : 0, a.cols,
             pixelBytes);
    if (twice)
      textEnhanceDoubleRow(*p, window, phase, out->data, up.cols, up.channels, up.bitsPerSample);
    else
      textEnhanceThreeHalvesRow(*p, window, phase, out->data, up.cols, up.channels, up.bitsPerSample);
  }
  ++p->rowsOut;
  return out;
}

int setTextEnhance(ProcessADT *process, uint32_t inDpi, uint32_t outDpi, int32_t mode, uint32_t flags,
                   FILE *stream) {
  if (!QIL_CHECK(process != nullptr)) return -1;
  if (!pairAccepted(inDpi, outDpi, flags)) {
    QIL_LOG("setTextEnhance: ERROR - unsupported resolutions (%d dpi to %d dpi)\n", static_cast<int>(inDpi),
            static_cast<int>(outDpi));
    return -1;
  }
  if (mode < -1 || mode > 3) {
    QIL_LOG("setTextEnhance: ERROR - unsupported mode %d (must be -1 to 3)\n", static_cast<int>(mode));
    return -1;
  }
  if (mode < 0 && !(inDpi == 300 && outDpi == 600))
    QIL_LOG("setTextEnhance: WARNING - mode -1 is meant for 300 to 600 dpi; enhancing as with mode 0\n");
  if (!qil_canAppendStage(process)) return -1;
  uint32_t channels = 0, bits = 0;
  if (QIL_getImageInfoOut(process, nullptr, nullptr, &channels, &bits, nullptr) != 0) return -1;
  if ((bits != 8 && bits != 16) || (channels != 1 && channels != 3)) {
    QIL_LOG(
        "setTextEnhance: ERROR - unsupported image (%d bits per sample, %d channels); only 8- or "
        "16-bit gray or RGB\n",
        static_cast<int>(bits), static_cast<int>(channels));
    return -1;
  }
  const TextEnhanceScale scale = textEnhanceScaleOf(inDpi, outDpi);
  const bool readsFile = inDpi == 600 || (inDpi == 300 && (outDpi == 300 || mode < 0));
  if (readsFile && stream != nullptr && !readParameters(stream)) return -1;
  auto *p = qil_newStageParams<QIL_textEnhanceParams>("setTextEnhance");
  if (p == nullptr) return -1;
  p->mode = mode;
  p->inDpi = inDpi;
  p->outDpi = outDpi;
  p->weakText = (flags & (kTextEnhanceStrongText0 | kTextEnhanceStrongText1)) == 0 ? 1 : 0;
  p->bitsPerSample = bits;
  if (scale == TextEnhanceScale::ThreeHalves && !fillThreeHalvesTables(p, flags)) {
    QIL_destroyTextEnhanceParams(p);
    return -1;
  }
  if (qil_appendWindowedStage(process, "setTextEnhance", p, kWindowRows, textEnhanceGetRow,
                              QIL_textEnhanceGetAttribute, QIL_destroyTextEnhanceParams) == nullptr)
    return -1;
  QIL_LOG("setTextEnhance() ok\n");
  return 0;
}
