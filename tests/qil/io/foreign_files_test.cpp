// Files as other programs write them: every PNG colour type and depth, JPEG
// 2000 colour boxes, JPEG-in-TIFF of every small size, uncompressed PDF
// images, JPEG data with extraneous bytes, and the reasons a refused file
// leaves in the log. Fixtures are made with the real libraries and tools;
// results are checked with libpng, libtiff, the openjpeg tools, djpeg and
// pdfimages.
#include <png.h>
#include <setjmp.h>

#include <algorithm>
#include <regex>

#include "input_fixtures.h"
#include "log_capture.h"

namespace {

using namespace input_test;

struct Process {
  ProcessADT *p = QIL_createProcessADT();
  ~Process() { QIL_destroyProcessADT(&p); }
};

// Reads a file through the library into raw rows; ok false when the run
// fails.
Bytes readThroughLibrary(const std::string &path, uint32_t type, bool keepAlpha, bool *ok,
                         uint32_t *channels = nullptr) {
  Process p;
  if (keepAlpha) QIL_setKeepAlphaChannels(p.p);
  *ok = QIL_setFileNameIn(p.p, path.c_str(), type, 0, 0, 0, 0, 0, 0) == 0;
  if (!*ok) return {};
  if (channels) QIL_getImageInfoIn(p.p, nullptr, nullptr, channels, nullptr, nullptr);
  return runToRaw(p.p, ok);
}

// ---- PNG ------------------------------------------------------------------

struct PngKind {
  int colourType, depth;
};

void pngWriteToVector(png_structp png, png_bytep data, png_size_t length) {
  auto *out = static_cast<Bytes *>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

// A w x h PNG written by libpng, with a pattern of every sample value the
// depth allows and a palette of distinct colours.
Bytes writePng(const PngKind &k, bool interlaced, uint32_t w, uint32_t h) {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    ADD_FAILURE() << "libpng could not write the fixture";
    return {};
  }
  png_set_write_fn(png, &out, pngWriteToVector, nullptr);
  png_set_IHDR(png, info, w, h, k.depth, k.colourType, interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (k.colourType == PNG_COLOR_TYPE_PALETTE) {
    png_color palette[256];
    for (int i = 0; i < 256; ++i)
      palette[i] = {(png_byte)(i * 37), (png_byte)(255 - i * 11), (png_byte)(i * 101 + 7)};
    png_set_PLTE(png, info, palette, 1 << k.depth);
  }
  png_write_info(png, info);
  const int channels = png_get_channels(png, info);
  const size_t rowBytes = ((size_t)w * channels * k.depth + 7) / 8;
  Bytes row(rowBytes);
  for (int pass = 0; pass < (interlaced ? 7 : 1); ++pass)
    for (uint32_t y = 0; y < h; ++y) {
      for (size_t i = 0; i < rowBytes; ++i) row[i] = (uint8_t)((i * 53 + y * 97 + (i * y) % 13) & 0xFF);
      png_write_row(png, row.data());
    }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

// libpng's own decode with the transforms the library's rows follow: 8-bit
// samples, palette to RGB, alpha dropped unless kept.
Bytes decodeWithLibpng(const std::string &path, bool keepAlpha = false) {
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) return {};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  Bytes pixels;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    fclose(f);
    ADD_FAILURE() << "libpng could not read " << path;
    return {};
  }
  png_init_io(png, f);
  png_read_info(png, info);
  png_set_palette_to_rgb(png);
  png_set_expand_gray_1_2_4_to_8(png);
  if (!keepAlpha) png_set_strip_alpha(png);
  png_set_strip_16(png);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  const size_t rowBytes = png_get_rowbytes(png, info);
  const uint32_t h = png_get_image_height(png, info);
  pixels.resize(rowBytes * h);
  std::vector<png_bytep> rows(h);
  for (uint32_t y = 0; y < h; ++y) rows[y] = pixels.data() + y * rowBytes;
  png_read_image(png, rows.data());
  png_destroy_read_struct(&png, &info, nullptr);
  fclose(f);
  return pixels;
}

// Every colour type and depth of the PNG test suite but 1-bit gray (which
// stays packed and has its own tests), plain and interlaced.
TEST(ForeignPng, EveryColourTypeAndDepthMatchesLibpng) {
  const PngKind kinds[] = {
      {PNG_COLOR_TYPE_GRAY, 2},      {PNG_COLOR_TYPE_GRAY, 4},       {PNG_COLOR_TYPE_GRAY, 8},
      {PNG_COLOR_TYPE_GRAY, 16},     {PNG_COLOR_TYPE_GRAY_ALPHA, 8}, {PNG_COLOR_TYPE_GRAY_ALPHA, 16},
      {PNG_COLOR_TYPE_PALETTE, 1},   {PNG_COLOR_TYPE_PALETTE, 2},    {PNG_COLOR_TYPE_PALETTE, 4},
      {PNG_COLOR_TYPE_PALETTE, 8},   {PNG_COLOR_TYPE_RGB, 8},        {PNG_COLOR_TYPE_RGB, 16},
      {PNG_COLOR_TYPE_RGB_ALPHA, 8}, {PNG_COLOR_TYPE_RGB_ALPHA, 16}};
  TempDir dir;
  for (const PngKind &k : kinds)
    for (bool interlaced : {false, true}) {
      SCOPED_TRACE("colour type " + std::to_string(k.colourType) + ", depth " + std::to_string(k.depth) +
                   (interlaced ? ", interlaced" : ""));
      const std::string path = dir.file("in.png");
      writeFile(path, writePng(k, interlaced, 32, 11));
      uvo_test::ToolResult check = uvo_test::runTool({"pngcheck", path});
      ASSERT_EQ(check.exitCode, 0) << check.output;
      const Bytes expected = decodeWithLibpng(path);
      bool ok = false;
      uint32_t channels = 0;
      const Bytes rows = readThroughLibrary(path, QIL_ImagePng, false, &ok, &channels);
      ASSERT_TRUE(ok);
      EXPECT_EQ(channels, (k.colourType & PNG_COLOR_MASK_COLOR) ? 3u : 1u);
      EXPECT_EQ(rows, expected);
    }
}

// ---- JPEG 2000 ------------------------------------------------------------

// Colour box (enumerated colour space) of a JP2 file; -1 when none.
long enumeratedColour(const Bytes &jp2) {
  const std::string text(jp2.begin(), jp2.end());
  size_t at = text.find("colr");
  if (at == std::string::npos || at + 11 > jp2.size() || jp2[at + 4] != 1) return -1;
  return (long)jp2[at + 7] << 24 | (long)jp2[at + 8] << 16 | (long)jp2[at + 9] << 8 | jp2[at + 10];
}

// An RGBA PNG compressed by opj_compress is sRGB with an opacity channel:
// RGB and one alpha channel, not CMYK.
TEST(ForeignJp2, FourComponentSrgbIsRgbWithAlpha) {
  TempDir dir;
  const std::string png = dir.file("rgba.png"), jp2 = dir.file("rgba.jp2");
  const uint32_t w = 12, h = 9;
  writeFile(png, writePng({PNG_COLOR_TYPE_RGB_ALPHA, 8}, false, w, h));
  uvo_test::ToolResult r = uvo_test::runTool({"opj_compress", "-n", "2", "-i", png, "-o", jp2});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  ASSERT_EQ(enumeratedColour(readFile(jp2)), 16);
  // The lossless code stream holds the PNG's samples.
  const Bytes rgba = decodeWithLibpng(png, true);
  Bytes rgb;
  for (size_t i = 0; i < rgba.size(); i += 4) rgb.insert(rgb.end(), &rgba[i], &rgba[i + 3]);

  bool ok = false;
  uint32_t channels = 0;
  EXPECT_EQ(readThroughLibrary(jp2, QIL_ImageJp2, true, &ok, &channels), rgba);
  EXPECT_TRUE(ok);
  EXPECT_EQ(channels, 4u);
  EXPECT_EQ(readThroughLibrary(jp2, QIL_ImageJp2, false, &ok, &channels), rgb);
  EXPECT_TRUE(ok);
  EXPECT_EQ(channels, 3u);

  // Written on as TIFF it is an RGB image.
  const std::string tif = dir.file("out.tif");
  Process p;
  ASSERT_EQ(QIL_setFileNameIn(p.p, jp2.c_str(), QIL_ImageJp2, 0, 0, 0, 0, 0, 0), 0);
  ASSERT_EQ(QIL_setFileNameOut(p.p, tif.c_str(), QIL_ImageTiff, 1), 0);
  ASSERT_EQ(QIL_doProcess(p.p), 0);
  QIL_destroyProcessADT(&p.p);
  r = uvo_test::runTool({"tiffinfo", tif});
  EXPECT_NE(r.output.find("Photometric Interpretation: RGB color"), std::string::npos) << r.output;
}

// CMYK rows written as JP2 carry colour space 12 (CMYK), which
// opj_decompress honours: it writes a separated (CMYK) TIFF with the
// samples given.
TEST(ForeignJp2, CmykOutputNamesItsColourSpace) {
  TempDir dir;
  const uint32_t w = 10, h = 7;
  const Bytes cmyk = pattern(h, w, 4);
  const std::string jp2 = dir.file("cmyk.jp2"), tif = dir.file("back.tif");
  Process p;
  Bytes input = cmyk;
  ASSERT_EQ(QIL_setBufferIn(p.p, input.data(), (uint32_t)input.size(), QIL_ImageRaw, h, w, 4, 1, 8, 1, 0), 0);
  ASSERT_EQ(QIL_setFileNameOut(p.p, jp2.c_str(), QIL_ImageJp2, 1), 0);
  ASSERT_EQ(QIL_doProcess(p.p), 0);
  QIL_destroyProcessADT(&p.p);
  EXPECT_EQ(enumeratedColour(readFile(jp2)), 12);
  uvo_test::ToolResult r = uvo_test::runTool({"opj_dump", "-i", jp2});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find("numcomps=4"), std::string::npos) << r.output;
  r = uvo_test::runTool({"opj_decompress", "-i", jp2, "-o", tif});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  TIFF *t = TIFFOpen(tif.c_str(), "r");
  ASSERT_NE(t, nullptr);
  uint16_t photometric = 0, spp = 0;
  TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric);
  TIFFGetField(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
  EXPECT_EQ(photometric, PHOTOMETRIC_SEPARATED);
  EXPECT_EQ(spp, 4);
  Bytes back((size_t)w * h * 4);
  for (uint32_t y = 0; y < h; ++y) ASSERT_EQ(TIFFReadScanline(t, back.data() + (size_t)y * w * 4, y, 0), 1);
  TIFFClose(t);
  EXPECT_EQ(back, cmyk);
}

// ---- JPEG in TIFF -----------------------------------------------------------

// Every strip decoded by libtiff as tiffinfo -D does (raw YCbCr for RGB);
// false with libtiff's message when a strip cannot be read.
bool libtiffReadsEveryStrip(const std::string &path, std::string *why) {
  std::string messages;
  TIFFErrorHandler old = TIFFSetErrorHandler(nullptr);
  TIFF *t = TIFFOpen(path.c_str(), "r");
  bool ok = t != nullptr;
  if (ok) {
    Bytes strip((size_t)TIFFStripSize(t));
    for (uint32_t s = 0; ok && s < TIFFNumberOfStrips(t); ++s)
      ok = TIFFReadEncodedStrip(t, s, strip.data(), (tmsize_t)strip.size()) >= 0;
    TIFFClose(t);
  }
  TIFFSetErrorHandler(old);
  if (!ok) *why = "libtiff cannot read a strip of " + path;
  return ok;
}

// Samples libtiff delivers as RGB (or gray) rows, upsampled by libjpeg.
Bytes libtiffRows(const std::string &path, uint32_t channels) {
  TIFF *t = TIFFOpen(path.c_str(), "r");
  if (!t) return {};
  uint16_t photometric = 0;
  TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric);
  if (photometric == PHOTOMETRIC_YCBCR) TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
  uint32_t w = 0, h = 0;
  TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
  Bytes rows((size_t)w * h * channels);
  for (uint32_t y = 0; y < h; ++y)
    if (TIFFReadScanline(t, rows.data() + (size_t)y * w * channels, y, 0) != 1) rows.clear();
  TIFFClose(t);
  return rows;
}

// Every size from 1 x 1 to 17 x 17 in RGB with the default 2 x 2 sampling,
// and the sizes around the MCU edges in gray and with the caller's 2 x 1,
// read back with libtiff's strip decoder (what tiffinfo -D runs) and with
// the library, which delivers what libtiff decodes.
TEST(ForeignJpegTiff, EverySmallSizeReadsBack) {
  TempDir dir;
  const std::string tif = dir.file("jpeg.tif");
  const int32_t callersH[3] = {2, 1, 1}, callersV[3] = {1, 1, 1};
  auto edge = [](uint32_t n) { return n <= 3 || n == 8 || n == 9 || n >= 16; };
  int checked = 0;
  for (uint32_t channels : {1u, 3u})
    for (bool callers : {false, true})
      for (uint32_t h = 1; h <= 17; ++h)
        for (uint32_t w = 1; w <= 17; ++w) {
          if (channels == 1 && callers) continue;  // sampling is for colour
          if ((channels == 1 || callers) && !(edge(w) && edge(h))) continue;
          SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + "x" + std::to_string(channels) +
                       (callers ? " caller's sampling" : ""));
          Bytes pixels = pattern(h, w, channels);
          Process p;
          ASSERT_EQ(QIL_setBufferIn(p.p, pixels.data(), (uint32_t)pixels.size(), QIL_ImageRaw, h, w, channels,
                                    1, 8, 0, 0),
                    0);
          ASSERT_EQ(QIL_setFileNameOut(p.p, tif.c_str(), QIL_ImageTiff, 1), 0);
          QIL_setCompressionType(p.p, QIL_CompressJpeg);
          if (callers) QIL_setJpegQuality(p.p, 3, nullptr, nullptr, callersH, callersV);
          ASSERT_EQ(QIL_doProcess(p.p), 0);
          QIL_destroyProcessADT(&p.p);
          std::string why;
          ASSERT_TRUE(libtiffReadsEveryStrip(tif, &why)) << why;
          bool ok = false;
          const Bytes rows = readThroughLibrary(tif, QIL_ImageTiff, false, &ok);
          ASSERT_TRUE(ok);
          EXPECT_EQ(rows, libtiffRows(tif, channels));
          ++checked;
        }
  EXPECT_EQ(checked, 17 * 17 + 2 * 7 * 7);
  // The command-line reader agrees on the smallest image.
  uvo_test::ToolResult r = uvo_test::runTool({"tiffinfo", "-D", tif});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.output.find("not large enough"), std::string::npos) << r.output;
}

// ---- PDF ------------------------------------------------------------------

// The dictionary of a PDF's one image as qpdf shows it, found through the
// object number pdfimages lists.
std::string pdfImageDictionary(const std::string &pdf) {
  uvo_test::ToolResult r = uvo_test::runTool({"pdfimages", "-list", pdf});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  // page num type width height color comp bpc enc interp object ID ...
  std::regex line(R"(\n\s*1\s+0\s+image(?:\s+\S+){7}\s+(\d+)\s+0\s)");
  std::smatch m;
  if (!std::regex_search(r.output, m, line)) return "no image listed: " + r.output;
  r = uvo_test::runTool({"qpdf", "--show-object=" + m[1].str(), pdf});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  return r.output;
}

// Compression none and default store the samples as given; Flate only when
// asked. qpdf finds the document sound.
TEST(ForeignPdf, UncompressedImagesAreStoredAsGiven) {
  TempDir dir;
  const std::string pdf = dir.file("out.pdf");
  struct Case {
    uint32_t compression, channels;
    bool flate;
  } cases[] = {{QIL_CompressNone, 3, false},
               {QIL_CompressDefault, 3, false},
               {QIL_CompressNone, 1, false},
               {QIL_CompressFlate, 3, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.compression) + "/" + std::to_string(c.channels));
    const uint32_t w = 21, h = 13;
    Bytes pixels = pattern(h, w, c.channels);
    Process p;
    ASSERT_EQ(QIL_setBufferIn(p.p, pixels.data(), (uint32_t)pixels.size(), QIL_ImageRaw, h, w, c.channels, 1,
                              8, 0, 0),
              0);
    ASSERT_EQ(QIL_setFileNameOut(p.p, pdf.c_str(), QIL_ImagePdf, 1), 0);
    QIL_setCompressionType(p.p, c.compression);
    ASSERT_EQ(QIL_doProcess(p.p), 0);
    QIL_destroyProcessADT(&p.p);
    const std::string dictionary = pdfImageDictionary(pdf);
    EXPECT_NE(dictionary.find("/Subtype /Image"), std::string::npos) << dictionary;
    EXPECT_EQ(dictionary.find("/FlateDecode") != std::string::npos, c.flate) << dictionary;
    uvo_test::ToolResult r = uvo_test::runTool({"qpdf", "--check", pdf});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    // Stored as given, the samples stand in the file byte for byte.
    const Bytes file = readFile(pdf);
    const bool verbatim = std::search(file.begin(), file.end(), pixels.begin(), pixels.end()) != file.end();
    EXPECT_EQ(verbatim, !c.flate);
  }
}

// ---- JPEG damage ----------------------------------------------------------

// Extraneous bytes before a marker are a mark libjpeg recovers from: the
// rows are djpeg's and the warning reaches the log. Data that ends early is
// lost and still fails.
TEST(ForeignJpeg, ExtraneousBytesAreRecoveredAndTruncationFails) {
  TempDir dir;
  const uint32_t w = 48, h = 40;
  const std::string ppm = dir.file("in.ppm"), jpg = dir.file("in.jpg");
  magickWrite(dir, pattern(h, w, 3), h, w, "rgb", ppm);
  uvo_test::ToolResult r = uvo_test::runTool({"cjpeg", "-restart", "1B", "-outfile", jpg, ppm});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  const Bytes clean = readFile(jpg);
  // Seven bytes before the fifth restart marker, inside the scan.
  size_t marker = 0;
  int seen = 0;
  for (size_t i = 0; i + 1 < clean.size(); ++i)
    if (clean[i] == 0xFF && clean[i + 1] >= 0xD0 && clean[i + 1] <= 0xD7 && ++seen == 5) marker = i;
  ASSERT_NE(marker, 0u);
  Bytes damaged(clean.begin(), clean.begin() + (long)marker);
  damaged.insert(damaged.end(), {1, 2, 3, 4, 5, 6, 7});
  damaged.insert(damaged.end(), clean.begin() + (long)marker, clean.end());
  const std::string bad = dir.file("extraneous.jpg"), cut = dir.file("cut.jpg");
  writeFile(bad, damaged);
  writeFile(cut, Bytes(clean.begin(), clean.begin() + (long)clean.size() / 2));

  const Decoded expected = djpegRows(dir, bad, true);
  {
    LogCapture log;
    bool ok = false;
    EXPECT_EQ(readThroughLibrary(bad, QIL_ImageJpeg, false, &ok), expected.pixels);
    EXPECT_TRUE(ok);
    EXPECT_TRUE(log.contains("ryxcore warning: Corrupt JPEG data: 7 extraneous bytes before marker 0x" +
                             std::string(1, "0123456789abcdef"[clean[marker + 1] >> 4]) +
                             std::string(1, "0123456789abcdef"[clean[marker + 1] & 15]) + "\n"));
  }
  {
    LogCapture log;
    bool ok = true;
    readThroughLibrary(cut, QIL_ImageJpeg, false, &ok);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(log.contains("ryxcore error: Premature end of JPEG file\n"));
  }
}

// ---- Reasons --------------------------------------------------------------

// A refused file leaves the format module's own reason in the log, next to
// the library's line, and the converter prints it.
TEST(ForeignRefusals, TheModulesReasonReachesTheLog) {
  TempDir dir;
  // A BMP with the 124-byte header, which the module does not read.
  Bytes bmp = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 138, 0, 0, 0,  124,
               0,   0,   0, 1, 0, 0, 0, 1, 0, 0, 0,   1, 0, 24, 0};
  bmp.resize(142, 0);
  // A TIFF whose first directory lies beyond the file.
  const Bytes tiff = {'I', 'I', 42, 0, 0xF0, 0xFF, 0, 0};
  // A JP2 signature and file-type box, then no header.
  Bytes jp2 = {0,   0,   0,   12,  'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A, 0,   0,   0,   20,
               'f', 't', 'y', 'p', 'j', 'p', '2', ' ', 0,    0,    0,    0,    'j', 'p', '2', ' '};
  jp2.resize(48, 0);
  // A PNG whose header chunk has a wrong checksum.
  const Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R', 0,
                     0,    0,   1,   0,   0,    0,    1,    8,    0, 0, 0, 0,  1,   2,   3,   4};
  struct Case {
    const char *name;
    uint32_t type;
    Bytes bytes;
    const char *reason;  // a text the module's line holds
  } cases[] = {{"refused.bmp", QIL_ImageBmp, bmp, "ryxcore error: Unsupported BMP variant"},
               {"refused.tif", QIL_ImageTiff, tiff, "ryxcore error: "},
               {"refused.jp2", QIL_ImageJp2, jp2, "ryxcore error: "},
               {"refused.png", QIL_ImagePng, png, "ryxcore error: IHDR: CRC error"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file(c.name);
    writeFile(path, c.bytes);
    LogCapture log;
    bool ok = true;
    readThroughLibrary(path, c.type, false, &ok);
    EXPECT_FALSE(ok);
    bool found = false;
    std::string all;
    for (const LogLine &l : log.lines()) {
      all += l.text;
      found = found || (l.text.rfind(c.reason, 0) == 0 && l.text.size() > strlen("ryxcore error: ") + 1);
    }
    EXPECT_TRUE(found) << all;
  }
  uvo_test::ToolResult r = uvo_test::runTool(
      {std::string(UVO_TEST_BIN_DIR) + "/qilconvert", dir.file("refused.bmp"), dir.file("out.png")});
  EXPECT_NE(r.exitCode, 0);
  EXPECT_NE(r.output.find("ryxcore error: Unsupported BMP variant"), std::string::npos) << r.output;
}

}  // namespace
