// Fixtures of the whole-file shortcut tests: TIFF files written with
// libtiff, JPEG files made by cjpeg, pixels read back with libtiff and
// djpeg, and a run of a process record through the public interface.
#ifndef QIL_TESTS_SHORTCUT_FIXTURES_H
#define QIL_TESTS_SHORTCUT_FIXTURES_H

#include <gtest/gtest.h>
#include <tiffio.h>

#include <string>
#include <vector>

#include "pdf_fixture.h"
#include "scratch_dir.h"
#include "tool_run.h"
#include "uvoqil.h"

namespace shortcut_test {

using uvo_test::readBytes;
using uvo_test::runTool;
using uvo_test::writeBytes;
using Bytes = std::vector<uint8_t>;

struct Page {
  uint32_t cols, rows, channels, bits;
  uint16_t compression;  // COMPRESSION_*
  Bytes pixels;          // packed rows; 1-bit: 1 is black (MinIsWhite)
  // Zero means no resolution: writeTiff then leaves the resolution tags out.
  float dpi = 0;
};

// Rounds up to whole bytes, as TIFF rows are padded: 10 columns of one 1-bit channel give (10 + 7)
// / 8 = 2.
inline uint32_t rowBytes(const Page &p) { return (p.cols * p.channels * p.bits + 7) / 8; }

// Blocks and stripes: content that survives JPEG well and G4 compresses.
inline Page makePage(uint32_t cols, uint32_t rows, uint32_t channels, uint32_t bits, uint16_t compression,
                     uint32_t seed) {
  Page p{cols, rows, channels, bits, compression, {}};
  p.pixels.assign((size_t)rowBytes(p) * rows, 0);
  for (uint32_t y = 0; y < rows; ++y)
    for (uint32_t x = 0; x < cols; ++x) {
      // 8x8 checkerboard crossed by the curves where x * y + seed is a multiple of 29. Each seed
      // step shifts the board by 3 pixels, so with seed 1 the first vertical edge is at x = 5
      // instead of 8.
      bool on = (((x + seed * 3) / 8) + (y / 8)) % 2 == 0 || (x * y + seed) % 29 == 0;
      if (bits == 1) {
        // The leftmost pixel is the high bit: x = 10 sets 0x20 in the row's second byte. Only
        // black pixels are written, which relies on the buffer starting at zero.
        if (on) p.pixels[y * rowBytes(p) + x / 8] |= (uint8_t)(0x80 >> (x % 8));
      } else {
        for (uint32_t c = 0; c < channels; ++c)
          p.pixels[(size_t)y * rowBytes(p) + x * channels + c] =
              (uint8_t)(on ? 40 + 50 * c + seed : 200 - 30 * c);
      }
    }
  return p;
}

// Returns void because the ASSERT macros need it. A failed one leaves only this helper, and the
// calling test runs on.
inline void writeTiff(const std::string &path, const std::vector<Page> &pages) {
  TIFF *t = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(t, nullptr);
  for (const Page &p : pages) {
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, p.cols);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, p.rows);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, (uint16_t)p.channels);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, (uint16_t)p.bits);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC,
                 p.bits == 1       ? PHOTOMETRIC_MINISWHITE
                 : p.channels == 3 ? PHOTOMETRIC_RGB
                                   : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(t, TIFFTAG_COMPRESSION, p.compression);
    // libtiff knows this pseudo-tag only once the JPEG codec is selected, so the compression must
    // be set first.
    if (p.compression == COMPRESSION_JPEG) TIFFSetField(t, TIFFTAG_JPEGQUALITY, 90);
    // One strip for the whole page, so its compressed data is a single piece.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, p.rows);
    if (p.dpi > 0) {
      TIFFSetField(t, TIFFTAG_XRESOLUTION, p.dpi);
      TIFFSetField(t, TIFFTAG_YRESOLUTION, p.dpi);
      TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    }
    if (pages.size() > 1) TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
    for (uint32_t y = 0; y < p.rows; ++y)
      ASSERT_EQ(TIFFWriteScanline(t, (void *)&p.pixels[(size_t)y * rowBytes(p)], y, 0), 1);
    // Finishes this page and starts an empty directory, which is why every tag is set again for
    // the next one.
    ASSERT_TRUE(TIFFWriteDirectory(t));
  }
  TIFFClose(t);
}

struct TiffPage {
  uint32_t cols = 0, rows = 0, channels = 0, bits = 0;
  uint16_t compression = 0, photometric = 0;
  Bytes pixels;  // decoded rows; 1-bit normalised so that 1 is black
};

// Every page of a TIFF, decoded by libtiff.
inline std::vector<TiffPage> readTiff(const std::string &path) {
  std::vector<TiffPage> pages;
  TIFF *t = TIFFOpen(path.c_str(), "r");
  // A file that cannot be opened gives an empty list, so callers check the size before indexing.
  if (t == nullptr) return pages;
  do {
    TiffPage p;
    uint16_t spp = 1, bps = 1;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &p.cols);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &p.rows);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &p.compression);
    TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &p.photometric);
    // Has libtiff convert YCbCr to RGB. It must precede TIFFScanlineSize, whose result depends on
    // this mode.
    if (p.compression == COMPRESSION_JPEG && p.photometric == PHOTOMETRIC_YCBCR)
      TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    p.channels = spp;
    p.bits = bps;
    tmsize_t n = TIFFScanlineSize(t);
    p.pixels.resize((size_t)n * p.rows);
    for (uint32_t y = 0; y < p.rows; ++y) TIFFReadScanline(t, &p.pixels[(size_t)y * n], y, 0);
    // Padding bits at the row ends are flipped too, so byte-wise comparison suits widths that are
    // multiples of 8. The photometric field keeps the stored value.
    if (bps == 1 && p.photometric == PHOTOMETRIC_MINISBLACK)
      for (uint8_t &b : p.pixels) b = (uint8_t)~b;
    pages.push_back(std::move(p));
  } while (TIFFReadDirectory(t));
  TIFFClose(t);
  return pages;
}

// A PPM of the page (8-bit gray or RGB).
inline std::string pnmOf(const Page &p) {
  // The maximum of 255 means one byte per sample, so the page must have 8 bits; its rows then have
  // no padding, as PNM requires.
  std::string s = std::string(p.channels == 1 ? "P5" : "P6") + "\n" + std::to_string(p.cols) + " " +
                  std::to_string(p.rows) + "\n255\n";
  s.append(p.pixels.begin(), p.pixels.end());
  return s;
}

// A baseline JPEG of the page, made by cjpeg.
inline void writeJpeg(const std::string &path, const Page &p, const std::string &scratch) {
  ASSERT_TRUE(writeBytes(scratch, pnmOf(p)));
  auto r = runTool({"cjpeg", "-quality", "90", "-outfile", path, scratch});
  ASSERT_EQ(r.exitCode, 0) << r.output;
}

struct Pnm {
  uint32_t cols = 0, rows = 0, channels = 0;
  Bytes pixels;
};

// The pixels djpeg decodes a JPEG file to.
inline Pnm decodeJpeg(const std::string &jpeg, const std::string &scratch) {
  Pnm out;
  auto r = runTool({"djpeg", "-pnm", "-outfile", scratch, jpeg});
  // On failure the result keeps zero sizes and no pixels.
  if (r.exitCode != 0) return out;
  std::string s = readBytes(scratch);
  unsigned w = 0, h = 0, max = 0;
  char kind[3] = {0};
  int used = 0;
  // %n is not counted in the return value, hence 4.
  if (sscanf(s.c_str(), "%2s %u %u %u%n", kind, &w, &h, &max, &used) != 4) return out;
  out.cols = w;
  out.rows = h;
  out.channels = kind[1] == '5' ? 1 : 3;
  // One whitespace byte separates header and samples: for "P5\n48 32\n255\n" used is 12 and the
  // pixels start at 13.
  out.pixels.assign(s.begin() + used + 1, s.end());
  return out;
}

// The images pdfimages -all takes out of a PDF, by file name.
inline std::vector<std::string> pdfImages(const std::string &pdf, const std::string &prefix) {
  auto r = runTool({"pdfimages", "-all", pdf, prefix});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  // The shell expands the pattern, so the prefix must hold no spaces or special characters.
  // Earlier files with the same prefix are listed too.
  auto list = runTool({"sh", "-c", "ls " + prefix + "-*"});
  std::vector<std::string> names;
  size_t start = 0;
  for (size_t end; (end = list.output.find('\n', start)) != std::string::npos; start = end + 1) {
    std::string name = list.output.substr(start, end - start);
    // Skips the .params files pdfimages writes beside CCITT data. The length test comes first
    // because size() - 7 would wrap for shorter names.
    if (name.size() < 7 || name.substr(name.size() - 7) != ".params") names.push_back(name);
  }
  return names;
}

}  // namespace shortcut_test

#endif
