/* Every image coding found in scanned-document PDFs, read through the public
 * pipeline (file name -> raw buffer): the rows equal the source image, and
 * equal what poppler's pdfimages extracts, decoded by an independent tool
 * (djpeg, opj_decompress, jbig2dec, fax2tiff, ImageMagick). */
#include <dirent.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>

#include "pdf_in_fixture.h"
#include "resource_use.h"

namespace pdf_in_test {
namespace {

using uvo_test::readBytes;
using uvo_test::runTool;
using uvo_test::writeBytes;

// Builds small PDFs whose image is stored under one coding at a time, reads them back through the
// library and compares the rows with the source pixels. Where a second opinion is wanted, the same
// PDF goes through pdfimages and a separate decoder, or through Ghostscript, and the results are
// brought to PDF sample order before comparing. The remaining tests cover the memory bounds, the
// choice of JBIG2 decoder and refusals of bad data. Images are 37 x 21, so a gray one takes 777
// bytes and a 1-bit row ends in three padding bits.
const int W = 37, H = 21;
const char *const kJbig2Decoder = "/usr/bin/jbig2dec";

/* Packs 8-bit gray pixels of 0 or 255 into 1-bit rows (255 -> 1). */
std::string packBits(const std::string &gray, int columns, int rows) {
  // Rows start on a byte boundary: 37 columns take (37 + 7) / 8 = 5 bytes, of which the last three
  // bits are padding.
  const int rowBytes = (columns + 7) / 8;
  // Starting from zero bytes means only white pixels need a write, and the padding bits stay 0.
  std::string out(size_t(rowBytes) * rows, '\0');
  // The leftmost pixel goes to the highest bit: x = 0 sets 0x80 of byte 0, x = 36 sets 0x08 of
  // byte 4.
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < columns; ++x)
      if (static_cast<unsigned char>(gray[size_t(y) * columns + x]) >= 128)
        out[size_t(y) * rowBytes + x / 8] |= char(0x80 >> (x % 8));
  return out;
}

/* The samples of a binary PNM file (P4, P5, P6): what follows its header. */
std::string pnmData(const std::string &pnm, size_t dataSize) {
  // The header's length varies, so it is not parsed: the samples are taken as the last dataSize
  // bytes, which holds while nothing follows them. A missing or short file gives an empty string,
  // which then fails the caller's comparison.
  return pnm.size() >= dataSize ? pnm.substr(pnm.size() - dataSize) : "";
}

// Adds the pdfimages oracle to the shared fixture. Its helpers leave their files in the scratch
// directory and tell them apart by a numbered prefix.
class PdfInCodingsTest : public PdfInTest {
 protected:
  // Returns bare file names, which the caller turns into full ones with path(). The dash belongs
  // to the match, so that prefix x1 does not pick up the files of x10.
  std::vector<std::string> extracted(const std::string &prefix) {
    std::vector<std::string> names;
    for (const std::string &e : entries())
      if (e.compare(0, prefix.size() + 1, prefix + "-") == 0) names.push_back(e);
    return names;
  }

  /* The image's samples as pdfimages -all stores them, decoded by an
   * independent tool into PDF sample order (1-bit rows packed, 0 black). */
  std::string oracle(const std::string &pdf, int channels, int bits) {
    // A new prefix for each call keeps the files of earlier cases in the same directory out of
    // this one's result.
    const std::string prefix = "x" + std::to_string(++oracleRuns_);
    uvo_test::ToolResult r = runTool({"pdfimages", "-all", pdf, path(prefix)});
    // ADD_FAILURE is used because gtest's fatal assertions need a function returning void. The
    // empty result makes the caller's comparison fail as well.
    if (r.exitCode != 0) {
      ADD_FAILURE() << "pdfimages (poppler-utils) is needed: " << r.output;
      return "";
    }
    // One image may come out as several files: fax options in .params and shared JBIG2 segments in
    // .jb2g lie beside the image data. Whatever has another extension is taken as the image
    // itself.
    std::string stored, globals, params;
    for (const std::string &name : extracted(prefix)) {
      std::string ext = name.substr(name.rfind('.') + 1);
      if (ext == "params")
        params = path(name);
      else if (ext == "jb2g")
        globals = path(name);
      else
        stored = path(name);
    }
    if (stored.empty()) return "";
    // The extension tells in which coding pdfimages kept the data, and so which tool decodes it.
    // Formats without a branch of their own fall through to ImageMagick at the end.
    const std::string ext = stored.substr(stored.rfind('.') + 1);
    const size_t pixels = size_t(W) * H;
    // djpeg writes a binary PNM, of which the last 777 bytes (gray) or 2331 bytes (RGB) are the
    // samples.
    if (ext == "jpg") {
      runTool({"djpeg", "-pnm", "-outfile", path(prefix + ".pnm"), stored});
      return pnmData(readBytes(path(prefix + ".pnm")), pixels * channels);
    }
    if (ext == "jp2") {
      // opj_decompress chooses its output format by the file's suffix, so the suffix has to fit
      // the number of channels.
      std::string out = path(prefix + (channels == 1 ? ".pgm" : ".ppm"));
      runTool({"opj_decompress", "-i", stored, "-o", out});
      return pnmData(readBytes(out), pixels * channels);
    }
    if (ext == "jb2e") {
      // The -e option is needed because a PDF holds JBIG2 segments without the file header. When
      // there are globals they must come before the page data, since the page's segments refer to
      // them.
      std::vector<std::string> args = {kJbig2Decoder, "-e", "-o", path(prefix + ".pbm"), "--"};
      if (!globals.empty()) args.push_back(globals);
      args.push_back(stored);
      runTool(args);
      /* JBIG2 decodes with 1 for black; PDF samples take 0 for black. */
      return inverted(pnmData(readBytes(path(prefix + ".pbm")), size_t((W + 7) / 8) * H));
    }
    // Stays false for anything but fax data, so that other 1-bit images are packed without being
    // inverted.
    bool faxBlackIs1 = false;
    if (ext == "ccitt") {
      /* The fax2tiff options that pdfimages wrote beside the data; with -W
       * the fax's black is 1 in the PDF samples, which fax2tiff shows black
       * (0 once converted to gray). */
      std::string options = readBytes(params);
      faxBlackIs1 = options.find("-W") != std::string::npos;
      std::vector<std::string> args = {"fax2tiff"};
      size_t at = 0;
      // Splits the options at blanks and newlines into separate arguments. If the last option has
      // no separator after it, end is npos: substr then takes the rest, and the next search from
      // npos ends the loop.
      while ((at = options.find_first_not_of(" \n", at)) != std::string::npos) {
        size_t end = options.find_first_of(" \n", at);
        args.push_back(options.substr(at, end - at));
        at = end;
      }
      args.insert(args.end(), {"-o", path(prefix + ".tif"), stored});
      runTool(args);
      // From here the fax is an ordinary TIFF, and the conversion below handles it like any other
      // stored image.
      stored = path(prefix + ".tif");
    }
    // Names the raw layout ImageMagick writes: interleaved samples without a header, in the
    // channel order the PDF colour space uses.
    const char *map = channels == 1 ? "gray" : channels == 3 ? "rgb" : "cmyk";
    std::string raw = path(prefix + ".raw");
    // Depth 8 gives one byte per sample even for a bilevel image, which is the form packBits
    // expects.
    uvo_test::ToolResult c =
        runTool({"/usr/bin/convert", stored, "-depth", "8", std::string(map) + ":" + raw});
    if (c.exitCode != 0) {
      ADD_FAILURE() << "ImageMagick convert: " << c.output;
      return "";
    }
    std::string samples = readBytes(raw);
    if (bits != 1) return samples;
    // Converted white is 255 and packs to 1, which already is PDF gray. For a fax with black as 1
    // the whole string is turned over, padding included, so callers must mask the padding before
    // comparing.
    return faxBlackIs1 ? inverted(packBits(samples, W, H)) : packBits(samples, W, H);
  }

  int oracleRuns_ = 0;
};

// Each case is checked twice: against the source pixels, which catches a wrong decode, and against
// the oracle, which catches a fixture that encodes and expects the same mistake. The plain and
// BlackIs1 G4 cases share one set of fax bytes and differ only in the expected polarity.
TEST_F(PdfInCodingsTest, EveryCodingReadsAsTheSourceAndAsPdfimagesExtractsIt) {
  const std::string gray = uvo_test::pattern(W, H, 1), rgb = uvo_test::pattern(W, H, 3);
  const std::string cmyk = uvo_test::pattern(W, H, 4);
  const std::string black1 = uvo_test::bitPattern(W, H); /* 1 = black */
  const std::string samples1 = inverted(black1);         /* PDF gray: 0 = black */
  // The G4 data is used three times below: for both G4 fax cases and, wrapped in segments, for the
  // JBIG2 case, whose MMR mode uses the same coding.
  const std::string g4 = uvo_test::fax(path("g4.tif"), black1, W, H, true);
  const std::string g3 = uvo_test::fax(path("g3.tif"), black1, W, H, false);
  const std::string jpg = uvo_test::jpeg(rgb, W, H, 3);
  const std::string jp2 = uvo_test::jpx(dir_, rgb, W, H, 3);
  ASSERT_FALSE(g4.empty());
  ASSERT_FALSE(jp2.empty()) << "opj_compress (libopenjp2-tools) is needed";
  ASSERT_TRUE(writeBytes(path("a.jpg"), jpg));
  // JPEG is lossy, so the source pixels cannot be the expected rows. What djpeg makes of the same
  // bytes is expected instead, and it has to match exactly.
  ASSERT_EQ(runTool({"djpeg", "-pnm", "-outfile", path("a.ppm"), path("a.jpg")}).exitCode, 0)
      << "djpeg (libjpeg-turbo-progs) is needed";
  const std::string jpgRows = pnmData(readBytes(path("a.ppm")), rgb.size());
  // Both users of /Columns need it stated: its default is 1728 for fax data and 1 for predictors,
  // and neither is 37.
  const std::string cols = " /Columns " + std::to_string(W);
  // The parameter dictionary is left open here; each fax case appends its own keys and closes it.
  const std::string fax = "/Filter /CCITTFaxDecode /DecodeParms << ";
  // The expected rows are in PDF sample order, packed when bits is 1. The channels and bits are
  // what the library must report, and they also tell the oracle how to convert.
  struct Case {
    const char *name;
    std::string dict, data, expected;
    uint32_t channels, bits;
  } cases[] = {
      {"uncompressed", imageDict(W, H, "/DeviceGray", 8), gray, gray, 1, 8},
      {"uncompressed 1-bit", imageDict(W, H, "/DeviceGray", 1), samples1, samples1, 1, 1},
      {"flate cmyk", imageDict(W, H, "/DeviceCMYK", 8, "/Filter /FlateDecode"), uvo_test::flate(cmyk), cmyk,
       4, 8},
      {"flate png predictors",
       imageDict(W, H, "/DeviceRGB", 8,
                 "/Filter /FlateDecode /DecodeParms << /Predictor 15 /Colors 3" + cols + " >>"),
       uvo_test::pngPredicted(rgb, W, H, 3), rgb, 3, 8},
      {"lzw", imageDict(W, H, "/DeviceGray", 8, "/Filter /LZWDecode"),
       uvo_test::lzw(path("l.tif"), gray, W, H, 1, false), gray, 1, 8},
      {"lzw tiff predictor",
       imageDict(W, H, "/DeviceRGB", 8,
                 "/Filter /LZWDecode /DecodeParms << /Predictor 2 /Colors 3" + cols + " >>"),
       uvo_test::lzw(path("lp.tif"), rgb, W, H, 3, true), rgb, 3, 8},
      {"run-length", imageDict(W, H, "/DeviceRGB", 8, "/Filter /RunLengthDecode"),
       uvo_test::runLength(path("r.tif"), rgb, W, H, 3), rgb, 3, 8},
      {"ascii85 flate", imageDict(W, H, "/DeviceRGB", 8, "/Filter [/ASCII85Decode /FlateDecode]"),
       uvo_test::ascii85(uvo_test::flate(rgb)), rgb, 3, 8},
      {"asciihex", imageDict(W, H, "/DeviceGray", 8, "/Filter /ASCIIHexDecode"), uvo_test::asciiHex(gray),
       gray, 1, 8},
      {"asciihex flate", imageDict(W, H, "/DeviceRGB", 8, "/Filter [/ASCIIHexDecode /FlateDecode]"),
       uvo_test::asciiHex(uvo_test::flate(rgb)), rgb, 3, 8},
      {"ascii85 lzw", imageDict(W, H, "/DeviceGray", 8, "/Filter [/ASCII85Decode /LZWDecode]"),
       uvo_test::ascii85(uvo_test::lzw(path("al.tif"), gray, W, H, 1, false)), gray, 1, 8},
      {"ascii85 flate png predictors",
       imageDict(W, H, "/DeviceRGB", 8,
                 "/Filter [/A85 /Fl] /DecodeParms [null << /Predictor 15 /Colors 3" + cols + " >>]"),
       uvo_test::ascii85(uvo_test::pngPredicted(rgb, W, H, 3)), rgb, 3, 8},
      {"dct", imageDict(W, H, "/DeviceRGB", 8, "/Filter /DCTDecode"), jpg, jpgRows, 3, 8},
      {"ccitt g4", imageDict(W, H, "/DeviceGray", 1, fax + "/K -1" + cols + " >>"), g4, samples1, 1, 1},
      {"ccitt g4 BlackIs1", imageDict(W, H, "/DeviceGray", 1, fax + "/K -1 /BlackIs1 true" + cols + " >>"),
       g4, black1, 1, 1},
      {"ccitt g3", imageDict(W, H, "/DeviceGray", 1, fax + "/K 0" + cols + " >>"), g3, samples1, 1, 1},
      /* no /K: one-dimensional G3, the PDF default */
      {"ccitt without K", imageDict(W, H, "/DeviceGray", 1, fax + cols + " >>"), g3, samples1, 1, 1},
      {"jpx", "/Width " + std::to_string(W) + " /Height " + std::to_string(H) + " /Filter /JPXDecode", jp2,
       rgb, 3, 8},
      {"jbig2", imageDict(W, H, "/DeviceGray", 1, "/Filter /JBIG2Decode"), uvo_test::jbig2Mmr(g4, W, H),
       samples1, 1, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = onePage(std::string(c.name) + ".pdf", c.dict, c.data);
    ReadOptions o;
    o.jbig2 = kJbig2Decoder;
    Reading r = read(file, o);
    ASSERT_TRUE(r.ok) << failures();
    EXPECT_EQ(r.rows_, uint32_t(H));
    EXPECT_EQ(r.cols, uint32_t(W));
    EXPECT_EQ(r.channels, c.channels);
    EXPECT_EQ(r.bits, c.bits);
    // CMYK counts ink, so 0 is white; in gray and RGB 0 is black.
    EXPECT_EQ(r.whiteIsZero, c.channels == 4 ? 1u : 0u);
    // The three bits after column 37 carry no pixel and may differ between decoders. Both sides
    // are masked with 0xF8 in the last byte of each row, so that only real pixels count.
    const std::string got = c.bits == 1 ? clearPadding(r.rows, W) : r.rows;
    const std::string want = c.bits == 1 ? clearPadding(c.expected, W) : c.expected;
    // Comparing inside EXPECT_TRUE keeps the binary rows out of the failure message.
    EXPECT_TRUE(got == want);
    // An oracle that failed returns an empty string. It passes through clearPadding unchanged and
    // cannot equal the rows, so a missing tool never counts as agreement.
    const std::string extracted = oracle(file, int(c.channels), int(c.bits));
    EXPECT_TRUE(got == (c.bits == 1 ? clearPadding(extracted, W) : extracted))
        << "differs from what pdfimages extracts";
  }
}

/* Images under general filters only are decoded row by row, so the
 * caller's bound on images held whole leaves them alone; an image that
 * must be held whole and is larger than the bound is refused by name, and
 * data that ends early fails the run at the row where it ends. */
TEST_F(PdfInCodingsTest, ImagesHeldWholeKeepTheCallersBoundAndGenerallyFilteredImagesStream) {
  const std::string gray = uvo_test::pattern(W, H, 1), rgb = uvo_test::pattern(W, H, 3);
  const std::string cols = " /Columns " + std::to_string(W);
  // Shared by several cases: whole, inverted by Decode, and cut to its first half for the two that
  // must end early.
  const std::string flate = uvo_test::flate(gray);
  struct Case {
    const char *name;
    std::string dict, data, expected;
    const char *refusal; /* logged when the run fails, else nullptr */
  } cases[] = {
      {"flate", imageDict(W, H, "/DeviceGray", 8, "/Filter /FlateDecode"), flate, gray, nullptr},
      {"flate png predictors",
       imageDict(W, H, "/DeviceRGB", 8,
                 "/Filter /FlateDecode /DecodeParms << /Predictor 15 /Colors 3" + cols + " >>"),
       uvo_test::pngPredicted(rgb, W, H, 3), rgb, nullptr},
      {"flate inverted by Decode", imageDict(W, H, "/DeviceGray", 8, "/Filter /FlateDecode /Decode [1 0]"),
       flate, inverted(gray), nullptr},
      {"ascii85 lzw", imageDict(W, H, "/DeviceGray", 8, "/Filter [/ASCII85Decode /LZWDecode]"),
       uvo_test::ascii85(uvo_test::lzw(path("l.tif"), gray, W, H, 1, false)), gray, nullptr},
      {"run-length", imageDict(W, H, "/DeviceGray", 8, "/Filter /RunLengthDecode"),
       uvo_test::runLength(path("r.tif"), gray, W, H, 1), gray, nullptr},
      {"uncompressed, held whole", imageDict(W, H, "/DeviceGray", 8), gray, "",
       "image of 777 bytes is larger than the 500 bytes an image may hold in memory"},
      {"jpeg, held whole", imageDict(W, H, "/DeviceGray", 8, "/Filter /DCTDecode"),
       uvo_test::jpeg(gray, W, H, 1), "",
       "image of 777 bytes is larger than the 500 bytes an image may hold in memory"},
      {"flate cut short", imageDict(W, H, "/DeviceGray", 8, "/Filter /FlateDecode"),
       flate.substr(0, flate.size() / 2), "", "image data ends after "},
      {"ascii85 flate cut short", imageDict(W, H, "/DeviceGray", 8, "/Filter [/ASCII85Decode /FlateDecode]"),
       uvo_test::ascii85(flate.substr(0, flate.size() / 2)), "", "image data ends after "},
  };
  // 500 bytes is less than the smallest decoded 8-bit image here (777 gray, 2331 RGB), so a case
  // that succeeds cannot have been held whole under this bound. The setting is process-wide and
  // stays in force for the whole loop.
  ASSERT_EQ(QIL_setImageMemoryLimit(500), 0);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Without clearing, a refusal logged by an earlier case would satisfy the check of a later
    // one.
    log_.clear();
    Reading r = read(onePage(std::string(c.name) + ".pdf", c.dict, c.data));
    if (c.refusal == nullptr) {
      ASSERT_TRUE(r.ok) << failures();
      EXPECT_TRUE(r.rows == c.expected);
    } else {
      EXPECT_FALSE(r.ok);
      EXPECT_TRUE(log_.mentions(c.refusal)) << log_.all();
    }
  }
  // Zero is not taken as "no bound" but refused.
  EXPECT_EQ(QIL_setImageMemoryLimit(0), -1);
  // The bound outlives this test, so it is raised to 1 GiB before other tests in the process read
  // their images.
  ASSERT_EQ(QIL_setImageMemoryLimit(uint64_t(1) << 30), 0);
}

// Tries both directions: a record stricter than the process, then a record more generous than it.
TEST_F(PdfInCodingsTest, ARecordsOwnMemoryBoundWinsOverTheProcessWideOneForThatRecordAlone) {
  const std::string gray = uvo_test::pattern(W, H, 1);
  const std::string file = onePage("held.pdf", imageDict(W, H, "/DeviceGray", 8), gray);
  // Uncompressed data is held whole, and 37 x 21 gray samples make 777 bytes.
  const char *refusal = "image of 777 bytes is larger than the 500 bytes an image may hold in memory";
  ReadOptions bounded;
  bounded.memoryLimit = 500;
  Reading r = read(file, bounded);
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(log_.mentions(refusal)) << log_.all();
  /* A record that sets no bound keeps the process-wide one. */
  r = read(file);
  ASSERT_TRUE(r.ok) << failures();
  EXPECT_TRUE(r.rows == gray);

  // Now the process allows 500 bytes and the record 1 MiB. That the read succeeds shows that the
  // record's bound replaces the process-wide one; if the smaller of the two applied, the 777 bytes
  // would be refused.
  ASSERT_EQ(QIL_setImageMemoryLimit(500), 0);
  ReadOptions generous;
  generous.memoryLimit = uint64_t(1) << 20;
  r = read(file, generous);
  // Being an EXPECT, a failure here still lets the next line raise the process-wide bound again.
  EXPECT_TRUE(r.ok) << failures();
  ASSERT_EQ(QIL_setImageMemoryLimit(uint64_t(1) << 30), 0);
  ProcessADT *none = nullptr;
  EXPECT_EQ(QIL_setRecordImageMemoryLimit(none, 500), -1);
  ProcessADT *p = QIL_createProcessADT();
  ASSERT_NE(p, nullptr);
  // A record refuses zero as well, which is why the fixture's read() takes a memoryLimit of 0 as
  // "make no call".
  EXPECT_EQ(QIL_setRecordImageMemoryLimit(p, 0), -1);
  QIL_destroyProcessADT(&p);
}

TEST_F(PdfInCodingsTest, JbigTwoImagesReadWithTheBuildsDecoderWhenTheCallerNamesNone) {
  /* The build's own jbig2dec serves by default; a caller's program still
   * wins (a program that fails makes the read fail). */
  const std::string black1 = uvo_test::bitPattern(W, H);
  const std::string g4 = uvo_test::fax(path("g4.tif"), black1, W, H, true);
  const std::string file = onePage("jbig2.pdf", imageDict(W, H, "/DeviceGray", 1, "/Filter /JBIG2Decode"),
                                   uvo_test::jbig2Mmr(g4, W, H));
  // With default options jbig2 is null and read() never calls QIL_setJbig2Path, so the default
  // decoder is what gets used.
  Reading r = read(file);
  ASSERT_TRUE(r.ok) << failures();
  EXPECT_TRUE(clearPadding(r.rows, W) == clearPadding(inverted(black1), W));
  ReadOptions failing;
  // This program exits with failure and writes nothing. If the caller's choice were ignored, the
  // default decoder would read the good file and the check would fail.
  failing.jbig2 = "/bin/false";
  EXPECT_FALSE(read(file, failing).ok);
}

TEST_F(PdfInCodingsTest, JbigTwoRegionFarLargerThanItsPageIsRefusedBeforeItIsDecoded) {
  /* 95 bytes of segments: an immediate generic region of 3866624 x
   * 1610612736 pixels on a page of the image's size, which the library
   * decoded for seconds before the page came out blank. */
  using uvo_test::jbig2_detail::be32;
  using uvo_test::jbig2_detail::segment;
  // The page has the image's true size, so only the region is out of proportion.
  const std::string pageInfo = be32(W) + be32(H) + be32(0) + be32(0) + std::string(3, '\0');
  const std::string regionInfo = be32(3866624) + be32(1610612736) + be32(0) + be32(0) + char(0);
  // The length is passed because the bytes contain zeros, the first one included; built from the
  // literal alone the string would be empty.
  const std::string generic = std::string("\0\3\xFF\xFD\xFF\2\xFE\xFE\xFE\0\0\xFF\xAC", 13);
  const std::string file =
      onePage("region.pdf", imageDict(W, H, "/DeviceGray", 1, "/Filter /JBIG2Decode"),
              segment(0, 48, 1, pageInfo) + segment(1, 38, 1, regionInfo + generic) + segment(2, 49, 1, ""));
  rusage before, after;
  // The decoder is a separate program, so its cost shows up in the usage of children that have
  // ended and been waited for. Taking the figure before and after leaves out the tools run by
  // earlier tests.
  getrusage(RUSAGE_CHILDREN, &before);
  EXPECT_FALSE(read(file).ok);
  getrusage(RUSAGE_CHILDREN, &after);
  // Seconds and microseconds are subtracted separately and a negative second part is fine: from 1
  // s 900000 us to 2 s 100000 us gives 1 - 0.8 = 0.2 s.
  const double seconds = double(after.ru_utime.tv_sec - before.ru_utime.tv_sec) +
                         double(after.ru_utime.tv_usec - before.ru_utime.tv_usec) / 1e6;
  // This is processor time, not elapsed time, so waiting on a busy machine does not count. The
  // limit is half a second times the suite's allowance.
  EXPECT_LT(seconds, 0.5 * uvo_test::timeAllowance());
}

TEST_F(PdfInCodingsTest, JbigTwoDecoderIsTheInstalledProgramAndAnswersTheLayersCommandLine) {
  /* The decoder the layer runs must exist: the test fails, not skips. */
  uvo_test::ToolResult help = runTool({kJbig2Decoder, "--help"});
  // Only -1 is taken to mean that the program could not be run; another exit code from --help is
  // accepted, and the text is then checked.
  ASSERT_NE(help.exitCode, -1) << kJbig2Decoder << " (package jbig2dec) is needed";
  // The embedded mode and the output option are looked up in the help text, so a jbig2dec with
  // another command line is noticed here.
  EXPECT_NE(help.output.find("--embedded"), std::string::npos) << help.output;
  EXPECT_NE(help.output.find("-o <file>"), std::string::npos) << help.output;
}

TEST_F(PdfInCodingsTest, JbigTwoWithAMissingDecoderOrWithDamagedDataFailsCleanly) {
  const std::string g4 = uvo_test::fax(path("g4.tif"), uvo_test::bitPattern(W, H), W, H, true);
  const std::string dict = imageDict(W, H, "/DeviceGray", 1, "/Filter /JBIG2Decode");
  // Each case has one thing wrong: a good file meets a decoder that does not exist, and a damaged
  // file meets working ones.
  const std::string good = onePage("good.pdf", dict, uvo_test::jbig2Mmr(g4, W, H));
  const std::string damaged = onePage("bad.pdf", dict, "no JBIG2 segments at all");
  struct Case {
    const char *name;
    std::string file;
    const char *decoder;
  } cases[] = {
      {"decoder missing", good, "/nonexistent/jbig2dec"},
      {"damaged data", damaged, kJbig2Decoder},
      {"damaged data, the build's decoder", damaged, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    log_.clear();
    ReadOptions o;
    o.jbig2 = c.decoder;
    Reading r = read(c.file, o);
    EXPECT_FALSE(r.ok);
    // The failure must come while the header is read and the reader is created, before any rows
    // are delivered.
    EXPECT_TRUE(log_.contains("QIL_readFileHeader: error creating PDF PullReader\n")) << failures();
  }
}

}  // namespace
}  // namespace pdf_in_test

namespace pdf_in_test {
namespace {

/* Images whose Decode array inverts or narrows their samples read as the
 * page shows them: Ghostscript's rendering of a page of one point per
 * sample is the oracle for gray and RGB; CMYK inverted reads as the
 * complement of what it stores. */
TEST_F(PdfInCodingsTest, DecodeArraysAreAppliedToTheRowsRead) {
  // Decode maps a sample linearly between its two limits. With [0.2 0.8 1 0 0 1] a red sample of 0
  // becomes 0.2 x 255 = 51 and one of 255 becomes 204, green is inverted and blue is unchanged.
  struct Case {
    const char *name;
    int channels, bits;
    bool dct;
    const char *decode;
  } cases[] = {
      {"inverted gray JPEG", 1, 8, true, "[1 0]"},
      {"inverted RGB JPEG", 3, 8, true, "[1 0 1 0 1 0]"},
      {"inverted gray samples", 1, 8, false, "[1 0]"},
      {"inverted RGB samples", 3, 8, false, "[1 0 1 0 1 0]"},
      {"narrowed RGB samples", 3, 8, false, "[0.2 0.8 1 0 0 1]"},
      {"inverted 1-bit samples", 1, 1, false, "[1 0]"},
      {"inverted CMYK samples", 4, 8, false, "[1 0 1 0 1 0 1 0]"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // These are the stored samples, before Decode is applied; a JPEG case encodes them as they
    // are.
    const std::string raw = c.bits == 1 ? uvo_test::bitPattern(W, H) : uvo_test::pattern(W, H, c.channels);
    const char *space = c.channels == 1 ? "/DeviceGray" : c.channels == 3 ? "/DeviceRGB" : "/DeviceCMYK";
    std::string dict = imageDict(W, H, space, c.bits, std::string("/Decode ") + c.decode);
    std::string data = raw;
    if (c.dct) {
      dict += " /Filter /DCTDecode";
      data = uvo_test::jpeg(raw, W, H, c.channels);
    }
    FixtureImage image{dict, data};
    // The page's content stream below draws /Im0 itself, at exactly the page's size.
    image.drawn = false;
    // The matrix stretches the unit square of the image over 37 x 21 points. At 72 dots per inch
    // that is one rendered pixel per sample, so no resampling blurs the comparison.
    FixtureImagePage page{
        W, H, 0, {image}, "q " + std::to_string(W) + " 0 0 " + std::to_string(H) + " 0 0 cm /Im0 Do Q\n"};
    const std::string file = writePdf(std::string(c.name) + ".pdf", {page});
    Reading r = read(file);
    ASSERT_TRUE(r.ok) << failures();
    EXPECT_EQ(r.whiteIsZero, c.channels == 4 ? 1u : 0u);
    if (c.channels == 4) {
      // The Ghostscript devices below give only bilevel, gray or RGB, so CMYK is checked by
      // arithmetic: [1 0] turns v into 255 - v, the bitwise complement.
      EXPECT_TRUE(r.rows == inverted(raw));
      continue;
    }
    // The raw variants write binary PNM, the form pnmData can cut the samples from.
    const char *device = c.bits == 1 ? "pbmraw" : c.channels == 1 ? "pgmraw" : "ppmraw";
    uvo_test::ToolResult g =
        runTool({"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", std::string("-sDEVICE=") + device, "-r72",
                 "-dGraphicsAlphaBits=1", "-sOutputFile=" + path("shown.pnm"), file});
    ASSERT_EQ(g.exitCode, 0) << "gs (ghostscript) is needed: " << g.output;
    const size_t rowBytes = c.bits == 1 ? size_t(W + 7) / 8 : size_t(W) * c.channels;
    std::string shown = pnmData(readBytes(path("shown.pnm")), rowBytes * H);
    /* A rendered bilevel page has 1 for black; the rows read have 0. */
    if (c.bits == 1) shown = clearPadding(inverted(shown), W);
    const std::string got = c.bits == 1 ? clearPadding(r.rows, W) : r.rows;
    // Must stop the test on a mismatch, because the loop below indexes both strings by the length
    // of the first.
    ASSERT_EQ(got.size(), shown.size());
    int most = 0;
    // The bytes go through uint8_t first because char may be signed: 0x7F and 0x80 would otherwise
    // seem 255 apart instead of 1.
    for (size_t i = 0; i < got.size(); ++i)
      most = std::max(most, std::abs(int(uint8_t(got[i])) - int(uint8_t(shown[i]))));
    /* Decoders and rounding differ by a step or two; inverting or not is
     * far apart. */
    EXPECT_LE(most, c.dct ? 3 : 1);
  }
}

}  // namespace
}  // namespace pdf_in_test
