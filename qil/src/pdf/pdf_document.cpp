/* Output documents: opening one new or appended to, and encrypting it while
 * it is written or, for an existing file appended to, by an encrypted copy
 * made after the close that replaces the file only once complete. */
#include "pdf/pdf_binding.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "core/file_copy.h"
#include "uvo_basics.h"

namespace {

const uint32_t kKindPath = 1;   /* QIL_IOFileName */
const uint32_t kKindStream = 3; /* QIL_IOStream */

/* A file by name that exists and holds at least one byte. */
bool fileHasContent(const char *path) {
  FILE *f = fopen(path, "rb");
  if (f == nullptr) return false;
  bool content = fgetc(f) != EOF;
  fclose(f);
  return content;
}

/* A stream whose whole content the PDF library can read and write again:
 * a regular file open for reading and writing. */
bool streamCanBeRewritten(FILE *stream) {
  int fd = fileno(stream);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && (flags & O_ACCMODE) == O_RDWR;
}

/* Size of a stream, its position kept; -1 on a position error. */
long long streamSize(FILE *stream) {
  off_t position = ftello(stream);
  if (position < 0 || fseeko(stream, 0, SEEK_END) != 0) return -1;
  off_t size = ftello(stream);
  if (fseeko(stream, position, SEEK_SET) != 0 || size < 0) return -1;
  return size;
}

int giveOutputPassword(PDFContext *context, const QIL_PdfEncryption *e) {
  if (PDFSetOutputPassword(context, e->ownerPassword, e->ownerPasswordLength, e->userPassword,
                           e->userPasswordLength, e->extra, e->keyLength) != 0) {
    QIL_LOG("QIL_pdfPrepareEncrypt: ERROR - the PDF library refused the encryption settings\n");
    return -1;
  }
  return 0;
}

void refuseReencryption() {
  QIL_LOG(
      "QIL_pdfPrepareEncrypt: ERROR - currently we don't support re-encryption of "
      "encrypted PDF\n");
}

}  // namespace

int QIL_pdfOpenOutputDocument(PDFContext *context, void *target, uint32_t kind, uint32_t append) {
  if (!QIL_CHECK(context != nullptr) || !QIL_CHECK(target != nullptr) ||
      !QIL_CHECK(kind == kKindPath || kind == kKindStream))
    return -1;
  int32_t document;
  if (kind == kKindStream) {
    document = PDFOpenOutputDocumentFILE(context, static_cast<FILE *>(target),
                                         append == 1 ? PDF_OUTPUT_APPEND : PDF_OUTPUT_CREATE);
    if (document < 0) {
      QIL_LOG("QIL_pdfOpenOutputDocument: unable to open output PDF file\n");
      return -1;
    }
    return document;
  }
  const char *path = static_cast<const char *>(target);
  FILE *existing = append == 1 ? fopen(path, "rb") : nullptr;
  if (existing != nullptr) {
    fclose(existing);
    document = PDFOpenOutputDocument(context, path, PDF_OUTPUT_APPEND);
    if (document < 0) {
      QIL_LOG("QIL_pdfOpenOutputDocument: failed to append to existing file\n");
      return -1;
    }
    return document;
  }
  document = PDFOpenOutputDocument(context, path, PDF_OUTPUT_CREATE);
  if (document < 0) {
    QIL_LOG("QIL_pdfOpenOutputDocument: unable to create new output PDF file\n");
    return -1;
  }
  return document;
}

int QIL_pdfPrepareEncrypt(PDFContext *context, void *target, uint32_t kind,
                          const QIL_PdfEncryption *encryption, uint32_t append, uint32_t *postEncrypt) {
  if (!QIL_CHECK(context != nullptr) || !QIL_CHECK(target != nullptr) || !QIL_CHECK(encryption != nullptr) ||
      !QIL_CHECK(postEncrypt != nullptr))
    return -1;
  *postEncrypt = 0;
  uint32_t needsPassword = 0, revision = 0;
  if (kind == kKindPath) {
    const char *path = static_cast<const char *>(target);
    if (append && fileHasContent(path)) {
      int32_t protectedFile = PDFFileIsProtected(context, path, &needsPassword, &revision);
      if (protectedFile < 0) {
        QIL_LOG(
            "QIL_pdfPrepareEncrypt: ERROR - the existing output file is not a readable "
            "PDF\n");
        return -1;
      }
      if (protectedFile != 0) {
        refuseReencryption();
        return -1;
      }
      /* The pages already there are encrypted with the new ones by a copy
       * made after the close. */
      *postEncrypt = 1;
      return 0;
    }
    return giveOutputPassword(context, encryption);
  }
  if (!QIL_CHECK(kind == kKindStream)) return -1;
  FILE *stream = static_cast<FILE *>(target);
  if (append) {
    long long size = streamSize(stream);
    if (size < 0) {
      QIL_LOG("QIL_pdfPrepareEncrypt: ERROR - file pointer IO error.\n");
      return -1;
    }
    if (size > 0) {
      PdfSourceHandle handle = {stream, 1};
      if (PDFFileIsProtected_handle(context, &handle, &needsPassword, &revision) != 0) {
        refuseReencryption();
        return -1;
      }
      /* A stream cannot be replaced by a copy after the close: the library
       * writes the whole document again over the stream, encrypted, which
       * needs a stream it can read and rewrite. */
      if (!streamCanBeRewritten(stream)) {
        QIL_LOG(
            "QIL_pdfPrepareEncrypt: ERROR - can't encrypt an existing PDF on a stream "
            "that can't be rewritten\n");
        return -1;
      }
    }
  }
  return giveOutputPassword(context, encryption);
}

void QIL_pdfFillCopyEncryption(const QIL_PdfEncryption *encryption, PdfCopyEncryption *record) {
  memset(record, 0, sizeof *record);
  uint32_t ownerLength = encryption->ownerPasswordLength > 32 ? 32 : encryption->ownerPasswordLength;
  uint32_t userLength = encryption->userPasswordLength > 32 ? 32 : encryption->userPasswordLength;
  if (encryption->ownerPassword == nullptr) ownerLength = 0;
  if (encryption->userPassword == nullptr) userLength = 0;
  for (uint32_t i = 0; i < ownerLength && encryption->ownerPassword[i] != 0; ++i)
    record->ownerPassword[i] = encryption->ownerPassword[i];
  for (uint32_t i = 0; i < userLength && encryption->userPassword[i] != 0; ++i)
    record->userPassword[i] = encryption->userPassword[i];
  record->ownerLength = ownerLength;
  record->userLength = userLength;
  record->extra = encryption->extra;
  record->keyLength = encryption->keyLength;
}

void QIL_pdfClearCopyEncryption(PdfCopyEncryption *record) { explicit_bzero(record, sizeof *record); }

int QIL_pdfPostEncrypt(PDFContext *context, const char *path, uint32_t kind,
                       const QIL_PdfEncryption *encryption) {
  if (!QIL_CHECK(kind == kKindPath) || !QIL_CHECK(context != nullptr) || !QIL_CHECK(path != nullptr) ||
      !QIL_CHECK(encryption != nullptr))
    return -1;
  /* The encrypted copy is made beside the file it replaces (through a
   * symbolic link, beside the file itself), so that the unencrypted file
   * stays until the copy is complete. */
  std::unique_ptr<uvo_OutputStaging> staging(new (std::nothrow) uvo_OutputStaging);
  if (staging == nullptr || uvo_StageOutput(path, staging.get()) != UVO_OUTPUT_STAGED) {
    if (staging != nullptr) uvo_DropOutput(staging.get());
    QIL_LOG("QIL_pdfPostEncrypt: unable to create temp file\n");
    return -1;
  }
  PdfCopyEncryption record;
  QIL_pdfFillCopyEncryption(encryption, &record);
  PdfSourceHandle source = {staging->target, 0};
  int copied = PDFCopyPDFFile(context, staging->temp, &source, &record);
  QIL_pdfClearCopyEncryption(&record);
  if (copied != 0) {
    QIL_LOG("QIL_pdfPostEncrypt: ERROR - PDFCopyPDFFile failed\n");
    uvo_DropOutput(staging.get());
    return -1;
  }
  if (uvo_CommitOutput(staging.get()) != 0) {
    QIL_LOG(
        "QIL_pdfPostEncrypt: ERROR - failed to replace the output file with its "
        "encrypted copy\n");
    return -1;
  }
  return 0;
}
