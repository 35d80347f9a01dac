/* Writing an already-encoded image (JPEG, G4, raw samples or Flate data)
 * from a file or a memory buffer as a new PDF page, without decoding it. */
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "pdf/file_objects.h"
#include "pdf/pdf_binding.h"
#include "pdf/pdf_output.h"
#include "core/file_copy.h"
#include "io/ryx_adapters.h"
#include "shortcut/whole_file.h"

namespace {

/* What an insertion holds and must release on every exit. */
struct Insertion {
  PDFContext *context = nullptr;
  bool localeSaved = false;
  PullReader *reader = nullptr;
  PushWriter *writer = nullptr;
  uint8_t *readBuffer = nullptr;
  uint8_t *swapBuffer = nullptr;
  PdfColorSpaceInfo colourInfo{};
  PdfIccStreamRef icc{};

  ~Insertion() {
    free(readBuffer);
    free(swapBuffer);
    if (reader != nullptr) reader->destroy(reader);
    if (writer != nullptr) writer->destroy(writer);
    /* A document the insertion did not close itself is discarded with the
     * context, unwritten: the target keeps what it held. */
    if (localeSaved) PDFRestoreLocale(context);
    if (context != nullptr) QIL_pdfDestroyContext(context);
    pdfColorSpaceInfoRelease(&colourInfo);
  }
};

/* The writer's coding of pre-encoded data of a source type, -1 for none. */
int32_t storedCoding(uint32_t sourceType) {
  switch (sourceType) {
    case QIL_ImageJpeg:
      return 0;
    case QIL_ImageCcittG4:
      return 5;
    case QIL_ImageFlateRaw:
      return 3;
    case QIL_ImageRaw:
      return 6;
    default:
      return -1;
  }
}

/* Big-endian 16-bit samples for the writer: count bytes of src into dst,
 * which may be src itself (both bytes of a sample are read before either is
 * written) and need not be aligned. */
void toBigEndian(uint8_t *dst, const uint8_t *src, uint32_t count) {
  for (uint32_t i = 0; i + 1 < count; i += 2) {
    const uint8_t low = src[i], high = src[i + 1];
    dst[i] = high;
    dst[i + 1] = low;
  }
}

int writeFromFile(Insertion &in, uint32_t startOffset, bool swap16) {
  uint32_t size = in.reader->optimalSize(in.reader);
  if (size == 0 || size > INT32_MAX) {
    QIL_LOG("QIL_insertImageToPdf: ERROR - invalid optimal read size from FileReader\n");
    return -1;
  }
  size &= ~1u; /* whole 16-bit samples */
  if (size == 0) size = 2;
  in.readBuffer = (uint8_t *)malloc(size);
  if (in.readBuffer == nullptr) {
    QIL_LOG("QIL_insertImageToPdf: can't malloc %d bytes forreadBuf\n", (int)size);
    return -1;
  }
  uint32_t skip = startOffset;
  while (skip > 0 && !in.reader->atEnd(in.reader)) {
    uint32_t got = 0;
    if (in.reader->read(in.reader, (int32_t)std::min(size, skip), &got, in.readBuffer) != 0) {
      QIL_LOG("QIL_insertImageToPdf: ERROR - FileReader failed while reading\n");
      return -1;
    }
    if (got == 0) {
      QIL_LOG("QIL_insertImageToPdf: ERROR - FileReader skipping to source start offset failed.\n");
      return -1;
    }
    skip -= std::min(got, skip);
  }
  while (!in.reader->atEnd(in.reader)) {
    uint32_t got = 0;
    if (in.reader->read(in.reader, (int32_t)size, &got, in.readBuffer) != 0) {
      QIL_LOG("QIL_insertImageToPdf: ERROR - FileReader failed while reading\n");
      return -1;
    }
    if (got == 0) break;
    if (swap16) toBigEndian(in.readBuffer, in.readBuffer, got);
    if (in.writer->write(in.writer, got, in.readBuffer) <= 0) {
      QIL_LOG("QIL_insertImageToPdf: ERROR - PDFWriter failed while writing from file\n");
      return -1;
    }
  }
  return 0;
}

int writeFromBuffer(Insertion &in, const uint8_t *buffer, uint32_t length, bool swap16) {
  uint32_t piece = in.writer->optimalSize(in.writer) & ~1u;
  if (piece == 0) {
    QIL_LOG("QIL_insertImageToPdf: ERROR - invalid optimal write size from PDFWriter\n");
    return -1;
  }
  if (swap16 && (in.swapBuffer = (uint8_t *)malloc(piece)) == nullptr) {
    QIL_LOG("QIL_insertImageToPdf: can't malloc %d bytes forendianbuf\n", (int)piece);
    return -1;
  }
  for (uint32_t done = 0; done < length;) {
    uint32_t n = std::min(piece, length - done);
    const uint8_t *bytes = buffer + done;
    if (swap16) {
      toBigEndian(in.swapBuffer, bytes, n);
      bytes = in.swapBuffer;
    }
    if (in.writer->write(in.writer, n, bytes) <= 0) {
      QIL_LOG("QIL_insertImageToPdf: ERROR - PDFWriter failed while writing from buffer\n");
      return -1;
    }
    done += n;
  }
  return 0;
}

}  // namespace

int QIL_insertImageToPdf(const void *source, uint32_t sourceSize, uint32_t startOffset, uint32_t sourceType,
                         ImageAttributes *attributes, uint32_t sourceKind, void *destination,
                         uint32_t destinationKind, uint32_t pdfId, int32_t rotation,
                         const QIL_PdfOptions *options, const QIL_PdfEncryption *encryption, uint32_t append,
                         const char *producer) {
  if (!QIL_CHECK(source != nullptr && destination != nullptr && attributes != nullptr && options != nullptr &&
                 encryption != nullptr))
    return -1;
  /* A caller's stream is not a source here: the library pulls a named file
   * or takes a buffer. */
  if (!QIL_CHECK(sourceKind == QIL_IOBuffer || sourceKind == QIL_IOFileName) ||
      !QIL_CHECK(destinationKind == QIL_IOFileName || destinationKind == QIL_IOStream))
    return -1;
  if (sourceKind == QIL_IOBuffer && !QIL_CHECK(sourceSize > startOffset)) return -1;
  if (QIL_sameFile(source, sourceKind, destination, destinationKind)) {
    QIL_LOG("QIL_insertImageToPdf: ERROR - input and output file can't have the same name\n");
    return -1;
  }
  Insertion in;
  in.context = QIL_pdfMakeContext(pdfId);
  if (in.context == nullptr) {
    QIL_LOG("QIL_insertImageToPdf: Error starting Vortra\n");
    return -1;
  }
  PDFSaveLocale(in.context);
  in.localeSaved = true;
  if (producer != nullptr) PDFSetProducerName(in.context, producer);
  uint32_t postEncrypt = 0;
  if (encryption->enabled &&
      QIL_pdfPrepareEncrypt(in.context, destination, destinationKind, encryption, append, &postEncrypt) != 0)
    return -1;
  const int32_t document = QIL_pdfOpenOutputDocument(in.context, destination, destinationKind, append);
  if (document < 0) return -1;
  if (sourceKind == QIL_IOFileName && (in.reader = FileReader((const char *)source)) == nullptr) {
    QIL_LOG("QIL_insertImageToPdf: ERROR - fail to create FileReader\n");
    return -1;
  }
  const ImageAttributes &a = *attributes;
  PdfImageSpec spec;
  memset(&spec, 0, sizeof spec);
  QIL_pdfSetColorSpace(&spec, &in.colourInfo, &in.icc, &a);
  int32_t coding = storedCoding(sourceType);
  if (coding < 0) {
    QIL_LOG("QIL_insertImageToPdf: ERROR - unsupported input image format for insertion\n");
    return -1;
  }
  spec.encoding = (uint32_t)coding;
  spec.compression = 4; /* stored as pushed */
  /* Inverted samples: gray where 0 is white, and CMYK JPEG data stored
   * inverted (Adobe's), which the JPEG reader turns back and a PDF reader
   * turns back through the decode range. */
  const bool invertedJpeg =
      sourceType == QIL_ImageJpeg && a.channels == 4 &&
      (sourceKind == QIL_IOFileName ? QIL_ryxJpegStoredInverted(source, 0, sourceKind, startOffset)
                                    : QIL_ryxJpegStoredInverted((const uint8_t *)source + startOffset,
                                                                sourceSize - startOffset, sourceKind, 0));
  if ((sourceType != QIL_ImageCcittG4 && a.channels == 1 && a.whiteIsZero) || invertedJpeg)
    PDFSetDecodeRange(in.context, 1, 0);
  double xdpi = a.xdpi != 0 ? a.xdpi : 600.0, ydpi = a.ydpi != 0 ? a.ydpi : 600.0;
  int32_t r = QIL_pdfNormalDegrees((int64_t)rotation + a.orientation);
  spec.rows = a.rows;
  spec.columns = a.cols;
  spec.bitsPerComponent = a.bitsPerSample;
  spec.minusOne = -1;
  spec.one = 1;
  double W, H;
  QIL_pdfPlacePage(spec, *options, a, r, xdpi, ydpi, W, H);
  QIL_pdfFitOnPage(spec, *options, a, xdpi, ydpi, W, H);
  in.writer = PDFWriter_Create(in.context, document, &spec);
  if (in.writer == nullptr) {
    QIL_LOG("QIL_insertImageToPdf: ERROR - failed to create PDFWriter\n");
    return -1;
  }
  /* The writer takes 16-bit samples big-endian. Only plain samples can be
   * turned here: coded data (Flate) carries its samples already in order. */
  const bool swap16 = a.bitsPerSample == 16 && sourceType == QIL_ImageRaw;
  int result = sourceKind == QIL_IOFileName ? writeFromFile(in, startOffset, swap16)
                                            : writeFromBuffer(in, (const uint8_t *)source + startOffset,
                                                              sourceSize - startOffset, swap16);
  if (result != 0) return -1;
  PushWriter *writer = in.writer;
  in.writer = nullptr;
  int32_t image = writer->finish(writer);
  writer->destroy(writer);
  int32_t closed = PDFCloseOutputDocument(in.context, document);
  /* An image the library refused, or a document it could not write, leaves
   * the target as it was: that is a failure, not a page. */
  if (image < 1 || closed != 0) {
    QIL_LOG("QIL_insertImageToPdf: ERROR - failed to write the PDF page\n");
    return -1;
  }
  if (postEncrypt &&
      QIL_pdfPostEncrypt(in.context, (const char *)destination, destinationKind, encryption) != 0)
    return -1;
  return 0;
}
