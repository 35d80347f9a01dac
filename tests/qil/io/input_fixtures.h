// Test images made in the test: a pattern of raw pixels, written as PNG, BMP
// and other formats by ImageMagick or zlib into a temporary directory, and
// read back through every kind of input into a raw memory-buffer output.
#ifndef QIL_TESTS_INPUT_FIXTURES_H
#define QIL_TESTS_INPUT_FIXTURES_H

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <tiffio.h>
#include <unistd.h>
#include <zlib.h>

#include <fstream>
#include <string>
#include <vector>

#include "tool_run.h"
#include "uvoqil.h"

namespace input_test {

using Bytes = std::vector<uint8_t>;

inline Bytes pattern(uint32_t rows, uint32_t cols, uint32_t channels) {
  Bytes b((size_t)rows * cols * channels);
  for (size_t i = 0; i < b.size(); ++i) b[i] = (uint8_t)((i * 29 + i / 7) & 0xFF);
  return b;
}

inline void writeFile(const std::string &path, const Bytes &bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write((const char *)bytes.data(), (std::streamsize)bytes.size());
}

inline Bytes readFile(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// A directory removed with everything in it at the end of the test.
struct TempDir {
  std::string path;
  TempDir() {
    char tmpl[] = "/tmp/qil_input_XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() { uvo_test::runTool({"rm", "-rf", path}); }
  std::string file(const std::string &name) const { return path + "/" + name; }
};

// ImageMagick writes raw pixels as an image file; fails the test when it
// cannot.
inline void magickWrite(const TempDir &dir, const Bytes &pixels, uint32_t rows, uint32_t cols,
                        const char *map, const std::string &target, const char *depth = "8") {
  std::string raw = dir.file("pixels.raw");
  writeFile(raw, pixels);
  std::string size = std::to_string(cols) + "x" + std::to_string(rows);
  // Raw 16-bit samples are read most significant byte first, as they are
  // written here; ImageMagick's own default is the machine's order.
  uvo_test::ToolResult r = uvo_test::runTool({"/usr/bin/convert", "-size", size, "-depth", depth, "-endian",
                                              "MSB", std::string(map) + ":" + raw, target});
  ASSERT_EQ(r.exitCode, 0) << r.output;
}

inline Bytes deflateBytes(const Bytes &in) {
  uLongf size = compressBound(in.size());
  Bytes out(size);
  EXPECT_EQ(compress2(out.data(), &size, in.data(), in.size(), 9), Z_OK);
  out.resize(size);
  return out;
}

// One page of a TIFF written with libtiff. Samples are interleaved, 16-bit
// ones in the machine's byte order; 1-bit rows are packed, first pixel in
// the most significant bit.
struct TiffPage {
  uint32_t rows = 0, cols = 0;
  uint16_t channels = 1, bits = 8;
  uint16_t photometric = PHOTOMETRIC_MINISBLACK;
  uint16_t compression = COMPRESSION_NONE;
  uint16_t orientation = ORIENTATION_TOPLEFT;
  uint16_t extraSamples = 0;  // unassociated alpha after the colour samples
  bool planar = false;        // one plane per sample
  uint32_t group3Options = 0;
  uint32_t rowsPerStrip = 3;  // several strips, so reads cross strips
  std::string description;
  std::string xmp;
  Bytes pixels;
};

inline uint32_t rowBytesOf(uint32_t cols, uint32_t channels, uint32_t bits) {
  return (uint32_t)(((uint64_t)cols * channels * bits + 7) / 8);
}

// Writes the pages into one file (big-endian words on request); fails the
// test when libtiff refuses.
inline void writeTiff(const std::string &path, const std::vector<TiffPage> &pages, bool bigEndian = false) {
  TIFF *tif = TIFFOpen(path.c_str(), bigEndian ? "wb" : "wl");
  ASSERT_NE(tif, nullptr);
  for (const TiffPage &p : pages) {
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, p.cols);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, p.rows);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, p.channels);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, p.bits);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, p.photometric);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, p.compression);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, p.orientation);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, p.planar ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, p.rowsPerStrip);
    if (p.compression == COMPRESSION_CCITTFAX3) TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS, p.group3Options);
    if (p.photometric == PHOTOMETRIC_SEPARATED && p.channels - p.extraSamples != 4)
      TIFFSetField(tif, TIFFTAG_INKSET, INKSET_MULTIINK);
    if (p.extraSamples) {
      std::vector<uint16_t> kinds(p.extraSamples, EXTRASAMPLE_UNASSALPHA);
      TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, p.extraSamples, kinds.data());
    }
    if (!p.description.empty()) TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, p.description.c_str());
    if (!p.xmp.empty()) TIFFSetField(tif, TIFFTAG_XMLPACKET, (uint32_t)p.xmp.size(), p.xmp.data());
    const uint32_t rowBytes = rowBytesOf(p.cols, p.channels, p.bits);
    ASSERT_GE(p.pixels.size(), (size_t)rowBytes * p.rows);
    if (!p.planar) {
      for (uint32_t r = 0; r < p.rows; ++r)
        ASSERT_EQ(TIFFWriteScanline(tif, (void *)(p.pixels.data() + (size_t)r * rowBytes), r, 0), 1);
    } else {
      const uint32_t sampleBytes = p.bits / 8;
      Bytes plane((size_t)p.cols * sampleBytes);
      for (uint16_t s = 0; s < p.channels; ++s)
        for (uint32_t r = 0; r < p.rows; ++r) {
          for (uint32_t x = 0; x < p.cols; ++x)
            memcpy(&plane[(size_t)x * sampleBytes],
                   &p.pixels[(size_t)r * rowBytes + ((size_t)x * p.channels + s) * sampleBytes], sampleBytes);
          ASSERT_EQ(TIFFWriteScanline(tif, plane.data(), r, s), 1);
        }
    }
    ASSERT_TRUE(TIFFWriteDirectory(tif));
  }
  TIFFClose(tif);
}

// A little-endian 8-bit gray TIFF built byte by byte with its directory
// first and its strips after, so that cutting the file short loses rows but
// keeps the header; the header may claim any size.
inline Bytes grayTiffBytes(uint32_t rows, uint32_t cols, uint32_t rowsPerStrip, const Bytes &pixels) {
  const uint32_t strips = (uint32_t)(((uint64_t)rows + rowsPerStrip - 1) / rowsPerStrip);
  const uint16_t entries = 9;
  const uint32_t arrays = 8 + 2 + entries * 12 + 4, data = arrays + 8 * strips;
  Bytes b;
  auto put16 = [&](uint32_t v) {
    b.push_back((uint8_t)v);
    b.push_back((uint8_t)(v >> 8));
  };
  auto put32 = [&](uint32_t v) {
    put16(v & 0xFFFF);
    put16(v >> 16);
  };
  auto entry = [&](uint16_t tag, uint16_t kind, uint32_t count, uint32_t value) {
    put16(tag);
    put16(kind);
    put32(count);
    if (kind == 3 && count == 1) {
      put16(value);
      put16(0);
    } else {
      put32(value);
    }
  };
  b = {'I', 'I', 42, 0};
  put32(8);
  put16(entries);
  const uint64_t stripBytes = (uint64_t)rowsPerStrip * cols;
  entry(256, 4, 1, cols);
  entry(257, 4, 1, rows);
  entry(258, 3, 1, 8);
  entry(259, 3, 1, 1);
  entry(262, 3, 1, 1);
  entry(273, 4, strips, strips == 1 ? data : arrays);
  entry(277, 3, 1, 1);
  entry(278, 4, 1, rowsPerStrip);
  entry(279, 4, strips, strips == 1 ? (uint32_t)stripBytes : arrays + 4 * strips);
  put32(0);
  if (strips > 1) {
    for (uint32_t i = 0; i < strips; ++i) put32((uint32_t)(data + i * stripBytes));
    for (uint32_t i = 0; i < strips; ++i) put32((uint32_t)stripBytes);
  }
  b.insert(b.end(), pixels.begin(), pixels.end());
  return b;
}

// A headerless CCITT stream of packed 1-bit rows (1 is black): the single
// strip of a TIFF libtiff wrote.
inline Bytes faxStream(const TempDir &dir, const Bytes &bits, uint32_t rows, uint32_t cols,
                       uint16_t compression, uint32_t group3Options = 0) {
  TiffPage page;
  page.rows = rows;
  page.cols = cols;
  page.bits = 1;
  page.photometric = PHOTOMETRIC_MINISWHITE;
  page.compression = compression;
  page.group3Options = group3Options;
  page.rowsPerStrip = rows;
  page.pixels = bits;
  const std::string path = dir.file("fax-wrapper.tif");
  writeTiff(path, {page});
  Bytes strip;
  TIFF *tif = TIFFOpen(path.c_str(), "r");
  EXPECT_NE(tif, nullptr);
  if (tif == nullptr) return strip;
  strip.resize((size_t)TIFFGetStrileByteCount(tif, 0));
  EXPECT_EQ(TIFFReadRawStrip(tif, 0, strip.data(), (tmsize_t)strip.size()), (tmsize_t)strip.size());
  TIFFClose(tif);
  return strip;
}

// Packed 1-bit rows of a pattern, the bits past the last column clear.
inline Bytes bitPattern(uint32_t rows, uint32_t cols) {
  const uint32_t rowBytes = (cols + 7) / 8;
  Bytes b((size_t)rows * rowBytes, 0);
  for (uint32_t r = 0; r < rows; ++r)
    for (uint32_t x = 0; x < cols; ++x)
      if ((x * 3 + r * 5 + x * r) % 7 < 3) b[(size_t)r * rowBytes + x / 8] |= (uint8_t)(0x80 >> (x % 8));
  return b;
}

// The rows djpeg decodes from a JPEG file (the independent decoder's
// result), with the geometry it reports. With warnings allowed, djpeg may
// end with its warning status (2).
struct Decoded {
  uint32_t rows = 0, cols = 0, channels = 0;
  Bytes pixels;
};

inline Decoded djpegRows(const TempDir &dir, const std::string &jpeg, bool warningsAllowed = false) {
  Decoded d;
  const std::string out = dir.file("djpeg.pnm");
  uvo_test::ToolResult r = uvo_test::runTool({"djpeg", "-pnm", "-outfile", out, jpeg});
  EXPECT_TRUE(r.exitCode == 0 || (warningsAllowed && r.exitCode == 2)) << r.output;
  const Bytes pnm = readFile(out);
  // "P5" or "P6", width, height, maxval, one white space, then the samples.
  std::string header;
  size_t at = 0;
  int fields = 0;
  unsigned values[4] = {0, 0, 0, 0};
  while (at < pnm.size() && fields < 4) {
    while (at < pnm.size() && isspace(pnm[at])) ++at;
    std::string word;
    while (at < pnm.size() && !isspace(pnm[at])) word += (char)pnm[at++];
    if (fields == 0)
      values[0] = word == "P6" ? 3 : 1;
    else
      values[fields] = (unsigned)atoi(word.c_str());
    ++fields;
  }
  ++at;
  d.channels = values[0];
  d.cols = values[1];
  d.rows = values[2];
  if (at <= pnm.size()) d.pixels.assign(pnm.begin() + (long)at, pnm.end());
  EXPECT_EQ(d.pixels.size(), (size_t)d.rows * d.cols * d.channels);
  return d;
}

// Turns interleaved 8-bit pixels clockwise by 90, 180 or 270 degrees.
inline Bytes turnPixels(const Bytes &in, uint32_t rows, uint32_t cols, uint32_t channels, int angle) {
  Bytes out(in.size());
  const uint32_t outCols = angle == 180 ? cols : rows;
  for (uint32_t r = 0; r < rows; ++r)
    for (uint32_t x = 0; x < cols; ++x) {
      uint32_t tr, tx;
      if (angle == 90) {
        tr = x;
        tx = rows - 1 - r;
      } else if (angle == 180) {
        tr = rows - 1 - r;
        tx = cols - 1 - x;
      } else {
        tr = cols - 1 - x;
        tx = r;
      }
      memcpy(&out[((size_t)tr * outCols + tx) * channels], &in[((size_t)r * cols + x) * channels], channels);
    }
  return out;
}

// Runs a process whose input is set, into a raw buffer output of alignment
// 1. Returns the rows, or an empty vector with ok false on failure.
inline Bytes runToRaw(ProcessADT *p, bool *ok) {
  uint8_t *out = nullptr;
  uint32_t size = 0;
  *ok = QIL_setBufferOut(p, &out, &size, QIL_ImageRaw, 1) == 0 && QIL_doProcess(p) == 0;
  Bytes result;
  if (*ok && out) result.assign(out, out + size);
  QIL_deleteBuffer(&out);
  return result;
}

}  // namespace input_test

#endif
