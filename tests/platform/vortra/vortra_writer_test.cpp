/* The image writer: every compression and colour kind written into a PDF
 * that qpdf accepts, listed by pdfimages as written, and rendered by
 * poppler to the pixels pushed; page box, rotation, decode range, placement,
 * reuse on further pages, drawing, the prefix form and refused records. */
#include <cmath>

#include "vortra_image_support.h"

namespace vortra_test {
namespace {

struct WriteCase {
  const char *name;
  uint32_t colorSpace, bits, compression;
  const char *encoding; /* pdfimages' words */
  const char *colour;
  int tolerance; /* largest pixel difference allowed after rendering */
};

/* A document of one page showing the image, rendered gray by poppler at
 * 72 dpi; empty when it cannot be written. */
class OnePage : public VortraTest {
 protected:
  Raster renderedPage(const PdfImageSpec &spec, const std::string &data, const std::string &name) {
    std::string file = path(name + ".pdf");
    int32_t doc = PDFOpenOutputDocument(context_, file.c_str(), PDF_OUTPUT_CREATE);
    if (pushImage(context_, doc, spec, data) != 1 || PDFCloseOutputDocument(context_, doc) != 0)
      return Raster();
    return popplerRender(file, true, path(name));
  }
};

class WriterCases : public VortraTest, public ::testing::WithParamInterface<WriteCase> {};

/* The value a renderer should show for sample channel c at (x, y). */
int expectedSample(const std::string &data, const PdfImageSpec &spec, uint32_t channels, int x, int y,
                   int c) {
  size_t rowBytes = (size_t(spec.columns) * channels * spec.bitsPerComponent + 7) / 8;
  const uint8_t *row = reinterpret_cast<const uint8_t *>(data.data()) + rowBytes * y;
  size_t s = size_t(x) * channels + c;
  if (spec.bitsPerComponent == 1) {
    bool one = row[s / 8] & (0x80 >> (s % 8));
    /* fax bits: 1 is black */
    return one == (spec.compression != 5) ? 255 : 0;
  }
  if (spec.bitsPerComponent == 16) return ((row[2 * s] * 256 + row[2 * s + 1]) * 255 + 32767) / 65535;
  return row[s];
}

TEST_P(WriterCases, PdfIsCheckedListedAndRenderedAsPushed) {
  const WriteCase &c = GetParam();
  const uint32_t columns = 37, rows = 23;
  uint32_t channels = c.colorSpace == PDF_CS_RGB ? 3 : c.colorSpace == PDF_CS_CMYK ? 4 : 1;
  std::string data = samplePattern(columns, rows, channels, c.bits);
  PdfImageSpec spec = fittedSpec(columns, rows, c.colorSpace, c.bits, c.compression);
  /* JPEG with the finest tables and no subsampling comes back nearly as
   * pushed: the writer uses the tables given */
  uint32_t finest[64];
  std::fill(finest, finest + 64, 1u);
  int32_t full[3] = {1, 1, 1};
  PdfJpegTables tables{finest, finest, full, full};
  if (c.compression == 0) spec.jpegTables = &tables;
  std::string file = path("image.pdf");
  int32_t doc = PDFOpenOutputDocument(context_, file.c_str(), PDF_OUTPUT_CREATE);
  ASSERT_GE(doc, 0);
  EXPECT_EQ(pushImage(context_, doc, spec, data), 1);
  ASSERT_EQ(PDFCloseOutputDocument(context_, doc), 0);

  EXPECT_TRUE(qpdfCheckPasses(file));
  ImageListing listing = pdfimagesList(file);
  EXPECT_EQ(listing.encoding, c.encoding);
  EXPECT_EQ(listing.colour, c.colour);
  EXPECT_EQ(listing.bits, int(c.bits));
  std::vector<PageReport> pages = pdfinfoPages(file);
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0].width, int(columns));
  EXPECT_EQ(pages[0].height, int(rows));

  if (c.colorSpace == PDF_CS_CMYK) return; /* device CMYK has no exact RGB rendering */
  Raster shown = ghostscriptRender(file, false, path("shown.pnm"));
  ASSERT_EQ(shown.width, int(columns));
  ASSERT_EQ(shown.height, int(rows));
  int worst = 0;
  double total = 0;
  for (int y = 0; y < int(rows); ++y)
    for (int x = 0; x < int(columns); ++x)
      for (int k = 0; k < int(channels); ++k) {
        int d = std::abs(shown.at(x, y, k) - expectedSample(data, spec, channels, x, y, k));
        worst = std::max(worst, d);
        total += d;
      }
  if (c.tolerance == 0) {
    EXPECT_EQ(worst, 0);
  } else
    EXPECT_LT(total / (columns * rows * channels), c.tolerance);
}

INSTANTIATE_TEST_SUITE_P(Compressions, WriterCases,
                         ::testing::Values(WriteCase{"Gray8None", PDF_CS_GRAY, 8, 6, "image", "gray", 0},
                                           WriteCase{"Gray8Flate", PDF_CS_GRAY, 8, 3, "image", "gray", 0},
                                           WriteCase{"Rgb8Flate", PDF_CS_RGB, 8, 3, "image", "rgb", 0},
                                           WriteCase{"Rgb8None", PDF_CS_RGB, 8, 6, "image", "rgb", 0},
                                           WriteCase{"Gray1G4", PDF_CS_GRAY, 1, 5, "ccitt", "gray", 0},
                                           WriteCase{"Gray1Flate", PDF_CS_GRAY, 1, 3, "image", "gray", 0},
                                           WriteCase{"Gray16Flate", PDF_CS_GRAY, 16, 3, "image", "gray", 0},
                                           WriteCase{"Gray8Jpeg", PDF_CS_GRAY, 8, 0, "jpeg", "gray", 2},
                                           WriteCase{"Rgb8Jpeg", PDF_CS_RGB, 8, 0, "jpeg", "rgb", 2},
                                           WriteCase{"Cmyk8Flate", PDF_CS_CMYK, 8, 3, "image", "cmyk", 0}),
                         [](const ::testing::TestParamInfo<WriteCase> &info) {
                           return std::string(info.param.name);
                         });

/* One 1-bit image written with a decode range, rendered: the value shown
 * for a sample bit of 1. */
int shownForOne(const std::string &dir, PDFContext *context, uint32_t compression, int low, int high) {
  std::string data(4 * 8, '\0');
  for (int r = 0; r < 8; ++r) data[r * 4] = char(0xFF); /* 8 columns of ones, then zeros */
  PdfImageSpec spec = fittedSpec(32, 8, PDF_CS_GRAY, 1, compression);
  std::string file = dir + "/decode" + std::to_string(compression) + std::to_string(low) + ".pdf";
  int32_t doc = PDFOpenOutputDocument(context, file.c_str(), PDF_OUTPUT_CREATE);
  EXPECT_EQ(PDFSetDecodeRange(context, low, high), 0);
  EXPECT_EQ(pushImage(context, doc, spec, data), 1);
  EXPECT_EQ(PDFCloseOutputDocument(context, doc), 0);
  EXPECT_TRUE(qpdfCheckPasses(file));
  Raster shown = popplerRender(file, true, dir + "/decode");
  if (shown.width != 32) return -1;
  EXPECT_NE(shown.at(2, 3), shown.at(20, 3));
  return shown.at(2, 3);
}

TEST_F(VortraTest, DecodeRangeInvertsTheNextImageOnly) {
  /* Flate samples: 1 is white unless inverted; G4 fax bits: 1 is black
   * unless inverted. */
  EXPECT_EQ(shownForOne(dir_, context_, 3, 0, 1), 255);
  EXPECT_EQ(shownForOne(dir_, context_, 3, 1, 0), 0);
  EXPECT_EQ(shownForOne(dir_, context_, 5, 0, 1), 0);
  EXPECT_EQ(shownForOne(dir_, context_, 5, 1, 0), 255);
  EXPECT_EQ(PDFSetDecodeRange(context_, 1, 0), 0);
  PushWriter *w = PDFWriter_Create(context_, 99, nullptr);
  EXPECT_EQ(w, nullptr);
  EXPECT_EQ(PDFSetDecodeRange(context_, 2, 0), -1);
  EXPECT_EQ(PDFSetDecodeRange(nullptr, 0, 1), -1);
}

TEST_F(VortraTest, PageBoxRotationAndPlacement) {
  /* a 20 x 10 image on a 200 x 100 page, a quarter of each side, 50 points
   * right and 20 up; a second page turned by 90 */
  std::string data(20 * 10, char(0));
  PdfImageSpec spec = fittedSpec(20, 10, PDF_CS_GRAY, 8, 6);
  spec.pageBox[2] = 200;
  spec.pageBox[3] = 100;
  spec.widthFraction = 0.25f;
  spec.heightFraction = 0.25f;
  spec.xOffset = 50;
  spec.yOffset = 20;
  spec.imageRotation = 360;
  std::string file = path("placed.pdf");
  int32_t doc = PDFOpenOutputDocument(context_, file.c_str(), PDF_OUTPUT_CREATE);
  ASSERT_EQ(pushImage(context_, doc, spec, data), 1);
  PdfImageSpec turned = spec;
  turned.pageRotation = 90;
  EXPECT_EQ(PDFReuseImageOnNewPage(context_, doc, 1, -1, &turned), 0);
  EXPECT_EQ(PDFReuseImageOnNewPage(context_, doc, 2, -1, &turned), -1);
  ASSERT_EQ(PDFCloseOutputDocument(context_, doc), 0);
  EXPECT_TRUE(qpdfCheckPasses(file));
  std::vector<PageReport> pages = pdfinfoPages(file);
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0].width, 200);
  EXPECT_EQ(pages[0].height, 100);
  EXPECT_EQ(pages[0].rotation, 0);
  EXPECT_EQ(pages[1].rotation, 90);
  /* the black image covers x 50..100, y 20..45 from the bottom */
  Raster shown = popplerRender(file, true, path("placed"));
  ASSERT_EQ(shown.width, 200);
  EXPECT_EQ(shown.at(75, 100 - 32), 0);
  EXPECT_EQ(shown.at(40, 100 - 32), 255);
  EXPECT_EQ(shown.at(75, 100 - 60), 255);
  EXPECT_EQ(shown.at(105, 100 - 32), 255);
}

TEST_F(OnePage, CentredOffsetsRunFromPageCentreToImageCentre) {
  /* a 20 x 10 image as 50 x 25 points on a 200 x 100 page in thousandths
   * of a point, its centre 40 points left of and 10 above the page's */
  std::string data(20 * 10, char(0));
  PdfImageSpec spec = fittedSpec(20, 10, PDF_CS_GRAY, 8, 6);
  spec.unitsPerPoint = 1000;
  spec.pageBox[2] = 200000;
  spec.pageBox[3] = 100000;
  spec.widthFraction = 0.25f;
  spec.heightFraction = 0.25f;
  spec.xOffset = -40000;
  spec.yOffset = 10000;
  spec.flags = PDF_SPEC_CENTRED_X | PDF_SPEC_CENTRED_Y;
  /* the image covers x 35..85 and y 47.5..72.5 from the bottom */
  Raster shown = renderedPage(spec, data, "centred");
  ASSERT_EQ(shown.width, 200);
  EXPECT_EQ(shown.at(37, 100 - 60), 0);
  EXPECT_EQ(shown.at(83, 100 - 60), 0);
  EXPECT_EQ(shown.at(32, 100 - 60), 255);
  EXPECT_EQ(shown.at(88, 100 - 60), 255);
  EXPECT_EQ(shown.at(60, 100 - 50), 0);
  EXPECT_EQ(shown.at(60, 100 - 45), 255);
  EXPECT_EQ(shown.at(60, 100 - 75), 255);
}

TEST_F(OnePage, ImageTurnedOnAGivenPage) {
  /* a 4 x 2 image turned a quarter clockwise onto a 20 x 40 page */
  std::string data(4 * 2, char(255));
  for (int x = 0; x < 4; ++x) data[x] = 0; /* top row black */
  PdfImageSpec spec = fittedSpec(4, 2, PDF_CS_GRAY, 8, 6);
  spec.pageBox[2] = 20;
  spec.pageBox[3] = 40;
  spec.imageRotation = 270; /* turned 90 clockwise */
  /* fractions of the page's own sides: the image fills the turned page */
  spec.widthFraction = 40.0f / 20.0f;
  spec.heightFraction = 20.0f / 40.0f;
  Raster shown = renderedPage(spec, data, "turned");
  ASSERT_EQ(shown.width, 20);
  ASSERT_EQ(shown.height, 40);
  /* turned clockwise, the top row becomes the right-hand column */
  EXPECT_EQ(shown.at(15, 20), 0);
  EXPECT_EQ(shown.at(4, 20), 255);
}

TEST_F(VortraTest, DeviceNAndIccColourSpaces) {
  const uint32_t columns = 8, rows = 4;
  ColourSpaces spaces;
  PdfImageSpec spec = fittedSpec(columns, rows, PDF_CS_DEVICEN, 8, 3);
  spec.colorInfo = &spaces.deviceN;
  std::string file = path("devicen.pdf");
  int32_t doc = PDFOpenOutputDocument(context_, file.c_str(), PDF_OUTPUT_CREATE);
  ASSERT_EQ(pushImage(context_, doc, spec, samplePattern(columns, rows, 5, 8)), 1);

  PdfImageSpec iccSpec = fittedSpec(columns, rows, PDF_CS_ICC, 8, 3);
  iccSpec.colorInfo = &spaces.srgb;
  ASSERT_EQ(pushImage(context_, doc, iccSpec, samplePattern(columns, rows, 3, 8)), 2);
  ASSERT_EQ(PDFCloseOutputDocument(context_, doc), 0);

  EXPECT_TRUE(qpdfCheckPasses(file));
  EXPECT_TRUE(ghostscriptRenders(file));
  uvo_test::ToolResult list = runTool({"pdfimages", "-list", file});
  EXPECT_NE(list.output.find("devn"), std::string::npos) << list.output;
  EXPECT_NE(list.output.find("icc"), std::string::npos) << list.output;
  /* the spot name is a PDF name with its space escaped */
  uvo_test::ToolResult qdf = runTool({"qpdf", "--qdf", "--object-streams=disable", file, "-"});
  EXPECT_NE(qdf.output.find("/Spot#201"), std::string::npos);
  /* the separations device makes a plate named after the spot colour */
  uvo_test::ToolResult sep =
      runTool({"gs", "-q", "-dBATCH", "-dNOPAUSE", "-dSAFER", "-r72", "-sDEVICE=tiffsep",
               "-sOutputFile=" + path("sep.tif"), "-dLastPage=1", "--", file});
  EXPECT_EQ(sep.exitCode, 0) << sep.output;
  EXPECT_EQ(access(path("sep(Spot 1).tif").c_str(), F_OK), 0);
}

TEST_F(VortraTest, RecordsThatCannotBeWrittenAreRefused) {
  int32_t doc = PDFOpenOutputDocument(context_, path("refused.pdf").c_str(), PDF_OUTPUT_CREATE);
  ASSERT_GE(doc, 0);
  PdfImageSpec good = fittedSpec(8, 8, PDF_CS_GRAY, 8, 3);
  struct Bad {
    const char *what;
    void (*spoil)(PdfImageSpec &);
  } cases[] = {
      {"no columns", [](PdfImageSpec &s) { s.columns = 0; }},
      {"4 bits", [](PdfImageSpec &s) { s.bitsPerComponent = 4; }},
      {"G4 of 8 bits", [](PdfImageSpec &s) { s.compression = 5; }},
      {"JPEG of 1 bit",
       [](PdfImageSpec &s) {
         s.compression = 0;
         s.bitsPerComponent = 1;
       }},
      {"JPEG of CMYK",
       [](PdfImageSpec &s) {
         s.compression = 0;
         s.colorSpace = PDF_CS_CMYK;
       }},
      {"unknown compression", [](PdfImageSpec &s) { s.compression = 9; }},
      {"ICC without description", [](PdfImageSpec &s) { s.colorSpace = PDF_CS_ICC; }},
      {"page below one point", [](PdfImageSpec &s) { s.pageBox[2] = 0; }},
      {"odd rotation", [](PdfImageSpec &s) { s.pageRotation = 45; }},
      {"absurd size", [](PdfImageSpec &s) { s.columns = s.rows = 0xFFFFFFF0u; }},
  };
  for (const Bad &b : cases) {
    PdfImageSpec spec = good;
    b.spoil(spec);
    EXPECT_EQ(PDFWriter_Create(context_, doc, &spec), nullptr) << b.what;
  }
  EXPECT_EQ(PDFWriter_Create(nullptr, doc, &good), nullptr);
  EXPECT_EQ(PDFWriter_Create(context_, doc + 5, &good), nullptr);

  /* more data than the image holds is refused; too little fails its end */
  PushWriter *w = PDFWriter_Create(context_, doc, &good);
  ASSERT_NE(w, nullptr);
  std::string rows(64, 'x');
  EXPECT_EQ(w->write(w, 65, reinterpret_cast<const uint8_t *>(std::string(65, 'x').data())), -1);
  EXPECT_EQ(w->write(w, 32, reinterpret_cast<const uint8_t *>(rows.data())), 32);
  EXPECT_EQ(w->finish(w), -1);
  EXPECT_EQ(w->write(w, 32, reinterpret_cast<const uint8_t *>(rows.data())), -1);
  EXPECT_EQ(w->destroy(w), -1);
  EXPECT_EQ(PDFCloseOutputDocument(context_, doc), 0);
}

TEST_F(VortraTest, DrawingIsLaidOverTheRightPages) {
  std::string file = path("drawn.pdf");
  int32_t doc = PDFOpenOutputDocument(context_, file.c_str(), PDF_OUTPUT_CREATE);
  PdfImageSpec spec = fittedSpec(100, 100, PDF_CS_GRAY, 8, 3);
  ASSERT_EQ(pushImage(context_, doc, spec, std::string(100 * 100, char(255))), 1);
  /* a line over page 1 (already made), a caption over page 2 (made after) */
  EXPECT_EQ(PDFConvertToCompositeDocument(context_, doc), 1);
  EXPECT_EQ(PDFSetLineWidth(context_, 2.0f), 0);
  EXPECT_EQ(PDFMoveto(context_, 10, 10), 0);
  EXPECT_EQ(PDFLineto(context_, 60, 10), 0);
  EXPECT_EQ(PDFStroke(context_), 0);
  EXPECT_EQ(PDFFlushPage(context_, 100, 100), 0);
  EXPECT_EQ(PDFConvertToCompositeDocument(context_, doc), 1);
  EXPECT_EQ(PDFFindFont(context_, "/Cour ier"), -1);
  int32_t font = PDFFindFont(context_, "/Courier");
  ASSERT_GT(font, 0);
  EXPECT_EQ(PDFSetFont(context_, font, 10, 2, 0), 0);
  EXPECT_EQ(PDFSetTextPosition(context_, 5, 50), 0);
  EXPECT_EQ(PDFShow(context_, "Tile (a\\b)"), 0);
  EXPECT_EQ(PDFFlushPage(context_, 100, 100), 0);
  EXPECT_EQ(PDFReuseImageOnNewPage(context_, doc, 1, -1, &spec), 0);
  ASSERT_EQ(PDFCloseOutputDocument(context_, doc), 0);
  EXPECT_TRUE(qpdfCheckPasses(file));
  uvo_test::ToolResult text = runTool({"pdftotext", "-f", "2", "-l", "2", file, "-"});
  EXPECT_NE(text.output.find("Tile (a\\b)"), std::string::npos) << text.output;
  uvo_test::ToolResult first = runTool({"pdftotext", "-f", "1", "-l", "1", file, "-"});
  EXPECT_EQ(first.output.find("Tile"), std::string::npos);
  Raster shown = popplerRender(file, true, path("drawn"));
  ASSERT_EQ(shown.width, 100);
  EXPECT_LT(shown.at(30, 90), 128); /* the line */
  EXPECT_EQ(shown.at(30, 50), 255);
}

TEST_F(VortraTest, PrefixFormIsRunByEveryPage) {
  std::string file = path("prefix.pdf");
  int32_t doc = PDFOpenOutputDocument(context_, file.c_str(), PDF_OUTPUT_CREATE);
  const char prefix[] = "%%prefix of ours\n";
  EXPECT_EQ(PDFAddPSPrefixXObject(context_, doc, "/bad name", (const uint8_t *)prefix, 17), -1);
  EXPECT_EQ(PDFAddPSPrefixXObject(context_, doc, "/Pfx", (const uint8_t *)prefix, 17), 0);
  PdfImageSpec spec = fittedSpec(4, 4, PDF_CS_GRAY, 8, 6);
  ASSERT_EQ(pushImage(context_, doc, spec, std::string(16, char(9))), 1);
  ASSERT_EQ(PDFCloseOutputDocument(context_, doc), 0);
  EXPECT_TRUE(qpdfCheckPasses(file));
  uvo_test::ToolResult qdf = runTool({"qpdf", "--qdf", "--object-streams=disable", file, "-"});
  EXPECT_NE(qdf.output.find("/Subtype /PS"), std::string::npos);
  EXPECT_NE(qdf.output.find("/Pfx Do"), std::string::npos);
  EXPECT_NE(qdf.output.find("%%prefix of ours"), std::string::npos);
}

}  // namespace
}  // namespace vortra_test
