/* Contexts: version check, heap functions, locale bracket, producer name,
 * output password checks and destruction with documents still open. */
#include <clocale>

#include "vortra_test_support.h"

namespace vortra_test {
namespace {

// One library version a caller says it was built for, and whether a context must be given for it.
struct VersionCase {
  int32_t major, minor, patch;
  bool accepted;
};

TEST(VortraContext, ServesCallersBuiltForItsVersion) {
  // The major number must be 14 and the minor lie from 0 to 58: 14.0.0 passes, while 14.59.0,
  // 14.-1.0 and 15.0.0 fail.
  const VersionCase cases[] = {
      {14, 58, 15, true},  {14, 0, 0, true},  {14, 59, 0, false},
      {13, 58, 15, false}, {15, 0, 0, false}, {14, -1, 0, false},
  };
  for (const VersionCase &c : cases) {
    PDFContext *context = _PDFInitializeContext(malloc, nullptr, 1, c.major, c.minor, c.patch);
    EXPECT_EQ(context != nullptr, c.accepted) << c.major << "." << c.minor << "." << c.patch;
    // Runs for refused versions too, where context is null, so the loop relies on destruction
    // accepting null.
    PDFDestroyContext(context, free);
  }
  EXPECT_EQ(_PDFInitializeContext(nullptr, nullptr, 1, 14, 58, 15), nullptr);
  // The second argument must be null: passing malloc there is refused even though the version
  // fits.
  EXPECT_EQ(_PDFInitializeContext(malloc, malloc, 1, 14, 58, 15), nullptr);
}

int gAllocs = 0;
int gFrees = 0;
void *countingAlloc(size_t n) {
  ++gAllocs;
  return malloc(n);
}
void countingFree(void *p) {
  ++gFrees;
  free(p);
}

TEST_F(VortraTest, ContextAndPageArraysUseTheCallersHeap) {
  // The counters are globals because the callbacks carry no user pointer; resetting them keeps the
  // exact counts below valid when the test is repeated in one process.
  gAllocs = gFrees = 0;
  PDFContext *context = _PDFInitializeContext(countingAlloc, nullptr, 3, 14, 58, 15);
  ASSERT_NE(context, nullptr);
  EXPECT_EQ(gAllocs, 1);
  EXPECT_EQ(
      PDFSetUserFunctions(context, nullptr, countingAlloc, realloc, countingFree, nullptr, nullptr, nullptr),
      0);
  std::string file = fixture("two.pdf", {{}, {}});
  int32_t *w, *h, *r;
  ASSERT_EQ(PDFGetPDFPagesInfo(context, file.c_str(), &w, &h, &r), 2);
  // One allocation for the context plus one for each of the three arrays (widths, heights,
  // rotations) makes 4; scratch memory taken through the caller's allocator would break this
  // count.
  EXPECT_EQ(gAllocs, 4);
  PDFFreePDFPagesInfo(context, w, h, r);
  EXPECT_EQ(gFrees, 3);
  PDFDestroyContext(context, countingFree);
  // The three arrays were freed before; the fourth free is the context itself, so allocations and
  // frees balance.
  EXPECT_EQ(gFrees, 4);
}

TEST_F(VortraTest, LocaleBracketNeverChangesTheHostLocale) {
  // Copied into a string, since a later setlocale call may overwrite the buffer it returned.
  std::string before = setlocale(LC_NUMERIC, nullptr);
  EXPECT_EQ(PDFRestoreLocale(context_), -1);  // nothing saved yet
  ASSERT_EQ(PDFSaveLocale(context_), 0);
  EXPECT_EQ(before, setlocale(LC_NUMERIC, nullptr));
  int32_t doc = PDFOpenOutputDocument(context_, path("new.pdf").c_str(), PDF_OUTPUT_CREATE);
  ASSERT_GE(doc, 0);
  addBlankPage(context_, doc, 300, 200);
  ASSERT_EQ(PDFCloseOutputDocument(context_, doc), 0);
  EXPECT_EQ(before, setlocale(LC_NUMERIC, nullptr));
  EXPECT_EQ(PDFRestoreLocale(context_), 0);
  EXPECT_EQ(before, setlocale(LC_NUMERIC, nullptr));
  EXPECT_TRUE(qpdfCheckPasses(path("new.pdf")));
}

TEST_F(VortraTest, ProducerNameIsWrittenIntoDocuments) {
  ASSERT_EQ(PDFSetProducerName(context_, "Vortra test producer"), 0);
  int32_t doc = PDFOpenOutputDocument(context_, path("p.pdf").c_str(), PDF_OUTPUT_CREATE);
  addBlankPage(context_, doc, 100, 100);
  ASSERT_EQ(PDFCloseOutputDocument(context_, doc), 0);
  uvo_test::ToolResult info = runTool({"pdfinfo", path("p.pdf")});
  EXPECT_NE(info.output.find("Vortra test producer"), std::string::npos) << info.output;
}

TEST_F(VortraTest, OutputPasswordArgumentsAreChecked) {
  const uint8_t pw[] = "secret";
  // The passwords are valid here, so the refusal comes from the key length 48 alone.
  EXPECT_EQ(PDFSetOutputPassword(context_, pw, 6, pw, 6, 1, 48), -1);
  EXPECT_EQ(PDFSetOutputPassword(context_, nullptr, 3, pw, 6, 1, 40), -1);
  EXPECT_EQ(PDFSetOutputPassword(context_, pw, 6, nullptr, 2, 1, 128), -1);
  EXPECT_EQ(PDFSetOutputPassword(nullptr, pw, 6, pw, 6, 1, 128), -1);
  // A null password is accepted when its length is 0; with length 2 or 3, as above, it is refused.
  EXPECT_EQ(PDFSetOutputPassword(context_, pw, 6, nullptr, 0, 1, 128), 0);
}

TEST_F(VortraTest, DestroyDropsUnclosedDocumentsAndLeavesTargetsAlone) {
  std::string file = fixture("keep.pdf", {{}});
  std::string original = uvo_test::readBytes(file);
  int32_t doc = PDFOpenOutputDocument(context_, file.c_str(), PDF_OUTPUT_APPEND);
  ASSERT_GE(doc, 0);
  addBlankPage(context_, doc, 100, 100);
  ASSERT_GE(PDFOpenReadDocument(context_, file.c_str()), 0);
  PDFDestroyContext(context_, free);
  // The pointer dangles after destruction, so the fixture's member is cleared to keep it from
  // being used again.
  context_ = nullptr;
  EXPECT_EQ(uvo_test::readBytes(file), original);
  // The unsaved append must also leave no temporary file in the directory.
  EXPECT_EQ(entries(), std::vector<std::string>{"keep.pdf"});
}

}  // namespace
}  // namespace vortra_test
