/* Encoders of test images for PDF image streams: zlib, libjpeg, libtiff's
 * fax codec (G4 and G3 one-dimensional) and openjpeg through opj_compress. */
#ifndef VORTRA_TEST_IMAGE_ENCODERS_H
#define VORTRA_TEST_IMAGE_ENCODERS_H

#include <cstddef>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>
#include <tiffio.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "pdf_fixture.h"
#include "tool_run.h"

namespace vortra_test {

// Makes sample rows and encodes them into byte strings. pattern gives interleaved 8-bit samples in
// the layout jpeg and jpx take, and bitPattern gives the packed 1-bit rows that fax takes. The
// zlib, hex and JPEG coders work in memory, while fax and jpx write files and read the result
// back, so their caller must supply a writable place. An empty string comes back from fax when the
// TIFF can't be opened and from jpx when opj_compress fails.
inline std::string flate(const std::string &raw) {
  // compressBound gives the worst-case size, so one compress2 call has enough room. That call
  // overwrites size with the length really used, and out is then cut to it.
  uLongf size = compressBound(raw.size());
  std::string out(size, '\0');
  compress2(reinterpret_cast<Bytef *>(&out[0]), &size,
            reinterpret_cast<const Bytef *>(raw.data()), raw.size(), 9);
  out.resize(size);
  return out;
}

inline std::string asciiHex(const std::string &raw) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  // The unsigned type keeps the shifted index within 0 to 15 for bytes above 0x7F: 0xA7 gives 10
  // and 7, so "A7".
  for (unsigned char c : raw) out += {digits[c >> 4], digits[c & 15]};
  return out + ">";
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
  // Row y is cut into cells 1 + y % 5 pixels wide with every third cell black, and y / 3 moves the
  // choice on by a cell every three rows. For y = 4 the cells are 5 wide and the first black run
  // is x = 10 to 14; x = 10 sets 0x80 >> 2 in byte 1.
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < columns; ++x)
      if (((x / (1 + y % 5)) + y / 3) % 3 == 0) s[y * rowBytes + x / 8] |= char(0x80 >> (x % 8));
  return s;
}

inline std::string jpeg(const std::string &raw, int columns, int rows, int channels) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char *mem = nullptr;
  unsigned long size = 0;
  // Given a null buffer and size 0, libjpeg allocates the output itself and has set both by the
  // finish call. The block then belongs to this function, which frees it after the copy.
  jpeg_mem_dest(&c, &mem, &size);
  c.image_width = columns;
  c.image_height = rows;
  c.input_components = channels;
  c.in_color_space = channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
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

/* Headerless fax data of 1-bit rows (1 = black): G4, or G3 one-dimensional. */
inline std::string fax(const std::string &path, const std::string &bits, int columns, int rows,
                       bool g4) {
  TIFF *t = TIFFOpen(path.c_str(), "w");
  if (!t) return "";
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, columns);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, rows);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  TIFFSetField(t, TIFFTAG_COMPRESSION, g4 ? COMPRESSION_CCITTFAX4 : COMPRESSION_CCITTFAX3);
  if (!g4) TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, 0);
  // One strip takes all the rows, so strip 0, read back raw below, is the whole coded image
  // without any TIFF header.
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rows);
  int rowBytes = (columns + 7) / 8;
  for (int y = 0; y < rows; ++y)
    TIFFWriteScanline(t, const_cast<char *>(bits.data()) + y * rowBytes, y, 0);
  TIFFClose(t);
  t = TIFFOpen(path.c_str(), "r");
  if (!t) return "";
  tmsize_t size = TIFFRawStripSize(t, 0);
  std::string out(size_t(size), '\0');
  TIFFReadRawStrip(t, 0, &out[0], size);
  TIFFClose(t);
  return out;
}

/* A lossless JPEG 2000 file of 8-bit rows, through opj_compress. */
inline std::string jpx(const std::string &dir, const std::string &raw, int columns, int rows,
                       int channels) {
  std::string pnm = dir + (channels == 1 ? "/jpx.pgm" : "/jpx.ppm");
  std::string header = std::string(channels == 1 ? "P5" : "P6") + "\n" +
                       std::to_string(columns) + " " + std::to_string(rows) + "\n255\n";
  uvo_test::writeBytes(pnm, header + raw);
  std::string out = dir + "/jpx.jp2";
  /* Few resolution levels: the test images are small. */
  if (uvo_test::runTool({"opj_compress", "-i", pnm, "-o", out, "-n", "2"}).exitCode != 0) return "";
  return uvo_test::readBytes(out);
}

}  // namespace vortra_test

#endif
