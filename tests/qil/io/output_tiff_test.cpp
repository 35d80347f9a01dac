// TIFF output through the public interface: every compression the output
// takes, the fall-backs it makes for images a compression cannot hold, the
// resolution written for an image without one, pages appended by name
// (into the file where it is) and to a caller's stream, and RGB plus alpha. Files are read back with
// libtiff and described by tiffinfo.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "log_capture.h"
#include "output_fixtures.h"
#include "tool_run.h"
#include "uvoqil.h"

namespace {

using namespace output_test;
using uvo_test::runTool;

// A failing tool run is recorded without stopping the test, because a fatal assertion cannot be
// used in a function that returns a value. The caller still gets whatever the tool printed, so its
// own searches usually fail next and show that text.
std::string tiffinfo(const std::string &path) {
  auto r = runTool({"tiffinfo", path});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  return r.output;
}

// The search resumes one character after each hit, so overlapping matches would count too: "aa" is
// found twice in "aaa". The directory heading searched for here cannot overlap itself, so its
// count equals the number of pages listed.
int countOf(const std::string &text, const std::string &what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// One page as libtiff decodes it: samples in rows of scanline size, 0
// black (min-is-white pages are turned over), JPEG pages as RGB.
struct TiffPage {
  uint32_t cols = 0, rows = 0;
  uint16_t bits = 0, channels = 0;
  Bytes samples;
};

// Pages count from 0, so the first appended page is page 1. If the file does not open or has no
// such page, a non-fatal failure is recorded and an empty page with zero sizes comes back. The
// comparisons after the call then still run.
TiffPage readTiffPage(const std::string &path, uint16_t page) {
  TiffPage out;
  TIFF *tif = TIFFOpen(path.c_str(), "r");
  EXPECT_NE(tif, nullptr) << path;
  if (tif == nullptr) return out;
  if (!TIFFSetDirectory(tif, page)) {
    ADD_FAILURE() << "no page " << page << " in " << path;
    TIFFClose(tif);
    return out;
  }
  // Both start at 0, which matches none of the values tested below, so a tag missing from the file
  // leads to no conversion.
  uint16_t compression = 0, photometric = 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &out.cols);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &out.rows);
  // Writers may leave out these tags when they hold the TIFF default, as for bilevel images. The
  // defaulted getter then supplies 1 bit and 1 sample instead of leaving the zeros in place.
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &out.bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &out.channels);
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
  // Must come before the scanline size is asked for. Without it libtiff hands out subsampled YCbCr
  // data, whose line size and contents differ from the RGB samples the tests compare with.
  if (compression == COMPRESSION_JPEG && photometric == PHOTOMETRIC_YCBCR)
    TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
  tmsize_t line = TIFFScanlineSize(tif);
  out.samples.resize((size_t)line * out.rows);
  // Rows are read in ascending order, since compressed strips decode sequentially. A row that
  // fails keeps the zeros from the resize and the loop goes on, so each bad row is reported.
  for (uint32_t y = 0; y < out.rows; ++y)
    if (TIFFReadScanline(tif, out.samples.data() + (size_t)y * line, y, 0) < 0) {
      ADD_FAILURE() << "row " << y << " of " << path << " does not decode";
    }
  // Complementing byte by byte also turns the unused bits at the end of a bilevel row, so zero
  // padding in the file becomes ones here. That is why callers clear those bits before comparing.
  if (photometric == PHOTOMETRIC_MINISWHITE)
    for (uint8_t &b : out.samples) b = (uint8_t)~b;
  TIFFClose(tif);
  return out;
}

// The samples an image should show once written: 0 black, as libtiff
// gives them after readTiffPage (bits past the last column cleared).
Bytes lookOf(const Image &im) {
  Bytes want = im.pixels;
  // A bilevel image is inverted whenever its flag is set, a deeper one only if it also has a
  // single channel; the flag is ignored for RGB and CMYK. For example, an 8-bit gray sample of 10
  // with white as zero is expected back as 245.
  bool inverted = im.bits == 1 ? im.whiteIsZero == 1 : (im.whiteIsZero == 1 && im.channels == 1);
  if (inverted)
    for (uint8_t &b : want) b = (uint8_t)~b;
  return want;
}

// Only the last byte of each row changes, and only for bilevel images whose width is not a
// multiple of 8. With 45 columns, 45 % 8 is 5, and 0xFF shifted left by 3 and cut to a byte is
// 0xF8, which keeps the five leading pixels. Apply it to both sides of a comparison, as either may
// carry set padding bits.
void clearPastLastColumn(Bytes &rows, const Image &im) {
  if (im.bits != 1 || im.cols % 8 == 0) return;
  uint32_t rowBytes = rowBytesOf(im);
  for (uint32_t y = 0; y < im.rows; ++y)
    rows[(size_t)y * rowBytes + rowBytes - 1] &= (uint8_t)(0xFF << (8 - im.cols % 8));
}

struct CompressionCase {
  // Serves as the file name and as the test name suffix, so it must be unique in the table and
  // hold only letters, digits and underscores, as GoogleTest requires.
  const char *name;
  uint32_t channels, bits, whiteIsZero, requested;
  // These are tiffinfo's own words for the two tags and are compared up to the end of the line.
  const char *scheme, *photometric;
  const char *warning;  // a fall-back logs this, else nullptr
  // Also selects the source image: nonzero takes the smooth one, which is built without a bit
  // depth or white-is-zero flag. Such cases must therefore state 8 bits and 0.
  int largestError;     // 0: lossless
};

class TiffCompression : public testing::TestWithParam<CompressionCase> {};

// Written with the requested compression (or its fall-back), described by
// tiffinfo, decoded by libtiff into the same pixels (JPEG within the stated
// error on smooth ramps); no resolution given is written as 600 dpi.
TEST_P(TiffCompression, DecodesWithTheCompressionItReports) {
  const CompressionCase &c = GetParam();
  // Neither 19 nor 45 is a multiple of 8, so bilevel rows end in a partly used byte and the
  // padding handling is exercised.
  Image im = c.largestError ? makeSmoothImage(24, 40, c.channels)
                            : makeImage(19, 45, c.channels, c.bits, 5, c.whiteIsZero);
  std::string path = tempPath(std::string(c.name) + ".tif");
  LogCapture log;
  ASSERT_EQ(runPipeline(im,
                        [&](ProcessADT *p) {
                          // The compression applies to the output just added, so the file name
                          // call comes first. A nonzero return from it skips the second call and
                          // makes the whole setup count as failed.
                          return QIL_setFileNameOut(p, path.c_str(), QIL_ImageTiff, 1) ||
                                 QIL_setCompressionType(p, c.requested);
                        }),
            0)
      << log.all();
  // With no warning expected, the left side stops at the null test, so the log is not searched
  // with a null pointer and both sides are false.
  EXPECT_EQ(c.warning != nullptr && log.mentions(c.warning), c.warning != nullptr) << log.all();
  std::string info = tiffinfo(path);
  // The newline in the pattern keeps a longer scheme name that merely begins with the expected one
  // from matching.
  EXPECT_NE(info.find(std::string("Compression Scheme: ") + c.scheme + "\n"), std::string::npos) << info;
  EXPECT_NE(info.find(std::string("Photometric Interpretation: ") + c.photometric + "\n"), std::string::npos)
      << info;
  EXPECT_NE(info.find("Bits/Sample: " + std::to_string(c.bits) + "\n"), std::string::npos) << info;
  EXPECT_NE(info.find("Resolution: 600, 600 pixels/inch"), std::string::npos) << info;
  TiffPage page = readTiffPage(path, 0);
  EXPECT_EQ(page.cols, im.cols);
  EXPECT_EQ(page.rows, im.rows);
  EXPECT_EQ(page.channels, c.channels);
  Bytes want = lookOf(im);
  if (c.largestError == 0) {
    clearPastLastColumn(page.samples, im);
    clearPastLastColumn(want, im);
    EXPECT_EQ(page.samples, want);
  } else {
    // Two limits work together. Samples all 3 too high would stay within a largest error of 12 but
    // break the mean limit of 2.0.
    Difference d = difference(page.samples, want);
    EXPECT_LE(d.largest, c.largestError);
    EXPECT_LT(d.mean, 2.0);
  }
  unlink(path.c_str());
}

const uint32_t kNone = QIL_CompressNone, kG3 = QIL_CompressG3, kG4 = QIL_CompressG4, kJpeg = QIL_CompressJpeg,
               kFlate = QIL_CompressFlate, kDefault = QIL_CompressDefault;
// These are fragments of longer log lines. The bilevel one, for instance, sits inside
// "QIL_outputGetAttribute: WARNING - can't JPEG 1-bit image."
const char *const kContoneG4 = "can't G3 or G4 compress contone image";
const char *const kJpeg16 = "can't JPEG compress 16-bit image";
const char *const kJpegChannels = "can't JPEG compress non 1 or 3 channel image";
const char *const kJpegBilevel = "can't JPEG 1-bit image";

// The expected scheme is the one in the file, not the one requested: RGB asked for as G4 becomes
// JPEG and so needs the error margin of 12, while CMYK or 16-bit RGB asked for as JPEG is stored
// uncompressed and must match exactly. Gray with white as zero is written as min-is-black, so its
// samples are turned over, whereas the bilevel cases all end as min-is-white.
INSTANTIATE_TEST_SUITE_P(
    Compressions, TiffCompression,
    testing::Values(
        CompressionCase{"gray_none", 1, 8, 0, kNone, "None", "min-is-black", nullptr, 0},
        CompressionCase{"gray_white_is_zero", 1, 8, 1, kNone, "None", "min-is-black", nullptr, 0},
        CompressionCase{"rgb_default", 3, 8, 0, kDefault, "None", "RGB color", nullptr, 0},
        CompressionCase{"rgb_flate", 3, 8, 0, kFlate, "AdobeDeflate", "RGB color", nullptr, 0},
        CompressionCase{"gray16_flate", 1, 16, 0, kFlate, "AdobeDeflate", "min-is-black", nullptr, 0},
        CompressionCase{"rgb16_jpeg", 3, 16, 0, kJpeg, "None", "RGB color", kJpeg16, 0},
        CompressionCase{"cmyk_jpeg", 4, 8, 0, kJpeg, "None", "separated", kJpegChannels, 0},
        CompressionCase{"cmyk_flate", 4, 8, 0, kFlate, "AdobeDeflate", "separated", nullptr, 0},
        CompressionCase{"rgb_jpeg", 3, 8, 0, kJpeg, "JPEG", "YCbCr", nullptr, 12},
        CompressionCase{"gray_jpeg", 1, 8, 0, kJpeg, "JPEG", "min-is-black", nullptr, 12},
        CompressionCase{"rgb_g4", 3, 8, 0, kG4, "JPEG", "YCbCr", kContoneG4, 12},
        CompressionCase{"bilevel_default", 1, 1, 0, kDefault, "CCITT Group 4", "min-is-white", nullptr, 0},
        CompressionCase{"bilevel_g3", 1, 1, 0, kG3, "CCITT Group 3", "min-is-white", nullptr, 0},
        CompressionCase{"bilevel_jpeg", 1, 1, 0, kJpeg, "CCITT Group 4", "min-is-white", kJpegBilevel, 0},
        CompressionCase{"bilevel_flate", 1, 1, 0, kFlate, "AdobeDeflate", "min-is-white", nullptr, 0},
        CompressionCase{"bilevel_none", 1, 1, 0, kNone, "None", "min-is-white", nullptr, 0},
        CompressionCase{"bilevel_white_is_zero", 1, 1, 1, kDefault, "CCITT Group 4", "min-is-white", nullptr,
                        0}),
    [](const testing::TestParamInfo<CompressionCase> &i) { return std::string(i.param.name); });

// A page added by name or to a caller's stream opened for update: tiffinfo
// lists two pages and each decodes to the image written into it.
TEST(TiffAppend, AddsASecondIntactPage) {
  enum { kByName, kByStream };
  for (int how : {kByName, kByStream}) {
    // The pages differ in size, depth and channels, so mixing them up cannot go unnoticed. Only
    // the second is bilevel, which ties the CCITT Group 4 line checked below to the appended page.
    Image first = makeImage(11, 30, 3, 8, 1);
    Image second = makeImage(17, 21, 1, 1, 2);
    std::string path = tempPath("append" + std::to_string(how) + ".tif");
    ASSERT_EQ(
        runPipeline(first,
                    [&](ProcessADT *p) { return QIL_setFileNameOut(p, path.c_str(), QIL_ImageTiff, 1); }),
        0);
    if (how == kByName) {
      ASSERT_EQ(runPipeline(
                    second,
                    [&](ProcessADT *p) { return QIL_setFileNameAppend(p, path.c_str(), QIL_ImageTiff, 1); }),
                0);
    } else {
      // Update mode keeps the existing page and still allows writes anywhere. That matters because
      // TIFF pages are chained by offsets, and adding one means changing a link in the earlier
      // part of the file; "a" would force each write to the end and "w" would empty the file.
      FILE *f = fopen(path.c_str(), "r+b");
      ASSERT_NE(f, nullptr);
      ASSERT_EQ(fseek(f, 0, SEEK_END), 0);
      ASSERT_EQ(runPipeline(second,
                            [&](ProcessADT *p) { return QIL_setFilePointerAppend(p, f, QIL_ImageTiff, 1); }),
                0);
      // The stream is still the caller's after the run. Closing it flushes buffered bytes before
      // tiffinfo opens the path, and a failed flush shows up in the result.
      ASSERT_EQ(fclose(f), 0);
    }
    std::string info = tiffinfo(path);
    EXPECT_EQ(countOf(info, "TIFF Directory at offset"), 2) << info;
    EXPECT_NE(info.find("Compression Scheme: CCITT Group 4"), std::string::npos) << info;
    // Needs no lookOf, which never inverts a three-channel image deeper than one bit.
    EXPECT_EQ(readTiffPage(path, 0).samples, first.pixels) << how;
    TiffPage page = readTiffPage(path, 1);
    Bytes want = lookOf(second);
    clearPastLastColumn(page.samples, second);
    clearPastLastColumn(want, second);
    EXPECT_EQ(page.rows, second.rows);
    EXPECT_EQ(page.samples, want) << how;
    unlink(path.c_str());
  }
}

// A page appended by name goes into the file where it is, not into a copy
// put in its place: the file keeps its inode.
TEST(TiffAppend, APageGoesIntoTheFileWhereItIs) {
  Image first = makeImage(11, 30, 1, 8, 1);
  Image second = makeImage(13, 20, 1, 8, 2);
  const std::string path = tempPath("append_in_place.tif");
  ASSERT_EQ(runPipeline(first,
                        [&](ProcessADT *p) { return QIL_setFileNameOut(p, path.c_str(), QIL_ImageTiff, 1); }),
            0);
  struct stat before;
  ASSERT_EQ(stat(path.c_str(), &before), 0);
  ASSERT_EQ(
      runPipeline(second,
                  [&](ProcessADT *p) { return QIL_setFileNameAppend(p, path.c_str(), QIL_ImageTiff, 1); }),
      0);
  struct stat after;
  ASSERT_EQ(stat(path.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  // An unchanged inode alone would also fit a file that was truncated and rewritten, or not
  // touched at all. Two directories and the second page's samples rule that out.
  EXPECT_EQ(countOf(tiffinfo(path), "TIFF Directory at offset"), 2);
  EXPECT_EQ(readTiffPage(path, 1).samples, second.pixels);
  unlink(path.c_str());
}

// Appending to a file that is not there yet starts it with one page, as a
// document built page by page begins.
TEST(TiffAppend, ToAMissingFileWritesTheFirstPage) {
  Image im = makeImage(5, 12, 1, 8, 3);
  std::string path = tempPath("append_first.tif");
  // A failed assertion returns before the last line of the test, so an earlier run may have left
  // the file behind. The append would then add to it and the count would not be 1.
  unlink(path.c_str());
  ASSERT_EQ(runPipeline(
                im, [&](ProcessADT *p) { return QIL_setFileNameAppend(p, path.c_str(), QIL_ImageTiff, 1); }),
            0);
  EXPECT_EQ(countOf(tiffinfo(path), "TIFF Directory at offset"), 1);
  EXPECT_EQ(readTiffPage(path, 0).samples, im.pixels);
  unlink(path.c_str());
}

// TIFF pages stored with LZW, PackBits or Deflate, read and written again
// row by row: tiffcmp finds the same samples in both files.
TEST(TiffToTiff, StoredCompressionsComeBackSampleForSample) {
  struct Case {
    const char *name;
    uint16_t compression;
    uint16_t channels;
  } cases[] = {{"lzw", COMPRESSION_LZW, 3},
               {"packbits", COMPRESSION_PACKBITS, 1},
               {"deflate", COMPRESSION_ADOBE_DEFLATE, 3}};
  for (const Case &c : cases) {
    Image im = makeImage(14, 33, c.channels, 8, 6);
    std::string source = tempPath(std::string("source_") + c.name + ".tif");
    std::string copy = tempPath(std::string("copy_") + c.name + ".tif");
    TIFF *tif = TIFFOpen(source.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, im.cols);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, im.rows);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, c.channels);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, c.channels == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, c.compression);
    // Fourteen rows at four per strip give strips of 4, 4, 4 and 2 rows, so the reader has to
    // cross strip boundaries and handle a short last strip.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 4);
    for (uint32_t y = 0; y < im.rows; ++y)
      ASSERT_GE(TIFFWriteScanline(tif, im.pixels.data() + (size_t)y * rowBytesOf(im), y, 0), 0);
    // Closing writes the directory, without which the file cannot be read as a TIFF by the
    // pipeline below.
    TIFFClose(tif);
    ProcessADT *p = QIL_createProcessADT();
    ASSERT_EQ(QIL_setFileNameIn(p, source.c_str(), QIL_ImageTiff, 0, 0, 0, 1, 0, 0), 0);
    ASSERT_EQ(QIL_setFileNameOut(p, copy.c_str(), QIL_ImageTiff, 1), 0);
    ASSERT_EQ(QIL_doProcess(p), 0);
    QIL_destroyProcessADT(&p);
    // The -t option ignores differences in directory tags, which are expected because the copy
    // need not use the source's compression. Only the image data has to agree.
    auto r = runTool({"tiffcmp", "-t", source, copy});
    EXPECT_EQ(r.exitCode, 0) << c.name << ": " << r.output;
    // tiffcmp only compares the two files with each other; this ties the copy to the samples
    // generated above.
    EXPECT_EQ(readTiffPage(copy, 0).samples, im.pixels) << c.name;
    unlink(source.c_str());
    unlink(copy.c_str());
  }
}

// RGB with an unassociated alpha channel, read with its alpha kept: TIFF
// writes RGB plus an extra sample (never CMYK); JPEG drops the alpha with
// a warning and writes the colour samples.
TEST(RgbWithAlpha, TiffKeepsAnExtraSampleJpegDropsIt) {
  const uint32_t rows = 16, cols = 48;
  Image rgba = makeSmoothImage(rows, cols, 4);
  // Colours stay smooth so that JPEG keeps them within tolerance, while alpha steps by 28 modulo
  // 256: 21, 49, 77 and so on. An alpha sample lost, shifted or set to a constant thus changes the
  // exact TIFF comparison.
  for (size_t i = 3; i < rgba.pixels.size(); i += 4) rgba.pixels[i] = (uint8_t)(i * 7);
  std::string source = tempPath("rgba_source.tif");
  TIFF *tif = TIFFOpen(source.c_str(), "w");
  ASSERT_NE(tif, nullptr);
  uint16_t extra = EXTRASAMPLE_UNASSALPHA;
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, cols);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, rows);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 4);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  // The RGB photometric covers three of the four samples. This tag takes a count and an array, and
  // declares the remaining one to be unassociated alpha.
  TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  for (uint32_t y = 0; y < rows; ++y) TIFFWriteScanline(tif, rgba.pixels.data() + (size_t)y * cols * 4, y, 0);
  TIFFClose(tif);

  struct Case {
    uint32_t type;
    const char *ext;
  } cases[] = {{QIL_ImageTiff, ".tif"}, {QIL_ImageJpeg, ".jpg"}};
  for (const Case &c : cases) {
    std::string path = tempPath(std::string("rgba_out") + c.ext);
    ProcessADT *p = QIL_createProcessADT();
    ASSERT_EQ(QIL_setKeepAlphaChannels(p), 0);
    ASSERT_EQ(QIL_setFileNameIn(p, source.c_str(), QIL_ImageTiff, 0, 0, 0, 1, 0, 0), 0);
    ASSERT_EQ(QIL_setFileNameOut(p, path.c_str(), c.type, 1), 0);
    // Capture starts after the setup calls, so the alpha warning has to be logged during the run
    // itself.
    LogCapture log;
    ASSERT_EQ(QIL_doProcess(p), 0) << log.all();
    QIL_destroyProcessADT(&p);
    if (c.type == QIL_ImageTiff) {
      std::string info = tiffinfo(path);
      EXPECT_NE(info.find("Photometric Interpretation: RGB color"), std::string::npos) << info;
      EXPECT_NE(info.find("Extra Samples: 1<unassoc-alpha>"), std::string::npos) << info;
      EXPECT_EQ(readTiffPage(path, 0).samples, rgba.pixels);
    } else {
      EXPECT_TRUE(log.mentions("alpha channel is dropped")) << log.all();
      std::string ppm = path + ".ppm";
      auto r = runTool({"djpeg", "-pnm", "-outfile", ppm, path});
      ASSERT_EQ(r.exitCode, 0) << r.output;
      Pnm decoded = readPnm(ppm);
      // Three channels show that the JPEG was written as colour, neither reduced to gray nor
      // stored as four components.
      EXPECT_EQ(decoded.channels, 3u);
      Bytes rgb;
      // Copies the first three of every four samples, the end pointer being exclusive, to build
      // the expected image without alpha.
      for (size_t i = 0; i < rgba.pixels.size(); i += 4)
        rgb.insert(rgb.end(), &rgba.pixels[i], &rgba.pixels[i + 3]);
      EXPECT_LE(difference(decoded.samples, rgb).largest, 12);
      unlink(ppm.c_str());
    }
    unlink(path.c_str());
  }
  // Both cases read the same source, so it is removed only after the loop.
  unlink(source.c_str());
}

}  // namespace
