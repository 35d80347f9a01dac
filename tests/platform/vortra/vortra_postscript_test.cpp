/* PostScript documents: images of every filter that Ghostscript runs and
 * renders as pushed, the language level each needs, DeviceN plates, ICC
 * colour spaces through the colour library, text written by the caller,
 * pages ended by the caller's showpage, the prefix and page rotation. */
#include "tinta.h"
#include "vortra_image_support.h"

namespace vortra_test {
namespace {

// Renders PostScript output with Ghostscript and compares it with the samples that went in. The
// fixture switches the context to PostScript output before a test opens a document; open keeps the
// path in file_, so that once the document is closed the same test can read its text and hand it
// to Ghostscript. Checks on the file come after PDFCloseOutputDocument. The parameterised test
// covers filters and bit depths, the others spot plates, ICC colour and page handling.
class PostScriptTest : public VortraTest {
 protected:
  void SetUp() override {
    VortraTest::SetUp();
    // The base SetUp has to run first, since it creates context_.
    ASSERT_EQ(PDFProducePostScript(context_, 1), 0);
  }

  int32_t open(const std::string &name) {
    file_ = path(name);
    return PDFOpenOutputDocument(context_, file_.c_str(), PDF_OUTPUT_CREATE);
  }

  std::string file_;
};

// The case names give the compression codes: 0 is JPEG, 3 Flate, 5 G4 and 6 none. level is the
// number expected in the %%LanguageLevel line.
struct PsCase {
  const char *name;
  uint32_t colorSpace, bits, compression;
  int level;
};

class PostScriptCases : public PostScriptTest, public ::testing::WithParamInterface<PsCase> {};

TEST_P(PostScriptCases, GhostscriptRendersThePixelsPushed) {
  const PsCase &c = GetParam();
  const uint32_t columns = 29, rows = 17;
  uint32_t channels = c.colorSpace == PDF_CS_RGB ? 3 : 1;
  std::string data = samplePattern(columns, rows, channels, c.bits);
  int32_t doc = open("image.ps");
  ASSERT_GE(doc, 0);
  PdfImageSpec spec = fittedSpec(columns, rows, c.colorSpace, c.bits, c.compression);
  // Quantisers of 1 leave JPEG little more than rounding loss, and factors of 1 keep chroma at
  // full resolution, so pixels can be compared directly. spec only points at these arrays, so they
  // must stay alive while the image is pushed.
  uint32_t finest[64];
  std::fill(finest, finest + 64, 1u);
  int32_t full[3] = {1, 1, 1};
  PdfJpegTables tables{finest, finest, full, full};
  spec.jpegTables = &tables;
  ASSERT_EQ(pushImage(context_, doc, spec, data), 1);
  ASSERT_EQ(PDFCloseOutputDocument(context_, doc), 0);

  std::string text = fileText(file_);
  // rfind from position 0 can match only at the start of the text, so this is a prefix test.
  EXPECT_EQ(text.rfind("%!PS-Adobe-3.0\n", 0), 0u);
  EXPECT_NE(text.find("%%LanguageLevel: " + std::to_string(c.level) + "\n"), std::string::npos);
  EXPECT_NE(text.find("%%Pages: 1\n"), std::string::npos);
  EXPECT_NE(text.find("%%EOF"), std::string::npos);
  EXPECT_TRUE(postScriptRuns(file_));
  Raster shown = ghostscriptRender(file_, false, path("shown.ppm"));
  // The size must match before the loops index the raster by the image's columns and rows.
  ASSERT_EQ(shown.width, int(columns));
  ASSERT_EQ(shown.height, int(rows));
  // Rows are padded to whole bytes: 29 one-bit samples take (29 + 7) / 8 = 4 bytes, 29 RGB pixels
  // of 16 bits take 174.
  size_t rowBytes = (size_t(columns) * channels * c.bits + 7) / 8;
  int worst = 0;
  for (uint32_t y = 0; y < rows; ++y)
    for (uint32_t x = 0; x < columns; ++x)
      for (uint32_t k = 0; k < channels; ++k) {
        const uint8_t *row = reinterpret_cast<const uint8_t *>(data.data()) + y * rowBytes;
        size_t s = size_t(x) * channels + k;
        int want;
        if (c.bits == 1) {
          // The leftmost sample is the highest bit: s = 10 reads byte 1 with mask 0x20.
          bool one = row[s / 8] & (0x80 >> (s % 8));
          // A set bit is white, except with G4 (5), where it is black: there the comparison is one
          // == false, so a 1 gives 0 and a 0 gives 255.
          want = one == (c.compression != 5) ? 255 : 0;
        } else {
          // Samples are big-endian and cut, not rounded: 0x12FF is expected as 0x12, where
          // rounding would give 0x13.
          want = c.bits == 16 ? row[2 * s] : row[s]; /* 16 bits reduced to their high byte */
        }
        worst = std::max(worst, std::abs(shown.at(int(x), int(y), int(k)) - want));
      }
  // Only JPEG may differ, by at most 8 in its worst sample; the other filters must come back
  // exact.
  EXPECT_LE(worst, c.compression == 0 ? 8 : 0);
}

// Flate cases expect level 3 and the others level 2. The names become part of the test names, so
// they must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Filters, PostScriptCases,
    ::testing::Values(PsCase{"Gray8None", PDF_CS_GRAY, 8, 6, 2}, PsCase{"Rgb8Flate", PDF_CS_RGB, 8, 3, 3},
                      PsCase{"Gray1G4", PDF_CS_GRAY, 1, 5, 2}, PsCase{"Gray1None", PDF_CS_GRAY, 1, 6, 2},
                      PsCase{"Gray16Flate", PDF_CS_GRAY, 16, 3, 3}, PsCase{"Rgb16None", PDF_CS_RGB, 16, 6, 2},
                      PsCase{"Rgb8Jpeg", PDF_CS_RGB, 8, 0, 2}),
    [](const ::testing::TestParamInfo<PsCase> &info) { return std::string(info.param.name); });

TEST_F(PostScriptTest, DeviceNImageMakesASpotPlate) {
  ColourSpaces spaces;
  PdfImageSpec spec = fittedSpec(8, 8, PDF_CS_DEVICEN, 8, 6);
  spec.colorInfo = &spaces.deviceN;
  int32_t doc = open("devicen.ps");
  /* the separation set-up the caller writes before the page */
  ASSERT_EQ(PDFWritePostScript(context_, doc,
                               "<</Separations true /ProcessColorModel /DeviceCMYK "
                               "/SeparationColorNames [(Spot 1)] /SeparationOrder "
                               "[/Cyan/Magenta/Yellow/Black (Spot 1)]>> setpagedevice\n"),
            0);
  // Five samples a pixel, the spot colour last, hence the start at index 4 and the step of 5.
  std::string data(8 * 8 * 5, '\0');
  for (size_t i = 4; i < data.size(); i += 5) data[i] = char(200); /* only the spot colour */
  ASSERT_EQ(pushImage(context_, doc, spec, data), 1);
  ASSERT_EQ(PDFCloseOutputDocument(context_, doc), 0);
  // The image is uncompressed, which alone needs level 2; DeviceN is what raises it to 3.
  EXPECT_NE(fileText(file_).find("%%LanguageLevel: 3"), std::string::npos);
  EXPECT_TRUE(postScriptRuns(file_));
  uvo_test::ToolResult sep = runTool({"gs", "-q", "-dBATCH", "-dNOPAUSE", "-dSAFER", "-r72",
                                      "-sDEVICE=tiffsep", "-sOutputFile=" + path("sep.tif"), "--", file_});
  EXPECT_EQ(sep.exitCode, 0) << sep.output;
  EXPECT_EQ(access(path("sep(Spot 1).tif").c_str(), F_OK), 0);
  // The cyan plate is expected too, although its samples are all 0.
  EXPECT_EQ(access(path("sep(Cyan).tif").c_str(), F_OK), 0);
}

/* The colour library behind the callbacks, as libuvoqil hands it over. */
void useTinta(PDFContext *context) {
  ASSERT_EQ(
      PDFSetCallbacksForTINTA(
          context, [](const void *p) -> void * { return TINTA_getInstanceFromBuffer(p); },
          [](void *i) { return TINTA_getColorSpaceType(static_cast<TINTA_Instance>(i)); },
          [](void *i, int32_t kind, uint32_t space, char **b, uint32_t *n) {
            return TINTA_writePostScriptColorSpaceToBuffer(static_cast<TINTA_Instance>(i), kind, space, b, n);
          },
          nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
          [](void *b) { TINTA_releaseBuffer(b); },
          [](void **i) { return TINTA_releaseInstance(reinterpret_cast<TINTA_Instance *>(i)); }, nullptr),
      0);
  ASSERT_EQ(
      PDFSetCallbacksForTINTA2(
          context, [](const void *p, uint32_t n) -> void * { return TINTA_getInstanceFromBuffer2(p, n); }),
      0);
}

TEST_F(PostScriptTest, IccImageTakesItsColourSpaceFromTheColourLibrary) {
  // Sets without callbacks must be refused, before the real ones are installed.
  EXPECT_EQ(PDFSetCallbacksForTINTA(context_, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            -1);
  EXPECT_EQ(PDFSetCallbacksForTINTA2(context_, nullptr), -1);
  useTinta(context_);
  ColourSpaces spaces;
  PdfImageSpec spec = fittedSpec(16, 8, PDF_CS_ICC, 8, 3);
  spec.colorInfo = &spaces.srgb;
  int32_t doc = open("icc.ps");
  std::string data = samplePattern(16, 8, 3, 8);
  ASSERT_EQ(pushImage(context_, doc, spec, data), 1);
  ASSERT_EQ(PDFCloseOutputDocument(context_, doc), 0);
  std::string text = fileText(file_);
  EXPECT_NE(text.find("CIEBased"), std::string::npos) << text.substr(0, 2000);
  EXPECT_TRUE(postScriptRuns(file_));
  /* sRGB through its own profile lands near the samples */
  Raster shown = ghostscriptRender(file_, false, path("icc.ppm"));
  ASSERT_EQ(shown.width, 16);
  double total = 0;
  // The cast to uint8_t matters where char is signed: a sample of 200 would otherwise read as -56.
  // The mean over 384 samples is tested, so single colours may stray further than 12.
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 16; ++x)
      for (int k = 0; k < 3; ++k) total += std::abs(shown.at(x, y, k) - uint8_t(data[(y * 16 + x) * 3 + k]));
  EXPECT_LT(total / (16 * 8 * 3), 12);
}

TEST_F(PostScriptTest, PagesTextShowpageRotationAndPrefix) {
  int32_t doc = open("pages.ps");
  const char prefix[] = "/uvoPrefixRan true def";
  ASSERT_EQ(PDFAddPSPrefixXObject(context_, doc, "Pfx", (const uint8_t *)prefix, int32_t(strlen(prefix))), 0);
  ASSERT_EQ(PDFWritePostScript(context_, doc, "%%set-up text\n"), 0);
  PdfImageSpec spec = fittedSpec(40, 20, PDF_CS_GRAY, 8, 6);
  // Zero samples are black, so each page that shows this image leaves marks for the bounding box
  // check below.
  ASSERT_EQ(pushImage(context_, doc, spec, std::string(40 * 20, char(0))), 1);
  /* drawn after the image on page 1; the library ends the page itself */
  ASSERT_EQ(PDFWritePostScript(context_, doc, "0.1 setlinewidth 0 0 moveto 40 20 lineto stroke\n"), 0);
  /* page 2, turned, ended by the caller */
  PdfImageSpec turned = spec;
  turned.pageRotation = 90;
  ASSERT_EQ(PDFReuseImageOnNewPage(context_, doc, 1, -1, &turned), 0);
  // The library must not end this page a second time, or Ghostscript would report a fourth page.
  ASSERT_EQ(PDFWritePostScript(context_, doc, "showpage\n"), 0);
  ASSERT_EQ(PDFReuseImageOnNewPage(context_, doc, 1, -1, &spec), 0);
  // A handle that was not opened is refused.
  EXPECT_EQ(PDFWritePostScript(context_, doc + 1, "x"), -1);
  ASSERT_EQ(PDFCloseOutputDocument(context_, doc), 0);

  std::string text = fileText(file_);
  EXPECT_NE(text.find("%%Pages: 3\n"), std::string::npos);
  // Text written before the first image belongs ahead of page 1; if it were absent, find would
  // give npos and the comparison would fail.
  EXPECT_LT(text.find("%%set-up text"), text.find("%%Page: 1 1"));
  EXPECT_NE(text.find("/uvoPrefixRan true def"), std::string::npos);
  EXPECT_TRUE(postScriptRuns(file_));
  /* three pages, none blank, the second one sideways */
  uvo_test::ToolResult bbox =
      runTool({"gs", "-q", "-dBATCH", "-dNOPAUSE", "-dSAFER", "-sDEVICE=bbox", "--", file_});
  size_t pages = 0;
  // The bbox device reports a box for each page. Its %%HiResBoundingBox lines don't match this
  // search, so pages aren't counted twice.
  for (size_t at = bbox.output.find("%%BoundingBox: "); at != std::string::npos;
       at = bbox.output.find("%%BoundingBox: ", at + 1))
    ++pages;
  EXPECT_EQ(pages, 3u) << bbox.output;
  Raster second = ghostscriptRender(file_, true, path("second.pgm"), 2);
  // The 40 x 20 page turned by 90 swaps its sides.
  EXPECT_EQ(second.width, 20);
  EXPECT_EQ(second.height, 40);
  /* a PostScript document replaces what its target held, also when appending */
  int32_t again = PDFOpenOutputDocument(context_, file_.c_str(), PDF_OUTPUT_APPEND);
  ASSERT_GE(again, 0);
  ASSERT_EQ(pushImage(context_, again, spec, std::string(40 * 20, char(128))), 1);
  ASSERT_EQ(PDFCloseOutputDocument(context_, again), 0);
  // One page, not four: the three written earlier are gone.
  EXPECT_NE(fileText(file_).find("%%Pages: 1\n"), std::string::npos);
  EXPECT_TRUE(postScriptRuns(file_));
}

}  // namespace
}  // namespace vortra_test
