/* What the image-writer tests share: sample patterns, writing one image
 * through the library's writer, and rendering pages with poppler or
 * Ghostscript into gray or RGB pixels read back from PNM files. */
#ifndef VORTRA_IMAGE_SUPPORT_H
#define VORTRA_IMAGE_SUPPORT_H

#include <lcms2.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "raster_checks.h"
#include "vortra_test_support.h"

namespace vortra_test {

/* Colour-space descriptions of the two kinds that point at data: a
 * DeviceN of CMYK and "Spot 1", and an ICC-based sRGB made by lcms2. */
struct ColourSpaces {
  std::string names = "/Cyan /Magenta /Yellow /Black (Spot 1) ";
  std::string alternate = "/DeviceCMYK", tint = "{pop }";
  std::vector<uint8_t> profile;
  PdfIccStreamRef icc{};
  PdfColorSpaceInfo deviceN{}, srgb{};

  ColourSpaces() {
    deviceN.kind = PDF_CS_DEVICEN;
    deviceN.u.deviceN.names = &names[0];
    deviceN.u.deviceN.alternate = alternate.c_str();
    deviceN.u.deviceN.channels = 5;
    deviceN.u.deviceN.four = 4;
    deviceN.u.deviceN.tintTransform = &tint[0];
    cmsHPROFILE made = cmsCreate_sRGBProfile();
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(made, nullptr, &size);
    profile.resize(size);
    cmsSaveProfileToMem(made, profile.data(), &size);
    cmsCloseProfile(made);
    icc = PdfIccStreamRef{profile.data(), 2, size};
    srgb.kind = PDF_CS_ICC;
    srgb.u.icc.channels = 3;
    srgb.u.icc.alternate = "/DeviceRGB";
    srgb.u.icc.icc = &icc;
  }
  ColourSpaces(const ColourSpaces &) = delete;
};

/* Rows of samples, padded to whole bytes; a pattern with edges and ramps. */
inline std::string samplePattern(uint32_t columns, uint32_t rows, uint32_t channels, uint32_t bits) {
  size_t rowBytes = (size_t(columns) * channels * bits + 7) / 8;
  std::string data(rowBytes * rows, '\0');
  for (uint32_t y = 0; y < rows; ++y)
    for (uint32_t x = 0; x < columns; ++x)
      for (uint32_t c = 0; c < channels; ++c) {
        uint32_t v = (x * 7 + y * 13 + c * 60) & 0xFF;
        if ((x / 4 + y / 4) % 2) v = 255 - v;
        size_t s = size_t(x) * channels + c;
        char *row = &data[y * rowBytes];
        if (bits == 1) {
          if (((x / 3) + (y / 2)) % 2) row[s / 8] |= char(0x80 >> (s % 8));
        } else if (bits == 8) {
          row[s] = char(v);
        } else {
          row[2 * s] = char(v); /* big-endian 16-bit */
          row[2 * s + 1] = char((v * 37) & 0xFF);
        }
      }
  return data;
}

/* A record for an image of the given size filling a page at 72 dpi. */
inline PdfImageSpec fittedSpec(uint32_t columns, uint32_t rows, uint32_t colorSpace, uint32_t bits,
                               uint32_t compression) {
  PdfImageSpec spec{};
  spec.encoding = 6;
  spec.compression = compression;
  spec.colorSpace = colorSpace;
  spec.rows = rows;
  spec.columns = columns;
  spec.bitsPerComponent = bits;
  spec.minusOne = -1;
  spec.pageBox[2] = int32_t(columns);
  spec.pageBox[3] = int32_t(rows);
  spec.heightFraction = 1.0f;
  spec.widthFraction = 1.0f;
  spec.one = 1;
  return spec;
}

/* Pushes the data row by row; the image id the writer's finish gives. */
inline int32_t pushImage(PDFContext *context, int32_t document, const PdfImageSpec &spec,
                         const std::string &data) {
  PushWriter *w = PDFWriter_Create(context, document, &spec);
  if (w == nullptr) return -100;
  size_t rowBytes = data.size() / spec.rows;
  for (uint32_t r = 0; r < spec.rows; ++r)
    if (w->write(w, uint32_t(rowBytes), reinterpret_cast<const uint8_t *>(data.data()) + r * rowBytes) < 1) {
      w->destroy(w);
      return -101;
    }
  int32_t id = w->finish(w);
  if (w->destroy(w) != 0) return -102;
  return id;
}

using uvo_test::ImageListing;
using uvo_test::pdfimagesList;
using uvo_test::Raster;
using uvo_test::readPnm;

/* First page of a PDF at 72 dpi through poppler. */
inline Raster popplerRender(const std::string &pdf, bool gray, const std::string &outBase) {
  std::vector<std::string> args = {"pdftoppm", "-r", "72", "-f", "1", "-l", "1", "-singlefile"};
  if (gray) args.push_back("-gray");
  args.push_back(pdf);
  args.push_back(outBase);
  if (runTool(args).exitCode != 0) return Raster();
  return readPnm(outBase + (gray ? ".pgm" : ".ppm"));
}

/* One page (1-based) of a PDF or PostScript file at 72 dpi through Ghostscript. */
inline Raster ghostscriptRender(const std::string &file, bool gray, const std::string &out, int page = 1) {
  uvo_test::ToolResult r =
      runTool({"gs", "-q", "-dBATCH", "-dNOPAUSE", "-dSAFER", "-r72", "-dUseFastColor=true",
               "-dFirstPage=" + std::to_string(page), "-dLastPage=" + std::to_string(page),
               gray ? "-sDEVICE=pgmraw" : "-sDEVICE=ppmraw", "-sOutputFile=" + out, "--", file});
  if (r.exitCode != 0) {
    ADD_FAILURE() << "gs " << file << ": " << r.output;
    return Raster();
  }
  return readPnm(out);
}

/* Ghostscript reads a PostScript file without an error. */
inline ::testing::AssertionResult postScriptRuns(const std::string &file) {
  uvo_test::ToolResult r =
      runTool({"gs", "-q", "-dBATCH", "-dNOPAUSE", "-dSAFER", "-sDEVICE=nullpage", "--", file});
  if (r.exitCode == 0 && r.output.find("Error") == std::string::npos) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "gs " << file << " -> " << r.exitCode << "\n" << r.output;
}

inline std::string fileText(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace vortra_test

#endif
