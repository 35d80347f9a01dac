/* Poster pages written by the tiling at the close, in PDF and PostScript,
 * first through the PDF library directly, then through the streamline of a
 * tiled file output; checked with outside tools: the sheet count (qpdf,
 * pdfinfo, Ghostscript), qpdf --check, every sheet rendered by Ghostscript
 * showing its part of the poster inside its clip and nothing outside it,
 * captions through Ghostscript's text device, the extents of the marks
 * through its bbox device, and failures reported. */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <ostream>
#include <string>
#include <vector>

#include "io/io_params.h"
#include "log_capture.h"
#include "pdf/pdf_binding.h"
#include "pdf/pdf_tiling.h"
#include "pdf_checks.h"
#include "pdf_out_support.h"
#include "raster_checks.h"
#include "scratch_dir.h"
#include "tool_run.h"

namespace {

using uvo_test::runTool;

const int kMarkRoom = 27;

/* A poster of a gray image at 72 dpi (one sample a point) on a page box of
 * pageW x pageH, the image centred on it. */
struct Poster {
  double sheetW, sheetH;
  int32_t marks;
  double overlapInches;
  uint32_t columns, rows;
  double pageW, pageH;
  const char *label;
  int32_t showPosition;
};

/* The sample of the test image at (x, y): a 1-point shift on either axis
 * changes it by far more than a renderer's rounding. */
int sampleAt(uint32_t x, uint32_t y) { return int((x * 7 + y * 13) % 230); }

std::string testImage(uint32_t columns, uint32_t rows) {
  std::string data(size_t(columns) * rows, '\0');
  for (uint32_t y = 0; y < rows; ++y)
    for (uint32_t x = 0; x < columns; ++x) data[size_t(y) * columns + x] = char(sampleAt(x, y));
  return data;
}

class TilePages : public uvo_test::ScratchDirTest {
 protected:
  void SetUp() override {
    ScratchDirTest::SetUp();
    params_ = static_cast<IOParams *>(calloc(1, sizeof(IOParams)));
    ASSERT_NE(params_, nullptr);
  }
  void TearDown() override {
    startAfresh();
    free(params_);
    ScratchDirTest::TearDown();
  }
  /* Releases what the last poster left and clears the record. */
  void startAfresh() {
    QIL_pdfReleaseTiling(params_);
    if (params_->pdfContext != nullptr) QIL_pdfDestroyContext(static_cast<PDFContext *>(params_->pdfContext));
    memset(params_, 0, sizeof *params_);
  }

  /* Writes the poster as the output set-up and close do: lays the tiles out,
   * writes the first page through a writer, then QIL_doTile. The result of
   * QIL_doTile; the document is closed either way. */
  int writePoster(const std::string &file, uint32_t type, const Poster &p, int32_t documentShift = 0) {
    params_->type = type;
    params_->tileOutput = 1;
    params_->tileMarks = p.marks;
    params_->tileWidth = p.sheetW - (p.marks ? 2 * kMarkRoom : 0);
    params_->tileHeight = p.sheetH - (p.marks ? 2 * kMarkRoom : 0);
    params_->tileOverlap = p.overlapInches * 72;
    if (p.label != nullptr) {
      params_->tileLabel = strdup(p.label);
      params_->tileFont = strdup("/Courier");
      params_->tileFontSize = 8;
      params_->tileShowPosition = p.showPosition;
    }
    params_->oparams.pdf.options.xScale = 1;
    params_->oparams.pdf.options.yScale = 1;
    PDFContext *context = QIL_pdfInitContext(7);
    params_->pdfContext = context;
    if (context == nullptr) return -100;
    if (type == QIL_ImagePostScript) PDFProducePostScript(context, 1);
    QIL_pdfGiveHeap(context);
    int32_t document = PDFOpenOutputDocument(context, file.c_str(), PDF_OUTPUT_CREATE);
    if (document < 0) return -101;

    PdfImageSpec spec{};
    spec.encoding = 6;
    spec.compression = 3;
    spec.colorSpace = PDF_CS_GRAY;
    spec.rows = p.rows;
    spec.columns = p.columns;
    spec.bitsPerComponent = 8;
    spec.minusOne = -1;
    spec.one = 1;
    spec.pageBox[2] = int32_t(p.pageW);
    spec.pageBox[3] = int32_t(p.pageH);
    if (QIL_pdfTileLayout(params_, &spec, p.pageW, p.pageH, 72, 72, nullptr) != 0) return -102;
    PushWriter *writer = PDFWriter_Create(context, document, &spec);
    if (writer == nullptr) return -103;
    const std::string data = testImage(p.columns, p.rows);
    for (uint32_t r = 0; r < p.rows; ++r)
      writer->write(writer, p.columns, reinterpret_cast<const uint8_t *>(data.data()) + r * p.columns);
    params_->pdfWriter = writer;
    params_->pdfDocument = document + documentShift;
    int result = QIL_doTile(params_);
    EXPECT_EQ(params_->pdfWriter, nullptr);
    EXPECT_EQ(PDFCloseOutputDocument(context, document), 0);
    return result;
  }

  IOParams *params_ = nullptr;
};

/* High-resolution bounding boxes of every page through Ghostscript. */
std::vector<std::vector<double>> boundingBoxes(const std::string &file) {
  uvo_test::ToolResult r =
      runTool({"gs", "-q", "-dBATCH", "-dNOPAUSE", "-dSAFER", "-sDEVICE=bbox", "--", file});
  std::vector<std::vector<double>> boxes;
  std::regex box(R"(%%HiResBoundingBox: ([-\d.]+) ([-\d.]+) ([-\d.]+) ([-\d.]+))");
  for (std::sregex_iterator it(r.output.begin(), r.output.end(), box), end; it != end; ++it)
    boxes.push_back({std::stod((*it)[1]), std::stod((*it)[2]), std::stod((*it)[3]), std::stod((*it)[4])});
  return boxes;
}

std::string fileText(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

/* The text Ghostscript finds on each of the first count sheets. */
std::vector<std::string> sheetTexts(const std::string &file, int count) {
  const std::string dir = file + ".texts";
  std::vector<std::string> texts;
  if (runTool({"mkdir", "--", dir}).exitCode != 0) return texts;
  uvo_test::ToolResult r = runTool({"gs", "-q", "-dBATCH", "-dNOPAUSE", "-dSAFER", "-sDEVICE=txtwrite",
                                    "-sOutputFile=" + dir + "/%d.txt", "--", file});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  for (int i = 1; i <= count; ++i) texts.push_back(fileText(dir + "/" + std::to_string(i) + ".txt"));
  return texts;
}

/* The tile grid of a poster with marks on 200 x 150 sheets, in points. */
struct Cut {
  int across, down, tileW, tileH, overlap, marginX, marginY;
};

/* Every sheet shows its part of the poster where it belongs: the poster is
 * cut into a grid of tiles (centred on the image, neighbours sharing the
 * overlap); a tile's part sits on the sheet's printable area and nothing of
 * the image shows outside the part. sample gives the image's gray value. */
void expectSheetsShowThePoster(const std::string &file, const Cut &cut, uint32_t columns, uint32_t rows,
                               const std::function<int(int, int)> &sample) {
  const std::string dir = file + ".sheets";
  ASSERT_EQ(runTool({"mkdir", "--", dir}).exitCode, 0);
  uvo_test::ToolResult r = runTool({"gs", "-q", "-dBATCH", "-dNOPAUSE", "-dSAFER", "-r72", "-sDEVICE=pgmraw",
                                    "-sOutputFile=" + dir + "/%d.pgm", "--", file});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  const int sheets = cut.across * cut.down;
  /* no sheet beyond the grid */
  EXPECT_FALSE(std::ifstream(dir + "/" + std::to_string(sheets + 1) + ".pgm").good());
  for (int i = 0; i < sheets; ++i) {
    const int row = i / cut.across, column = i % cut.across;
    uvo_test::Raster g = uvo_test::readPnm(dir + "/" + std::to_string(i + 1) + ".pgm");
    ASSERT_EQ(g.width, 200) << "sheet " << i;
    ASSERT_EQ(g.height, 150) << "sheet " << i;
    /* the part of the image on this tile, in image coordinates */
    const int left = column * (cut.tileW - cut.overlap) - cut.marginX;
    const int top = row * (cut.tileH - cut.overlap) - cut.marginY;
    const int x0 = std::max(left, 0), x1 = std::min(left + cut.tileW, int(columns));
    const int y0 = std::max(top, 0), y1 = std::min(top + cut.tileH, int(rows));
    ASSERT_LT(x0 + 4, x1);
    ASSERT_LT(y0 + 4, y1);
    for (int y = y0 + 2; y < y1 - 2; y += 5)
      for (int x = x0 + 2; x < x1 - 2; x += 7)
        ASSERT_NEAR(g.at(kMarkRoom + x - left, kMarkRoom + y - top), sample(x, y), 2)
            << "sheet " << i << " image " << x << "," << y;
    /* just outside the part: the sheet is white (the clip and the margins) */
    const int midY = kMarkRoom + (y0 + y1) / 2 - top, midX = kMarkRoom + (x0 + x1) / 2 - left;
    EXPECT_EQ(g.at(kMarkRoom + x0 - left - 3, midY), 255) << "left of sheet " << i;
    EXPECT_EQ(g.at(kMarkRoom + x1 - left + 3, midY), 255) << "right of sheet " << i;
    EXPECT_EQ(g.at(midX, kMarkRoom + y0 - top - 3), 255) << "above sheet " << i;
    EXPECT_EQ(g.at(midX, kMarkRoom + y1 - top + 3), 255) << "below sheet " << i;
  }
}

struct FormatCase {
  const char *name;
  uint32_t type;
  const char *suffix;
};

const FormatCase kFormats[] = {{"Pdf", QIL_ImagePdf, ".pdf"}, {"PostScript", QIL_ImagePostScript, ".ps"}};

std::string formatName(const ::testing::TestParamInfo<FormatCase> &info) { return info.param.name; }

void PrintTo(const FormatCase &c, std::ostream *os) { *os << c.name; }

class TilePosters : public TilePages, public ::testing::WithParamInterface<FormatCase> {
 protected:
  std::string file(const std::string &base) { return path(base + GetParam().suffix); }
  void expectDocumentPasses(const std::string &name) {
    if (GetParam().type == QIL_ImagePdf) {
      EXPECT_TRUE(uvo_test::qpdfCheckPasses(name));
    } else
      EXPECT_TRUE(uvo_test::ghostscriptRenders(name));
  }
};

/* Every sheet shows its part of the poster where it belongs: the poster
 * is cut into a grid of tiles (centred on the image, neighbours sharing the
 * overlap); a tile's part sits on the sheet's printable area and nothing of
 * the image shows outside the part. */
TEST_P(TilePosters, EverySheetShowsItsPartOfThePoster) {
  /* 146 x 96 tiles with 18 points of overlap: 4 x 3 sheets, grid margins
   * 65 and 51 */
  const Poster p{200, 150, 1, 0.25, 400, 150, 400, 150, nullptr, 0};
  const std::string name = file("parts");
  ASSERT_EQ(writePoster(name, GetParam().type, p), 0);
  expectDocumentPasses(name);
  expectSheetsShowThePoster(name, {4, 3, 146, 96, 18, 65, 51}, p.columns, p.rows,
                            [](int x, int y) { return sampleAt(uint32_t(x), uint32_t(y)); });
}

/* The marks reach 27 points beyond the cut lines: the printable area's
 * edges inside the poster, the page box's edges on the poster's outside
 * (the page 440 x 170 around the 400 x 150 image). */
TEST_P(TilePosters, MarksReachBeyondTheCutLines) {
  for (int32_t marks : {1, 2}) {
    const Poster p{200, 150, marks, 0.1, 400, 150, 440, 170, nullptr, 0};
    const std::string name = file("marks" + std::to_string(marks));
    startAfresh();
    ASSERT_EQ(writePoster(name, GetParam().type, p), 0);
    expectDocumentPasses(name);
    const int across = params_->tilesAcross, down = params_->tilesDown;
    const double tileW = 146, tileH = 96, ov = 7.2;
    const double marginX = (tileW * across - 400 - ov * (across - 1)) / 2;
    const double marginY = (tileH * down - 150 - ov * (down - 1)) / 2;
    std::vector<std::vector<double>> boxes = boundingBoxes(name);
    ASSERT_EQ(boxes.size(), size_t(across * down));
    for (int i = 0; i < across * down; ++i) {
      const bool first = i % across == 0, last = i % across == across - 1;
      const bool top = i < across, bottom = i >= across * (down - 1);
      const double cutLeft = first ? kMarkRoom + marginX - 20 : kMarkRoom;
      const double cutRight = last ? 200 - kMarkRoom - marginX + 20 : 200 - kMarkRoom;
      const double cutBottom = bottom ? kMarkRoom + marginY - 10 : kMarkRoom;
      const double cutTop = top ? 150 - kMarkRoom - marginY + 10 : 150 - kMarkRoom;
      const std::vector<double> &b = boxes[size_t(i)];
      EXPECT_NEAR(b[0], std::max(cutLeft - 27, 0.0), 0.6) << "sheet " << i;
      EXPECT_NEAR(b[1], std::max(cutBottom - 27, 0.0), 0.6) << "sheet " << i;
      EXPECT_NEAR(b[2], std::min(cutRight + 27, 200.0), 0.6) << "sheet " << i;
      EXPECT_NEAR(b[3], std::min(cutTop + 27, 150.0), 0.6) << "sheet " << i;
    }
  }
}

/* Captions name the sheet's row and column; a label's parentheses and
 * backslashes come out as written. */
TEST_P(TilePosters, CaptionsNameEverySheet) {
  const Poster p{200, 150, 0, 0, 500, 150, 500, 150, "Big (b\\w) poster", 1};
  const std::string name = file("captions");
  ASSERT_EQ(writePoster(name, GetParam().type, p), 0);
  expectDocumentPasses(name);
  ASSERT_EQ(params_->tilesAcross, 3);
  ASSERT_EQ(params_->tilesDown, 1);
  std::vector<std::string> texts = sheetTexts(name, 3);
  ASSERT_EQ(texts.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    std::string expected = "Big (b\\w) poster (1, " + std::to_string(i + 1) + ")";
    EXPECT_NE(texts[size_t(i)].find(expected), std::string::npos)
        << "sheet " << i << ": " << texts[size_t(i)];
  }
}

/* Without marks and caption nothing is drawn, and every sheet is written. */
TEST_P(TilePosters, PlainSheetsAreStillWritten) {
  const Poster p{200, 150, 0, 0, 500, 300, 500, 300, nullptr, 0};
  const std::string name = file("plain");
  ASSERT_EQ(writePoster(name, GetParam().type, p), 0);
  expectDocumentPasses(name);
  EXPECT_EQ(boundingBoxes(name).size(), 6u);
  const std::string text = fileText(name);
  EXPECT_EQ(text.find("setlinewidth"), std::string::npos);
  EXPECT_EQ(text.find("selectfont"), std::string::npos);
}

/* A page that cannot be written ends the tiling with its message; the
 * writer is released all the same. */
TEST_P(TilePosters, AFailingPageIsReported) {
  for (const char *label : {"with caption", static_cast<const char *>(nullptr)}) {
    startAfresh();
    const Poster p{200, 150, 0, 0, 500, 150, 500, 150, label, 0};
    LogCapture log;
    /* the writer writes into its document; the later pages go to one that
     * is not open */
    EXPECT_EQ(writePoster(file("failing"), GetParam().type, p, 5), -1);
    EXPECT_TRUE(log.contains("QIL_doTile: error in tiling\n")) << log.all();
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, TilePosters, ::testing::ValuesIn(kFormats), formatName);

TEST_F(TilePages, PdfSheetCountAndSizes) {
  const Poster p{612, 792, 1, 0, 1200, 700, 1200, 700, "Poster", 1};
  const std::string name = path("letter.pdf");
  ASSERT_EQ(writePoster(name, QIL_ImagePdf, p), 0);
  std::vector<uvo_test::PageReport> pages = uvo_test::pdfinfoPages(name);
  ASSERT_EQ(pages.size(), 3u);
  for (const uvo_test::PageReport &page : pages) {
    EXPECT_EQ(page.width, 612);
    EXPECT_EQ(page.height, 792);
  }
  uvo_test::ToolResult count = runTool({"qpdf", "--show-npages", name});
  EXPECT_EQ(count.output, "3\n");
}

/* ------------------------------------------------------------------------
 * Through the streamline: a raw gray image at 72 dpi into a tiled file
 * output. */
class TiledOutput : public uvo_test::ScratchDirTest, public ::testing::WithParamInterface<FormatCase> {
 protected:
  std::string out(const std::string &base) { return path(base + GetParam().suffix); }
  /* Sheets of the document as Ghostscript counts them. */
  size_t sheets(const std::string &file) { return boundingBoxes(file).size(); }
  /* Runs the image into the file with tiling on 200 x 150 sheets. */
  int runTiled(pdfout_test::Image &image, const std::string &file, int32_t marks, double overlapInches,
               const char *label, const char *font) {
    return pdfout_test::runToNewFile(image, file, GetParam().type, [&](ProcessADT *p) {
      return QIL_setTileOutput(p, 200, 150, marks, overlapInches, label, font, 8, 1);
    });
  }
};

TEST_P(TiledOutput, APosterAcrossSheetsWithMarksAndCaptions) {
  pdfout_test::Image image = pdfout_test::makeImage(150, 400, 1, 8);
  const std::string file = out("poster");
  /* a plain font name without its slash serves PostScript as well */
  ASSERT_EQ(runTiled(image, file, 1, 0.25, "Poster", "Helvetica"), 0);
  if (GetParam().type == QIL_ImagePdf) {
    EXPECT_TRUE(uvo_test::qpdfCheckPasses(file));
    EXPECT_EQ(runTool({"qpdf", "--show-npages", file}).output, "12\n");
  } else {
    EXPECT_TRUE(uvo_test::ghostscriptRenders(file));
  }
  EXPECT_EQ(sheets(file), 12u);
  expectSheetsShowThePoster(file, {4, 3, 146, 96, 18, 65, 51}, 400, 150,
                            [&](int x, int y) { return image.expected(uint32_t(x), uint32_t(y)); });
  std::vector<std::string> texts = sheetTexts(file, 12);
  ASSERT_EQ(texts.size(), 12u);
  for (int i = 0; i < 12; ++i) {
    const std::string caption =
        "Poster (" + std::to_string(i / 4 + 1) + ", " + std::to_string(i % 4 + 1) + ")";
    EXPECT_NE(texts[size_t(i)].find(caption), std::string::npos) << "sheet " << i << ": " << texts[size_t(i)];
  }
}

TEST_P(TiledOutput, APageThatFitsTheSheetIsOnePage) {
  pdfout_test::Image image = pdfout_test::makeImage(100, 140, 1, 8);
  const std::string file = out("fits");
  ASSERT_EQ(runTiled(image, file, 1, 0, "Fits", nullptr), 0);
  std::vector<std::vector<double>> boxes = boundingBoxes(file);
  ASSERT_EQ(boxes.size(), 1u);
  /* the image's own page, no marks around it */
  EXPECT_NEAR(boxes[0][0], 0, 0.6);
  EXPECT_NEAR(boxes[0][2], 140, 0.6);
  EXPECT_NEAR(boxes[0][3], 100, 0.6);
  EXPECT_EQ(sheetTexts(file, 1)[0].find("Fits"), std::string::npos);
}

TEST_P(TiledOutput, ATileNoLargerThanTheOverlapFailsTheRun) {
  pdfout_test::Image image = pdfout_test::makeImage(150, 400, 1, 8);
  LogCapture log;
  /* 200 x 150 sheets, overlap 3 inches */
  EXPECT_EQ(runTiled(image, out("refused"), 0, 3, "x", nullptr), -1);
  EXPECT_TRUE(log.mentions("must be larger than the overlap")) << log.all();
}

INSTANTIATE_TEST_SUITE_P(Formats, TiledOutput, ::testing::ValuesIn(kFormats), formatName);

}  // namespace
