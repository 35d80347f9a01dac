// The same test image in every format the inputs read: raw rows, PNG, BMP,
// Flate-compressed rows, TIFF (uncompressed, LZW, Deflate, G3 and G4), JPEG,
// headerless G3 and G4 streams, PSD and PSB. Lossless formats must give the pixels
// back exactly; JPEG must give the rows djpeg decodes.
#ifndef QIL_TESTS_INPUT_FORMATS_H
#define QIL_TESTS_INPUT_FORMATS_H

#include "input_fixtures.h"

namespace input_test {

const uint32_t kRows = 13, kCols = 11, kChannels = 3;

struct Format {
  const char *name;
  uint32_t type;
  uint32_t channels, bits;  // of the rows the input delivers
  bool geometryFromCaller;
  uint32_t whiteIsZero;  // what the input reports
  // Writes the pixels (pixelsOf) in this format.
  void (*make)(const TempDir &, const Bytes &, const std::string &);
  bool lossy;  // compared with djpeg's rows
  QIL_FaxMode faxMode;
};

inline Bytes pixelsOf(const Format &f) {
  return f.bits == 1 ? bitPattern(kRows, kCols) : pattern(kRows, kCols, f.channels);
}

inline uint32_t rowBytesOf(const Format &f) { return rowBytesOf(kCols, f.channels, f.bits); }

inline void makeRaw(const TempDir &, const Bytes &px, const std::string &path) { writeFile(path, px); }
inline void makePng(const TempDir &d, const Bytes &px, const std::string &path) {
  magickWrite(d, px, kRows, kCols, "rgb", "PNG24:" + path);
}
inline void makeBmp(const TempDir &d, const Bytes &px, const std::string &path) {
  magickWrite(d, px, kRows, kCols, "rgb", "BMP3:" + path);
}
inline void makePsd(const TempDir &d, const Bytes &px, const std::string &path) {
  magickWrite(d, px, kRows, kCols, "rgb", "PSD:" + path);
}
inline void makePsb(const TempDir &d, const Bytes &px, const std::string &path) {
  magickWrite(d, px, kRows, kCols, "rgb", "PSB:" + path);
}
inline void makeFlate(const TempDir &, const Bytes &px, const std::string &path) {
  writeFile(path, deflateBytes(px));
}
inline void makeJpeg(const TempDir &d, const Bytes &px, const std::string &path) {
  magickWrite(d, px, kRows, kCols, "rgb", "JPEG:" + path);
}

template <uint16_t compression, uint32_t group3Options = 0>
void makeTiff(const TempDir &, const Bytes &px, const std::string &path) {
  TiffPage page;
  page.rows = kRows;
  page.cols = kCols;
  page.compression = compression;
  page.group3Options = group3Options;
  page.pixels = px;
  if (compression == COMPRESSION_CCITTFAX3 || compression == COMPRESSION_CCITTFAX4) {
    page.bits = 1;
    page.photometric = PHOTOMETRIC_MINISWHITE;
  } else {
    page.channels = kChannels;
    page.photometric = PHOTOMETRIC_RGB;
  }
  writeTiff(path, {page});
}

template <uint16_t compression, uint32_t group3Options = 0>
void makeFaxStream(const TempDir &d, const Bytes &px, const std::string &path) {
  writeFile(path, faxStream(d, px, kRows, kCols, compression, group3Options));
}

const Format kFormats[] = {
    {"raw", QIL_ImageRaw, 3, 8, true, 0, makeRaw, false, {0, 0}},
    {"png", QIL_ImagePng, 3, 8, false, 0, makePng, false, {0, 0}},
    {"bmp", QIL_ImageBmp, 3, 8, false, 0, makeBmp, false, {0, 0}},
    {"flate", QIL_ImageFlateRaw, 3, 8, true, 0, makeFlate, false, {0, 0}},
    {"tiff", QIL_ImageTiff, 3, 8, false, 0, makeTiff<COMPRESSION_NONE>, false, {0, 0}},
    {"tiffLzw", QIL_ImageTiff, 3, 8, false, 0, makeTiff<COMPRESSION_LZW>, false, {0, 0}},
    {"tiffDeflate", QIL_ImageTiff, 3, 8, false, 0, makeTiff<COMPRESSION_ADOBE_DEFLATE>, false, {0, 0}},
    {"tiffG3", QIL_ImageTiff, 1, 1, false, 1, makeTiff<COMPRESSION_CCITTFAX3>, false, {0, 0}},
    {"tiffG3TwoD",
     QIL_ImageTiff,
     1,
     1,
     false,
     1,
     makeTiff<COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING>,
     false,
     {0, 0}},
    {"tiffG4", QIL_ImageTiff, 1, 1, false, 1, makeTiff<COMPRESSION_CCITTFAX4>, false, {0, 0}},
    {"g3", QIL_ImageCcittG3, 1, 1, true, 1, makeFaxStream<COMPRESSION_CCITTFAX3>, false, {0, 0}},
    {"g3TwoD",
     QIL_ImageCcittG3,
     1,
     1,
     true,
     1,
     makeFaxStream<COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING>,
     false,
     {GROUP3OPT_2DENCODING, 0}},
    {"g4", QIL_ImageCcittG4, 1, 1, true, 1, makeFaxStream<COMPRESSION_CCITTFAX4>, false, {0, 0}},
    {"jpeg", QIL_ImageJpeg, 3, 8, false, 0, makeJpeg, true, {0, 0}},
    {"psd", QIL_ImagePsd, 3, 8, false, 0, makePsd, false, {0, 0}},
    {"psb", QIL_ImagePsb, 3, 8, false, 0, makePsb, false, {0, 0}},
};

// The rows an input of this format must deliver for the file at path.
inline Bytes expectedRows(const TempDir &dir, const Format &f, const Bytes &pixels, const std::string &path) {
  return f.lossy ? djpegRows(dir, path).pixels : pixels;
}

}  // namespace input_test

#endif
