/* Output documents: new, appended to by path and by stream, encrypted while
 * written, pages turned; failures leave the target as it was and no
 * temporary file behind. */
#include "vortra_test_support.h"

namespace vortra_test {
namespace {

TEST_F(VortraTest, NewDocumentPassesTheCheckers) {
  std::string file = path("new.pdf");
  int32_t doc = PDFOpenOutputDocument(context_, file.c_str(), PDF_OUTPUT_CREATE);
  ASSERT_GE(doc, 0);
  addBlankPage(context_, doc, 300, 200);
  addBlankPage(context_, doc, 100, 400);
  ASSERT_EQ(PDFCloseOutputDocument(context_, doc), 0);
  EXPECT_TRUE(qpdfCheckPasses(file));
  EXPECT_TRUE(ghostscriptRenders(file));
  std::vector<PageReport> pages = pdfinfoPages(file);
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[1].width, 100);
  EXPECT_EQ(pages[1].height, 400);
  // The exact directory listing shows that no working file remains beside the result.
  EXPECT_EQ(entries(), std::vector<std::string>{"new.pdf"});
  EXPECT_EQ(PDFCloseOutputDocument(context_, doc), -1);  // already closed
}

TEST_F(VortraTest, AppendingTwiceByPathKeepsEarlierPages) {
  std::string file = fixture("doc.pdf", {{200, 300, 90}, {400, 500, 0}});
  for (int round = 0; round < 2; ++round) {
    int32_t doc = PDFOpenOutputDocument(context_, file.c_str(), PDF_OUTPUT_APPEND);
    ASSERT_GE(doc, 0);
    // Widths 50 and 51 mark the round each page came from, so the checks below prove the order as
    // well as the count. The second round opens what the first one wrote.
    addBlankPage(context_, doc, 50 + round, 60);
    ASSERT_EQ(PDFCloseOutputDocument(context_, doc), 0);
  }
  EXPECT_TRUE(qpdfCheckPasses(file));
  EXPECT_TRUE(ghostscriptRenders(file));
  std::vector<PageReport> pages = pdfinfoPages(file);
  ASSERT_EQ(pages.size(), 4u);
  EXPECT_EQ(pages[0].width, 200);
  EXPECT_EQ(pages[0].rotation, 90);
  EXPECT_EQ(pages[1].height, 500);
  EXPECT_EQ(pages[2].width, 50);
  EXPECT_EQ(pages[3].width, 51);
  EXPECT_EQ(entries(), std::vector<std::string>{"doc.pdf"});
}

// Compares the file before and after an append. With a classic table the old bytes must remain as
// an exact prefix, even though an existing page is turned as well; with cross-reference streams
// they must not.
TEST_F(VortraTest, PagesAddedToAFileGoAfterItsBytesWhenItsTableAllows) {
  struct Case {
    const char *name;
    bool objectStreams;  // cross-reference streams: the file is written whole
    int inheritedRotate;
  };
  for (const Case &c :
       {Case{"table", false, 0}, Case{"inherited rotation", false, 90}, Case{"object streams", true, 0}}) {
    SCOPED_TRACE(c.name);
    std::string file = fixture("doc.pdf", {{200, 300, 0}, {400, 500, 0}}, c.inheritedRotate);
    if (c.objectStreams) {
      // The converted file gets a name of its own and is then renamed over the source, which also
      // keeps the directory down to one entry for the listing check.
      ASSERT_EQ(runTool({"qpdf", "--object-streams=generate", file, path("os.pdf")}).exitCode, 0);
      ASSERT_EQ(rename(path("os.pdf").c_str(), file.c_str()), 0);
    }
    const std::string before = uvo_test::readBytes(file);
    PDFSetProducerName(context_, "appender");
    int32_t doc = PDFOpenOutputDocument(context_, file.c_str(), PDF_OUTPUT_APPEND);
    ASSERT_GE(doc, 0);
    addBlankPage(context_, doc, 70, 80);
    // One angle for three pages turns the first and leaves the rest alone. The turn is added to
    // the inherited rotation: with 90 inherited, page 1 ends at 180 and page 2 stays at 90.
    const int32_t angles[] = {90};
    ASSERT_EQ(PDFRotatePages(context_, doc, angles, 1), 0);
    ASSERT_EQ(PDFCloseOutputDocument(context_, doc), 0);
    const std::string after = uvo_test::readBytes(file);
    EXPECT_EQ(after.compare(0, before.size(), before) == 0, !c.objectStreams);
    EXPECT_TRUE(qpdfCheckPasses(file));
    std::vector<PageReport> pages = pdfinfoPages(file);
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_EQ(pages[0].rotation, (c.inheritedRotate + 90) % 360);
    EXPECT_EQ(pages[1].rotation, c.inheritedRotate);
    EXPECT_EQ(pages[2].width, 70);
    // The producer name set before opening must reach the document information in appended files
    // too, not just in ones written whole.
    EXPECT_NE(runTool({"pdfinfo", file}).output.find("appender"), std::string::npos);
    EXPECT_EQ(entries(), std::vector<std::string>{"doc.pdf"});
    // Clears the directory so that the next case builds its document from nothing.
    runTool({"rm", "-f", file});
  }
}

TEST_F(VortraTest, AppendingTwiceToAStreamRewritesItWhole) {
  // In "a+b" mode the C library sends every write to the end of the file whatever the seek
  // position, so old content left in place would stay in front of the new document.
  for (const char *mode : {"r+b", "a+b"}) {
    std::string file = fixture("stream.pdf", {{200, 300, 0}, {400, 500, 0}});
    FILE *stream = fopen(file.c_str(), mode);
    ASSERT_NE(stream, nullptr);
    // The stream stays open across both rounds, so the second append has to read back what the
    // first one wrote through it: 2 pages plus 1 plus 1 makes 4.
    for (int round = 0; round < 2; ++round) {
      int32_t doc = PDFOpenOutputDocumentFILE(context_, stream, PDF_OUTPUT_APPEND);
      ASSERT_GE(doc, 0) << mode;
      addBlankPage(context_, doc, 70, 80);
      ASSERT_EQ(PDFCloseOutputDocument(context_, doc), 0) << mode;
    }
    // Closing flushes the stream's buffer before outside tools open the file by name.
    fclose(stream);
    EXPECT_TRUE(qpdfCheckPasses(file)) << mode;
    EXPECT_EQ(pdfinfoPages(file).size(), 4u) << mode;
  }
}

TEST_F(VortraTest, AppendingToAStreamThatCannotBeRewrittenIsRefused) {
  std::string file = fixture("ro.pdf", {{}});
  std::string original = uvo_test::readBytes(file);
  FILE *stream = fopen(file.c_str(), "rb");
  ASSERT_NE(stream, nullptr);
  // The refusal comes at opening, before any page is added, so a caller does not find out at the
  // close that its work is lost.
  EXPECT_EQ(PDFOpenOutputDocumentFILE(context_, stream, PDF_OUTPUT_APPEND), -1);
  fclose(stream);
  EXPECT_EQ(uvo_test::readBytes(file), original);
}

TEST_F(VortraTest, NewDocumentOnAStreamIsWrittenAtItsPosition) {
  std::string file = path("at.bin");
  FILE *stream = fopen(file.c_str(), "wb");
  ASSERT_NE(stream, nullptr);
  // Four bytes ahead of the document put its start at offset 4. Offsets inside a PDF count from
  // its own header, which is why the tail is cut out below and checked as a file by itself.
  fputs("HEAD", stream);
  int32_t doc = PDFOpenOutputDocumentFILE(context_, stream, PDF_OUTPUT_CREATE);
  ASSERT_GE(doc, 0);
  addBlankPage(context_, doc, 90, 90);
  ASSERT_EQ(PDFCloseOutputDocument(context_, doc), 0);
  // The stream must be left just after the document, so its position equals the length of the
  // whole file.
  long end = ftell(stream);
  fclose(stream);
  std::string bytes = uvo_test::readBytes(file);
  EXPECT_EQ(static_cast<long>(bytes.size()), end);
  ASSERT_EQ(bytes.substr(0, 9), "HEAD%PDF-");
  ASSERT_TRUE(uvo_test::writeBytes(path("rest.pdf"), bytes.substr(4)));
  EXPECT_TRUE(qpdfCheckPasses(path("rest.pdf")));
}

TEST_F(VortraTest, AppendingNothingLeavesTheFileUntouched) {
  std::string file = fixture("same.pdf", {{}, {}});
  std::string original = uvo_test::readBytes(file);
  int32_t doc = PDFOpenOutputDocument(context_, file.c_str(), PDF_OUTPUT_APPEND);
  ASSERT_GE(doc, 0);
  // With no page added or turned, the close must not rewrite anything; the bytes are compared, not
  // just the page count.
  ASSERT_EQ(PDFCloseOutputDocument(context_, doc), 0);
  EXPECT_EQ(uvo_test::readBytes(file), original);
}

TEST_F(VortraTest, AppendingToAMissingOrEmptyFileMakesANewDocument) {
  // An empty file is treated like a missing one, unlike a file with unreadable content, which is
  // refused.
  ASSERT_TRUE(uvo_test::writeBytes(path("empty.pdf"), ""));
  for (const char *name : {"missing.pdf", "empty.pdf"}) {
    int32_t doc = PDFOpenOutputDocument(context_, path(name).c_str(), PDF_OUTPUT_APPEND);
    ASSERT_GE(doc, 0) << name;
    addBlankPage(context_, doc, 100, 100);
    ASSERT_EQ(PDFCloseOutputDocument(context_, doc), 0) << name;
    EXPECT_TRUE(qpdfCheckPasses(path(name)));
    EXPECT_EQ(pdfinfoPages(path(name)).size(), 1u) << name;
  }
}

TEST_F(VortraTest, DamagedOrUnwritableTargetsFailCleanly) {
  std::string junk = path("junk.pdf");
  ASSERT_TRUE(uvo_test::writeBytes(junk, "this is not a PDF document at all\n"));
  EXPECT_EQ(PDFOpenOutputDocument(context_, junk.c_str(), PDF_OUTPUT_APPEND), -1);
  EXPECT_EQ(uvo_test::readBytes(junk), "this is not a PDF document at all\n");
  EXPECT_EQ(PDFOpenOutputDocument(context_, path("no/such/dir.pdf").c_str(), PDF_OUTPUT_CREATE), -1);
  // 4 is not an accepted mode. Together with the null context and null stream below, it must be
  // refused without creating x.pdf, which the final listing confirms.
  EXPECT_EQ(PDFOpenOutputDocument(context_, path("x.pdf").c_str(), 4), -1);
  EXPECT_EQ(PDFOpenOutputDocument(nullptr, path("x.pdf").c_str(), PDF_OUTPUT_CREATE), -1);
  EXPECT_EQ(PDFOpenOutputDocumentFILE(context_, nullptr, PDF_OUTPUT_CREATE), -1);
  EXPECT_EQ(entries(), std::vector<std::string>{"junk.pdf"});
}

TEST_F(VortraTest, FailedReplacementKeepsNoTemporaryFile) {
  std::string file = path("late.pdf");
  int32_t doc = PDFOpenOutputDocument(context_, file.c_str(), PDF_OUTPUT_CREATE);
  ASSERT_GE(doc, 0);
  addBlankPage(context_, doc, 100, 100);
  // A directory under the target name cannot be replaced by a file, so the failure arises at the
  // close, when the document is already complete. The one entry left is that directory.
  ASSERT_EQ(mkdir(file.c_str(), 0700), 0);  // the name is taken before the close
  EXPECT_EQ(PDFCloseOutputDocument(context_, doc), -1);
  EXPECT_EQ(entries(), std::vector<std::string>{"late.pdf"});
}

// The key length is asked for in bits but reported in bytes, so 128 becomes 16 and 40 becomes 5.
// The extra field combines permission flags with the AES choice, and the method is empty where no
// AES is reported.
struct EncryptionCase {
  uint32_t keyLength, extra;
  int revision;
  size_t keyBytes;
  const char *method;
  bool printAllowed;
};

TEST_F(VortraTest, OutputIsEncryptedAsAsked) {
  const EncryptionCase cases[] = {
      {40, PDF_EXTRA_ALLOW_ALL, 2, 5, "", true},
      {128, PDF_EXTRA_ALLOW_ALL, 3, 16, "", true},
      {128, PDF_EXTRA_ALLOW_ALL | PDF_EXTRA_AES, 4, 16, "AESv2", true},
      {128, 0, 3, 16, "", false},
      {40, PDF_EXTRA_AES, 2, 5, "", false},  // AES needs a 128-bit key
  };
  const uint8_t owner[] = "owner-pw";
  const uint8_t user[] = "user-pw";
  int n = 0;
  for (const EncryptionCase &c : cases) {
    std::string file = path("enc" + std::to_string(n++) + ".pdf");
    // The lengths 8 and 7 leave out the terminating zero of each array. The passwords are set on
    // the context before opening, since the open call takes none.
    ASSERT_EQ(PDFSetOutputPassword(context_, owner, 8, user, 7, c.extra, c.keyLength), 0);
    int32_t doc = PDFOpenOutputDocument(context_, file.c_str(), PDF_OUTPUT_CREATE);
    ASSERT_GE(doc, 0);
    addBlankPage(context_, doc, 120, 240);
    ASSERT_EQ(PDFCloseOutputDocument(context_, doc), 0);
    EncryptionReport report = qpdfEncryption(file, "owner-pw");
    EXPECT_EQ(report.revision, c.revision) << file;
    EXPECT_EQ(report.keyBytes, c.keyBytes) << file;
    EXPECT_EQ(report.method, c.method) << file;
    EXPECT_TRUE(qpdfCheckPasses(file, "user-pw"));
    EXPECT_TRUE(ghostscriptRenders(file, "user-pw"));
    EXPECT_EQ(pdfinfoPages(file, "user-pw").size(), 1u);
    EXPECT_FALSE(qpdfEncryption(file, "wrong").opened);
    // Asks with the user password, the one that permissions restrict, and looks for the exact
    // phrase qpdf prints when printing is allowed.
    uvo_test::ToolResult perms = runTool({"qpdf", "--show-encryption", "--password=user-pw", file});
    EXPECT_EQ(perms.output.find("print high resolution: allowed") != std::string::npos, c.printAllowed)
        << perms.output;
  }
}

TEST_F(VortraTest, AppendingToAnEncryptedDocumentKeepsItsEncryption) {
  std::string plain = fixture("plain.pdf", {{}});
  std::string file = path("locked.pdf");
  // The empty user password is what lets the append open the file without being given one. No
  // output password is set, so revision 3 and the working owner password afterwards must come from
  // the original encryption.
  ASSERT_TRUE(uvo_test::qpdfEncrypt(plain, file, "", "own"));
  int32_t doc = PDFOpenOutputDocument(context_, file.c_str(), PDF_OUTPUT_APPEND);
  ASSERT_GE(doc, 0);
  addBlankPage(context_, doc, 100, 100);
  ASSERT_EQ(PDFCloseOutputDocument(context_, doc), 0);
  EXPECT_EQ(qpdfEncryption(file, "own").revision, 3);
  EXPECT_EQ(pdfinfoPages(file).size(), 2u);
}

TEST_F(VortraTest, PagesTurnByMultiplesOfNinety) {
  std::string file = fixture("turn.pdf", {{200, 300, 90}, {400, 500, 0}, {100, 100, 0}});
  int32_t doc = PDFOpenOutputDocument(context_, file.c_str(), PDF_OUTPUT_APPEND);
  ASSERT_GE(doc, 0);
  // Both refused calls, an angle that is not a multiple of 90 and four angles for three pages,
  // must change nothing. Had the four been applied, the totals below would each be 90 too high.
  const int32_t bad[] = {45};
  EXPECT_EQ(PDFRotatePages(context_, doc, bad, 1), -1);
  const int32_t tooMany[] = {90, 90, 90, 90};
  EXPECT_EQ(PDFRotatePages(context_, doc, tooMany, 4), -1);
  const int32_t angles[] = {90, -90};
  ASSERT_EQ(PDFRotatePages(context_, doc, angles, 2), 0);
  ASSERT_EQ(PDFCloseOutputDocument(context_, doc), 0);
  std::vector<PageReport> pages = pdfinfoPages(file);
  ASSERT_EQ(pages.size(), 3u);
  // Turns add to the existing rotation and are stored within a full circle: 90 + 90 is 180, and 0
  // - 90 becomes 270. The third page got no angle and stays at 0.
  EXPECT_EQ(pages[0].rotation, 180);
  EXPECT_EQ(pages[1].rotation, 270);
  EXPECT_EQ(pages[2].rotation, 0);
  EXPECT_TRUE(qpdfCheckPasses(file));
}

}  // namespace
}  // namespace vortra_test
