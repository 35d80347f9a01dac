/* Page information, documents opened for reading and the protection test,
 * by path and by stream, on sound, encrypted and damaged files. */
#include "log_capture.h"
#include "vortra_test_support.h"

namespace vortra_test {
namespace {

class VortraInfoTest : public VortraTest {
 protected:
  // Writes the plain document under a "plain-" prefix first, because the encryption step reads one
  // file and writes another. The owner password is fixed as "own"; an empty user password gives a
  // file that opens without asking. EXPECT is used since gtest's ASSERT macros cannot appear in a
  // function that returns a value.
  std::string encrypted(const std::string &name, const std::string &user) {
    std::string plain = fixture("plain-" + name, {{}});
    std::string file = path(name);
    EXPECT_TRUE(uvo_test::qpdfEncrypt(plain, file, user, "own"));
    return file;
  }
  // The header is valid, but the bytes stop inside the first dictionary, so there is no complete
  // object, page tree or trailer to recover from.
  std::string junk() {
    std::string file = path("junk.pdf");
    EXPECT_TRUE(uvo_test::writeBytes(file, "%PDF-1.4\n1 0 obj\n<< /Type /Cat"));
    return file;
  }
};

TEST_F(VortraInfoTest, PageSizesAndRotationsByPathAndByStream) {
  // The last argument is the rotation inherited from the page tree. Page 1 has no angle of its own
  // and so reports 180, while pages 2 and 3 keep theirs; -90 comes back as it was written, not
  // turned into 270.
  std::string file = fixture("info.pdf", {{200, 300, 0}, {612, 792, 90}, {100, 50, -90}}, 180);
  const int32_t expectW[] = {200, 612, 100}, expectH[] = {300, 792, 50}, expectR[] = {180, 90, -90};
  FILE *stream = fopen(file.c_str(), "rb");
  ASSERT_NE(stream, nullptr);
  // A position other than zero lets the check at the end tell a restored position from a rewound
  // one.
  ASSERT_EQ(fseek(stream, 17, SEEK_SET), 0);
  for (bool byStream : {false, true}) {
    int32_t *w = nullptr, *h = nullptr, *r = nullptr;
    int32_t n = byStream ? PDFGetPDFPagesInfoFILE(context_, stream, &w, &h, &r)
                         : PDFGetPDFPagesInfo(context_, file.c_str(), &w, &h, &r);
    ASSERT_EQ(n, 3) << byStream;
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(w[i], expectW[i]);
      EXPECT_EQ(h[i], expectH[i]);
      EXPECT_EQ(r[i], expectR[i]);
    }
    // The three arrays belong to the caller after a successful call and go back through the same
    // context.
    PDFFreePDFPagesInfo(context_, w, h, r);
  }
  EXPECT_EQ(ftell(stream), 17);
  fclose(stream);
}

TEST_F(VortraInfoTest, PageBoxesInFinerUnitsKeepFractionsOfAPoint) {
  /* A box written to a thousandth of a point, with a user unit on page 2. */
  std::string file = path("boxes.pdf");
  ASSERT_TRUE(uvo_test::writeBytes(
      file,
      "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
      "2 0 obj << /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >> endobj\n"
      "3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 46.56 29.28] /Rotate 90 >> endobj\n"
      "4 0 obj << /Type /Page /Parent 2 0 R /MediaBox [10 10 10.125 30.001] /UserUnit 2 >> endobj\n"
      "trailer << /Root 1 0 R >>\n"));
  // Sizes are box edge times user unit times units, rounded to whole numbers. Page 2 is 0.125 wide
  // with a user unit of 2, so 0.25 points: 250 at 1000 units, 25 at 100 and 0 at 1. Its height of
  // 20.001 doubles to 40.002, which gives 40002, 4000 and 40. Page 1 is turned by 90, yet its
  // width and height are not swapped.
  struct Case {
    uint32_t units;
    int32_t w[2], h[2];
  } cases[] = {{1000, {46560, 250}, {29280, 40002}}, {1, {47, 0}, {29, 40}}, {100, {4656, 25}, {2928, 4000}}};
  FILE *stream = fopen(file.c_str(), "rb");
  ASSERT_NE(stream, nullptr);
  for (const Case &c : cases)
    for (bool byStream : {false, true}) {
      SCOPED_TRACE(std::to_string(c.units) + (byStream ? " by stream" : " by path"));
      // The second field says what the pointer is: 1 for an open stream, 0 for a path. The path
      // needs the const cast because both kinds share one untyped pointer.
      PdfSourceHandle source = {byStream ? static_cast<void *>(stream) : const_cast<char *>(file.c_str()),
                                byStream ? 1u : 0u};
      int32_t *w = nullptr, *h = nullptr, *r = nullptr;
      ASSERT_EQ(PDFGetPDFPageBoxes(context_, &source, c.units, &w, &h, &r), 2);
      for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(w[i], c.w[i]);
        EXPECT_EQ(h[i], c.h[i]);
      }
      EXPECT_EQ(r[0], 90);
      PDFFreePDFPagesInfo(context_, w, h, r);
    }
  fclose(stream);
  PdfSourceHandle source = {const_cast<char *>(file.c_str()), 0};
  int32_t *w = nullptr, *h = nullptr, *r = nullptr;
  // Zero units and a null source are both refused, and the output pointers stay null.
  EXPECT_EQ(PDFGetPDFPageBoxes(context_, &source, 0, &w, &h, &r), -1);
  EXPECT_EQ(PDFGetPDFPageBoxes(context_, nullptr, 1000, &w, &h, &r), -1);
  EXPECT_EQ(w, nullptr);
}

TEST_F(VortraInfoTest, DamagedFilesFailCleanly) {
  std::string bad = junk();
  // Starting from a non-null value proves that a failed call clears the outputs itself, so a
  // caller never frees a stale pointer.
  int32_t *w = reinterpret_cast<int32_t *>(1), *h = w, *r = w;
  EXPECT_EQ(PDFGetPDFPagesInfo(context_, bad.c_str(), &w, &h, &r), -1);
  EXPECT_EQ(w, nullptr);
  EXPECT_EQ(r, nullptr);
  EXPECT_EQ(PDFGetPDFPagesInfo(context_, path("missing.pdf").c_str(), &w, &h, &r), -1);
  EXPECT_EQ(PDFOpenReadDocument(context_, bad.c_str()), -1);
  EXPECT_EQ(PDFFileIsProtected(context_, bad.c_str(), nullptr, nullptr), -1);
  // A well-formed document without pages also counts as a failure, not as a count of zero.
  std::string noPages = path("nopages.pdf");
  ASSERT_TRUE(uvo_test::writeBytes(noPages, uvo_test::tinyPdf({})));
  EXPECT_EQ(PDFGetPDFPagesInfo(context_, noPages.c_str(), &w, &h, &r), -1);
}

TEST_F(VortraInfoTest, ReadDocumentsOpenByPathAndHandle) {
  std::string file = fixture("read.pdf", {{}, {}});
  FILE *stream = fopen(file.c_str(), "rb");
  ASSERT_NE(stream, nullptr);
  PdfSourceHandle handle = {stream, 1};
  int32_t a = PDFOpenReadDocument(context_, file.c_str());
  int32_t b = PDFOpenReadDocument_handle(context_, &handle);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  // Both documents are open at once, so each needs its own number.
  EXPECT_NE(a, b);
  EXPECT_EQ(ftell(stream), 0);
  EXPECT_EQ(PDFCloseReadDocument(context_, a), 0);
  // A number stops being valid once closed, and closing it again must not disturb the other open
  // document.
  EXPECT_EQ(PDFCloseReadDocument(context_, a), -1);
  EXPECT_EQ(PDFCloseReadDocument(context_, b), 0);
  EXPECT_EQ(PDFOpenReadDocument_handle(context_, nullptr), -1);
  fclose(stream);
}

struct ProtectionCase {
  const char *name;
  int kind;  // 0 plain, 1 owner password only, 2 user password
  int32_t result;
  uint32_t needsPassword, revision;
};

TEST_F(VortraInfoTest, ProtectedInputIsReported) {
  // An owner password alone leaves the file readable, so revision 3 is reported and no password is
  // needed. With a user password the file still counts as protected, but the revision stays 0.
  const ProtectionCase cases[] = {{"plain", 0, 0, 0, 0}, {"owner", 1, 1, 0, 3}, {"user", 2, 1, 1, 0}};
  for (const ProtectionCase &c : cases) {
    std::string file = c.kind == 0   ? fixture(std::string(c.name) + ".pdf", {{}})
                       : c.kind == 1 ? encrypted(std::string(c.name) + ".pdf", "")
                                     : encrypted(std::string(c.name) + ".pdf", "usr");
    FILE *stream = fopen(file.c_str(), "rb");
    ASSERT_NE(stream, nullptr);
    PdfSourceHandle handle = {stream, 1};
    for (bool byStream : {false, true}) {
      // Neither output is ever expected to be 9, so a value the call did not write shows up, even
      // for the plain file.
      uint32_t needs = 9, revision = 9;
      int32_t result = byStream ? PDFFileIsProtected_handle(context_, &handle, &needs, &revision)
                                : PDFFileIsProtected(context_, file.c_str(), &needs, &revision);
      EXPECT_EQ(result, c.result) << c.name << byStream;
      EXPECT_EQ(needs, c.needsPassword) << c.name << byStream;
      EXPECT_EQ(revision, c.revision) << c.name << byStream;
    }
    fclose(stream);
  }
}

}  // namespace
}  // namespace vortra_test

namespace vortra_test {
namespace {

TEST_F(VortraInfoTest, RepairedDamageIsReportedToTheLog) {
  std::string bytes = uvo_test::tinyPdf({{300, 400, 0}, {}});
  // Searching from the end finds the last startxref; everything before it is kept, so the page
  // objects survive while the offset leads nowhere useful.
  size_t at = bytes.rfind("startxref\n");
  ASSERT_NE(at, std::string::npos);
  bytes = bytes.substr(0, at) + "startxref\n99999\n%%EOF\n";  // cross-reference table lost
  ASSERT_TRUE(uvo_test::writeBytes(path("damaged.pdf"), bytes));
  // The capture has to exist before the call whose warning it is to collect.
  LogCapture log;
  int32_t *w, *h, *r;
  ASSERT_EQ(PDFGetPDFPagesInfo(context_, path("damaged.pdf").c_str(), &w, &h, &r), 2);
  EXPECT_EQ(w[0], 300);
  PDFFreePDFPagesInfo(context_, w, h, r);
  EXPECT_TRUE(log.mentions("vortra: WARNING - ")) << log.all();
}

}  // namespace
}  // namespace vortra_test
