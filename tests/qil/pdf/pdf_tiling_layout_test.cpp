/* Poster tiling without a document: what QIL_setTileOutput stores, warns
 * and refuses, and the tile layout's numbers (tile counts, page box,
 * ratios, margins, clip rectangle, offsets) for a few posters, its
 * refusals, and the kept copy of the page record. */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>

#include "core/qil_job.h"
#include "io/io_params.h"
#include "log_capture.h"
#include "pdf/pdf_tiling.h"
#include "uvoqil.h"

namespace {

// Whole messages, since the tests look for the exact text. This one is for a process without an
// output to act on, the next for an output of another format.
const char kNotAfterOutput[] =
    "QIL_setTileOutput: WARNING - function call has no effect. This function should only be "
    "invoked right after a setFileNameOut() or setFileNameAppend() function call\n";
const char kNotPdf[] =
    "QIL_setTileOutput: WARNING - function call has no effect because output file format is not "
    "PDF or PS.\n";

// Tests of the call alone: an output is named so that its IOParams exist, the call is made and the
// stored fields are read back. The process is never run.
class TileOutputCall : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so the tests may use process_
  // without checking it.
  void SetUp() override { ASSERT_NE(process_ = QIL_createProcessADT(), nullptr); }
  void TearDown() override { QIL_destroyProcessADT(&process_); }
  // A member and not a local of addOutput, so that the buffer outlives the process that is given
  // its address.
  uint8_t pixel_[1] = {0};
  /* An output follows an input: a raw pixel of the fixture's own first. */
  IOParams *addOutput(uint32_t type) {
    // The input is added for the first output alone. Later calls put another output behind it in
    // the same process.
    if (process_->head == nullptr &&
        QIL_setBufferIn(process_, pixel_, 1, QIL_ImageRaw, 1, 1, 1, 1, 8, 0, 0) != 0)
      return nullptr;
    // The name is needed just for the call; without a run no file is made.
    std::string name = ::testing::TempDir() + "tiling_call_never_written";
    if (QIL_setFileNameOut(process_, name.c_str(), type, 1) != 0) return nullptr;
    // The tail is the output just added, the one that QIL_setTileOutput acts on. Null is returned
    // on a failure, so callers assert on it.
    return QIL_ioParamsOf(process_->tail);
  }
  ProcessADT *process_ = nullptr;
};

TEST_F(TileOutputCall, StoresTheSheetOverlapAndCaption) {
  // Arguments first, then the expected fields. Marks take 54 points off each side, so 612 x 792
  // leaves 558 x 738; the overlap is turned into points, 0.5 * 72 = 36. The last case shows that a
  // negative overlap is stored as 0 and that a font given without a label is dropped.
  struct Case {
    uint32_t type;
    int32_t marks;
    double overlapInches;
    const char *label, *font;
    int32_t showPosition;
    double tileW, tileH, overlap;
    const char *storedFont;
  } cases[] = {
      {QIL_ImagePdf, 1, 0.5, "Poster (a)", nullptr, 1, 558, 738, 36, "/Courier"},
      {QIL_ImagePostScript, 2, 0, "x", "Helvetica-Bold", 7, 558, 738, 0, "Helvetica-Bold"},
      {QIL_ImagePdf, 0, -1, nullptr, "/Times-Roman", 1, 612, 792, 0, nullptr},
  };
  for (const Case &c : cases) {
    // Each case starts with a new process, so no field can be left over from the case before. The
    // earlier params pointer dies with the old one and is fetched again.
    QIL_destroyProcessADT(&process_);
    process_ = QIL_createProcessADT();
    IOParams *params = addOutput(c.type);
    ASSERT_NE(params, nullptr);
    EXPECT_EQ(
        QIL_setTileOutput(process_, 612, 792, c.marks, c.overlapInches, c.label, c.font, 10, c.showPosition),
        0);
    EXPECT_EQ(params->tileOutput, 1u);
    EXPECT_EQ(params->tileMarks, c.marks);
    EXPECT_DOUBLE_EQ(params->tileWidth, c.tileW);
    EXPECT_DOUBLE_EQ(params->tileHeight, c.tileH);
    EXPECT_DOUBLE_EQ(params->tileOverlap, c.overlap);
    // Without a label the font, size and position flag have no use and must be at their zero
    // values, even though the call was given all three.
    if (c.label == nullptr) {
      EXPECT_EQ(params->tileLabel, nullptr);
      EXPECT_EQ(params->tileFont, nullptr);
      EXPECT_EQ(params->tileFontSize, 0);
      EXPECT_EQ(params->tileShowPosition, 0u);
      continue;
    }
    ASSERT_NE(params->tileLabel, nullptr);
    // A different address with the same text: the caller may release or change its string after
    // the call.
    EXPECT_NE(params->tileLabel, c.label); /* a copy */
    EXPECT_STREQ(params->tileLabel, c.label);
    EXPECT_STREQ(params->tileFont, c.storedFont);
    EXPECT_EQ(params->tileFontSize, 10);
    // Any nonzero argument is stored as 1; the second case passes 7.
    EXPECT_EQ(params->tileShowPosition, c.showPosition != 0 ? 1u : 0u);
  }
}

TEST_F(TileOutputCall, ALaterCallReplacesTheEarlierCaption) {
  IOParams *params = addOutput(QIL_ImagePdf);
  ASSERT_NE(params, nullptr);
  ASSERT_EQ(QIL_setTileOutput(process_, 612, 792, 1, 1, "first", "/Helvetica", 9, 1), 0);
  // A null font here means the default /Courier and not the /Helvetica of the call before. The
  // overlap goes from one inch back to 0 too: a call replaces every setting.
  ASSERT_EQ(QIL_setTileOutput(process_, 612, 792, 0, 0, "second", nullptr, 12, 0), 0);
  EXPECT_STREQ(params->tileLabel, "second");
  EXPECT_STREQ(params->tileFont, "/Courier");
  EXPECT_DOUBLE_EQ(params->tileOverlap, 0);
  // A null label removes the caption and its font. The size of 0 is accepted, as there is nothing
  // to set in it.
  ASSERT_EQ(QIL_setTileOutput(process_, 612, 792, 0, 0, nullptr, nullptr, 0, 0), 0);
  EXPECT_EQ(params->tileLabel, nullptr);
  EXPECT_EQ(params->tileFont, nullptr);
}

TEST_F(TileOutputCall, WarnsWhereItHasNoEffect) {
  LogCapture log;
  /* no job at all, then an output of another type */
  EXPECT_EQ(QIL_setTileOutput(process_, 612, 792, 1, 0, "x", nullptr, 10, 0), 0);
  EXPECT_TRUE(log.contains(kNotAfterOutput)) << log.all();
  IOParams *tiff = addOutput(QIL_ImageTiff);
  ASSERT_NE(tiff, nullptr);
  EXPECT_EQ(QIL_setTileOutput(process_, 612, 792, 1, 0, "x", nullptr, 10, 0), 0);
  EXPECT_TRUE(log.contains(kNotPdf)) << log.all();
  // The call returned 0, so the untouched fields are what shows that it did nothing to the TIFF
  // output.
  EXPECT_EQ(tiff->tileOutput, 0u);
  EXPECT_EQ(tiff->tileLabel, nullptr);
}

TEST_F(TileOutputCall, RefusesFontNamesThatAreNotPlainAndBadCaptionSizes) {
  IOParams *params = addOutput(QIL_ImagePdf);
  ASSERT_NE(params, nullptr);
  // 128 name characters, one too many. The leading slash does not count: "/" with 127 letters is
  // accepted below.
  const std::string tooLong(128, 'A');
  // The accepted names stand first and the refused ones after them, which the check behind the
  // loop relies on: the font of the third case must still be stored after ten refusals. NaN has a
  // case of its own because it fails every comparison, so a test for "size <= 0" would not catch
  // it.
  struct Case {
    std::string font;
    double size;
    bool accepted;
  } cases[] = {
      {"Helvetica-Bold", 10, true},
      {"/Times+Roman_2", 10, true},
      {"/" + std::string(127, 'A'), 10, true},
      {"Cour ier", 10, false},
      {"/", 10, false},
      {"", 10, false},
      {"/a/b", 10, false},
      {"Hel(v)", 10, false},
      {"Courier\n/x", 10, false},
      {tooLong, 10, false},
      {"/Courier", 0, false},
      {"/Courier", -3, false},
      {"/Courier", std::nan(""), false},
  };
  for (const Case &c : cases) {
    // A capture for each case, so an error logged for an earlier name cannot count for this one.
    LogCapture log;
    int result = QIL_setTileOutput(process_, 612, 792, 1, 0, "label", c.font.c_str(), c.size, 0);
    EXPECT_EQ(result, c.accepted ? 0 : -1) << c.font << " " << c.size;
    if (c.accepted) {
      EXPECT_STREQ(params->tileFont, c.font.c_str());
    } else {
      EXPECT_TRUE(log.mentions("QIL_setTileOutput: ERROR")) << c.font;
    }
  }
  /* a refused call leaves the earlier settings as they were */
  EXPECT_STREQ(params->tileFont, ("/" + std::string(127, 'A')).c_str());
  /* without a caption the size is not used */
  EXPECT_EQ(QIL_setTileOutput(process_, 612, 792, 1, 0, nullptr, nullptr, 0, 0), 0);
}

/* ------------------------------------------------------------------------
 * Tile layout. */

struct LayoutCase {
  const char *name;
  /* the output's settings */
  double sheetW, sheetH;
  // Nonzero takes 54 points off both sides of the sheet, 27 at each edge.
  int32_t marks;
  double overlapInches;
  double xScale, yScale;
  /* the page as the set-up found it */
  double pageW, pageH, xdpi, ydpi;
  uint32_t columns, rows;
  // Offsets already in the page record, in points. The layout adds them to its own, times 1000.
  int32_t startX, startY;
  /* expected */
  int32_t across, down;
  // Margins centre the poster on its sheets: 3 tiles of 558 for a width of 1200 leave (1674 -
  // 1200) / 2 = 237. An image smaller than its page is centred as well, and that part is added: 72
  // * 2 * 1500 / 150 = 1440 on a page of 1500 gives 30, so the margin is 115 + 30 = 145.
  double marginX, marginY, centreX, centreY;
  // Left, bottom, width and height of the image's part on the first sheet, the top left one. With
  // marks it starts at 27 plus the margin: 27 + 237 = 264, and 558 - 237 = 321 is the width. With
  // a single row both upper and lower margin are cut off, 738 - 2 * 19 = 700; with several rows
  // just the upper one, 246 - 45 = 201. Without marks the four values stay 0.
  float clip[4];
  // Thousandths of a point from the sheet's centre to the image's: half of (tiles - 1) times the
  // step. Five tiles of 346 give 2 * 346 = 692, plus the start of 10 makes 702000. Downwards it is
  // -(246 + 5) * 1000 = -251000.
  int32_t offsetX, offsetY;
};

// googletest finds this function by the argument's type and prints the name in failures instead of
// the bytes of the struct.
void PrintTo(const LayoutCase &c, std::ostream *os) { *os << c.name; }

// Calls the layout directly on an IOParams of its own, without a process or a document.
// requestTiling fills in the output's side and pageRecord the page's side; QIL_pdfTileLayout then
// changes both.
class TileLayout : public ::testing::TestWithParam<LayoutCase> {
 protected:
  void SetUp() override {
    // Zeroed memory, so fields that requestTiling does not set start at 0 or null.
    params_ = static_cast<IOParams *>(calloc(1, sizeof(IOParams)));
    ASSERT_NE(params_, nullptr);
  }
  void TearDown() override {
    // Releasing comes first, because it reads the kept record through params_.
    QIL_pdfReleaseTiling(params_);
    free(params_);
  }
  /* The output's fields as QIL_setTileOutput leaves them. */
  void requestTiling(double sheetW, double sheetH, int32_t marks, double overlapInches, double xScale = 1,
                     double yScale = 1) {
    params_->type = QIL_ImagePdf;
    params_->tileOutput = 1;
    params_->tileMarks = marks;
    params_->tileWidth = sheetW - (marks ? 54 : 0);
    params_->tileHeight = sheetH - (marks ? 54 : 0);
    params_->tileOverlap = overlapInches > 0 ? overlapInches * 72 : 0;
    params_->oparams.pdf.options.xScale = xScale;
    params_->oparams.pdf.options.yScale = yScale;
  }
  // A page record with nothing but plain gray data. The rest is zeroed, so its pointers are null
  // and two records can be compared byte by byte.
  static PdfImageSpec pageRecord(uint32_t columns, uint32_t rows, double pageW, double pageH) {
    PdfImageSpec spec{};
    spec.encoding = 6;
    spec.compression = 3;
    spec.colorSpace = PDF_CS_GRAY;
    spec.columns = columns;
    spec.rows = rows;
    spec.bitsPerComponent = 8;
    spec.minusOne = -1;
    spec.one = 1;
    spec.pageBox[2] = int32_t(pageW);
    spec.pageBox[3] = int32_t(pageH);
    return spec;
  }
  IOParams *params_ = nullptr;
};

TEST_P(TileLayout, NumbersOfThePoster) {
  const LayoutCase &c = GetParam();
  requestTiling(c.sheetW, c.sheetH, c.marks, c.overlapInches, c.xScale, c.yScale);
  PdfImageSpec spec = pageRecord(c.columns, c.rows, c.pageW, c.pageH);
  spec.xOffset = c.startX;
  spec.yOffset = c.startY;
  // The page size goes in as doubles of its own; the last argument, the colour space, is null for
  // these gray pages.
  ASSERT_EQ(QIL_pdfTileLayout(params_, &spec, c.pageW, c.pageH, c.xdpi, c.ydpi, nullptr), 0);
  EXPECT_EQ(params_->tileOutput, 1u);
  EXPECT_EQ(params_->tilesAcross, c.across);
  EXPECT_EQ(params_->tilesDown, c.down);
  EXPECT_DOUBLE_EQ(params_->tileMarginX, c.marginX);
  EXPECT_DOUBLE_EQ(params_->tileMarginY, c.marginY);
  EXPECT_DOUBLE_EQ(params_->tileCentreX, c.centreX);
  EXPECT_DOUBLE_EQ(params_->tileCentreY, c.centreY);
  // The image's size in points, worked out here from scale, pixels and resolution. The fractions
  // below divide it by the sheet and exceed 1 when the image is larger: 1440 / 400 = 3.6.
  const double imageW = c.xScale * 72 * c.columns / c.xdpi, imageH = c.yScale * 72 * c.rows / c.ydpi;
  EXPECT_FLOAT_EQ(spec.widthFraction, float(imageW / c.sheetW));
  EXPECT_FLOAT_EQ(spec.heightFraction, float(imageH / c.sheetH));
  EXPECT_EQ(spec.pageBox[0], 0);
  EXPECT_EQ(spec.pageBox[1], 0);
  // The box becomes that of the sheet in thousandths of a point: 612 points are 612000. This
  // replaces the poster's size that pageRecord put there.
  EXPECT_EQ(spec.pageBox[2], int32_t(c.sheetW * 1000));
  EXPECT_EQ(spec.pageBox[3], int32_t(c.sheetH * 1000));
  for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(spec.clip[i], c.clip[i]) << "clip " << i;
  EXPECT_EQ(spec.xOffset, c.offsetX);
  EXPECT_EQ(spec.yOffset, c.offsetY);
  EXPECT_EQ(spec.flags & 3u, 3u);
  EXPECT_EQ(spec.unitsPerPoint, 1000);
  /* the kept copy is the first page's record */
  const PdfImageSpec *kept = QIL_pdfTileSpec(params_);
  // Comparing the raw bytes covers fields not named above. It holds here because the record has
  // neither colour information nor JPEG tables, the pointers in which a kept copy may differ.
  EXPECT_EQ(memcmp(kept, &spec, sizeof spec), 0);
}

// Between them the cases cover one and several rows, an overlap, and a scaled image with different
// resolutions in x and y. With an overlap the step is the sheet less the overlap, 612 - 36 = 576,
// and the count is (1200 + 36) / 576 = 2.15 rounded up to 3.
INSTANTIATE_TEST_SUITE_P(Posters, TileLayout,
                         ::testing::Values(
                             /* marks on a letter sheet: 558 x 738 tiles; 1200 x 700 gives 3 x 1 */
                             LayoutCase{"LetterWithMarks",
                                        612,
                                        792,
                                        1,
                                        0,
                                        1,
                                        1,
                                        1200,
                                        700,
                                        72,
                                        72,
                                        1200,
                                        700,
                                        0,
                                        0,
                                        3,
                                        1,
                                        237,
                                        19,
                                        0,
                                        0,
                                        {264, 46, 321, 700},
                                        558000,
                                        0},
                             /* half an inch of overlap: (1200 + 36) / 576 and (1500 + 36) / 756 */
                             LayoutCase{"OverlapWithoutMarks",
                                        612,
                                        792,
                                        0,
                                        0.5,
                                        1,
                                        1,
                                        1200,
                                        1500,
                                        72,
                                        72,
                                        1200,
                                        1500,
                                        0,
                                        0,
                                        3,
                                        3,
                                        282,
                                        402,
                                        0,
                                        0,
                                        {0, 0, 0, 0},
                                        576000,
                                        -756000},
                             /* scaled image smaller than its page, offsets found before */
                             LayoutCase{"ScaledOnAGivenPage",
                                        400,
                                        300,
                                        2,
                                        0,
                                        2,
                                        1.5,
                                        1500,
                                        700,
                                        150,
                                        100,
                                        1500,
                                        600,
                                        10,
                                        -5,
                                        5,
                                        3,
                                        145,
                                        45,
                                        30,
                                        26,
                                        {172, 27, 201, 201},
                                        702000,
                                        -251000}),
                         [](const ::testing::TestParamInfo<LayoutCase> &info) {
                           return std::string(info.param.name);
                         });

TEST_F(TileLayout, APageThatFitsTheSheetIsNotTiled) {
  /* 600 x 780 fits 612 x 792 with the room of the marks counted in */
  requestTiling(612, 792, 1, 0);
  // 600 is more than the 558 that the marks leave, and 780 more than 738. The page still counts as
  // fitting, since it is held against the full sheet.
  PdfImageSpec spec = pageRecord(600, 780, 600, 780);
  const PdfImageSpec before = spec;
  ASSERT_EQ(QIL_pdfTileLayout(params_, &spec, 600, 780, 72, 72, nullptr), 0);
  // The request is taken back, so the output goes on as an ordinary page with its record
  // unchanged.
  EXPECT_EQ(params_->tileOutput, 0u);
  EXPECT_EQ(memcmp(&spec, &before, sizeof spec), 0);
  EXPECT_EQ(params_->oparams.pdf.colorSpaceDup, 0u);
}

TEST_F(TileLayout, RefusesPostersItCannotLayOut) {
  // Why each is refused: an overlap of 2 * 72 = 144 exceeds the sheet of 100; 50 - 54 leaves a
  // tile of -4; 2000 / 10 = 200 each way makes 40000 sheets; 3e6 * 1000 does not fit the 32-bit
  // page box, although that poster needs just 2 x 2 sheets.
  struct Case {
    const char *what;
    double sheet;
    int32_t marks;
    double overlapInches, page;
    const char *message;
  } cases[] = {
      {"tile not above the overlap", 100, 0, 2, 500, "must be larger than the overlap"},
      {"sheet smaller than the marks", 50, 1, 0, 500, "must be larger than the overlap"},
      {"40000 sheets", 10, 0, 0, 2000, "more than 10000"},
      {"sheet beyond the record", 3e6, 0, 0, 4e6, "too large for the page record"},
  };
  for (const Case &c : cases) {
    requestTiling(c.sheet, c.sheet, c.marks, c.overlapInches);
    PdfImageSpec spec = pageRecord(100, 100, 100, 100);
    const PdfImageSpec before = spec;
    LogCapture log;
    EXPECT_EQ(QIL_pdfTileLayout(params_, &spec, c.page, c.page, 72, 72, nullptr), -1) << c.what;
    EXPECT_TRUE(log.mentions(c.message)) << c.what << ": " << log.all();
    // A refusal must come before the first change to the record, so the caller still holds what it
    // passed in.
    EXPECT_EQ(memcmp(&spec, &before, sizeof spec), 0) << c.what;
    EXPECT_EQ(params_->oparams.pdf.colorSpaceDup, 0u);
  }
  /* exactly 10000 sheets are laid out */
  requestTiling(10, 10, 0, 0);
  PdfImageSpec spec = pageRecord(1000, 1000, 1000, 1000);
  EXPECT_EQ(QIL_pdfTileLayout(params_, &spec, 1000, 1000, 72, 72, nullptr), 0);
  // 1000 / 10 is 100 each way. The limit itself is allowed; one sheet more is not.
  EXPECT_EQ(params_->tilesAcross * params_->tilesDown, 10000);
}

TEST_F(TileLayout, KeptRecordOwnsADeviceNColourSpaceAndNoTables) {
  // Local arrays, so their addresses can be told apart from those of a copy.
  char names[] = "/Cyan /Magenta /Yellow /Black (Spot 1) ";
  char tint[] = "{pop }";
  PdfColorSpaceInfo deviceN{};
  deviceN.kind = PDF_CS_DEVICEN;
  deviceN.u.deviceN.names = names;
  deviceN.u.deviceN.alternate = "/DeviceCMYK";
  deviceN.u.deviceN.channels = 5;
  deviceN.u.deviceN.four = 4;
  deviceN.u.deviceN.tintTransform = tint;
  // A second colour space of another kind, for the later half of the test.
  PdfColorSpaceInfo icc{};
  icc.kind = PDF_CS_ICC;
  PdfJpegTables tables{};

  requestTiling(612, 792, 0, 0);
  PdfImageSpec spec = pageRecord(2000, 2000, 2000, 2000);
  spec.colorSpace = PDF_CS_DEVICEN;
  spec.colorInfo = &deviceN;
  // The tables belong to the set-up, so the kept record must not go on pointing at them.
  spec.jpegTables = &tables;
  ASSERT_EQ(QIL_pdfTileLayout(params_, &spec, 2000, 2000, 72, 72, &deviceN), 0);
  EXPECT_EQ(spec.colorInfo, &deviceN); /* the set-up's own record keeps its own */
  const PdfImageSpec *kept = QIL_pdfTileSpec(params_);
  ASSERT_NE(kept->colorInfo, nullptr);
  EXPECT_NE(kept->colorInfo, &deviceN);
  // Marks the kept colour space as owned by the output, to be freed on release.
  EXPECT_EQ(params_->oparams.pdf.colorSpaceDup, 1u);
  EXPECT_STREQ(kept->colorInfo->u.deviceN.names, names);
  // The text is equal and the address is not: the strings are copied along with the struct, so the
  // kept record does not depend on the set-up's memory.
  EXPECT_NE(kept->colorInfo->u.deviceN.names, names);
  EXPECT_STREQ(kept->colorInfo->u.deviceN.tintTransform, tint);
  EXPECT_EQ(kept->jpegTables, nullptr);
  QIL_pdfReleaseTiling(params_);
  // Cleared by the release, so the one that TearDown makes afterwards finds nothing of the first
  // copy to free again.
  EXPECT_EQ(params_->oparams.pdf.colorSpaceDup, 0u);

  /* any other colour space: the copy points to none */
  requestTiling(612, 792, 0, 0);
  spec = pageRecord(2000, 2000, 2000, 2000);
  spec.colorSpace = PDF_CS_ICC;
  spec.colorInfo = &icc;
  ASSERT_EQ(QIL_pdfTileLayout(params_, &spec, 2000, 2000, 72, 72, &icc), 0);
  // The pointer is dropped instead of shared: the kept record owns a copy for DeviceN alone and
  // must not refer to a colour space that someone else frees.
  EXPECT_EQ(QIL_pdfTileSpec(params_)->colorInfo, nullptr);
  EXPECT_EQ(params_->oparams.pdf.colorSpaceDup, 0u);
}

}  // namespace
