/* Pages of the PDF input: rotation turns the rows, resolution from the
 * image's own page, images matched to pages by the page they lie on, the
 * image count, streams read like names, and the failures of the set-up. */
#include <algorithm>

#include "pdf_in_fixture.h"

namespace pdf_in_test {
namespace {

using uvo_test::runTool;

// Builds small PDFs from known samples, reads them back through the library and compares size,
// resolution and every sample with values worked out separately. The tests share the base
// fixture's helpers: onePage and writePdf make the file, read returns a Reading, and log_ collects
// the messages checked after a failure. A Reading's other fields are compared only once its ok
// flag has been asserted. Some tests also drive a process record directly, always in the order
// input, settings, output, run, destroy, or use qpdf, poppler and the PDF writer as independent
// sources and judges.
class PdfInPagesTest : public PdfInTest {};

TEST_F(PdfInPagesTest, PageRotationTurnsTheRowsClockwise) {
  // The sides differ, so a quarter turn that forgot to swap rows and columns shows up in the size
  // as well as in the samples.
  const int W = 7, H = 5;
  const std::string gray = uvo_test::pattern(W, H, 1);
  // turn is rotate brought into 0 to 359: 450 - 360 = 90, -90 + 360 = 270, -270 + 360 = 90.
  struct Case {
    int rotate, turn;
  } cases[] = {{90, 90},
               {-90, 270},
               {180, 180},
               {450, 90},
               {360, 0},
               {-270, 90},
               /* not a page rotation PDF allows: shown upright, as viewers do */
               {45, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.rotate);
    std::string file = onePage("r.pdf", imageDict(W, H, "/DeviceGray", 8), gray, W, H, c.rotate);
    Reading r = read(file);
    ASSERT_TRUE(r.ok) << failures();
    // Only quarter turns exchange the sides: the 7 x 5 image has 7 rows of 5 at 90 or 270, and
    // stays 5 rows of 7 at 0 or 180.
    const bool swap = c.turn == 90 || c.turn == 270;
    // rows_ is the number of rows, while rows holds their bytes.
    EXPECT_EQ(r.rows_, uint32_t(swap ? W : H));
    EXPECT_EQ(r.cols, uint32_t(swap ? H : W));
    EXPECT_TRUE(r.rows == turnClockwise(gray, W, H, 1, c.turn));
  }
}

TEST_F(PdfInPagesTest, TurnedRowsMatchPopplersRenderingOfTheTurnedPage) {
  /* An image drawn over the whole page at one pixel a point: poppler shows
   * the turned page at 72 dpi, close to pixel for pixel (its scaling blurs
   * a little, so the image is a smooth ramp). */
  const int W = 12, H = 8;
  std::string ramp;
  // The largest sample is 11 * 16 + 7 * 6 = 218, so the ramp never wraps round at 256. A wrap
  // would make a sharp edge, which poppler's blur would turn into large differences.
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) ramp.push_back(char(x * 16 + y * 6));
  FixtureImagePage page;
  page.width = W;
  page.height = H;
  page.images.push_back({imageDict(W, H, "/DeviceGray", 8), ramp, false, false});
  // The cm matrix stretches the unit square an image is drawn in to W x H points, which is the
  // whole page.
  page.extraContent = "q " + std::to_string(W) + " 0 0 " + std::to_string(H) + " 0 0 cm /Im0 Do Q\n";
  std::string plain = writePdf("plain.pdf", {page});
  for (const char *turn : {"+90", "-90", "+180"}) {
    SCOPED_TRACE(turn);
    std::string file = path(std::string("turned") + turn + ".pdf");
    // The signed angle is relative to the page's present rotation and ":1" limits it to page 1.
    // The plain page has none, so +90, -90 and +180 become the page's rotation.
    ASSERT_EQ(runTool({"qpdf", std::string("--rotate=") + turn + ":1", plain, file}).exitCode, 0)
        << "qpdf is needed";
    // At 72 dpi a point is a pixel, so the rendering has as many samples as the image. With
    // -singlefile the output is named shown.pgm, without a page number.
    ASSERT_EQ(runTool({"pdftoppm", "-r", "72", "-gray", "-singlefile", file, path("shown")}).exitCode, 0)
        << "pdftoppm (poppler-utils) is needed";
    std::string shown = uvo_test::readBytes(path("shown.pgm"));
    Reading r = read(file);
    ASSERT_TRUE(r.ok) << failures();
    ASSERT_EQ(r.rows.size(), size_t(W * H));
    ASSERT_GE(shown.size(), r.rows.size());
    // The samples are the last W * H bytes of the PGM, so its header need not be parsed. The size
    // check before this keeps the subtraction from going below zero.
    shown = shown.substr(shown.size() - r.rows.size());
    int worst = 0;
    // The casts to uint8_t come first because char may be signed: a sample of 200 would otherwise
    // count as -56.
    for (size_t i = 0; i < shown.size(); ++i)
      worst = std::max(worst, abs(int(uint8_t(shown[i])) - int(uint8_t(r.rows[i]))));
    EXPECT_LE(worst, 16); /* turned the wrong way, it is above 140 */
  }
}

// The resolution is pixels * 72 / points, for each axis on its own: 300 * 72 / 72 = 300 across and
// 600 * 72 / 144 = 300 down. On the A4 page it is 300 * 72 / 595 = 36.3 and 600 * 72 / 842 = 51.3,
// read as 36 and 51.
TEST_F(PdfInPagesTest, ResolutionComesFromThePageSize) {
  const std::string dict = imageDict(300, 600, "/DeviceGray", 8, "/Filter /FlateDecode");
  const std::string data = uvo_test::flate(std::string(300 * 600, '\x80'));
  struct Case {
    const char *name;
    int width, height;
    // Zero leaves the resolution to the page; other values replace what the page would give.
    int32_t callerX, callerY;
    uint32_t xdpi, ydpi;
  } cases[] = {
      {"72 x 144 points", 72, 144, 0, 0, 300, 300},
      {"the caller's resolution wins", 72, 144, 150, 75, 150, 75},
      {"A4 page", 595, 842, 0, 0, 36, 51},
      /* a page side of no length: unknown resolution, no division by 0 */
      {"zero-width page", 0, 144, 0, 0, 0, 300},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ReadOptions o;
    o.xdpi = c.callerX;
    o.ydpi = c.callerY;
    Reading r = read(onePage("dpi.pdf", dict, data, c.width, c.height), o);
    ASSERT_TRUE(r.ok) << failures();
    EXPECT_EQ(r.xdpi, c.xdpi);
    EXPECT_EQ(r.ydpi, c.ydpi);
  }
}

// A page side rounded up gives a quotient just below the true resolution, so reading must round to
// the nearest whole number. 1001 pixels at 71 dpi are 1015.0986 points, written as 1015.099, and
// 72072 / 1015.099 = 70.99997; cutting off the fraction would give 70.
TEST_F(PdfInPagesTest, ResolutionWrittenByTheLibraryReadsBackAsWritten) {
  /* The PDF output fits the page to the image to a thousandth of a point,
   * rounded up (97 pixels at 150 dpi: 46.56 points); whole points would
   * read 97 x 61 at 150 dpi as 149 x 151. (A page is at least a point wide
   * and high: an image smaller than that is scaled onto it.) */
  struct Case {
    uint32_t cols, rows;
    int32_t xdpi, ydpi;
  } cases[] = {
      {97, 61, 150, 150}, {97, 61, 300, 200}, {1001, 3, 71, 97},  {13, 9, 599, 601},
      {9, 5, 600, 300},   {7, 11, 457, 613},  {600, 400, 72, 72}, {850, 1100, 100, 100},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.cols) + " x " + std::to_string(c.rows) + " at " + std::to_string(c.xdpi) +
                 " x " + std::to_string(c.ydpi));
    std::string gray = uvo_test::pattern(int(c.cols), int(c.rows), 1);
    const std::string pdf = path("dpi.pdf");
    // The cases share one file name. Removing the last case's output keeps a run that writes
    // nothing from being judged by an older file.
    remove(pdf.c_str());
    ProcessADT *p = QIL_createProcessADT();
    ASSERT_NE(p, nullptr);
    // Rows come before columns here, the other way round from pattern().
    EXPECT_EQ(QIL_setBufferIn(p, reinterpret_cast<uint8_t *>(&gray[0]), uint32_t(gray.size()), QIL_ImageRaw,
                              c.rows, c.cols, 1, 1, 8, 0, 0),
              0);
    EXPECT_EQ(QIL_setImageResolution(p, c.xdpi, c.ydpi), 0);
    EXPECT_EQ(QIL_setFileNameOut(p, pdf.c_str(), QIL_ImagePdf, 1), 0);
    EXPECT_EQ(QIL_doProcess(p), 0);
    QIL_destroyProcessADT(&p);
    Reading r = read(pdf);
    ASSERT_TRUE(r.ok) << failures();
    EXPECT_EQ(r.xdpi, uint32_t(c.xdpi));
    EXPECT_EQ(r.ydpi, uint32_t(c.ydpi));
    EXPECT_TRUE(r.rows == gray);
    /* The image taken out whole into a TIFF (without decoding) keeps it. */
    const std::string tif = path("dpi.tif");
    remove(tif.c_str());
    p = QIL_createProcessADT();
    EXPECT_EQ(QIL_setFileNameIn(p, pdf.c_str(), QIL_ImagePdf, 0, 0, 0, 0, 0, 0), 0);
    EXPECT_EQ(QIL_setFileNameOut(p, tif.c_str(), QIL_ImageTiff, 1), 0);
    EXPECT_EQ(QIL_doProcess(p), 0);
    QIL_destroyProcessADT(&p);
    // Zero matches none of the cases, so a TIFF that won't open or lacks a resolution tag fails
    // the comparisons below.
    float x = 0, y = 0;
    if (TIFF *t = TIFFOpen(tif.c_str(), "r")) {
      TIFFGetField(t, TIFFTAG_XRESOLUTION, &x);
      TIFFGetField(t, TIFFTAG_YRESOLUTION, &y);
      TIFFClose(t);
    }
    EXPECT_EQ(x, float(c.xdpi));
    EXPECT_EQ(y, float(c.ydpi));
  }
}

TEST_F(PdfInPagesTest, SixteenBitSamplesAreKeptWhenAskedForAndElseReducedToTheirHighByte) {
  /* Big-endian 16-bit samples whose low bytes differ from their high ones;
   * the pipeline's 16-bit rows are in the machine's (little-endian) order. */
  const int W = 9, H = 6;
  for (int channels : {1, 3}) {
    std::string samples;
    for (int i = 0; i < W * H * channels; ++i) {
      samples.push_back(char((i * 37 + 11) & 0xFF));
      samples.push_back(char((i * 91 + 200) & 0xFF));
    }
    // The expected rows are made byte by byte. The first gray sample is stored as 11, 200 (3016):
    // swapped it is 200, 11 and its high byte is 11. Inverted, 65535 - 3016 = 62519 is 244, 55 in
    // the file's order, so 55, 244 in the machine's. Complementing each byte is enough because
    // subtracting from 65535 never borrows.
    std::string swapped = samples, high, invertedHigh, invertedSwapped = samples;
    for (size_t i = 0; i < samples.size(); i += 2) {
      std::swap(swapped[i], swapped[i + 1]);
      high.push_back(samples[i]);
      /* Decode [1 0]: each sample v read as 65535 - v */
      invertedHigh.push_back(char(~samples[i]));
      invertedSwapped[i] = char(~samples[i + 1]);
      invertedSwapped[i + 1] = char(~samples[i]);
    }
    const std::string cs = channels == 1 ? "/DeviceGray" : "/DeviceRGB";
    // The predictor works on whole rows and pixels, so it must be told the channels, depth and
    // width. PDF's defaults (one colour, 8 bits, one column) would cut the data into the wrong
    // rows.
    const std::string parms = " /DecodeParms << /Predictor 15 /Colors " + std::to_string(channels) +
                              " /BitsPerComponent 16 /Columns " + std::to_string(W) + " >>";
    struct Case {
      const char *name;
      std::string extra, data;
      bool inverted;
    } cases[] = {
        {"stored", "", samples, false},
        {"Flate", "/Filter /FlateDecode", uvo_test::flate(samples), false},
        /* every PNG filter type, on whole 16-bit samples as bytes */
        {"Flate, PNG predictors", "/Filter /FlateDecode" + parms,
         uvo_test::pngPredicted(samples, W, H, 2 * channels), false},
        {"ASCIIHex over Flate", "/Filter [/ASCIIHexDecode /FlateDecode]",
         uvo_test::asciiHex(uvo_test::flate(samples)), false},
        {"Decode array", "/Decode [" + std::string(channels == 1 ? "1 0" : "1 0 1 0 1 0") + "]", samples,
         true},
    };
    for (const Case &c : cases) {
      SCOPED_TRACE(std::to_string(channels) + " channels, " + c.name);
      const std::string pdf = onePage("deep.pdf", imageDict(W, H, cs, 16, c.extra), c.data);
      ReadOptions o;
      o.sixteen = true;
      Reading wide = read(pdf, o);
      ASSERT_TRUE(wide.ok) << failures();
      EXPECT_EQ(wide.bits, 16u);
      EXPECT_EQ(wide.channels, uint32_t(channels));
      EXPECT_TRUE(wide.rows == (c.inverted ? invertedSwapped : swapped));
      // The same file with default options comes out at 8 bits by dropping the low byte, not by
      // rounding: 3016 gives 11, although 3016 / 257 is 11.7.
      Reading narrow = read(pdf);
      ASSERT_TRUE(narrow.ok) << failures();
      EXPECT_EQ(narrow.bits, 8u);
      EXPECT_TRUE(narrow.rows == (c.inverted ? invertedHigh : high));
    }
  }
}

TEST_F(PdfInPagesTest, ImagesTakeSizeAndRotationOfThePageTheyLieOn) {
  /* Page 1 draws only lines, page 2 two images, page 3 one on a turned
   * page: image numbers and page numbers differ. */
  FixtureImagePage vector;
  // A path and no image: the page adds nothing to the image count but still takes a page number.
  vector.extraContent = "0 0 m 100 100 l S\n";
  FixtureImagePage two;
  two.width = 10;
  two.height = 20;
  two.images.push_back({imageDict(20, 40, "/DeviceGray", 8), uvo_test::pattern(20, 40, 1)});
  two.images.push_back({imageDict(5, 10, "/DeviceRGB", 8), uvo_test::pattern(5, 10, 3)});
  FixtureImagePage turned;
  // Width and height are those of the page before its rotation. Image 3 thus has 3 * 72 / 30 = 7.2
  // and 6 * 72 / 60 = 7.2 dpi, both read as 7.
  turned.width = 30;
  turned.height = 60;
  turned.rotate = 90;
  turned.images.push_back({imageDict(3, 6, "/DeviceGray", 8), uvo_test::pattern(3, 6, 1)});
  const std::string file = writePdf("three.pdf", {vector, two, turned});

  ProcessADT *p = QIL_createProcessADT();
  ASSERT_EQ(QIL_setFileNameIn(p, file.c_str(), QIL_ImagePdf, 0, 0, 0, 0, 0, 0), 0);
  // The count is available as soon as the input is set, with no output and no run: 0 + 2 + 1
  // images.
  EXPECT_EQ(QIL_getNumberOfImagesIn(p), 3);
  QIL_destroyProcessADT(&p);

  struct Case {
    uint32_t image, rows, cols, channels, xdpi, ydpi;
    std::string expected;
  } cases[] = {
      {1, 40, 20, 1, 144, 144, uvo_test::pattern(20, 40, 1)},
      {2, 10, 5, 3, 36, 36, uvo_test::pattern(5, 10, 3)},
      /* turned: the rotate job swaps rows with columns and x with y */
      {3, 3, 6, 1, 7, 7, turnClockwise(uvo_test::pattern(3, 6, 1), 3, 6, 1, 90)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.image);
    ReadOptions o;
    o.image = c.image;
    Reading r = read(file, o);
    ASSERT_TRUE(r.ok) << failures();
    EXPECT_EQ(r.rows_, c.rows);
    EXPECT_EQ(r.cols, c.cols);
    EXPECT_EQ(r.channels, c.channels);
    EXPECT_EQ(r.xdpi, c.xdpi);
    EXPECT_EQ(r.ydpi, c.ydpi);
    EXPECT_TRUE(r.rows == c.expected);
  }

  // Image numbers start at 1, so 4 is the first one past the end. Clearing the log first ties the
  // message to this read.
  log_.clear();
  ReadOptions fourth;
  fourth.image = 4;
  EXPECT_FALSE(read(file, fourth).ok);
  EXPECT_TRUE(log_.contains("QIL_readFileHeader: ERROR - cannot extract image 4 from PDF file " + file +
                            " which contains only 3 image(s)\n"))
      << failures();
}

TEST_F(PdfInPagesTest, StreamInputReadsLikeTheFileByName) {
  FixtureImagePage first, second;
  first.images.push_back({imageDict(4, 3, "/DeviceGray", 8), uvo_test::pattern(4, 3, 1)});
  second.width = 36;
  second.height = 36;
  // The turn swaps the resolutions too: unturned, the image has 9 * 72 / 36 = 18 dpi across and 6
  // * 72 / 36 = 12 down, so the turned rows report 12 across.
  second.rotate = 270;
  second.images.push_back({imageDict(9, 6, "/DeviceRGB", 8, "/Filter /FlateDecode"),
                           uvo_test::flate(uvo_test::pattern(9, 6, 3))});
  const std::string file = writePdf("s.pdf", {first, second});
  ReadOptions byName, byStream;
  byName.image = byStream.image = 2;
  byStream.byStream = true;
  Reading a = read(file, byName), b = read(file, byStream);
  ASSERT_TRUE(a.ok && b.ok) << failures();
  // Fixed values are checked besides the comparison of the two readings, which could both be wrong
  // in the same way.
  EXPECT_EQ(b.rows_, 9u);
  EXPECT_EQ(b.cols, 6u);
  EXPECT_EQ(b.xdpi, 12u);
  EXPECT_EQ(b.rows_, a.rows_);
  EXPECT_EQ(b.cols, a.cols);
  EXPECT_EQ(b.xdpi, a.xdpi);
  EXPECT_TRUE(b.rows == a.rows);
  EXPECT_TRUE(b.rows == turnClockwise(uvo_test::pattern(9, 6, 3), 9, 6, 3, 270));

  FILE *stream = fopen(file.c_str(), "rb");
  ASSERT_NE(stream, nullptr);
  // A position that is neither the start nor the end shows whether the count puts the stream back
  // where it was, rather than just rewinding it.
  ASSERT_EQ(fseek(stream, 5, SEEK_SET), 0);
  ProcessADT *p = QIL_createProcessADT();
  ASSERT_EQ(QIL_setFilePointerIn(p, stream, QIL_ImagePdf, 0, 0, 0, 0, 0, 0), 0);
  EXPECT_EQ(QIL_getNumberOfImagesIn(p), 2);
  EXPECT_EQ(ftell(stream), 5); /* the count leaves the caller's position alone */
  QIL_destroyProcessADT(&p);
  fclose(stream);
}

TEST_F(PdfInPagesTest, PdfsFromQpdfAndFromTheLibrarysWriterRead) {
  /* qpdf rewrites a document with object streams and a cross-reference
   * stream; the PDF library writes one of its own with Flate and G4. */
  const std::string rgb = uvo_test::pattern(11, 7, 3);
  const std::string plain = onePage("plain.pdf", imageDict(11, 7, "/DeviceRGB", 8), rgb);
  const std::string packed = path("packed.pdf");
  // qpdf exits with 3 when it only has warnings, so asking for 0 also demands a file it reads
  // without complaint.
  ASSERT_EQ(runTool({"qpdf", "--object-streams=generate", "--compress-streams=y", plain, packed}).exitCode, 0)
      << "qpdf is needed";
  Reading r = read(packed);
  ASSERT_TRUE(r.ok) << failures();
  EXPECT_TRUE(r.rows == rgb);

  const std::string written = path("written.pdf");
  // The context is given malloc here and free when it is destroyed; the two must stay a matching
  // pair.
  PDFContext *context = _PDFInitializeContext(malloc, nullptr, 1, 14, 58, 15);
  ASSERT_NE(context, nullptr);
  int32_t document = PDFOpenOutputDocument(context, written.c_str(), PDF_OUTPUT_CREATE);
  ASSERT_GE(document, 0);
  const std::string black1 = uvo_test::bitPattern(21, 9);
  struct Image {
    uint32_t colorSpace, bits, compression, columns, rows;
    std::string data;
  } images[] = {{PDF_CS_RGB, 8, 3, 11, 7, rgb}, {PDF_CS_GRAY, 1, 5, 21, 9, black1}};
  for (const Image &im : images) {
    // The braces zero every field not set below, including the first two numbers of the page box.
    PdfImageSpec spec{};
    spec.encoding = 6;
    spec.compression = im.compression;
    spec.colorSpace = im.colorSpace;
    spec.rows = im.rows;
    spec.columns = im.columns;
    spec.bitsPerComponent = im.bits;
    spec.minusOne = -1;
    // The box measures as many points as the image has pixels, which is why both images read back
    // at 72 dpi.
    spec.pageBox[2] = int32_t(im.columns);
    spec.pageBox[3] = int32_t(im.rows);
    spec.heightFraction = spec.widthFraction = 1.0f;
    spec.one = 1;
    PushWriter *w = PDFWriter_Create(context, document, &spec);
    ASSERT_NE(w, nullptr);
    // The writer is fed one row per call, top row first: 231 / 7 = 33 bytes for the RGB image, and
    // 3 bytes for 21 one-bit pixels.
    const size_t rowBytes = im.data.size() / im.rows;
    for (uint32_t y = 0; y < im.rows; ++y)
      ASSERT_GE(
          w->write(w, uint32_t(rowBytes), reinterpret_cast<const uint8_t *>(im.data.data()) + y * rowBytes),
          1);
    // The return values differ: write and finish succeed with 1 or more, destroy with 0. Each
    // writer is finished and destroyed before the next begins, and both before the document is
    // closed.
    EXPECT_GE(w->finish(w), 1);
    EXPECT_EQ(w->destroy(w), 0);
  }
  ASSERT_EQ(PDFCloseOutputDocument(context, document), 0);
  PDFDestroyContext(context, free);
  for (uint32_t n : {1u, 2u}) {
    SCOPED_TRACE(n);
    ReadOptions o;
    o.image = n;
    Reading w = read(written, o);
    ASSERT_TRUE(w.ok) << failures();
    EXPECT_EQ(w.xdpi, 72u);
    /* G4 rows pushed are fax bits (1 black); read back they are gray
     * samples (0 black). Only the bits of the image's columns count. */
    const uint32_t columns = images[n - 1].columns;
    EXPECT_TRUE(n == 1 ? w.rows == images[0].data
                       : clearPadding(w.rows, columns) == clearPadding(inverted(images[1].data), columns));
  }
}

TEST_F(PdfInPagesTest, SetUpFailuresLogTheirMessageAndFailTheRun) {
  std::string damaged = uvo_test::flate(uvo_test::pattern(5, 4, 1));
  // The low half of a zlib stream's first byte names the method and must be 8 for deflate. 0xFF
  // makes it 15, so inflating fails at the header.
  damaged[0] = char(0xFF);
  damaged[3] ^= 0x5A;
  FixtureImagePage vectorOnly;
  vectorOnly.extraContent = "0 0 m 100 100 l S\n";
  // 60 bytes keep the start of the file but not the cross-reference table and trailer at its end.
  const std::string truncated = uvo_test::imagePdf({vectorOnly}).substr(0, 60);
  ASSERT_TRUE(uvo_test::writeBytes(path("truncated.pdf"), truncated));
  // The files are all written while this array is built, before the first read, so each case needs
  // its own file name. Data for the refused formats has the full length, to keep the refusal from
  // being about missing bytes: 2 for 2 x 2 at 4 bits, 4 for the indexed image, 6 for 8 x 2 one-bit
  // RGB. The short stream holds 20 of its 200 bytes. The huge row needs 2147483647 * 4 =
  // 8589934588 bytes, above the 32-bit limit of 4294967295.
  struct Case {
    const char *name;
    std::string file, message;
  } cases[] = {
      {"vector-only page", writePdf("vector.pdf", {vectorOnly}),
       "QIL_readFileHeader: ERROR - cannot extract image 1 from PDF file " + path("vector.pdf") +
           " which contains only 0 image(s)\n"},
      {"corrupt stream",
       onePage("corrupt.pdf", imageDict(5, 4, "/DeviceGray", 8, "/Filter /FlateDecode"), damaged),
       "QIL_readFileHeader: error creating PDF PullReader\n"},
      {"short stream", onePage("short.pdf", imageDict(5, 40, "/DeviceGray", 8), uvo_test::pattern(5, 4, 1)),
       "QIL_readFileHeader: error creating PDF PullReader\n"},
      {"not a PDF", path("truncated.pdf"), "QIL_readFileHeader: ERROR - can't get PDF image info\n"},
      {"no such file", path("missing.pdf"), "QIL_readFileHeader: ERROR - can't get PDF image info\n"},
      {"4-bit image", onePage("deep.pdf", imageDict(2, 2, "/DeviceGray", 4), std::string(2, 'a')),
       "QIL_pdfGetImageInfo: ERROR - unsupported input bit-depth (= 4)\n"},
      {"indexed image",
       onePage("indexed.pdf", imageDict(2, 2, "[/Indexed /DeviceRGB 1 <000000FFFFFF>]", 8),
               std::string(4, '\1')),
       "QIL_pdfGetImageInfo: ERROR - unsupported input color space\n"},
      {"1-bit colour", onePage("rgb1.pdf", imageDict(8, 2, "/DeviceRGB", 1), std::string(6, 'a')),
       "QIL_pdfGetImageInfo: ERROR - we don't support color for 1-bit\n"},
      /* rows of more bytes than 32 bits count: refused before any decoding */
      {"huge rows", onePage("huge.pdf", imageDict(0x7FFFFFFF, 1, "/DeviceCMYK", 8), std::string(4, 'a')),
       "QIL_pdfGetImageInfo: ERROR - image rows of 8589934588 bytes are too long\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Several cases expect the same message, so one left from an earlier case would hide a missing
    // one.
    log_.clear();
    Reading r = read(c.file);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(log_.contains(c.message)) << failures();
  }
}

}  // namespace
}  // namespace pdf_in_test
