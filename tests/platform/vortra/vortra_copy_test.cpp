/* Whole-document copies: plain and encrypted, to a path or a stream, with
 * rotations a context keeps; same-file and damaged sources refused with the
 * target unchanged. */
#include <cstring>

#include "vortra_test_support.h"

namespace vortra_test {
namespace {

// Builds a record whose lengths leave out the terminating zero. Nothing checks the sizes before
// memcpy, so both passwords must fit the record's arrays; the memset leaves zeros after them.
PdfCopyEncryption copyRecord(const char *owner, const char *user, uint32_t extra, uint32_t keyLength) {
  PdfCopyEncryption record;
  memset(&record, 0, sizeof record);
  record.ownerLength = static_cast<uint32_t>(strlen(owner));
  record.userLength = static_cast<uint32_t>(strlen(user));
  memcpy(record.ownerPassword, owner, record.ownerLength);
  memcpy(record.userPassword, user, record.userLength);
  record.extra = extra;
  record.keyLength = keyLength;
  return record;
}

TEST_F(VortraTest, PlainCopyKeepsEveryPage) {
  std::string source = fixture("src.pdf", {{200, 300, 90}, {400, 500, 0}});
  // The second member tells what the first points at: 0 for a path, 1 for a FILE stream. The
  // handle borrows the string's buffer, so source must outlive it unchanged.
  PdfSourceHandle from = {const_cast<char *>(source.c_str()), 0};
  ASSERT_EQ(PDFCopyPDFFile(context_, path("copy.pdf").c_str(), &from, nullptr), 0);
  EXPECT_TRUE(qpdfCheckPasses(path("copy.pdf")));
  std::vector<PageReport> pages = pdfinfoPages(path("copy.pdf"));
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0].rotation, 90);
  EXPECT_EQ(pages[1].width, 400);
  // Revision 0 is what the report holds for a file without encryption.
  EXPECT_EQ(qpdfEncryption(path("copy.pdf"), "").revision, 0);
  EXPECT_EQ(entries(), (std::vector<std::string>{"copy.pdf", "src.pdf"}));
}

TEST_F(VortraTest, EncryptedCopyByStreams) {
  std::string source = fixture("src.pdf", {{}, {}, {}});
  FILE *in = fopen(source.c_str(), "rb");
  FILE *out = fopen(path("out.pdf").c_str(), "wb");
  ASSERT_TRUE(in && out);
  PdfSourceHandle from = {in, 1}, to = {out, 1};
  PdfCopyEncryption record = copyRecord("own", "usr", PDF_EXTRA_ALLOW_ALL | PDF_EXTRA_AES, 128);
  ASSERT_EQ(PDFCopyPDFFile_handle(context_, &to, &from, &record), 0);
  fclose(in);
  // The copy leaves both streams open for the caller. The output must be closed before the tools
  // read it, or bytes still in the stdio buffer would be missing.
  fclose(out);
  EncryptionReport report = qpdfEncryption(path("out.pdf"), "own");
  // AES with a 128-bit key gives revision 4 and AESv2; the 40-bit record without the AES flag in
  // the next test gives revision 2.
  EXPECT_EQ(report.revision, 4);
  EXPECT_EQ(report.method, "AESv2");
  EXPECT_TRUE(qpdfCheckPasses(path("out.pdf"), "usr"));
  EXPECT_EQ(pdfinfoPages(path("out.pdf"), "usr").size(), 3u);
}

TEST_F(VortraTest, CopyRecordPasswordsStopAtTheirLengthOrAZero) {
  std::string source = fixture("src.pdf", {{}});
  PdfSourceHandle from = {const_cast<char *>(source.c_str()), 0};
  PdfCopyEncryption record = copyRecord("ownerpassword", "userpassword", 0, 40);
  record.userLength = 4;        // "user"
  // ownerLength stays 13, but the zero at index 5 ends the password first, leaving "owner". The
  // user password is cut the other way, by its length of 4 with no zero after it.
  record.ownerPassword[5] = 0;  // "owner"
  ASSERT_EQ(PDFCopyPDFFile(context_, path("c.pdf").c_str(), &from, &record), 0);
  EXPECT_TRUE(qpdfEncryption(path("c.pdf"), "user").opened);
  EXPECT_EQ(qpdfEncryption(path("c.pdf"), "owner").revision, 2);
  EXPECT_FALSE(qpdfEncryption(path("c.pdf"), "userpassword").opened);
  record.keyLength = 64;
  EXPECT_EQ(PDFCopyPDFFile(context_, path("d.pdf").c_str(), &from, &record), -1);
  // The valid key length is put back so that the user length is the only fault in the last call.
  // 33 is one more than the 32 bytes a PDF password of these revisions can use.
  record.keyLength = 40;
  record.userLength = 33;
  EXPECT_EQ(PDFCopyPDFFile(context_, path("d.pdf").c_str(), &from, &record), -1);
}

TEST_F(VortraTest, CopyOntoItselfIsRefusedByInode) {
  std::string source = fixture("src.pdf", {{}});
  std::string original = uvo_test::readBytes(source);
  // A hard link gives one file two names, so comparing path strings would not find that source and
  // target are the same.
  ASSERT_EQ(link(source.c_str(), path("alias.pdf").c_str()), 0);
  PdfSourceHandle from = {const_cast<char *>(source.c_str()), 0};
  EXPECT_EQ(PDFCopyPDFFile(context_, path("alias.pdf").c_str(), &from, nullptr), -1);
  // Opened with "r+b" because "wb" would empty the source before the copy could refuse it.
  FILE *stream = fopen(source.c_str(), "r+b");
  PdfSourceHandle to = {stream, 1};
  EXPECT_EQ(PDFCopyPDFFile_handle(context_, &to, &from, nullptr), -1);
  fclose(stream);
  EXPECT_EQ(uvo_test::readBytes(source), original);
}

TEST_F(VortraTest, FailedCopiesLeaveTargetAndDirectoryAsTheyWere) {
  std::string junk = path("junk.pdf");
  ASSERT_TRUE(uvo_test::writeBytes(junk, "garbage"));
  std::string target = fixture("target.pdf", {{}});
  std::string before = uvo_test::readBytes(target);
  PdfSourceHandle from = {const_cast<char *>(junk.c_str()), 0};
  // The source cannot be parsed as a PDF, so the copy must fail without having touched the
  // existing target.
  EXPECT_EQ(PDFCopyPDFFile(context_, target.c_str(), &from, nullptr), -1);
  EXPECT_EQ(uvo_test::readBytes(target), before);
  std::string good = fixture("good.pdf", {{}});
  PdfSourceHandle fromGood = {const_cast<char *>(good.c_str()), 0};
  // A directory holds the target's name, so this copy fails on the output side although its source
  // is good.
  ASSERT_EQ(mkdir(path("taken").c_str(), 0700), 0);
  EXPECT_EQ(PDFCopyPDFFile(context_, path("taken").c_str(), &fromGood, nullptr), -1);
  // The exact listing also proves that neither failure left a partial or temporary file behind.
  EXPECT_EQ(entries(), (std::vector<std::string>{"good.pdf", "junk.pdf", "taken", "target.pdf"}));
}

TEST_F(VortraTest, RotationSetOnAnEmptyDocumentTurnsTheNextCopy) {
  std::string source = fixture("src.pdf", {{200, 300, 0}});
  std::string target = path("turned.pdf");
  // Nothing has been written to turned.pdf yet, so the append starts with a document of no pages.
  int32_t doc = PDFOpenOutputDocument(context_, target.c_str(), PDF_OUTPUT_APPEND);
  ASSERT_GE(doc, 0);
  const int32_t angle[] = {270};
  // With no page to turn, the angle has to outlive the document's closing and wait in the context
  // for the copy below.
  ASSERT_EQ(PDFRotatePages(context_, doc, angle, 1), 0);
  ASSERT_EQ(PDFCloseOutputDocument(context_, doc), 0);
  PdfSourceHandle from = {const_cast<char *>(source.c_str()), 0};
  ASSERT_EQ(PDFCopyPDFFile(context_, target.c_str(), &from, nullptr), 0);
  std::vector<PageReport> pages = pdfinfoPages(target);
  ASSERT_EQ(pages.size(), 1u);
  // The source page has rotation 0, so the 270 can only come from the kept angle.
  EXPECT_EQ(pages[0].rotation, 270);
  // The angles serve one copy only.
  ASSERT_EQ(PDFCopyPDFFile(context_, path("again.pdf").c_str(), &from, nullptr), 0);
  EXPECT_EQ(pdfinfoPages(path("again.pdf"))[0].rotation, 0);
}

}  // namespace
}  // namespace vortra_test
