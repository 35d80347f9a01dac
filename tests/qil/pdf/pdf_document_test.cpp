/* Opening output documents and encrypting them while written or, for an
 * existing file appended to, by a copy after the close that replaces the
 * file only once complete. Results are checked with qpdf and pdfinfo. */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <string>

#include "log_capture.h"
#include "pdf/pdf_binding.h"
#include "pdf_checks.h"
#include "pdf_fixture.h"
#include "scratch_dir.h"

namespace {

using uvo_test::pdfinfoPages;
using uvo_test::qpdfCheckPasses;
using uvo_test::qpdfEncryption;

// Opens documents through the binding, with a fresh context for each test, and has outside tools
// judge the files. Encryption depends on the order of calls: QIL_pdfPrepareEncrypt inspects the
// target before it is opened and stores in post whether work remains after the close. The open
// takes no encryption argument, so what was prepared reaches it through the context. Where post is
// 1, the closed file is still plain until QIL_pdfPostEncrypt replaces it. Targets are a path with
// kind 1 or a FILE stream with kind 3.
class PdfDocumentTest : public uvo_test::ScratchDirTest {
 protected:
  void SetUp() override {
    ScratchDirTest::SetUp();
    context_ = QIL_pdfMakeContext(9);
    ASSERT_NE(context_, nullptr);
  }
  void TearDown() override {
    // The context is destroyed before the base class cleans up the directory its documents were
    // written to.
    QIL_pdfDestroyContext(context_);
    ScratchDirTest::TearDown();
  }
  std::string fixture(const std::string &name, size_t pages) {
    std::string p = path(name);
    EXPECT_TRUE(uvo_test::writeBytes(p, uvo_test::tinyPdf(std::vector<uvo_test::FixturePage>(pages))));
    return p;
  }
  // The record holds only pointers to the passwords; they are string literals, so the returned
  // copy stays valid. The lengths leave out the terminator: 7 for "ownerpw" and 6 for "userpw".
  static QIL_PdfEncryption encryption(uint32_t keyLength, uint32_t extra) {
    QIL_PdfEncryption e{};
    e.enabled = 1;
    e.ownerPassword = reinterpret_cast<const uint8_t *>("ownerpw");
    e.ownerPasswordLength = 7;
    e.userPassword = reinterpret_cast<const uint8_t *>("userpw");
    e.userPasswordLength = 6;
    e.keyLength = keyLength;
    e.extra = extra;
    return e;
  }
  /* Opens, closes and reports the id the binding gave. */
  int openAndClose(void *target, uint32_t kind, uint32_t append) {
    int doc = QIL_pdfOpenOutputDocument(context_, target, kind, append);
    // Zero is a valid document id. A negative one means the open was refused and there is nothing
    // to close.
    if (doc >= 0) {
      EXPECT_EQ(PDFCloseOutputDocument(context_, doc), 0);
    }
    return doc;
  }
  PDFContext *context_ = nullptr;
};

TEST_F(PdfDocumentTest, OpensNewAndExistingDocumentsByPath) {
  std::string existing = fixture("two.pdf", 2);
  std::string before = uvo_test::readBytes(existing);
  EXPECT_GE(openAndClose(&existing[0], 1, 1), 0);
  EXPECT_EQ(uvo_test::readBytes(existing), before);  // appended to, nothing added
  std::string fresh = path("fresh.pdf");
  EXPECT_GE(openAndClose(&fresh[0], 1, 0), 0);
  EXPECT_TRUE(qpdfCheckPasses(fresh));
  std::string missing = path("missing.pdf");
  EXPECT_GE(openAndClose(&missing[0], 1, 1), 0);  // append to nothing: a new document
  EXPECT_TRUE(qpdfCheckPasses(missing));

  LogCapture log;
  std::string junk = path("junk.pdf");
  ASSERT_TRUE(uvo_test::writeBytes(junk, "no PDF here"));
  // Appending to a file that exists but is no PDF fails, unlike appending to a missing one, which
  // starts a new document.
  EXPECT_EQ(QIL_pdfOpenOutputDocument(context_, &junk[0], 1, 1), -1);
  EXPECT_TRUE(log.contains("QIL_pdfOpenOutputDocument: failed to append to existing file\n"));
  // The parent directory doesn't exist, so the file can't be created.
  std::string nowhere = path("no/dir.pdf");
  EXPECT_EQ(QIL_pdfOpenOutputDocument(context_, &nowhere[0], 1, 0), -1);
  EXPECT_TRUE(log.contains("QIL_pdfOpenOutputDocument: unable to create new output PDF file\n"));
}

TEST_F(PdfDocumentTest, OpensDocumentsOnStreams) {
  FILE *fresh = fopen(path("s.pdf").c_str(), "wb");
  EXPECT_GE(openAndClose(fresh, 3, 0), 0);
  fclose(fresh);
  EXPECT_TRUE(qpdfCheckPasses(path("s.pdf")));
  std::string existing = fixture("ro.pdf", 1);
  // The stream can be read but not written, so appending has to be refused although the document
  // itself is sound.
  FILE *readOnly = fopen(existing.c_str(), "rb");
  LogCapture log;
  EXPECT_EQ(QIL_pdfOpenOutputDocument(context_, readOnly, 3, 1), -1);
  EXPECT_TRUE(log.contains("QIL_pdfOpenOutputDocument: unable to open output PDF file\n"));
  fclose(readOnly);
}

TEST_F(PdfDocumentTest, NewDocumentIsEncryptedWhileWritten) {
  std::string file = path("new.pdf");
  QIL_PdfEncryption e = encryption(40, PDF_EXTRA_ALLOW_ALL);
  uint32_t post = 9;
  // post starts at 9 so that the 0 checked below must have been stored by the call. With no file
  // there yet, the document can be encrypted as it is written and needs no later copy, even though
  // the open asks to append.
  ASSERT_EQ(QIL_pdfPrepareEncrypt(context_, &file[0], 1, &e, 1, &post), 0);  // nothing there yet
  EXPECT_EQ(post, 0u);
  EXPECT_GE(openAndClose(&file[0], 1, 1), 0);
  uvo_test::EncryptionReport report = qpdfEncryption(file, "ownerpw");
  EXPECT_EQ(report.revision, 2);
  // The key length is given in bits and reported in bytes: 40 / 8 = 5.
  EXPECT_EQ(report.keyBytes, 5u);
  EXPECT_TRUE(qpdfEncryption(file, "userpw").opened);
}

TEST_F(PdfDocumentTest, ExistingFileIsReplacedByAnEncryptedCopyAfterTheClose) {
  std::string file = fixture("doc.pdf", 2);
  // A mode set on purpose shows, in the stat below, that the encrypted copy takes over the
  // permissions of the file it replaces.
  ASSERT_EQ(chmod(file.c_str(), 0640), 0);
  QIL_PdfEncryption e = encryption(128, PDF_EXTRA_ALLOW_ALL | PDF_EXTRA_AES);
  uint32_t post = 0;
  ASSERT_EQ(QIL_pdfPrepareEncrypt(context_, &file[0], 1, &e, 1, &post), 0);
  EXPECT_EQ(post, 1u);
  ASSERT_GE(openAndClose(&file[0], 1, 1), 0);
  EXPECT_EQ(qpdfEncryption(file, "").revision, 0);  // still plain after the close
  ASSERT_EQ(QIL_pdfPostEncrypt(context_, file.c_str(), 1, &e), 0);
  uvo_test::EncryptionReport report = qpdfEncryption(file, "ownerpw");
  // The AES flag makes the difference: 128 bits with it give revision 4, while the stream test
  // below uses 128 bits without it and gets revision 3.
  EXPECT_EQ(report.revision, 4);
  EXPECT_EQ(report.method, "AESv2");
  EXPECT_TRUE(qpdfCheckPasses(file, "userpw"));
  EXPECT_EQ(pdfinfoPages(file, "userpw").size(), 2u);
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // The document is the sole entry, so no working copy was left behind in the directory.
  EXPECT_EQ(entries(), std::vector<std::string>{"doc.pdf"});
}

TEST_F(PdfDocumentTest, EncryptedFilesAreNotEncryptedAgain) {
  std::string plain = fixture("plain.pdf", 1);
  std::string locked = path("locked.pdf");
  // With an empty user password the file opens without asking for one, yet it still counts as
  // encrypted.
  ASSERT_TRUE(uvo_test::qpdfEncrypt(plain, locked, "", "own"));
  QIL_PdfEncryption e = encryption(128, 1);
  uint32_t post = 0;
  LogCapture log;
  EXPECT_EQ(QIL_pdfPrepareEncrypt(context_, &locked[0], 1, &e, 1, &post), -1);
  // The stream is opened for reading and writing, so the refusal is due to the encryption and not
  // to the mode.
  FILE *stream = fopen(locked.c_str(), "r+b");
  EXPECT_EQ(QIL_pdfPrepareEncrypt(context_, stream, 3, &e, 1, &post), -1);
  fclose(stream);
  EXPECT_EQ(log.count("QIL_pdfPrepareEncrypt: ERROR - currently we don't support re-encryption "
                      "of encrypted PDF\n"),
            2);
  EXPECT_EQ(post, 0u);
}

TEST_F(PdfDocumentTest, ExistingDocumentOnAStreamIsRewrittenEncryptedOrRefused) {
  std::string file = fixture("s.pdf", 3);
  FILE *stream = fopen(file.c_str(), "r+b");
  QIL_PdfEncryption e = encryption(128, PDF_EXTRA_ALLOW_ALL);
  uint32_t post = 9;
  ASSERT_EQ(QIL_pdfPrepareEncrypt(context_, stream, 3, &e, 1, &post), 0);
  EXPECT_EQ(post, 0u);  // no copy after the close for a stream
  // Preparing has to read the stream to see what is on it, and must leave it at the start for the
  // open that follows.
  EXPECT_EQ(ftell(stream), 0);
  EXPECT_GE(openAndClose(stream, 3, 1), 0);
  // Closing writes out what the stream may still buffer, so it comes before the tools read the
  // file.
  fclose(stream);
  EXPECT_EQ(qpdfEncryption(file, "ownerpw").revision, 3);
  EXPECT_EQ(pdfinfoPages(file, "userpw").size(), 3u);

  std::string other = fixture("ro.pdf", 1);
  std::string before = uvo_test::readBytes(other);
  FILE *readOnly = fopen(other.c_str(), "rb");
  LogCapture log;
  // The refusal comes at the prepare step, before any document is opened, so the file keeps its
  // bytes.
  EXPECT_EQ(QIL_pdfPrepareEncrypt(context_, readOnly, 3, &e, 1, &post), -1);
  EXPECT_TRUE(
      log.contains("QIL_pdfPrepareEncrypt: ERROR - can't encrypt an existing PDF on a "
                   "stream that can't be rewritten\n"));
  fclose(readOnly);
  EXPECT_EQ(uvo_test::readBytes(other), before);
}

TEST_F(PdfDocumentTest, FailedPostEncryptionKeepsTheDocument) {
  std::string junk = path("junk.pdf");
  ASSERT_TRUE(uvo_test::writeBytes(junk, "not a PDF"));
  QIL_PdfEncryption e = encryption(128, 1);
  LogCapture log;
  EXPECT_EQ(QIL_pdfPostEncrypt(context_, junk.c_str(), 1, &e), -1);
  EXPECT_TRUE(log.contains("QIL_pdfPostEncrypt: ERROR - PDFCopyPDFFile failed\n"));
  EXPECT_EQ(uvo_test::readBytes(junk), "not a PDF");
  EXPECT_EQ(entries(), std::vector<std::string>{"junk.pdf"});
  // A stream is refused here: replacing the file after the close works on a path.
  EXPECT_EQ(QIL_pdfPostEncrypt(context_, junk.c_str(), 3, &e), -1);
  uint32_t post = 0;
  EXPECT_EQ(QIL_pdfPrepareEncrypt(context_, &junk[0], 1, &e, 1, &post), -1);
  EXPECT_EQ(uvo_test::readBytes(junk), "not a PDF");
}

TEST(PdfCopyEncryption, PasswordsAreCutAndCleared) {
  const char *longOwner = "0123456789abcdef0123456789abcdefXYZ";  // 35 bytes
  // The zero in the middle ends the password early: of the four bytes given, "ab" is kept and the
  // 'c' at index 3 must not appear in the record.
  const uint8_t user[] = {'a', 'b', 0, 'c'};
  QIL_PdfEncryption e{};
  e.ownerPassword = reinterpret_cast<const uint8_t *>(longOwner);
  e.ownerPasswordLength = 35;
  e.userPassword = user;
  e.userPasswordLength = 4;
  e.extra = 3;
  e.keyLength = 128;
  PdfCopyEncryption record;
  // Filling with 0xEE first makes any byte that should have been set, such as a terminator, show
  // up if it was not.
  memset(&record, 0xEE, sizeof record);
  QIL_pdfFillCopyEncryption(&e, &record);
  // 35 bytes are cut to 32. Reading the password back as a C string also needs a terminator after
  // those 32.
  EXPECT_EQ(record.ownerLength, 32u);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(record.ownerPassword)), std::string(longOwner, 32));
  EXPECT_STREQ(reinterpret_cast<char *>(record.userPassword), "ab");
  EXPECT_EQ(record.userPassword[3], 0);
  EXPECT_EQ(record.extra, 3u);
  EXPECT_EQ(record.keyLength, 128u);
  QIL_pdfClearCopyEncryption(&record);
  const PdfCopyEncryption zero{};
  // The whole record is compared as bytes, so a rest of a password or of the 0xEE filling would
  // show wherever it stood.
  EXPECT_EQ(memcmp(&record, &zero, sizeof record), 0);
}

}  // namespace
