/* Encoders of test images for PDF image streams: zlib with or without PNG
 * predictors, libjpeg, libtiff's fax (G4, G3 one-dimensional), LZW (with or
 * without the TIFF predictor) and PackBits codecs, ASCII85 and ASCIIHex,
 * JBIG2 generic regions in MMR coding, and openjpeg through opj_compress. */
#ifndef UVO_TEST_PDF_IMAGE_ENCODERS_H
#define UVO_TEST_PDF_IMAGE_ENCODERS_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>
#include <tiffio.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "pdf_fixture.h"
#include "tool_run.h"

namespace uvo_test {

inline std::string flate(const std::string &raw) {
  uLongf size = compressBound(raw.size());
  std::string out(size, '\0');
  compress2(reinterpret_cast<Bytef *>(&out[0]), &size, reinterpret_cast<const Bytef *>(raw.data()),
            raw.size(), 9);
  out.resize(size);
  return out;
}

inline std::string asciiHex(const std::string &raw) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : raw) out += {digits[c >> 4], digits[c & 15]};
  return out + ">";
}

/* ASCII85 with the "z" form of zero groups and the "~>" end. */
inline std::string ascii85(const std::string &raw) {
  std::string out;
  for (size_t i = 0; i < raw.size(); i += 4) {
    size_t n = raw.size() - i < 4 ? raw.size() - i : 4;
    uint32_t v = 0;
    for (size_t k = 0; k < 4; ++k) v = (v << 8) | (k < n ? static_cast<unsigned char>(raw[i + k]) : 0u);
    if (v == 0 && n == 4) {
      out += 'z';
      continue;
    }
    char group[5];
    for (int k = 4; k >= 0; --k, v /= 85) group[k] = char('!' + v % 85);
    out.append(group, n + 1);
  }
  return out + "~>";
}

/* Rows of 8-bit samples with a pattern that every coding keeps apart. */
inline std::string pattern(int columns, int rows, int channels) {
  std::string s;
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < columns; ++x)
      for (int c = 0; c < channels; ++c) s.push_back(char((x * 37 + y * 11 + c * 71) & 0xFF));
  return s;
}

/* 1-bit rows, 1 = black, with runs a fax coder has to work for. */
inline std::string bitPattern(int columns, int rows) {
  int rowBytes = (columns + 7) / 8;
  std::string s(rowBytes * rows, '\0');
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < columns; ++x)
      if (((x / (1 + y % 5)) + y / 3) % 3 == 0) s[y * rowBytes + x / 8] |= char(0x80 >> (x % 8));
  return s;
}

/* Flate data of 8-bit rows filtered as PNG does, the filter type cycling
 * through None, Sub, Up, Average and Paeth row by row (PDF predictor 15). */
inline std::string pngPredicted(const std::string &raw, int columns, int rows, int channels) {
  const size_t rowBytes = size_t(columns) * channels;
  std::string filtered;
  auto at = [&](int y, long i) -> int {
    return y < 0 || i < 0 ? 0 : static_cast<unsigned char>(raw[size_t(y) * rowBytes + size_t(i)]);
  };
  for (int y = 0; y < rows; ++y) {
    const int type = y % 5;
    filtered.push_back(char(type));
    for (long i = 0; i < long(rowBytes); ++i) {
      int a = at(y, i - channels), b = at(y - 1, i), c = at(y - 1, i - channels), x = at(y, i);
      int p = a + b - c, pa = abs(p - a), pb = abs(p - b), pc = abs(p - c);
      int paeth = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      int predicted[] = {0, a, b, (a + b) / 2, paeth};
      filtered.push_back(char((x - predicted[type]) & 0xFF));
    }
  }
  return flate(filtered);
}

/* Baseline JPEG data of 8-bit rows of 1, 3 or 4 channels. */
inline std::string jpeg(const std::string &raw, int columns, int rows, int channels) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char *mem = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &mem, &size);
  c.image_width = columns;
  c.image_height = rows;
  c.input_components = channels;
  /* four channels: CMYK stored as given, with libjpeg's Adobe segment */
  c.in_color_space = channels == 1 ? JCS_GRAYSCALE : channels == 4 ? JCS_CMYK : JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 90, TRUE);
  jpeg_start_compress(&c, TRUE);
  for (int y = 0; y < rows; ++y) {
    JSAMPROW row = (JSAMPROW)(raw.data() + size_t(y) * columns * channels);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::string out(reinterpret_cast<char *>(mem), size);
  free(mem);
  return out;
}

/* The samples libjpeg decodes from JPEG data as they are stored: CMYK is
 * not inverted whatever an Adobe segment says. "" on failure. */
inline std::string unjpeg(const std::string &data) {
  jpeg_decompress_struct d;
  jpeg_error_mgr err;
  d.err = jpeg_std_error(&err);
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, reinterpret_cast<const unsigned char *>(data.data()), data.size());
  std::string out;
  if (jpeg_read_header(&d, TRUE) == JPEG_HEADER_OK && jpeg_start_decompress(&d)) {
    const size_t rowBytes = size_t(d.output_width) * d.output_components;
    out.resize(rowBytes * d.output_height);
    while (d.output_scanline < d.output_height) {
      JSAMPROW row = reinterpret_cast<JSAMPROW>(&out[rowBytes * d.output_scanline]);
      jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
  }
  jpeg_destroy_decompress(&d);
  return out;
}

/* The data of a one-strip TIFF that libtiff writes of rows (bits per
 * sample 1 or 8) with the given compression (and libtiff's fax mode, when
 * given); "" on failure. */
inline std::string tiffStrip(const std::string &path, const std::string &rows, int columns, int height,
                             int channels, int bits, int compression, int predictor = 1, int faxMode = 0) {
  TIFF *t = TIFFOpen(path.c_str(), "w");
  if (!t) return "";
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, columns);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bits);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, channels);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC,
               bits == 1       ? PHOTOMETRIC_MINISWHITE
               : channels == 3 ? PHOTOMETRIC_RGB
                               : PHOTOMETRIC_MINISBLACK);
  TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
  if (compression == COMPRESSION_CCITTFAX3) TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, 0);
  if (predictor != 1) TIFFSetField(t, TIFFTAG_PREDICTOR, predictor);
  if (faxMode != 0) TIFFSetField(t, TIFFTAG_FAXMODE, faxMode);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, height);
  size_t rowBytes = (size_t(columns) * channels * bits + 7) / 8;
  /* The predictor works in place: libtiff gets a copy of each row. */
  std::string row;
  for (int y = 0; y < height; ++y) {
    row = rows.substr(y * rowBytes, rowBytes);
    TIFFWriteScanline(t, &row[0], y, 0);
  }
  TIFFClose(t);
  t = TIFFOpen(path.c_str(), "r");
  if (!t) return "";
  tmsize_t size = TIFFRawStripSize(t, 0);
  std::string out(size_t(size), '\0');
  TIFFReadRawStrip(t, 0, &out[0], size);
  TIFFClose(t);
  return out;
}

/* Headerless fax data of 1-bit rows (1 = black): G4, or G3 one-dimensional
 * (without EOL codes and the closing RTC when faxMode says
 * FAXMODE_NOEOL | FAXMODE_NORTC). */
inline std::string fax(const std::string &path, const std::string &bits, int columns, int rows, bool g4,
                       int faxMode = 0) {
  return tiffStrip(path, bits, columns, rows, 1, 1, g4 ? COMPRESSION_CCITTFAX4 : COMPRESSION_CCITTFAX3, 1,
                   faxMode);
}

/* LZW data with the early code change that TIFF and PDF share (the PDF
 * default), of 8-bit rows; with the TIFF predictor 2 when asked. */
inline std::string lzw(const std::string &path, const std::string &raw, int columns, int rows, int channels,
                       bool predictor) {
  return tiffStrip(path, raw, columns, rows, channels, 8, COMPRESSION_LZW, predictor ? 2 : 1);
}

/* Run-length data as PDF reads it: PackBits runs, then the end byte 128. */
inline std::string runLength(const std::string &path, const std::string &raw, int columns, int rows,
                             int channels) {
  return tiffStrip(path, raw, columns, rows, channels, 8, COMPRESSION_PACKBITS) + char(0x80);
}

namespace jbig2_detail {
inline std::string be32(uint32_t v) {
  std::string s;
  for (int i = 3; i >= 0; --i) s.push_back(char((v >> (8 * i)) & 0xFF));
  return s;
}
/* number, type, no referred segments, page, data length, data */
inline std::string segment(uint32_t number, int type, int page, const std::string &data) {
  return be32(number) + char(type) + char(0) + char(page) + be32(uint32_t(data.size())) + data;
}
}  // namespace jbig2_detail

/* An embedded JBIG2 stream (no file header) of one page holding one
 * immediate generic region coded with MMR, whose data is the G4 coding of
 * the 1-bit rows (1 = black). */
inline std::string jbig2Mmr(const std::string &g4, int columns, int rows) {
  using jbig2_detail::be32;
  using jbig2_detail::segment;
  std::string pageInfo = be32(columns) + be32(rows) + be32(0) + be32(0) + std::string(3, '\0');
  std::string regionInfo = be32(columns) + be32(rows) + be32(0) + be32(0) + char(0);
  const char mmrFlags = 1;
  return segment(0, 48, 1, pageInfo) + segment(1, 38, 1, regionInfo + mmrFlags + g4) + segment(2, 49, 1, "");
}

/* The same page as a JBIG2 file: the file header (sequential, one page),
 * the page's segments and the end-of-file segment. */
inline std::string jbig2FileMmr(const std::string &g4, int columns, int rows) {
  const std::string header("\x97JB2\r\n\x1a\n\x01", 9);
  return header + jbig2_detail::be32(1) + jbig2Mmr(g4, columns, rows) + jbig2_detail::segment(3, 51, 0, "");
}

/* A lossless JPEG 2000 file of 8-bit rows, through opj_compress. */
inline std::string jpx(const std::string &dir, const std::string &raw, int columns, int rows, int channels) {
  std::string pnm = dir + (channels == 1 ? "/jpx.pgm" : "/jpx.ppm");
  std::string header = std::string(channels == 1 ? "P5" : "P6") + "\n" + std::to_string(columns) + " " +
                       std::to_string(rows) + "\n255\n";
  writeBytes(pnm, header + raw);
  std::string out = dir + "/jpx.jp2";
  /* Few resolution levels: the test images are small. */
  if (runTool({"opj_compress", "-i", pnm, "-o", out, "-n", "2"}).exitCode != 0) return "";
  return readBytes(out);
}

}  // namespace uvo_test

#endif
