/* PDF and PostScript file outputs through the public interface: documents
 * checked by qpdf, images listed by pdfimages, pages measured by pdfinfo
 * and rendered by Ghostscript at the image's resolution and
 * compared with the input; encryption, appending, producer, prefix form,
 * and the failures a run reports. */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "log_capture.h"
#include "pdf_fixture.h"
#include "pdf_out_support.h"

namespace {

using namespace pdfout_test;
using uvo_test::pdfimagesList;

// Tests with this fixture put their files under path() and use entries() to see which files a run
// left in the scratch directory.
class PdfOut : public uvo_test::ScratchDirTest {};

/* ---------------------------------------------------------------------- */
/* Images of every depth and compression in PDF. */

struct PdfCase {
  // Becomes the end of the test's name through the generator at the end of the table, so it has to
  // be unique there and made of letters, digits or underscores.
  const char *name;
  uint32_t channels, bits, whiteIsZero, compression;
  const char *encoding, *colour; /* pdfimages' words */
  // Bits per component as pdfimages lists them, which is how a change of depth on the way into the
  // PDF would show.
  int listedBits;
  int tolerance; /* largest pixel difference; -1: pixels not compared; 100 and above
                  * (lossy): the average difference must stay below tolerance - 100 */
};

class PdfImages : public PdfOut, public ::testing::WithParamInterface<PdfCase> {};

// Each case is checked in stages: qpdf for the file's structure, pdfimages for the stored
// encoding, pdfinfo for the page, and the pixels last. The stages use EXPECT, so one failure still
// lets the others report.
TEST_P(PdfImages, CheckedListedAndRenderedAsTheInput) {
  const PdfCase &c = GetParam();
  // Rows come before columns here, so the image is 40 wide and 30 high. The last argument is true
  // just for the lossy case, Rgb8Jpeg with its tolerance of 103.
  Image im = makeImage(30, 40, c.channels, c.bits, c.whiteIsZero, c.tolerance >= 100);
  std::string out = path("out.pdf");
  // ASSERT, since every later check reads the file this run writes. The callback's return value is
  // the modifier's, which lets a refused compression type show up as a failed run.
  ASSERT_EQ(runToNewFile(im, out, QIL_ImagePdf,
                         [&](ProcessADT *p) { return QIL_setCompressionType(p, c.compression); }),
            0);
  EXPECT_TRUE(uvo_test::qpdfCheckPasses(out));
  uvo_test::ImageListing l = pdfimagesList(out);
  EXPECT_EQ(l.encoding, c.encoding);
  EXPECT_EQ(l.colour, c.colour);
  EXPECT_EQ(l.bits, c.listedBits);
  std::vector<uvo_test::PageReport> pages = uvo_test::pdfinfoPages(out);
  ASSERT_EQ(pages.size(), 1u);
  // One pixel per point: with no resolution set, 40 columns give a width of 40 points and 30 rows
  // a height of 30.
  EXPECT_EQ(pages[0].width, 40);
  EXPECT_EQ(pages[0].height, 30);
  // Cmyk8Flate ends here, with its structure, encoding and page size checked but not its pixels.
  if (c.tolerance < 0) return;
  // The second argument asks for a gray page and is true for one-channel images, so that page and
  // input are compared with the same number of channels.
  Difference d = compareWithImage(ghostscriptPage(out, c.channels == 1, path("page")), im);
  // A tolerance of 103 means an average difference below 3. The largest difference is not looked
  // at for lossy images, where a few pixels may be far off while the whole is right.
  if (c.tolerance >= 100) {
    EXPECT_LT(d.average, c.tolerance - 100);
  } else
    EXPECT_LE(d.largest, c.tolerance);
}

// WhiteIsZero cases run beside their plain twins and must also come out as the input, so an
// inversion lost or applied twice fails one of the pair. Bits1DefaultIsG4 expects "ccitt" although
// it names no compression, which pins the default for one-bit images.
INSTANTIATE_TEST_SUITE_P(
    Compressions, PdfImages,
    ::testing::Values(PdfCase{"Gray8None", 1, 8, 0, QIL_CompressNone, "image", "gray", 8, 0},
                      PdfCase{"Gray8Flate", 1, 8, 0, QIL_CompressFlate, "image", "gray", 8, 0},
                      PdfCase{"Gray8WhiteIsZero", 1, 8, 1, QIL_CompressFlate, "image", "gray", 8, 0},
                      PdfCase{"Rgb8None", 3, 8, 0, QIL_CompressNone, "image", "rgb", 8, 0},
                      PdfCase{"Rgb8Flate", 3, 8, 0, QIL_CompressFlate, "image", "rgb", 8, 0},
                      PdfCase{"Rgb8Jpeg", 3, 8, 0, QIL_CompressJpeg, "jpeg", "rgb", 8, 103},
                      PdfCase{"Gray16Flate", 1, 16, 0, QIL_CompressFlate, "image", "gray", 16, 1},
                      PdfCase{"Cmyk8Flate", 4, 8, 0, QIL_CompressFlate, "image", "cmyk", 8, -1},
                      PdfCase{"Bits1G4", 1, 1, 0, QIL_CompressG4, "ccitt", "gray", 1, 0},
                      PdfCase{"Bits1G4WhiteIsZero", 1, 1, 1, QIL_CompressG4, "ccitt", "gray", 1, 0},
                      PdfCase{"Bits1Flate", 1, 1, 0, QIL_CompressFlate, "image", "gray", 1, 0},
                      PdfCase{"Bits1FlateWhiteIsZero", 1, 1, 1, QIL_CompressFlate, "image", "gray", 1, 0},
                      PdfCase{"Bits1DefaultIsG4", 1, 1, 0, QIL_CompressDefault, "ccitt", "gray", 1, 0}),
    [](const ::testing::TestParamInfo<PdfCase> &i) { return std::string(i.param.name); });

/* ---------------------------------------------------------------------- */
/* PostScript: Ghostscript runs it and renders the input's pixels. */

struct PsCase {
  const char *name;
  uint32_t channels, bits, whiteIsZero, compression;
  // Largest pixel difference allowed. The lossy form that PdfCase has does not exist here: a value
  // of 100 would simply mean 100 levels.
  int tolerance;
};

class PostScriptImages : public PdfOut, public ::testing::WithParamInterface<PsCase> {};

// There is no counterpart to the qpdf and pdfinfo checks for PostScript, so the header, a run
// through Ghostscript and the rendered pixels carry the whole test.
TEST_P(PostScriptImages, RunByGhostscriptAndRenderedAsTheInput) {
  const PsCase &c = GetParam();
  Image im = makeImage(30, 40, c.channels, c.bits, c.whiteIsZero);
  std::string out = path("out.ps");
  ASSERT_EQ(runToNewFile(im, out, QIL_ImagePostScript,
                         [&](ProcessADT *p) { return QIL_setCompressionType(p, c.compression); }),
            0);
  // rfind with position 0 can match at the very start alone, so the result is 0 when the file
  // begins with the header and npos otherwise, even if the text occurs later on.
  EXPECT_EQ(uvo_test::readBytes(out).rfind("%!PS-Adobe-3.0", 0), 0u);
  EXPECT_TRUE(uvo_test::ghostscriptRenders(out));
  EXPECT_LE(largestDifference(ghostscriptPage(out, c.channels == 1, path("page")), im), c.tolerance);
}

// Rgb16None has a tolerance of one level, while the 8-bit and 1-bit cases must match exactly. Both
// WhiteIsZero depths are included, one stored plain and one with Flate.
INSTANTIATE_TEST_SUITE_P(Depths, PostScriptImages,
                         ::testing::Values(PsCase{"Gray8Default", 1, 8, 0, QIL_CompressDefault, 0},
                                           PsCase{"Gray8WhiteIsZero", 1, 8, 1, QIL_CompressNone, 0},
                                           PsCase{"Rgb8Flate", 3, 8, 0, QIL_CompressFlate, 0},
                                           PsCase{"Rgb16None", 3, 16, 0, QIL_CompressNone, 1},
                                           PsCase{"Bits1None", 1, 1, 0, QIL_CompressNone, 0},
                                           PsCase{"Bits1WhiteIsZero", 1, 1, 1, QIL_CompressFlate, 0}),
                         [](const ::testing::TestParamInfo<PsCase> &i) { return std::string(i.param.name); });

/* ---------------------------------------------------------------------- */
/* Page geometry. */

TEST_F(PdfOut, PageFitsTheImageAndCarriesTheExtraRotation) {
  // Height and width differ on purpose: with a square image a page whose sides had been swapped
  // would pass unnoticed.
  Image im = makeImage(30, 40, 1, 8);
  std::string out = path("out.pdf");
  ASSERT_EQ(runToNewFile(im, out, QIL_ImagePdf, [&](ProcessADT *p) { return QIL_setPdfRotateAngle(p, -90); }),
            0);
  std::vector<uvo_test::PageReport> pages = uvo_test::pdfinfoPages(out);
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0].width, 40);
  EXPECT_EQ(pages[0].height, 30);
  // The angle of -90 is reported as 270, that is -90 + 360. The page box above stays 40 x 30,
  // since a page rotation turns the display and leaves the box as it is.
  EXPECT_EQ(pages[0].rotation, 270);
}

// Runs one image into a new PDF with the given page options. The record is passed by address and
// stays alive for the whole run, because the caller holds it until this returns.
int runWithOptions(Image &im, const std::string &out, const QIL_PdfOptions &o) {
  return runToNewFile(im, out, QIL_ImagePdf, [&](ProcessADT *p) { return QIL_setPdfOptions(p, &o); });
}

TEST_F(PdfOut, GivenPageSizePlacesTheImageAtItsOffset) {
  Image im = makeImage(30, 40, 1, 8);
  std::string out = path("out.pdf");
  // The fields are the rotation, the page's width and height, the image's x and y offset, and its
  // x and y scale: a 200 x 100 page with the image 20 from the left and 10 from the bottom.
  QIL_PdfOptions o{0, 200, 100, 20, 10, 1.0, 1.0};
  ASSERT_EQ(runWithOptions(im, out, o), 0);
  std::vector<uvo_test::PageReport> pages = uvo_test::pdfinfoPages(out);
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0].width, 200);
  EXPECT_EQ(pages[0].height, 100);
  EXPECT_EQ(pages[0].rotation, 0);
  /* The image's lower left corner is 20 points right and 10 up. */
  Raster page = ghostscriptPage(out, true, path("page"));
  // ASSERT on the size, since the loop below computes pixel positions from a page of exactly 200 x
  // 100.
  ASSERT_EQ(page.width, 200);
  ASSERT_EQ(page.height, 100);
  int worst = 0;
  // PDF counts y upwards from the bottom, the raster downwards from the top. The image's top row
  // is therefore page row 100 - 10 - 30 = 60 and its last row is 89, which leaves ten rows below
  // it for the offset.
  for (uint32_t y = 0; y < im.rows; ++y)
    for (uint32_t x = 0; x < im.cols; ++x)
      worst = std::max(worst, std::abs(page.at(20 + (int)x, 100 - 10 - 30 + (int)y) - im.expected(x, y)));
  EXPECT_EQ(worst, 0);
  // The image covers columns 20 to 59 and rows 60 to 89. Both points lie outside it, one to the
  // left and one to the right, and have to stay paper white.
  EXPECT_EQ(page.at(10, 50), 255);
  EXPECT_EQ(page.at(100, 50), 255);
}

TEST_F(PdfOut, ScaledImageOnAGivenPage) {
  Image im = makeImage(30, 40, 3, 8);
  std::string out = path("out.pdf");
  // A scale of 2 makes the 40 x 30 image 80 x 60 points, which fits the 100 x 100 page with room
  // to the right and above.
  QIL_PdfOptions o{0, 100, 100, 0, 0, 2.0, 2.0};
  ASSERT_EQ(runWithOptions(im, out, o), 0);
  Raster page = ghostscriptPage(out, false, path("page"));
  ASSERT_EQ(page.width, 100);
  /* Twice the size: pixel (x, y) of the image covers (2x, 2y) from the
   * page's lower left corner upwards. */
  for (uint32_t y : {0u, 17u, 29u})
    for (uint32_t x : {0u, 21u, 39u})
      EXPECT_NEAR(page.at(2 * (int)x + 1, 100 - 60 + 2 * (int)y + 1, 1), im.expected(x, y, 1), 1);
}

/* 150 x 103 pixels at 600 dpi are 18 x 12.36 points: a box of whole points
 * (18 x 12) cut off the image's top rows when rendered. The image is white
 * with a black first and last row; both show on the rendered page. */
TEST_F(PdfOut, PageBoxOfAnImageOfNoWholePointsHoldsItAll) {
  // The fields are rows, columns, channels, bits, the white-is-zero flag and the pixels, one byte
  // each, all white to begin with.
  Image im{103, 150, 1, 8, 0, Bytes(103 * 150, 255)};
  // The first 150 bytes are row 0 and the last 150 are row 102, because the rows follow each other
  // without padding.
  std::fill(im.pixels.begin(), im.pixels.begin() + 150, 0);
  std::fill(im.pixels.end() - 150, im.pixels.end(), 0);
  ProcessADT *p = QIL_createProcessADT();
  ASSERT_NE(p, nullptr);
  std::string out = path("out.pdf");
  ASSERT_EQ(QIL_setBufferIn(p, im.pixels.data(), (uint32_t)im.pixels.size(), QIL_ImageRaw, im.rows, im.cols,
                            1, 1, 8, 0, 0),
            0);
  // The resolution sets the page size: 150 * 72 / 600 = 18 points across and 103 * 72 / 600 =
  // 12.36 down. It is given after the input and before the output is named.
  ASSERT_EQ(QIL_setImageResolution(p, 600, 600), 0);
  ASSERT_EQ(QIL_setFileNameOut(p, out.c_str(), QIL_ImagePdf, 1), 0);
  EXPECT_EQ(QIL_doProcess(p), 0);
  // The process is destroyed before the tools read the file, so they see what is left once its
  // clean-up has run too.
  QIL_destroyProcessADT(&p);
  EXPECT_TRUE(uvo_test::qpdfCheckPasses(out));
  uvo_test::ToolResult info = runTool({"pdfinfo", out});
  // The text is matched with pdfinfo's own column spacing. A height rounded to 12 or 13 points
  // would not match.
  EXPECT_NE(info.output.find("Page size:       18 x 12.36 pts"), std::string::npos) << info.output;
  // At 600 dpi one rendered pixel stands for one image pixel, so the rows of the page can be
  // compared with those of the image directly. The tool adds ".pgm" to the given name.
  uvo_test::ToolResult r = runTool({"pdftoppm", "-r", "600", "-gray", "-singlefile", out, path("page")});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  /* Poppler rounds the 103.0 rows of the page up to 104. */
  Raster page = uvo_test::readPnm(path("page.pgm"));
  ASSERT_EQ(page.width, 150);
  ASSERT_GE(page.height, 103);
  // The smallest value in a row: a fully white row gives 255, and one dark pixel is enough to
  // lower it.
  auto darkest = [&](int y) {
    int v = 255;
    for (int x = 0; x < page.width; ++x) v = std::min(v, page.at(x, y));
    return v;
  };
  // Two rows are looked at on each side because the rendered page can be a row higher than the
  // image, which moves an edge by one. The limit of 64 instead of 0 leaves room for a black row
  // blended with white.
  EXPECT_LT(std::min(darkest(0), darkest(1)), 64) << "the first row is missing";
  EXPECT_LT(std::min(darkest(page.height - 1), darkest(page.height - 2)), 64) << "the last row is missing";
  // A white middle row shows that the dark edges are the image's own and not a page that came out
  // black.
  EXPECT_EQ(darkest(page.height / 2), 255);
}

// One pixel at 600 dpi is 72 / 600 = 0.12 points wide and high. The page is expected to be raised
// to 1 x 1 point, not rounded down to an empty box.
TEST_F(PdfOut, NarrowImageGetsAPageOfAtLeastOnePoint) {
  Image im = makeImage(1, 1, 1, 8);
  ProcessADT *p = QIL_createProcessADT();
  ASSERT_NE(p, nullptr);
  std::string out = path("out.pdf");
  ASSERT_EQ(QIL_setBufferIn(p, im.pixels.data(), 1, QIL_ImageRaw, 1, 1, 1, 1, 8, 0, 0), 0);
  ASSERT_EQ(QIL_setImageResolution(p, 600, 600), 0);
  ASSERT_EQ(QIL_setFileNameOut(p, out.c_str(), QIL_ImagePdf, 1), 0);
  EXPECT_EQ(QIL_doProcess(p), 0);
  QIL_destroyProcessADT(&p);
  EXPECT_TRUE(uvo_test::qpdfCheckPasses(out));
  std::vector<uvo_test::PageReport> pages = uvo_test::pdfinfoPages(out);
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0].width, 1);
  EXPECT_EQ(pages[0].height, 1);
}

TEST_F(PdfOut, RotationOnAGivenPageTurnsTheImageAsAPageRotationDoes) {
  /* 450 and -270 degrees are a quarter turn clockwise: on a page of the
   * turned image's size the image shows as on its own page turned by the
   * page's rotation. */
  Image im = makeImage(30, 40, 3, 8);
  // The reference is the same image on its own page with a page rotation of 90, rendered first.
  // The pages made with options are then compared with it.
  std::string turnedPage = path("page.pdf");
  ASSERT_EQ(
      runToNewFile(im, turnedPage, QIL_ImagePdf, [&](ProcessADT *p) { return QIL_setPdfRotateAngle(p, 90); }),
      0);
  Raster expected = ghostscriptPage(turnedPage, false, path("expected"));
  // A quarter turn swaps the sides: the 40 x 30 image shows as 30 wide and 40 high.
  ASSERT_EQ(expected.width, 30);
  ASSERT_EQ(expected.height, 40);
  /* Clockwise: the image's bottom row is the page's left column. */
  for (uint32_t x : {0u, 13u, 39u}) EXPECT_EQ(expected.at(0, (int)x, 0), im.expected(x, 29, 0)) << x;
  // Both angles reduce to 90, as 450 - 360 and as -270 + 360, so they also cover an angle above a
  // full turn and one below zero.
  for (int32_t rotation : {450, -270}) {
    std::string out = path("turned" + std::to_string(rotation) + ".pdf");
    ASSERT_EQ(runWithOptions(im, out, QIL_PdfOptions{rotation, 30, 40, 0, 0, 1, 1}), 0);
    std::vector<uvo_test::PageReport> pages = uvo_test::pdfinfoPages(out);
    ASSERT_EQ(pages.size(), 1u);
    // Zero, because the options' rotation turns the image within the page. A rotation on the page
    // as well would turn it twice.
    EXPECT_EQ(pages[0].rotation, 0);
    Raster shown = ghostscriptPage(out, false, path("shown"));
    // The whole pixel buffers must be equal, with no tolerance, so a shift by a single pixel fails
    // too.
    EXPECT_EQ(shown.pixels, expected.pixels) << rotation;
  }
}

TEST_F(PdfOut, JpegImageCarriesTheCallersSampling) {
  Image im = makeImage(32, 32, 3, 8, 0, true);
  // One factor per channel; the same array is passed for both directions. {2, 1, 1} therefore
  // gives 2x2 for the first channel and 1x1 for the others, while the 3 in the second array is
  // refused with a warning.
  const int32_t halved[3] = {2, 1, 1}, odd[3] = {3, 1, 1};
  struct {
    // Null sampling below means that the result is not pinned: the case then needs the warning and
    // a readable JPEG, whatever default was used.
    const int32_t *factors;
    const char *sampling;
    bool warned;
  } cases[] = {{halved, "2x2,1x1,1x1", false}, {odd, nullptr, true}};
  for (auto &c : cases) {
    std::string out = path("out.pdf");
    // A new capture for each case, so that the warning of one is not taken for that of another.
    LogCapture log;
    ASSERT_EQ(runToNewFile(im, out, QIL_ImagePdf,
                           [&](ProcessADT *p) {
                             // The quality call is skipped when the compression type is refused,
                             // and the first failing code is what the run sees.
                             int rc = QIL_setCompressionType(p, QIL_CompressJpeg);
                             return rc ? rc
                                       : QIL_setJpegQuality(p, 3, nullptr, nullptr, c.factors, c.factors);
                           }),
              0);
    EXPECT_EQ(log.contains("QIL_outputGetAttribute: WARNING - invalid subsampling ratio(s) "
                           "specified. Use default instead.\n"),
              c.warned);
    // With -j pdfimages writes a JPEG stream out as a JPEG file, so identify reads the sampling
    // that was stored in the PDF. The tool adds the number and extension, hence x-000.jpg.
    ASSERT_EQ(runTool({"pdfimages", "-j", out, path("x")}).exitCode, 0);
    uvo_test::ToolResult r =
        runTool({"/usr/bin/identify", "-format", "%[jpeg:sampling-factor]", path("x-000.jpg")});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    if (c.sampling != nullptr) {
      EXPECT_EQ(r.output, c.sampling);
    }
  }
}

/* ---------------------------------------------------------------------- */
/* Encryption, appending, producer, prefix. */

const char kUser[] = "user pass";
const char kOwner[] = "owner pass";

// The record points at the two password arrays and does not copy them, which is fine because they
// live as long as the program. The lengths leave out the terminating zero. Callers change single
// fields of the returned record to make invalid ones.
QIL_PdfEncryption encryption128() {
  return QIL_PdfEncryption{1,
                           (const uint8_t *)kOwner,
                           (uint32_t)strlen(kOwner),
                           (const uint8_t *)kUser,
                           (uint32_t)strlen(kUser),
                           128,
                           1};
}

// Adds a PDF output, new or appended, and then its encryption if one is given. The order matters,
// since the encryption call applies to the output named just before it. The first nonzero code is
// returned.
int addPdf(ProcessADT *p, const std::string &out, bool append, const QIL_PdfEncryption *e) {
  int rc = append ? QIL_setFileNameAppend(p, out.c_str(), QIL_ImagePdf, 1)
                  : QIL_setFileNameOut(p, out.c_str(), QIL_ImagePdf, 1);
  if (rc == 0 && e != nullptr) rc = QIL_setPdfEncryption(p, e);
  return rc;
}

TEST_F(PdfOut, NewDocumentEncryptedWithThePasswords) {
  Image im = makeImage(30, 40, 3, 8);
  std::string out = path("out.pdf");
  QIL_PdfEncryption e = encryption128();
  ASSERT_EQ(runToFile(im, [&](ProcessADT *p) { return addPdf(p, out, false, &e); }), 0);
  uvo_test::EncryptionReport r = uvo_test::qpdfEncryption(out, kUser);
  EXPECT_TRUE(r.opened);
  // The PDF standard security handler needs revision 3 or later for keys longer than 40 bits.
  EXPECT_GE(r.revision, 3);
  // 128 bits are 16 bytes.
  EXPECT_EQ(r.keyBytes, 16u);
  // A wrong password must fail, which shows that the document is really locked and does not merely
  // carry an encryption record.
  EXPECT_FALSE(uvo_test::qpdfEncryption(out, "wrong").opened);
  EXPECT_TRUE(uvo_test::qpdfCheckPasses(out, kUser));
  EXPECT_EQ(largestDifference(ghostscriptPage(out, false, path("page"), kUser), im), 0);
}

TEST_F(PdfOut, AppendedPagesAndEncryptionOfAnExistingDocument) {
  // The two images differ in size and colour, so the appended page cannot rely on anything set up
  // for the first one.
  Image first = makeImage(30, 40, 1, 8), second = makeImage(20, 25, 3, 8);
  std::string out = path("out.pdf");
  ASSERT_EQ(runToFile(first, [&](ProcessADT *p) { return addPdf(p, out, false, nullptr); }), 0);
  ASSERT_EQ(runToFile(second, [&](ProcessADT *p) { return addPdf(p, out, true, nullptr); }), 0);
  EXPECT_EQ(pageCount(out), 2);
  EXPECT_TRUE(uvo_test::qpdfCheckPasses(out));

  /* The whole file, old pages too, is encrypted by a copy after the run. */
  QIL_PdfEncryption e = encryption128();
  // The third run appends the second image once more and asks for encryption, on a document whose
  // two pages were written without it.
  ASSERT_EQ(runToFile(second, [&](ProcessADT *p) { return addPdf(p, out, true, &e); }), 0);
  // The target must be the sole entry in the directory: a temporary copy made for the encryption
  // would show up here.
  EXPECT_EQ(entries(), std::vector<std::string>{"out.pdf"});
  uvo_test::EncryptionReport r = uvo_test::qpdfEncryption(out, kUser);
  EXPECT_TRUE(r.opened);
  EXPECT_EQ(r.keyBytes, 16u);
  // Two pages from the earlier runs and one from this one, all reached with the user password.
  EXPECT_EQ(uvo_test::pdfinfoPages(out, kUser).size(), 3u);
  EXPECT_TRUE(uvo_test::qpdfCheckPasses(out, kUser));

  /* An encrypted document is not encrypted again: refused, left as it was. */
  std::string before = uvo_test::readBytes(out);
  LogCapture log;
  // The same call as before, now on a file that is already encrypted. The bytes saved above show
  // that the refusal comes without a change to the document.
  EXPECT_NE(runToFile(second, [&](ProcessADT *p) { return addPdf(p, out, true, &e); }), 0);
  EXPECT_TRUE(
      log.contains("QIL_pdfPrepareEncrypt: ERROR - currently we don't support re-encryption of "
                   "encrypted PDF\n"));
  EXPECT_EQ(uvo_test::readBytes(out), before);
}

TEST_F(PdfOut, AppendingToAMissingFileMakesANewDocument) {
  Image im = makeImage(30, 40, 1, 1);
  std::string out = path("new.pdf");
  // Append is set although new.pdf does not exist. That is no error: the run succeeds and the
  // document has one page.
  ASSERT_EQ(runToFile(im, [&](ProcessADT *p) { return addPdf(p, out, true, nullptr); }), 0);
  EXPECT_EQ(pageCount(out), 1);
}

TEST_F(PdfOut, ProducerNamedInTheDocument) {
  Image im = makeImage(30, 40, 1, 8);
  std::string out = path("out.pdf");
  ASSERT_EQ(runToNewFile(im, out, QIL_ImagePdf,
                         [&](ProcessADT *p) { return QIL_setProducerName(p, "Poster Works 2.1"); }),
            0);
  uvo_test::ToolResult r = runTool({"pdfinfo", out});
  EXPECT_NE(r.output.find("Poster Works 2.1"), std::string::npos) << r.output;
}

TEST_F(PdfOut, PrefixFormInPdfAndInPostScript) {
  // PostScript that defines a name and draws nothing, so the page itself is unaffected and the
  // text is easy to find in a PostScript file.
  const std::string prefix = "/uvoPrefixRan true def";
  Image im = makeImage(30, 40, 1, 8);
  for (uint32_t type : {QIL_ImagePdf, QIL_ImagePostScript}) {
    std::string out = path(type == QIL_ImagePdf ? "out.pdf" : "out.ps");
    ASSERT_EQ(runToNewFile(im, out, type,
                           [&](ProcessADT *p) {
                             // The length is passed along, so the code is taken as bytes and needs
                             // no terminating zero.
                             return QIL_setAddPSPrefixXObject(p, "UvoPrefix", (const uint8_t *)prefix.data(),
                                                              (int32_t)prefix.size());
                           }),
              0);
    // In the PDF the test looks for the key /PS, in the PostScript file for the prefix text
    // itself.
    EXPECT_NE(uvo_test::readBytes(out).find(type == QIL_ImagePdf ? "/PS" : prefix), std::string::npos);
    EXPECT_TRUE(uvo_test::ghostscriptRenders(out));
    if (type == QIL_ImagePdf) {
      EXPECT_TRUE(uvo_test::qpdfCheckPasses(out));
    }
  }
}

/* ---------------------------------------------------------------------- */
/* Modifiers: invalid records fail, wrong places and types only warn. */

TEST_F(PdfOut, ModifiersRefuseInvalidRecords) {
  Image im = makeImage(4, 4, 1, 8);
  // The process has an input and is never run here: these refusals come from the modifier calls
  // themselves.
  ProcessADT *p = processWith(im);
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(QIL_setFileNameOut(p, path("out.pdf").c_str(), QIL_ImagePdf, 1), 0);
  LogCapture log;
  // Each record has one bad value and is otherwise valid: an angle of 45 that is no quarter turn,
  // a page width of 0, a y scale of 0. The messages differ, so one log can serve the whole loop.
  struct {
    QIL_PdfOptions o;
    const char *message;
  } bad[] = {
      {{45, 100, 100, 0, 0, 1, 1}, "QIL_setPdfOptions: ERROR - invalid rotation angle (= 45)\n"},
      {{0, 0, 100, 0, 0, 1, 1}, "QIL_setPdfOptions: ERROR - invalid page size (= 0 X 100)\n"},
      {{0, 100, 100, 0, 0, 1, 0}, "QIL_setPdfOptions: ERROR - invalid scaling (= 1 X 0)\n"},
  };
  for (auto &b : bad) {
    EXPECT_EQ(QIL_setPdfOptions(p, &b.o), -1);
    EXPECT_TRUE(log.contains(b.message)) << b.message << log.all();
  }
  QIL_PdfEncryption e = encryption128();
  e.keyLength = 48;
  EXPECT_EQ(QIL_setPdfEncryption(p, &e), -1);
  EXPECT_TRUE(log.contains("QIL_setPdfEncryption: ERROR - invalid encryption length (= 48) specified\n"));
  // The record is built anew before each change, so that one fault at a time is tested and the
  // expected message cannot be hidden by an earlier one.
  e = encryption128();
  e.ownerPassword = nullptr;
  EXPECT_EQ(QIL_setPdfEncryption(p, &e), -1);
  EXPECT_TRUE(log.contains("QIL_setPdfEncryption: ERROR - owner password required yet not supplied\n"));
  e = encryption128();
  e.userPassword = nullptr;
  EXPECT_EQ(QIL_setPdfEncryption(p, &e), -1);
  EXPECT_TRUE(log.contains("QIL_setPdfEncryption: ERROR - user password required yet not supplied\n"));
  /* Refused before any output is looked at. */
  EXPECT_EQ(QIL_setPdfOptions(nullptr, &bad[0].o), -1);
  QIL_destroyProcessADT(&p);
}

// Calling a modifier on the wrong kind of output returns 0 and logs a warning, unlike an invalid
// record, which returns -1.
TEST_F(PdfOut, ModifiersWarnForOtherOutputs) {
  Image im = makeImage(4, 4, 1, 8);
  ProcessADT *p = processWith(im);
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(QIL_setFileNameOut(p, path("out.ps").c_str(), QIL_ImagePostScript, 1), 0);
  LogCapture log;
  QIL_PdfEncryption e = encryption128();
  EXPECT_EQ(QIL_setPdfEncryption(p, &e), 0);
  EXPECT_TRUE(
      log.contains("QIL_setPdfEncryption: WARNING - function call has no effect because output "
                   "file format is not PDF.\n"));
  EXPECT_EQ(QIL_setProducerName(p, "x"), 0);
  EXPECT_TRUE(
      log.contains("QIL_setProducerName: WARNING - function call has no effect because output file "
                   "format is not PDF.\n"));
  // Rotation also applies to TIFF, so this has to be tried while the PostScript output is the
  // latest one.
  EXPECT_EQ(QIL_setPdfRotateAngle(p, 90), 0);
  EXPECT_TRUE(
      log.contains("QIL_setVituralRotateAngle: WARNING - function call has no effect because "
                   "output file format is not TIFF nor PDF.\n"));
  // A second output on the same process. The modifiers now act on this TIFF, which is needed for
  // the two PostScript calls below: on the first output they would have been accepted.
  ASSERT_EQ(QIL_setFileNameOut(p, path("out.tif").c_str(), QIL_ImageTiff, 1), 0);
  QIL_PdfOptions o{0, 100, 100, 0, 0, 1, 1};
  EXPECT_EQ(QIL_setPdfOptions(p, &o), 0);
  EXPECT_TRUE(
      log.contains("QIL_setPdfOptions: WARNING - function call has no effect because output file "
                   "format is not PDF.\n"));
  EXPECT_EQ(QIL_setOutputInRIPSeparationPS(p), 0);
  EXPECT_TRUE(
      log.contains("QIL_setOutputInRIPSeparationPS: WARNING - function call has no effect because "
                   "output file format is not PS.\n"));
  EXPECT_EQ(QIL_setAddPSPrefixXObject(p, "P", (const uint8_t *)"x", 1), 0);
  EXPECT_TRUE(
      log.contains("QIL_setAddPSPrefixXObject: WARNING - function call has no effect because "
                   "output file format is not PS or PDF.\n"));
  QIL_destroyProcessADT(&p);

  // A process without input or output: the warning is a different one, about the order of calls
  // instead of the file format.
  p = QIL_createProcessADT();
  ASSERT_NE(p, nullptr);
  log.clear();
  EXPECT_EQ(QIL_setOutputInRIPSeparationPS(p), 0);
  EXPECT_TRUE(log.contains(
      "QIL_setOutputInRIPSeparationPS: WARNING - function call has no effect. This function should "
      "only be invoked right after a setFileNameOut() or setFileNameAppend() function call\n"));
  QIL_destroyProcessADT(&p);
}

/* ---------------------------------------------------------------------- */
/* Failures: reported by the run, nothing half-written left behind. */

TEST_F(PdfOut, SeventeenthDocumentOfAProcessRefused) {
  Image im = makeImage(4, 4, 1, 8);
  ProcessADT *p = processWith(im);
  ASSERT_NE(p, nullptr);
  // PostScript and PDF take turns, eight of each, and count towards one limit of 16. The message
  // speaks of PDF files for both.
  for (int i = 0; i < 16; ++i)
    ASSERT_EQ(QIL_setFileNameOut(p, path("o" + std::to_string(i) + ".pdf").c_str(),
                                 i % 2 ? QIL_ImagePdf : QIL_ImagePostScript, 1),
              0);
  LogCapture log;
  // The refusal comes when the output is named, not when the process is run.
  EXPECT_EQ(QIL_setFileNameOut(p, path("o16.pdf").c_str(), QIL_ImagePdf, 1), -1);
  EXPECT_TRUE(log.contains("QIL_setFileOut: ERROR - opening too many PDF files\n"));
  QIL_destroyProcessADT(&p);
  EXPECT_TRUE(entries().empty()); /* never run: nothing written */
}

TEST_F(PdfOut, UnwritableTargetFailsTheRunEveryTime) {
  Image im = makeImage(30, 40, 1, 8);
  ProcessADT *p = processWith(im);
  ASSERT_NE(p, nullptr);
  // Naming a file in a missing directory succeeds, because the target is first opened by the run.
  ASSERT_EQ(addPdf(p, path("missing-dir/out.pdf"), false, nullptr), 0);
  LogCapture log;
  /* A second try sets the output up afresh from what the first left. */
  for (int run = 0; run < 2; ++run) {
    // Cleared each time, so the second run has to report the failure itself.
    log.clear();
    EXPECT_NE(QIL_doProcess(p), 0);
    EXPECT_TRUE(log.contains("QIL_pdfOpenOutputDocument: unable to create new output PDF file\n"));
    EXPECT_EQ(log.assertions(), 0) << log.all();
  }
  QIL_destroyProcessADT(&p);
}

TEST_F(PdfOut, TwoChannelsWithoutNamesFailTheSetUp) {
  Image im = makeImage(30, 40, 2, 8);
  std::string out = path("out.pdf");
  LogCapture log;
  // Naming the output works; the two channels are refused when the run sets up the colour space,
  // before anything reaches the disk.
  EXPECT_NE(runToFile(im, [&](ProcessADT *p) { return addPdf(p, out, false, nullptr); }), 0);
  EXPECT_TRUE(log.contains("QIL_pdfSetColorSpace: ERROR - invalid number (= 2) of color channels\n"));
  EXPECT_TRUE(entries().empty());
}

// Input for readRows: one row, handed out again and again, and the number of rows to give before
// failing.
struct FailingSource {
  Bytes row;
  int rowsLeft;
};

// Input callback: points the chunk at the row and returns its size, or -1 for a read error. The
// counter goes on falling below zero, so each call after the first failure fails as well.
int32_t readRows(uint8_t **chunk, void *user) {
  FailingSource *s = static_cast<FailingSource *>(user);
  if (s->rowsLeft-- <= 0) return -1;
  *chunk = s->row.data();
  return (int32_t)s->row.size();
}

TEST_F(PdfOut, RunStoppedHalfwayLeavesTheTargetAsItWas) {
  std::string out = path("out.pdf");
  Image im = makeImage(30, 40, 1, 8);
  ASSERT_EQ(runToFile(im, [&](ProcessADT *p) { return addPdf(p, out, false, nullptr); }), 0);
  std::string before = uvo_test::readBytes(out);
  for (bool append : {false, true}) {
    // Ten rows of 40 bytes for an input declared with 30 rows: the eleventh read fails, at a point
    // where the output is already under way.
    FailingSource source{Bytes(40, 0x80), 10};
    ProcessADT *p = QIL_createProcessADT();
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(QIL_setDataIn(p, &source, readRows, QIL_ImageRaw, 30, 40, 1, 1, 8, 0), 0);
    ASSERT_EQ(addPdf(p, out, append, nullptr), 0);
    EXPECT_NE(QIL_doProcess(p), 0);
    QIL_destroyProcessADT(&p);
    // Compared after the process is destroyed, so its clean-up is covered too. The same bytes are
    // expected whether the run was to replace the document or to append to it.
    EXPECT_EQ(uvo_test::readBytes(out), before);
  }
}

/* Rows from a caller function; the last row's read first removes the
 * directory the output is to be written in. */
struct VanishingDirectory {
  Bytes row;
  int rowsLeft;
  std::string dir;
};

// Unlike readRows this one ends normally, with 0 after the last row, so the input is complete and
// the failure can come from the output alone.
int32_t readAndRemove(uint8_t **chunk, void *user) {
  VanishingDirectory *s = static_cast<VanishingDirectory *>(user);
  if (s->rowsLeft <= 0) return 0;
  // With 30 rows this happens during the thirtieth read, before the row is handed over. rmdir
  // removes empty directories only, so it works as long as nothing has been written there by then.
  if (--s->rowsLeft == 0) rmdir(s->dir.c_str());
  *chunk = s->row.data();
  return (int32_t)s->row.size();
}

TEST_F(PdfOut, DocumentThatCannotBeWrittenAtTheEndFailsTheRun) {
  // 30 rows of 40 bytes, exactly the size declared below.
  VanishingDirectory source{Bytes(40, 0x80), 30, path("gone")};
  ASSERT_EQ(mkdir(source.dir.c_str(), 0700), 0);
  std::string out = source.dir + "/out.pdf";
  ProcessADT *p = QIL_createProcessADT();
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(QIL_setDataIn(p, &source, readAndRemove, QIL_ImageRaw, 30, 40, 1, 1, 8, 0), 0);
  ASSERT_EQ(addPdf(p, out, false, nullptr), 0);
  LogCapture log;
  EXPECT_NE(QIL_doProcess(p), 0);
  // The loss is noticed when the output is closed, after the last row, and has to turn into a
  // failed run as well as a message.
  EXPECT_TRUE(log.contains("QIL_destroyIOParams: error closing output PDF file " + out + "\n")) << log.all();
  QIL_destroyProcessADT(&p);
  // Empty means that the directory was really removed and that no file was left beside it.
  EXPECT_TRUE(entries().empty());
}

}  // namespace
