/* What the PDF and PostScript output tests share: raw test images, runs of
 * a raw memory-buffer input into a file output, and pages rendered by
 * Ghostscript at the image's resolution. */
#ifndef QIL_PDF_OUT_SUPPORT_H
#define QIL_PDF_OUT_SUPPORT_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "pdf_checks.h"
#include "raster_checks.h"
#include "scratch_dir.h"
#include "tool_run.h"
#include "uvoqil.h"

namespace pdfout_test {

using Bytes = std::vector<uint8_t>;
using uvo_test::Raster;
using uvo_test::runTool;

/* Rendering resolution and the images' own: one pixel a point. */
const int kDpi = 72;

struct Image {
  uint32_t rows, cols, channels, bits, whiteIsZero;
  Bytes pixels; /* rows of cols x channels samples; 1-bit rows packed; 16-bit in machine order */

  uint32_t rowBytes() const { return bits == 1 ? (cols + 7) / 8 : cols * channels * bits / 8; }

  /* The 8-bit value of sample c of pixel (x, y) as it should look: 1-bit
   * pixels black (0) or white (255), 16-bit samples by their high byte,
   * gray where 0 is white turned over. */
  int expected(uint32_t x, uint32_t y, uint32_t c = 0) const {
    const uint8_t *row = pixels.data() + (size_t)y * rowBytes();
    if (bits == 1) {
      bool set = row[x / 8] & (0x80 >> (x % 8));
      return set != (whiteIsZero == 1) ? 255 : 0;
    }
    size_t s = (size_t)x * channels + c;
    int v = bits == 8 ? row[s] : row[2 * s + 1]; /* little-endian: high byte second */
    return channels == 1 && whiteIsZero ? 255 - v : v;
  }
};

/* A pattern with edges and ramps (1-bit: checks of 3 x 2 pixels); smooth:
 * ramps only, for lossy compression. */
inline Image makeImage(uint32_t rows, uint32_t cols, uint32_t channels, uint32_t bits,
                       uint32_t whiteIsZero = 0, bool smooth = false) {
  Image im{rows, cols, channels, bits, whiteIsZero, {}};
  im.pixels.assign((size_t)rows * im.rowBytes(), 0);
  for (uint32_t y = 0; y < rows; ++y)
    for (uint32_t x = 0; x < cols; ++x) {
      uint8_t *row = im.pixels.data() + (size_t)y * im.rowBytes();
      if (bits == 1) {
        if ((x / 3 + y / 2) % 2) row[x / 8] |= uint8_t(0x80 >> (x % 8));
        continue;
      }
      for (uint32_t c = 0; c < channels; ++c) {
        uint32_t v = (x * 7 + y * 13 + c * 60) & 0xFF;
        if (smooth)
          v = (x * 3 + y * 2 + c * 30) & 0xFF;
        else if ((x / 4 + y / 4) % 2)
          v = 255 - v;
        size_t s = (size_t)x * channels + c;
        if (bits == 8) {
          row[s] = uint8_t(v);
        } else {
          row[2 * s] = uint8_t(v * 37);
          row[2 * s + 1] = uint8_t(v);
        }
      }
    }
  return im;
}

/* A process record with the image as a raw buffer input at kDpi. */
inline ProcessADT *processWith(Image &im) {
  ProcessADT *p = QIL_createProcessADT();
  if (p == nullptr) return nullptr;
  if (QIL_setBufferIn(p, im.pixels.data(), (uint32_t)im.pixels.size(), QIL_ImageRaw, im.rows, im.cols,
                      im.channels, 1, im.bits, im.whiteIsZero, 0) != 0 ||
      QIL_setImageResolution(p, kDpi, kDpi) != 0)
    QIL_destroyProcessADT(&p);
  return p;
}

/* Runs the image into a file output made by addOutput (which may modify
 * it); the result of the first call that failed, else of QIL_doProcess.
 * The process record is destroyed before the return. */
inline int runToFile(Image &im, const std::function<int(ProcessADT *)> &addOutput) {
  ProcessADT *p = processWith(im);
  if (p == nullptr) return -2;
  int rc = addOutput(p);
  if (rc == 0) rc = QIL_doProcess(p);
  QIL_destroyProcessADT(&p);
  return rc;
}

/* The same into a new file of the type, modified by modify when given. */
inline int runToNewFile(Image &im, const std::string &out, uint32_t type,
                        const std::function<int(ProcessADT *)> &modify = nullptr) {
  return runToFile(im, [&](ProcessADT *p) {
    int rc = QIL_setFileNameOut(p, out.c_str(), type, 1);
    return rc != 0 || !modify ? rc : modify(p);
  });
}

/* The first page of a PDF or PostScript file at kDpi, rendered by
 * Ghostscript (png16m or pnggray, read back through ImageMagick). */
inline Raster ghostscriptPage(const std::string &file, bool gray, const std::string &outBase,
                              const std::string &password = "") {
  std::vector<std::string> args = {"gs",
                                   "-q",
                                   "-dBATCH",
                                   "-dNOPAUSE",
                                   "-dSAFER",
                                   "-r" + std::to_string(kDpi),
                                   "-dFirstPage=1",
                                   "-dLastPage=1",
                                   gray ? "-sDEVICE=pnggray" : "-sDEVICE=png16m",
                                   "-sOutputFile=" + outBase + ".png"};
  if (!password.empty()) args.push_back("-sPDFPassword=" + password);
  args.push_back("--");
  args.push_back(file);
  uvo_test::ToolResult r = runTool(args);
  EXPECT_EQ(r.exitCode, 0) << r.output;
  std::string pnm = outBase + (gray ? ".pgm" : ".ppm");
  r = runTool({"/usr/bin/convert", outBase + ".png", pnm});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  return uvo_test::readPnm(pnm);
}

/* Largest and average difference between the rendered page and the image
 * (RGB pages of gray images compare every channel to the gray); 999 for a
 * page of another size. */
struct Difference {
  int largest = 999;
  double average = 999;
};

inline Difference compareWithImage(const Raster &page, const Image &im) {
  Difference d;
  if (page.width != (int)im.cols || page.height != (int)im.rows) return d;
  d.largest = 0;
  double sum = 0;
  for (uint32_t y = 0; y < im.rows; ++y)
    for (uint32_t x = 0; x < im.cols; ++x)
      for (int c = 0; c < page.channels; ++c) {
        int want = im.expected(x, y, im.channels == 1 ? 0 : (uint32_t)c);
        int diff = std::abs(page.at((int)x, (int)y, c) - want);
        d.largest = std::max(d.largest, diff);
        sum += diff;
      }
  d.average = sum / ((double)im.rows * im.cols * page.channels);
  return d;
}

inline int largestDifference(const Raster &page, const Image &im) {
  return compareWithImage(page, im).largest;
}

/* Number of pages pdfinfo reports. */
inline int pageCount(const std::string &pdf) { return (int)uvo_test::pdfinfoPages(pdf).size(); }

}  // namespace pdfout_test

#endif
