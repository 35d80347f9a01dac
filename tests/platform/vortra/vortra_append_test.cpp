/* Pages of stored G4 data added to one file page after page: the process
 * keeps where its last write left the file and appends the next page
 * without parsing the file, unless the file changed since (rewritten,
 * replaced, touched) or the state was forgotten (another process). Either
 * way the file holds every page, in order, with its data byte for byte.
 * Oracles: qpdf --check, pdfinfo, pdfimages -all. */
#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "pdf_image_encoders.h"
#include "vortra_test_support.h"

namespace vortra_test {
namespace {

constexpr int kRows = 40;

int columnsOf(int page) { return 64 + 8 * page; }

/* The record of a page of stored G4 data filling the page at 72 dpi. */
PdfImageSpec g4Spec(int page) {
  PdfImageSpec spec{};
  spec.encoding = 5;
  spec.compression = 4;
  spec.colorSpace = PDF_CS_GRAY;
  spec.rows = kRows;
  spec.columns = uint32_t(columnsOf(page));
  spec.bitsPerComponent = 1;
  spec.minusOne = -1;
  spec.pageBox[2] = columnsOf(page);
  spec.pageBox[3] = kRows;
  spec.widthFraction = spec.heightFraction = 1.0f;
  spec.one = 1;
  return spec;
}

class AppendTest : public VortraTest {
 protected:
  void SetUp() override {
    VortraTest::SetUp();
    vortra::forgetAppendStates();
  }
  void TearDown() override {
    vortra::forgetAppendStates();
    VortraTest::TearDown();
  }

  /* Headerless G4 data of a page, different for every page number. */
  std::string g4(int page) {
    return uvo_test::fax(path("fax.tif"), uvo_test::bitPattern(columnsOf(page), kRows), columnsOf(page),
                         kRows, true);
  }

  /* Opens file in mode and adds the G4 page, pushed in two pieces. quick
   * tells whether the open used the kept state. */
  ::testing::AssertionResult addPage(const std::string &file, int page, int32_t mode, bool *quick = nullptr) {
    int32_t doc = PDFOpenOutputDocument(context_, file.c_str(), mode);
    if (doc < 0) return ::testing::AssertionFailure() << "open failed";
    if (quick) *quick = vortra::findOutput(context_, doc)->quickAppend != nullptr;
    PdfImageSpec spec = g4Spec(page);
    const std::string data = g4(page);
    const auto *bytes = reinterpret_cast<const uint8_t *>(data.data());
    const uint32_t half = uint32_t(data.size() / 2);
    PushWriter *w = PDFWriter_Create(context_, doc, &spec);
    bool pushed = w != nullptr && w->write(w, half, bytes) > 0 &&
                  w->write(w, uint32_t(data.size()) - half, bytes + half) > 0 && w->finish(w) >= 1;
    if (w != nullptr && w->destroy(w) != 0) pushed = false;
    if (PDFCloseOutputDocument(context_, doc) != 0 || !pushed)
      return ::testing::AssertionFailure() << "page " << page << " not written";
    return ::testing::AssertionSuccess();
  }

  /* Writes page 1 to file, opens it again for appending (through the kept
   * state) and pushes page 2: the open document and page 2's image id. */
  void openWithSecondPage(const std::string &file, int32_t *doc, int32_t *image) {
    ASSERT_TRUE(addPage(file, 1, PDF_OUTPUT_CREATE));
    *doc = PDFOpenOutputDocument(context_, file.c_str(), PDF_OUTPUT_APPEND);
    ASSERT_GE(*doc, 0);
    ASSERT_NE(vortra::findOutput(context_, *doc)->quickAppend, nullptr);
    const PdfImageSpec spec = g4Spec(2);
    const std::string data = g4(2);
    PushWriter *w = PDFWriter_Create(context_, *doc, &spec);
    ASSERT_NE(w, nullptr);
    ASSERT_GT(w->write(w, uint32_t(data.size()), reinterpret_cast<const uint8_t *>(data.data())), 0);
    *image = w->finish(w);
    ASSERT_EQ(w->destroy(w), 0);
  }

  /* The stored data of every CCITT image of the file, in page order. */
  std::vector<std::string> storedFax(const std::string &file) {
    std::vector<std::string> images;
    uvo_test::ToolResult r = runTool({"pdfimages", "-all", file, path("img")});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    for (int i = 0;; ++i) {
      char name[32];
      snprintf(name, sizeof name, "img-%03d.ccitt", i);
      std::ifstream in(path(name), std::ios::binary);
      if (!in) break;
      images.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return images;
  }

  /* The file is sound and holds the G4 pages first..last after the
   * fixture pages, each with its data as pushed. */
  void expectPages(const std::string &file, int fixturePages, int first, int last) {
    EXPECT_TRUE(qpdfCheckPasses(file));
    std::vector<PageReport> pages = pdfinfoPages(file);
    ASSERT_EQ(int(pages.size()), fixturePages + last - first + 1);
    std::vector<std::string> stored = storedFax(file);
    ASSERT_EQ(int(stored.size()), last - first + 1);
    for (int page = first; page <= last; ++page) {
      EXPECT_EQ(pages[fixturePages + page - first].width, columnsOf(page)) << "page " << page;
      EXPECT_TRUE(stored[page - first] == g4(page)) << "data of page " << page;
    }
  }
};

struct Between {
  const char *name;
  bool keptStateUsed;    /* the append after it uses the kept state */
  int fixturePages;      /* pages of another document put in place of the file */
  const char *qpdfArgs;  /* the file rewritten by qpdf with these arguments */
  bool keptAfter = true; /* the appends after it leave a state (a file with
                            cross-reference streams is rewritten whole) */
};

class AppendBetween : public AppendTest, public ::testing::WithParamInterface<Between> {};

TEST_P(AppendBetween, EveryPageIsKeptWhateverHappensBetweenAppends) {
  const Between &b = GetParam();
  const std::string file = path("pages.pdf");
  bool quick = true;
  ASSERT_TRUE(addPage(file, 1, PDF_OUTPUT_CREATE));
  ASSERT_TRUE(addPage(file, 2, PDF_OUTPUT_APPEND, &quick));
  EXPECT_TRUE(quick) << "a file this process wrote last is appended to without parsing";
  int first = 1;
  const std::string what = b.name;
  if (what == "forgotten") {
    vortra::forgetAppendStates();
  } else if (what == "touched") {
    struct timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  } else if (what == "replaced") {
    first = 3;
    ASSERT_TRUE(uvo_test::writeBytes(file, uvo_test::tinyPdf({{200, 300}, {300, 200}})));
  } else if (b.qpdfArgs != nullptr) {
    uvo_test::ToolResult r = runTool({"qpdf", file, b.qpdfArgs, "--replace-input"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
  }
  ASSERT_TRUE(addPage(file, 3, PDF_OUTPUT_APPEND, &quick));
  EXPECT_EQ(quick, b.keptStateUsed);
  ASSERT_TRUE(addPage(file, 4, PDF_OUTPUT_APPEND, &quick));
  EXPECT_EQ(quick, b.keptAfter);
  expectPages(file, b.fixturePages, first, 4);
}

INSTANTIATE_TEST_SUITE_P(
    Appends, AppendBetween,
    ::testing::Values(Between{"nothing", true, 0, nullptr}, Between{"forgotten", false, 0, nullptr},
                      Between{"touched", false, 0, nullptr}, Between{"replaced", false, 2, nullptr},
                      Between{"renumbered", false, 0, "--object-streams=disable"},
                      Between{"object_streams", false, 0, "--object-streams=generate", false}),
    [](const ::testing::TestParamInfo<Between> &info) { return std::string(info.param.name); });

/* A quick append that is asked for the whole document (turning pages) reads
 * the file then: the pages added so far and the image kept for reuse come
 * along. */
TEST_F(AppendTest, TurningPagesReadsTheWholeFile) {
  const std::string file = path("turned.pdf");
  int32_t doc = -1, image = -1;
  ASSERT_NO_FATAL_FAILURE(openWithSecondPage(file, &doc, &image));
  const PdfImageSpec spec = g4Spec(2);
  int32_t angles[2] = {90, 180};
  ASSERT_EQ(PDFRotatePages(context_, doc, angles, 2), 0);
  EXPECT_EQ(vortra::findOutput(context_, doc)->quickAppend, nullptr);
  ASSERT_EQ(PDFReuseImageOnNewPage(context_, doc, image, 0, &spec), 0);
  ASSERT_EQ(PDFCloseOutputDocument(context_, doc), 0);

  EXPECT_TRUE(qpdfCheckPasses(file));
  std::vector<PageReport> pages = pdfinfoPages(file);
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_EQ(pages[0].rotation, 90);
  EXPECT_EQ(pages[1].rotation, 180);
  EXPECT_EQ(pages[2].rotation, 0);
  std::vector<std::string> stored = storedFax(file);
  ASSERT_EQ(stored.size(), 3u);
  EXPECT_TRUE(stored[0] == g4(1));
  EXPECT_TRUE(stored[1] == g4(2));
  EXPECT_TRUE(stored[2] == g4(2));
}

/* Encryption asked for after a quick open: the file is read and written
 * whole, encrypted, with the page added. */
TEST_F(AppendTest, EncryptionAskedAfterAQuickOpenWritesTheWholeFile) {
  const std::string file = path("locked.pdf");
  int32_t doc = -1, image = -1;
  ASSERT_NO_FATAL_FAILURE(openWithSecondPage(file, &doc, &image));
  const uint8_t owner[] = "own";
  ASSERT_EQ(PDFSetOutputPassword(context_, owner, 3, nullptr, 0, 1, 128), 0);
  ASSERT_EQ(PDFCloseOutputDocument(context_, doc), 0);

  EXPECT_TRUE(qpdfCheckPasses(file, "own"));
  EXPECT_EQ(qpdfEncryption(file, "own").revision, 3);
  /* the user password is empty: poppler opens the file without one */
  EXPECT_EQ(pdfinfoPages(file).size(), 2u);
  std::vector<std::string> stored = storedFax(file);
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_TRUE(stored[0] == g4(1));
  EXPECT_TRUE(stored[1] == g4(2));
}

}  // namespace
}  // namespace vortra_test
