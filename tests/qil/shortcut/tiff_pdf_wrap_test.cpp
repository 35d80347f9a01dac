// TIFF pages wrapped into PDF from their stored data: JPEG pages keep their
// JPEG data as one DCT stream, G4 pages their G4 strip byte for byte, and
// the pages whose stored data cannot stand alone go through decoding with
// the same pixels. Oracles: libtiff's decoding of the page, djpeg on the
// JPEG pdfimages takes out, poppler's decoding of the other images, qpdf.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/qil_job.h"
#include "log_capture.h"
#include "raster_checks.h"
#include "shortcut_fixtures.h"

namespace {

using namespace shortcut_test;

struct Layout {
  uint32_t cols, rows, channels;
  uint16_t compression, photometric;
  uint16_t h = 1, v = 1;      // YCbCr sampling of JPEG pages
  uint32_t rowsPerStrip = 0;  // 0: one strip
  uint32_t tile = 0;          // tile size of a tiled page, 0 for strips
  uint16_t fill = FILLORDER_MSB2LSB;
  bool noisy = false;          // samples that JPEG codes in many bytes, Flate in few
  uint32_t requalifyFrom = 0;  // JPEG: from this strip on another quality (own tables in every strip)
  uint16_t orientation = ORIENTATION_TOPLEFT;
};

// Smooth gradients with a few edges: JPEG keeps them close, G4 packs them.
Bytes pixelsOf(const Layout &l) {
  if (l.channels == 1 && l.compression == COMPRESSION_CCITTFAX4)
    return makePage(l.cols, l.rows, 1, 1, l.compression, 7).pixels;
  Bytes p((size_t)l.cols * l.rows * l.channels);
  if (l.noisy) {
    // A tile of noise repeated: costly for JPEG, cheap for Flate.
    for (uint32_t y = 0; y < l.rows; ++y)
      for (uint32_t x = 0; x < l.cols * l.channels; ++x)
        p[(size_t)y * l.cols * l.channels + x] =
            (uint8_t)(((x % 96) * 2654435761u ^ (y % 16) * 40503u) >> 11);
    return p;
  }
  for (uint32_t y = 0; y < l.rows; ++y)
    for (uint32_t x = 0; x < l.cols; ++x)
      for (uint32_t c = 0; c < l.channels; ++c)
        p[((size_t)y * l.cols + x) * l.channels + c] =
            (uint8_t)((x * (3 + c) + y * (5 - c) + ((x / 13 + y / 11) % 2) * 60) & 0xFF);
  return p;
}

// Writes one page with libtiff as the layout says; 1-bit pixels are 1 for
// black and are stored inverted for a MinIsBlack page.
void writeLayout(const std::string &path, const Layout &l) {
  Bytes pixels = pixelsOf(l);
  const bool bilevel = l.compression == COMPRESSION_CCITTFAX4;
  if (bilevel && l.photometric == PHOTOMETRIC_MINISBLACK)
    for (uint8_t &b : pixels) b = (uint8_t)~b;
  TIFF *t = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(t, nullptr);
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, l.cols);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, l.rows);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, (uint16_t)l.channels);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, (uint16_t)(bilevel ? 1 : 8));
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_COMPRESSION, l.compression);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, l.photometric);
  TIFFSetField(t, TIFFTAG_FILLORDER, l.fill);
  if (l.orientation != ORIENTATION_TOPLEFT) TIFFSetField(t, TIFFTAG_ORIENTATION, l.orientation);
  if (l.compression == COMPRESSION_JPEG) {
    TIFFSetField(t, TIFFTAG_JPEGQUALITY, 85);
    if (l.photometric == PHOTOMETRIC_YCBCR) {
      TIFFSetField(t, TIFFTAG_YCBCRSUBSAMPLING, l.h, l.v);
      TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    }
    if (l.requalifyFrom != 0) TIFFSetField(t, TIFFTAG_JPEGTABLESMODE, 0);
  }
  const size_t rowBytes = bilevel ? (l.cols + 7) / 8 : (size_t)l.cols * l.channels;
  if (l.tile != 0) {
    TIFFSetField(t, TIFFTAG_TILEWIDTH, l.tile);
    TIFFSetField(t, TIFFTAG_TILELENGTH, l.tile);
    Bytes tile((size_t)TIFFTileSize(t));
    for (uint32_t ty = 0; ty < l.rows; ty += l.tile)
      for (uint32_t tx = 0; tx < l.cols; tx += l.tile) {
        std::fill(tile.begin(), tile.end(), 0);
        for (uint32_t y = 0; y < l.tile && ty + y < l.rows; ++y)
          for (uint32_t x = 0; x < l.tile && tx + x < l.cols; ++x)
            for (uint32_t c = 0; c < l.channels; ++c)
              tile[((size_t)y * l.tile + x) * l.channels + c] =
                  pixels[((size_t)(ty + y) * l.cols + tx + x) * l.channels + c];
        ASSERT_GE(TIFFWriteTile(t, tile.data(), tx, ty, 0, 0), 0);
      }
  } else {
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, l.rowsPerStrip ? l.rowsPerStrip : l.rows);
    for (uint32_t y = 0; y < l.rows; ++y) {
      if (l.requalifyFrom != 0 && y == l.requalifyFrom * l.rowsPerStrip)
        TIFFSetField(t, TIFFTAG_JPEGQUALITY, 40);
      ASSERT_EQ(TIFFWriteScanline(t, &pixels[y * rowBytes], y, 0), 1);
    }
  }
  ASSERT_TRUE(TIFFWriteDirectory(t));
  TIFFClose(t);
}

// The page as libtiff decodes it: 8-bit samples (YCbCr JPEG as RGB), or
// 1-bit rows with 1 for black.
Bytes libtiffPixels(const std::string &path) {
  Bytes out;
  TIFF *t = TIFFOpen(path.c_str(), "r");
  if (t == nullptr) return out;
  uint32_t cols = 0, rows = 0;
  uint16_t photometric = 0, compression = 0;
  TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &cols);
  TIFFGetField(t, TIFFTAG_IMAGELENGTH, &rows);
  TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric);
  TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &compression);
  if (compression == COMPRESSION_JPEG && photometric == PHOTOMETRIC_YCBCR)
    TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
  const size_t rowBytes = (size_t)TIFFScanlineSize(t);
  out.resize(rowBytes * rows);
  if (TIFFIsTiled(t)) {
    uint32_t tw = 0, th = 0;
    TIFFGetField(t, TIFFTAG_TILEWIDTH, &tw);
    TIFFGetField(t, TIFFTAG_TILELENGTH, &th);
    const size_t pixelBytes = rowBytes / cols, tileRow = (size_t)tw * pixelBytes;
    Bytes tile((size_t)TIFFTileSize(t));
    for (uint32_t ty = 0; ty < rows; ty += th)
      for (uint32_t tx = 0; tx < cols; tx += tw) {
        TIFFReadTile(t, tile.data(), tx, ty, 0, 0);
        for (uint32_t y = 0; y < th && ty + y < rows; ++y)
          memcpy(&out[(ty + y) * rowBytes + tx * pixelBytes], &tile[y * tileRow],
                 std::min<size_t>(tileRow, (cols - tx) * pixelBytes));
      }
  } else {
    for (uint32_t y = 0; y < rows; ++y) TIFFReadScanline(t, &out[y * rowBytes], y, 0);
  }
  if (compression == COMPRESSION_CCITTFAX4 && photometric == PHOTOMETRIC_MINISBLACK)
    for (uint8_t &b : out) b = (uint8_t)~b;
  TIFFClose(t);
  return out;
}

// The stored bytes of the page's first strip.
Bytes rawStrip(const std::string &path) {
  Bytes out;
  TIFF *t = TIFFOpen(path.c_str(), "r");
  if (t == nullptr) return out;
  out.resize((size_t)TIFFGetStrileByteCount(t, 0));
  TIFFReadRawStrip(t, 0, out.data(), (tmsize_t)out.size());
  TIFFClose(t);
  return out;
}

// The pixel bytes of a PNM file (after its header).
Bytes pnmBody(const std::string &file) {
  std::string s = readBytes(file);
  char kind[3] = {0};
  unsigned w = 0, h = 0, max = 0;
  int used = 0;
  if (s.size() > 2 && s[1] == '4') {
    if (sscanf(s.c_str(), "%2s %u %u%n", kind, &w, &h, &used) != 3) return {};
  } else if (sscanf(s.c_str(), "%2s %u %u %u%n", kind, &w, &h, &max, &used) != 4) {
    return {};
  }
  return Bytes(s.begin() + used + 1, s.end());
}

// 1-bit rows with the bits past the last column cleared.
Bytes withoutPadding(Bytes rows, uint32_t cols) {
  const size_t rowBytes = (cols + 7) / 8;
  if (cols % 8 != 0)
    for (size_t end = rowBytes; end <= rows.size(); end += rowBytes)
      rows[end - 1] &= (uint8_t)(0xFF << (8 - cols % 8));
  return rows;
}

class TiffPdfWrapTest : public uvo_test::ScratchDirTest {
 protected:
  // Wraps the TIFF into a PDF through the public interface; true when the
  // shortcut served it.
  bool wrap(const std::string &tif, const std::string &pdf, uint32_t compress = QIL_CompressDefault) {
    ProcessADT *p = QIL_createProcessADT();
    EXPECT_NE(p, nullptr);
    EXPECT_EQ(QIL_setFileNameIn(p, tif.c_str(), QIL_ImageTiff, 0, 0, 1, 1, 1, 0), 0);
    EXPECT_EQ(QIL_setFileNameOut(p, pdf.c_str(), QIL_ImagePdf, 1), 0);
    EXPECT_EQ(QIL_setCompressionType(p, compress), 0);
    EXPECT_EQ(QIL_doProcess(p), 0);
    bool served = p->servedWithoutDecoding == 1;
    QIL_destroyProcessADT(&p);
    auto check = runTool({"qpdf", "--check", pdf});
    EXPECT_EQ(check.exitCode, 0) << check.output;
    return served;
  }
  // The one image of the PDF as pdfimages -all takes it out.
  std::string onlyImage(const std::string &pdf, const std::string &prefix) {
    auto images = pdfImages(pdf, prefix);
    EXPECT_EQ(images.size(), 1u);
    return images.empty() ? std::string() : images[0];
  }
  // The image's pixels: a JPEG through djpeg, anything else through poppler.
  Bytes decoded(const std::string &pdf, const std::string &image, const std::string &prefix) {
    if (image.size() > 4 && image.substr(image.size() - 4) == ".jpg")
      return decodeJpeg(image, path(prefix + ".pnm")).pixels;
    EXPECT_EQ(runTool({"pdfimages", pdf, path(prefix)}).exitCode, 0);
    auto list = runTool({"sh", "-c", "ls " + path(prefix) + "-*"});
    return pnmBody(list.output.substr(0, list.output.find('\n')));
  }
};

TEST_F(TiffPdfWrapTest, JpegPagesKeepTheirStoredDataOrDecodeToTheSamePixels) {
  struct Case {
    const char *name;
    Layout layout;
    const char *suffix;  // of the image pdfimages -all writes
  };
  const std::vector<Case> cases = {
      {"ycbcr 2x2, one strip", {64, 48, 3, COMPRESSION_JPEG, PHOTOMETRIC_YCBCR, 2, 2}, ".jpg"},
      {"ycbcr 2x1, strips", {70, 53, 3, COMPRESSION_JPEG, PHOTOMETRIC_YCBCR, 2, 1, 16}, ".jpg"},
      {"ycbcr 1x1, strips", {37, 40, 3, COMPRESSION_JPEG, PHOTOMETRIC_YCBCR, 1, 1, 8}, ".jpg"},
      {"gray, strips", {61, 45, 1, COMPRESSION_JPEG, PHOTOMETRIC_MINISBLACK, 1, 1, 8}, ".jpg"},
      {"rgb, strips", {40, 33, 3, COMPRESSION_JPEG, PHOTOMETRIC_RGB, 1, 1, 16}, ".jpg"},
      // Chroma sampled down vertically cannot be joined across strips.
      {"ycbcr 2x2, strips", {64, 48, 3, COMPRESSION_JPEG, PHOTOMETRIC_YCBCR, 2, 2, 16}, ".png"},
      {"gray, tiled", {40, 40, 1, COMPRESSION_JPEG, PHOTOMETRIC_MINISBLACK, 1, 1, 0, 16}, ".png"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case &c = cases[i];
    SCOPED_TRACE(c.name);
    const std::string n = std::to_string(i), tif = path("in" + n + ".tif"), pdf = path("out" + n + ".pdf");
    writeLayout(tif, c.layout);
    LogCapture log;
    EXPECT_TRUE(wrap(tif, pdf));
    const std::string image = onlyImage(pdf, path("all" + n));
    EXPECT_NE(image.find(c.suffix), std::string::npos) << image;
    // A page left to decoding says why.
    EXPECT_EQ(log.mentions("stored data cannot be copied"), std::string(c.suffix) != ".jpg");
    Bytes got = decoded(pdf, image, "dec" + n);
    // poppler writes gray images as PPM: keep one channel of three.
    if (c.layout.channels == 1 && got.size() == (size_t)c.layout.cols * c.layout.rows * 3) {
      Bytes gray;
      for (size_t k = 0; k < got.size(); k += 3) gray.push_back(got[k]);
      got = gray;
    }
    EXPECT_TRUE(got == libtiffPixels(tif));
  }
}

// Rewrites a one-strip JPEG page with its strip changed by damage.
void damageStrip(const std::string &from, const std::string &to, void (*damage)(Bytes &)) {
  TIFF *in = TIFFOpen(from.c_str(), "r");
  ASSERT_NE(in, nullptr);
  Bytes strip((size_t)TIFFGetStrileByteCount(in, 0));
  ASSERT_EQ(TIFFReadRawStrip(in, 0, strip.data(), (tmsize_t)strip.size()), (tmsize_t)strip.size());
  uint32_t cols = 0, rows = 0, tablesSize = 0;
  void *tables = nullptr;
  TIFFGetField(in, TIFFTAG_IMAGEWIDTH, &cols);
  TIFFGetField(in, TIFFTAG_IMAGELENGTH, &rows);
  ASSERT_TRUE(TIFFGetField(in, TIFFTAG_JPEGTABLES, &tablesSize, &tables));
  Bytes tableBytes((uint8_t *)tables, (uint8_t *)tables + tablesSize);
  TIFFClose(in);
  damage(strip);
  TIFF *out = TIFFOpen(to.c_str(), "w");
  ASSERT_NE(out, nullptr);
  TIFFSetField(out, TIFFTAG_IMAGEWIDTH, cols);
  TIFFSetField(out, TIFFTAG_IMAGELENGTH, rows);
  TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, (uint16_t)1);
  TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, (uint16_t)8);
  TIFFSetField(out, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
  TIFFSetField(out, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
  TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, rows);
  TIFFSetField(out, TIFFTAG_JPEGTABLES, (uint32_t)tableBytes.size(), tableBytes.data());
  ASSERT_GE(TIFFWriteRawStrip(out, 0, strip.data(), (tmsize_t)strip.size()), 0);
  ASSERT_TRUE(TIFFWriteDirectory(out));
  TIFFClose(out);
}

TEST_F(TiffPdfWrapTest, DamagedJpegStripsNeverGoThroughAsTheyAre) {
  struct Case {
    const char *name;
    void (*damage)(Bytes &);
  };
  const std::vector<Case> cases = {
      {"undamaged", [](Bytes &) {}},
      {"cut short", [](Bytes &b) { b.resize(b.size() / 2); }},
      {"no end marker", [](Bytes &b) { b.resize(b.size() - 2); }},
      {"frame taller than the page",
       [](Bytes &b) {
         for (size_t i = 0; i + 6 < b.size(); ++i)
           if (b[i] == 0xFF && b[i + 1] == 0xC0) {
             b[i + 5] = 0x7F;
             break;
           }
       }},
      {"foreign marker in the data", [](Bytes &b) { b[b.size() - 20] = 0xFF, b[b.size() - 19] = 0xC4; }},
  };
  writeLayout(path("good.tif"), {64, 40, 1, COMPRESSION_JPEG, PHOTOMETRIC_MINISBLACK});
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const std::string n = std::to_string(i), tif = path("bad" + n + ".tif"), pdf = path("bad" + n + ".pdf");
    damageStrip(path("good.tif"), tif, cases[i].damage);
    ProcessADT *p = QIL_createProcessADT();
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(QIL_setFileNameIn(p, tif.c_str(), QIL_ImageTiff, 0, 0, 1, 1, 1, 0), 0);
    ASSERT_EQ(QIL_setFileNameOut(p, pdf.c_str(), QIL_ImagePdf, 1), 0);
    LogCapture log;
    const int result = QIL_doProcess(p);
    QIL_destroyProcessADT(&p);
    // Damaged stored data is refused; what decoding makes of the damage
    // either fails the run or gives a valid document.
    EXPECT_EQ(log.mentions("stored data cannot be copied"), i > 0);
    if (result == 0) {
      EXPECT_EQ(runTool({"qpdf", "--check", pdf}).exitCode, 0);
    }
  }
}

// Pages whose data takes many megabytes go through the wrap in pieces: a
// joined JPEG stream far larger than a piece keeps every byte, and a page
// whose strips stop fitting together only after megabytes of them were
// joined is decoded instead, its image then holding nothing of the
// abandoned stream (the Flate data ends where the stream does).
TEST_F(TiffPdfWrapTest, LargePagesGoThroughInPiecesWithNothingLeftOfAnAbandonedStream) {
  struct Case {
    const char *name;
    Layout layout;
    const char *suffix;
  };
  const std::vector<Case> cases = {
      {"joined",
       {1600, 1600, 3, COMPRESSION_JPEG, PHOTOMETRIC_RGB, 1, 1, 16, 0, FILLORDER_MSB2LSB, true},
       ".jpg"},
      {"strips stop fitting",
       {1600, 1600, 3, COMPRESSION_JPEG, PHOTOMETRIC_RGB, 1, 1, 16, 0, FILLORDER_MSB2LSB, true, 90},
       ".png"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case &c = cases[i];
    SCOPED_TRACE(c.name);
    const std::string n = std::to_string(i), tif = path("big" + n + ".tif"), pdf = path("big" + n + ".pdf");
    writeLayout(tif, c.layout);
    EXPECT_TRUE(wrap(tif, pdf));
    const std::string image = onlyImage(pdf, path("all" + n));
    ASSERT_NE(image.find(c.suffix), std::string::npos) << image;
    if (std::string(c.suffix) == ".jpg") {
      EXPECT_GT(readBytes(image).size(), (size_t)4 << 20);
    } else {
      // The image's Flate data, as stored, inflates with no byte left over.
      auto flate = runTool({"sh", "-c",
                            "qpdf --show-object=$(pdfimages -list '" + pdf +
                                "' | awk 'NR == 3 { print $11 }') --raw-stream-data '" + pdf +
                                "' | python3 -c 'import sys, zlib; d = zlib.decompressobj(); "
                                "d.decompress(sys.stdin.buffer.read()); "
                                "sys.exit(0 if d.eof and not d.unused_data else 1)'"});
      EXPECT_EQ(flate.exitCode, 0) << flate.output;
    }
    EXPECT_TRUE(decoded(pdf, image, "dec" + n) == libtiffPixels(tif));
  }
}

// The page rotation poppler reads from the PDF's first page.
int pageRotation(const std::string &pdf) {
  auto r = runTool({"pdfinfo", pdf});
  const size_t at = r.output.find("Page rot:");
  return at == std::string::npos ? -1 : atoi(r.output.c_str() + at + 9);
}

// The dictionary of the PDF's first image, as qpdf shows it.
std::string imageDictionary(const std::string &pdf) {
  auto list = runTool({"sh", "-c", "pdfimages -list " + pdf + " | awk 'NR==3 {print $11}'"});
  return runTool({"qpdf", "--show-object=" + std::to_string(atoi(list.output.c_str())), pdf}).output;
}

// 8-bit rows, each mirrored left to right, pixels of `channels` samples.
Bytes mirroredRows(const Bytes &rows, uint32_t cols, uint32_t channels) {
  Bytes out(rows.size());
  const size_t rowBytes = (size_t)cols * channels;
  for (size_t y = 0; y < rows.size() / rowBytes; ++y)
    for (uint32_t x = 0; x < cols; ++x)
      memcpy(&out[y * rowBytes + x * channels], &rows[y * rowBytes + (cols - 1 - x) * channels], channels);
  return out;
}

// A page whose orientation mirrors it (turned by d degrees, then mirrored)
// goes in mirrored, keeping its coding, and the page's rotation stands it
// upright: its JPEG data transposed without decoding it (the samples of
// jpegtran's lossless transposition of the data the upright page keeps),
// turned by 90 - d; another page mirrored row by row into Flate, turned by
// -d. Sizes that are no whole number of coding units included.
TEST_F(TiffPdfWrapTest, MirroredPagesGoInMirroredKeepingTheirCoding) {
  const struct {
    const char *name;  // also of the files
    Layout layout;
  } cases[] = {
      {"ycbcr21", {70, 53, 3, COMPRESSION_JPEG, PHOTOMETRIC_YCBCR, 2, 1, 16}},
      {"gray", {61, 45, 1, COMPRESSION_JPEG, PHOTOMETRIC_MINISBLACK, 1, 1, 8}},
      {"lzw", {61, 45, 3, COMPRESSION_LZW, PHOTOMETRIC_RGB}},
  };
  const struct {
    uint16_t orientation;
    int turn;  // before the mirror
  } orientations[] = {{ORIENTATION_TOPRIGHT, 0},
                      {ORIENTATION_BOTLEFT, 180},
                      {ORIENTATION_LEFTTOP, 90},
                      {ORIENTATION_RIGHTBOT, 270}};
  for (const auto &c : cases) {
    const bool jpeg = c.layout.compression == COMPRESSION_JPEG;
    const std::string name = c.name;
    const std::string upright = path(name + ".tif"), uprightPdf = path(name + ".pdf");
    writeLayout(upright, c.layout);
    ASSERT_TRUE(wrap(upright, uprightPdf));
    const std::string kept = onlyImage(uprightPdf, path(name + "-kept")),
                      transposed = path(name + "-transposed.jpg");
    if (jpeg) {
      ASSERT_EQ(runTool({"jpegtran", "-transpose", "-outfile", transposed, kept}).exitCode, 0);
    }
    for (const auto &o : orientations) {
      SCOPED_TRACE(name + ", orientation " + std::to_string(o.orientation));
      const std::string n = name + std::to_string(o.orientation), tif = path("in" + n + ".tif"),
                        pdf = path("out" + n + ".pdf");
      Layout l = c.layout;
      l.orientation = o.orientation;
      writeLayout(tif, l);
      EXPECT_TRUE(wrap(tif, pdf));
      const std::string image = onlyImage(pdf, path("all" + n));
      if (jpeg) {
        ASSERT_NE(image.find(".jpg"), std::string::npos) << image;
        EXPECT_TRUE(decodeJpeg(image, path("got.pnm")).pixels ==
                    decodeJpeg(transposed, path("ref.pnm")).pixels);
        EXPECT_EQ(pageRotation(pdf), (450 - o.turn) % 360);
      } else {
        EXPECT_NE(imageDictionary(pdf).find("/Filter /FlateDecode"), std::string::npos);
        EXPECT_TRUE(decoded(pdf, image, "dec" + n) == mirroredRows(libtiffPixels(tif), l.cols, l.channels));
        EXPECT_EQ(pageRotation(pdf), (360 - o.turn) % 360);
      }
    }
  }
}

TEST_F(TiffPdfWrapTest, JpegAskedOfAJpegPageKeepsTheStoredData) {
  const Layout l{48, 32, 3, COMPRESSION_JPEG, PHOTOMETRIC_YCBCR, 2, 1, 16};
  writeLayout(path("in.tif"), l);
  EXPECT_TRUE(wrap(path("in.tif"), path("out.pdf"), QIL_CompressJpeg));
  const std::string image = onlyImage(path("out.pdf"), path("all"));
  ASSERT_NE(image.find(".jpg"), std::string::npos) << image;
  EXPECT_TRUE(decodeJpeg(image, path("dec.pnm")).pixels == libtiffPixels(path("in.tif")));
}

TEST_F(TiffPdfWrapTest, G4PagesKeepTheirStripOrAreCodedAgainWithTheSamePixels) {
  struct Case {
    const char *name;
    Layout layout;
    bool storedStrip;  // the CCITT image is the page's strip byte for byte
  };
  const std::vector<Case> cases = {
      {"one strip", {203, 120, 1, COMPRESSION_CCITTFAX4, PHOTOMETRIC_MINISWHITE}, true},
      {"strips", {203, 120, 1, COMPRESSION_CCITTFAX4, PHOTOMETRIC_MINISWHITE, 1, 1, 40}, false},
      {"min-is-black", {96, 64, 1, COMPRESSION_CCITTFAX4, PHOTOMETRIC_MINISBLACK}, false},
      {"lsb first",
       {96, 64, 1, COMPRESSION_CCITTFAX4, PHOTOMETRIC_MINISWHITE, 1, 1, 0, 0, FILLORDER_LSB2MSB},
       false},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case &c = cases[i];
    SCOPED_TRACE(c.name);
    const std::string n = std::to_string(i), tif = path("in" + n + ".tif"), pdf = path("out" + n + ".pdf");
    writeLayout(tif, c.layout);
    EXPECT_TRUE(wrap(tif, pdf));
    const std::string image = onlyImage(pdf, path("all" + n));
    ASSERT_NE(image.find(".ccitt"), std::string::npos) << image;
    const std::string stored = readBytes(image);
    const Bytes strip = rawStrip(tif);
    EXPECT_EQ(stored == std::string(strip.begin(), strip.end()), c.storedStrip);
    EXPECT_TRUE(withoutPadding(decoded(pdf, image, "dec" + n), c.layout.cols) ==
                withoutPadding(libtiffPixels(tif), c.layout.cols));
  }
}

// A 1-bit page stored otherwise than as G4 goes into the PDF as its raw
// samples by default, and is G4-coded when G4 is asked; the pixels stay.
TEST_F(TiffPdfWrapTest, OneBitPagesNotG4GoInRawUnlessG4IsAsked) {
  struct Case {
    const char *tiffcp;  // tiffcp's compression for the page
    uint32_t compress;
    const char *encoding;  // pdfimages -list
  };
  const std::vector<Case> cases = {{"none", QIL_CompressDefault, "image"},
                                   {"packbits", QIL_CompressDefault, "image"},
                                   {"none", QIL_CompressG4, "ccitt"}};
  const Layout layout{203, 120, 1, COMPRESSION_CCITTFAX4, PHOTOMETRIC_MINISWHITE};
  writeLayout(path("g4.tif"), layout);
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case &c = cases[i];
    SCOPED_TRACE(std::string(c.tiffcp) + " " + std::to_string(c.compress));
    const std::string n = std::to_string(i), tif = path("in" + n + ".tif"), pdf = path("out" + n + ".pdf");
    ASSERT_EQ(runTool({"tiffcp", "-c", c.tiffcp, path("g4.tif"), tif}).exitCode, 0);
    wrap(tif, pdf, c.compress);
    EXPECT_EQ(uvo_test::pdfimagesList(pdf).encoding, c.encoding);
    EXPECT_TRUE(withoutPadding(decoded(pdf, "", "dec" + n), layout.cols) ==
                withoutPadding(libtiffPixels(tif), layout.cols));
  }
}

}  // namespace

namespace {

// Pages of a multi-page G4 TIFF added one by one to one PDF, as a batch
// does: each call appends to the file the one before wrote (the library may
// take the page without parsing the file), and a file another program
// rewrote in between is read again. Every page keeps its strip.
TEST_F(TiffPdfWrapTest, G4PagesAppendedOneByOneKeepTheirStrips) {
  const std::vector<uint32_t> widths = {203, 96, 160, 120};
  std::vector<std::string> strips;
  std::string pages;
  for (size_t i = 0; i < widths.size(); ++i) {
    const std::string tif = path("page" + std::to_string(i) + ".tif");
    writeLayout(tif, {widths[i], 80, 1, COMPRESSION_CCITTFAX4, PHOTOMETRIC_MINISWHITE});
    const Bytes strip = rawStrip(tif);
    strips.emplace_back(strip.begin(), strip.end());
    pages += " " + tif;
  }
  const std::string tif = path("pages.tif"), pdf = path("pages.pdf");
  ASSERT_EQ(runTool({"sh", "-c", "tiffcp" + pages + " " + tif}).exitCode, 0);
  for (uint32_t page = 1; page <= widths.size(); ++page) {
    if (page == 3) {  // another program rewrites the file between two appends
      auto rewrite = runTool({"qpdf", pdf, "--object-streams=disable", "--replace-input"});
      ASSERT_EQ(rewrite.exitCode, 0) << rewrite.output;
    }
    ProcessADT *p = QIL_createProcessADT();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(QIL_setFileNameIn(p, tif.c_str(), QIL_ImageTiff, 0, 0, 1, 1, 1, 0), 0);
    EXPECT_EQ(QIL_setImageToExtract(p, page), 0);
    EXPECT_EQ(QIL_setFileNameAppend(p, pdf.c_str(), QIL_ImagePdf, 1), 0);
    EXPECT_EQ(QIL_doProcess(p), 0);
    EXPECT_EQ(p->servedWithoutDecoding, 1);
    QIL_destroyProcessADT(&p);
  }
  auto check = runTool({"qpdf", "--check", pdf});
  EXPECT_EQ(check.exitCode, 0) << check.output;
  EXPECT_EQ(runTool({"qpdf", "--show-npages", pdf}).output, std::to_string(widths.size()) + "\n");
  const std::vector<std::string> images = pdfImages(pdf, path("img"));
  ASSERT_EQ(images.size(), widths.size());
  for (size_t i = 0; i < images.size(); ++i)
    EXPECT_TRUE(readBytes(images[i]) == strips[i]) << "page " << i + 1;
}

// A 16-bit page keeps its 16 bits, coded losslessly: the PDF stream holds
// the samples big-endian, as qpdf decodes it, whatever the page's byte order
// and compression; a page whose orientation mirrors it holds every row
// mirrored.
TEST_F(TiffPdfWrapTest, SixteenBitPagesKeepEverySampleBigEndian) {
  struct Case {
    uint16_t channels, compression;
    const char *order;
    uint32_t asked;  // the PDF compression asked for
    uint16_t orientation = ORIENTATION_TOPLEFT;
  };
  for (const Case &c :
       {Case{1, COMPRESSION_LZW, "wl", QIL_CompressDefault},
        Case{1, COMPRESSION_LZW, "wb", QIL_CompressDefault},
        Case{3, COMPRESSION_ADOBE_DEFLATE, "wl", QIL_CompressDefault},
        Case{3, COMPRESSION_ADOBE_DEFLATE, "wb", QIL_CompressDefault},
        Case{1, COMPRESSION_NONE, "wl", QIL_CompressDefault},
        Case{1, COMPRESSION_NONE, "wb", QIL_CompressDefault},
        Case{3, COMPRESSION_NONE, "wl", QIL_CompressFlate}, Case{3, COMPRESSION_LZW, "wb", QIL_CompressFlate},
        Case{3, COMPRESSION_NONE, "wl", QIL_CompressNone},
        Case{1, COMPRESSION_ADOBE_DEFLATE, "wb", QIL_CompressNone},
        Case{3, COMPRESSION_LZW, "wl", QIL_CompressDefault, ORIENTATION_TOPRIGHT},
        Case{1, COMPRESSION_NONE, "wb", QIL_CompressNone, ORIENTATION_RIGHTBOT}}) {
    SCOPED_TRACE(std::to_string(c.channels) + " channels, compression " + std::to_string(c.compression) +
                 ", mode " + c.order + ", asked " + std::to_string(c.asked) + ", orientation " +
                 std::to_string(c.orientation));
    const uint32_t cols = 37, rows = 21, samples = cols * c.channels;
    const std::string tif = path("deep.tif"), pdf = path("deep.pdf");
    std::vector<uint16_t> pixels((size_t)samples * rows);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = (uint16_t)(i * 40503u + (i >> 3) * 977u);
    TIFF *t = TIFFOpen(tif.c_str(), c.order);
    ASSERT_NE(t, nullptr);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, cols);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, rows);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, c.channels);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, (uint16_t)16);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, c.compression);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, c.channels == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rows);
    TIFFSetField(t, TIFFTAG_ORIENTATION, c.orientation);
    // libtiff turns the row it writes to the file's byte order in place:
    // it gets a copy.
    for (uint32_t y = 0; y < rows; ++y) {
      std::vector<uint16_t> row(pixels.begin() + (ptrdiff_t)y * samples,
                                pixels.begin() + (ptrdiff_t)(y + 1) * samples);
      ASSERT_EQ(TIFFWriteScanline(t, row.data(), y, 0), 1);
    }
    TIFFClose(t);

    ProcessADT *p = QIL_createProcessADT();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(QIL_setFileNameIn(p, tif.c_str(), QIL_ImageTiff, 0, 0, 1, 1, 1, 0), 0);
    EXPECT_EQ(QIL_setBitDepthIn(p, 16), 0);
    EXPECT_EQ(QIL_setFileNameOut(p, pdf.c_str(), QIL_ImagePdf, 1), 0);
    EXPECT_EQ(QIL_setCompressionType(p, c.asked), 0);
    EXPECT_EQ(QIL_doProcess(p), 0);
    EXPECT_EQ(p->servedWithoutDecoding, 1);
    QIL_destroyProcessADT(&p);

    auto list = runTool({"sh", "-c", "pdfimages -list " + pdf + " | awk 'NR==3 {print $8, $11}'"});
    ASSERT_EQ(list.exitCode, 0);
    unsigned bpc = 0, object = 0;
    ASSERT_EQ(sscanf(list.output.c_str(), "%u %u", &bpc, &object), 2) << list.output;
    EXPECT_EQ(bpc, 16u);
    auto stream = runTool({"qpdf", "--show-object=" + std::to_string(object), "--filtered-stream-data", pdf});
    ASSERT_EQ(stream.exitCode, 0);
    const bool mirrored = c.orientation != ORIENTATION_TOPLEFT;
    std::string expected;
    for (uint32_t y = 0; y < rows; ++y)
      for (uint32_t x = 0; x < cols; ++x)
        for (uint32_t k = 0; k < c.channels; ++k) {
          const uint16_t v = pixels[(size_t)y * samples + (mirrored ? cols - 1 - x : x) * c.channels + k];
          expected.push_back((char)(v >> 8));
          expected.push_back((char)(v & 0xFF));
        }
    const auto differs =
        std::mismatch(expected.begin(), expected.end(), stream.output.begin(), stream.output.end());
    EXPECT_EQ(stream.output.size(), expected.size());
    EXPECT_TRUE(differs.first == expected.end())
        << "first difference at byte " << differs.first - expected.begin();
  }
}

}  // namespace
