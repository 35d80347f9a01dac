/* PDF to PDF without decoding: a one-image document copied whole (turned
 * and encrypted as asked), or the stored data of one page's image moved
 * onto a new page of a new or existing document. */
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "pdf/pdf_binding.h"
#include "pdf/pdf_input.h"
#include "pdf/pdf_output.h"
#include "core/file_copy.h"
#include "shortcut/pdf_images.h"
#include "shortcut/whole_file.h"

namespace {

const char kWho[] = "QIL_transformPdfToPdf";

struct Move {
  PDFContext *context = nullptr;
  bool localeSaved = false;
  int32_t readDocument = -1, outputDocument = -1;
  PushWriter *writer = nullptr;
  ImageAttributes attributes{};
  PdfColorSpaceInfo colourInfo{};
  PdfIccStreamRef icc{};

  /* The library handles are released with the context (see below). */
  ~Move() { pdfColorSpaceInfoRelease(&colourInfo); }
};

/* Page options that leave the page as the source has it. */
bool defaultPlacement(const QIL_PdfOptions &o) {
  return !(o.pageWidth > 0 && o.pageHeight > 0) && o.xOffset == 0 && o.yOffset == 0 && o.xScale == 1.0 &&
         o.yScale == 1.0;
}

/* An image object whose one filter is FlateDecode without parameters: its
 * stored data moves as it is. */
bool storedFlate(const PdfImageInfo *image) {
  if (image->isInline || image->filter == nullptr ||
      (image->decodeParms != nullptr && strcmp(image->decodeParms, "null") != 0))
    return false;
  std::string filter;
  for (const char *c = image->filter; *c != '\0'; ++c)
    if (*c != '[' && *c != ']' && *c != ' ' && *c != '\n' && *c != '\r' && *c != '\t') filter += *c;
  return filter == "/FlateDecode";
}

int copyWhole(Move &m, void *source, uint32_t sourceKind, void *destination, uint32_t destinationKind,
              int32_t rotation, const QIL_PdfEncryption &encryption) {
  if (rotation % 360 != 0) {
    /* A new document keeps the turn and the context applies it to the
     * pages of the copy. */
    m.outputDocument = destinationKind == QIL_IOStream
                           ? PDFOpenOutputDocumentFILE(m.context, (FILE *)destination, PDF_OUTPUT_APPEND)
                           : PDFOpenOutputDocument(m.context, (const char *)destination, PDF_OUTPUT_APPEND);
    if (m.outputDocument < 0) {
      QIL_LOG("QIL_transformPdfToPdf: Error opening output PDF file\n");
      return -1;
    }
    int32_t angles[1] = {rotation};
    if (PDFRotatePages(m.context, m.outputDocument, angles, 1) != 0) {
      QIL_LOG("QIL_transformPdfToPdf: Error rotating PDF file\n");
      return -1;
    }
  }
  if (m.outputDocument >= 0) {
    PDFCloseOutputDocument(m.context, m.outputDocument);
    m.outputDocument = -1;
  }
  PdfSourceHandle to = {destination, destinationKind == QIL_IOStream ? 1u : 0u};
  PdfSourceHandle from = {source, sourceKind == QIL_IOStream ? 1u : 0u};
  PdfCopyEncryption record;
  if (encryption.enabled) QIL_pdfFillCopyEncryption(&encryption, &record);
  int32_t copied = PDFCopyPDFFile_handle(m.context, &to, &from, encryption.enabled ? &record : nullptr);
  if (encryption.enabled) QIL_pdfClearCopyEncryption(&record);
  if (copied != 0) {
    QIL_LOG("QIL_transformPdfToPdf: ERROR - PDFCopyPDFFile failed\n");
    return -1;
  }
  return 0;
}

int moveImage(Move &m, const PdfImageInfo *image, QIL_PdfStoredData data, QIL_PdfPages &pages, void *source,
              uint32_t sourceKind, uint32_t page, void *destination, uint32_t destinationKind,
              int32_t rotation, const QIL_PdfOptions &o, const QIL_PdfEncryption &encryption,
              uint32_t append) {
  PdfSourceHandle from = {source, sourceKind == QIL_IOStream ? 1u : 0u};
  m.readDocument = PDFOpenReadDocument_handle(m.context, &from);
  if (m.readDocument < 0) {
    QIL_LOG("QIL_transformPdfToPdf: Error opening input PDF file\n");
    return -1;
  }
  uint32_t postEncrypt = 0;
  if (encryption.enabled &&
      QIL_pdfPrepareEncrypt(m.context, destination, destinationKind, &encryption, append, &postEncrypt) != 0)
    return -1;
  m.outputDocument = QIL_pdfOpenOutputDocument(m.context, destination, destinationKind, append);
  if (m.outputDocument < 0) return -1;
  const ImageAttributes &a = m.attributes;
  PdfImageSpec spec;
  memset(&spec, 0, sizeof spec);
  QIL_pdfSetColorSpace(&spec, &m.colourInfo, &m.icc, &a);
  if (data == QIL_PdfStoredData::G4 || data == QIL_PdfStoredData::Jpeg || storedFlate(image)) {
    spec.encoding = data == QIL_PdfStoredData::G4 ? 5 : data == QIL_PdfStoredData::Jpeg ? 0 : 3;
    spec.compression = 4; /* stored as pushed */
  } else {
    /* Other data reaches the writer as samples, which it codes with Flate
     * as it stores them: a page never stores its image uncompressed. */
    spec.encoding = 6;
    spec.compression = 3;
  }
  const uint32_t index = image->pageIndex;
  const int32_t r = QIL_pdfNormalDegrees((int64_t)rotation + pages.rotation(index));
  spec.rows = a.rows;
  spec.columns = a.cols;
  spec.bitsPerComponent = a.bitsPerSample == 1 ? 1 : 8;
  spec.minusOne = -1;
  spec.one = 1;
  /* The source page's size in points is the image's extent; with a page
   * size given the image keeps that extent on it, turned and placed as a
   * PDF output places its image. */
  const double pageW = pages.widthPoints(index), pageH = pages.heightPoints(index);
  ImageAttributes extent = a;
  double xdpi = pageW > 0 ? a.cols * 72.0 / pageW : 72.0, ydpi = pageH > 0 ? a.rows * 72.0 / pageH : 72.0;
  double W, H;
  QIL_pdfPlacePage(spec, o, extent, r, xdpi, ydpi, W, H);
  QIL_pdfFitOnPage(spec, o, extent, xdpi, ydpi, W, H);
  if (a.channels == 1 && a.whiteIsZero && data != QIL_PdfStoredData::G4) PDFSetDecodeRange(m.context, 1, 0);
  m.writer = PDFWriter_Create(m.context, m.outputDocument, &spec);
  if (m.writer == nullptr) {
    QIL_LOG("QIL_transformPdfToPdf: Error creating PDF writer\n");
    return -1;
  }
  int32_t moved = PDFExtractImageByBlocksCP(m.context, m.readDocument, image, m.writer);
  PushWriter *w = m.writer;
  m.writer = nullptr;
  int32_t ended = w->destroy(w);
  if (moved != 0 || ended != 0) {
    QIL_LOG("QIL_transformPdfToPdf: Error extracting input image (%d)\n", (int)page);
    return -1;
  }
  int32_t closed = PDFCloseOutputDocument(m.context, m.outputDocument);
  m.outputDocument = -1;
  if (closed != 0) {
    QIL_LOG("QIL_transformPdfToPdf: Error writing output PDF file\n");
    return -1;
  }
  if (postEncrypt &&
      QIL_pdfPostEncrypt(m.context, (const char *)destination, destinationKind, &encryption) != 0)
    return -1;
  return 0;
}

}  // namespace

int QIL_transformPdfToPdf(void *source, uint32_t sourceKind, uint32_t page, void *destination,
                          uint32_t destinationKind, uint32_t pdfId, uint32_t compressType, int32_t rotation,
                          const QIL_PdfOptions *options, const QIL_PdfEncryption *encryption, uint32_t append,
                          uint32_t *served, const char *producer) {
  if (!QIL_CHECK(source != nullptr && destination != nullptr && served != nullptr && options != nullptr &&
                 encryption != nullptr))
    return -1;
  *served = 1;
  if (QIL_sameFile(source, sourceKind, destination, destinationKind)) {
    QIL_LOG("QIL_transformPdfToPdf: ERROR - input and output file the same\n");
    return -1;
  }
  if (compressType == QIL_CompressG3) {
    QIL_LOG("QIL_transformPdfToPdf: ERROR - no G3 compression for PDF output\n");
    return -1;
  }
  int there = append ? QIL_holdsData(destination, destinationKind) : 0;
  if (there < 0) {
    QIL_LOG("QIL_transformPdfToPdf: ERROR - file I/O\n");
    return -1;
  }
  Move m;
  m.context = QIL_pdfMakeContext(pdfId);
  if (m.context == nullptr) {
    QIL_LOG("QIL_transformPdfToPdf: Error starting Vortra\n");
    return -1;
  }
  struct ContextEnd {
    Move &m;
    ~ContextEnd() {
      if (m.writer != nullptr) m.writer->destroy(m.writer);
      m.writer = nullptr;
      if (m.outputDocument >= 0) PDFCloseOutputDocument(m.context, m.outputDocument);
      if (m.readDocument >= 0) PDFCloseReadDocument(m.context, m.readDocument);
      m.outputDocument = m.readDocument = -1;
      if (m.localeSaved) PDFRestoreLocale(m.context);
      QIL_pdfDestroyContext(m.context);
    }
  } contextEnd{m};
  PDFSaveLocale(m.context);
  m.localeSaved = true;
  if (producer != nullptr) PDFSetProducerName(m.context, producer);
  QIL_PdfImageList images(m.context);
  const PdfImageInfo *image = images.read(source, sourceKind, page, kWho, "input PDF file has too few pages");
  if (image == nullptr) return -1;
  if (QIL_pdfGetImageInfo(image, &m.attributes) != 0) return -1;
  const ImageAttributes &a = m.attributes;
  const QIL_PdfStoredData data = QIL_pdfStoredData(m.context, image);
  const bool contone = a.bitsPerSample == 8 && (a.channels == 1 || a.channels == 3);
  const bool bilevel = a.bitsPerSample == 1 && a.channels == 1;
  bool moves = compressType == QIL_CompressDefault;
  if (contone && compressType == QIL_CompressG4) {
    QIL_LOG("QIL_transformPdfToPdf: can't G4 compress contone input\n");
    return -1;
  }
  if (bilevel && compressType == QIL_CompressJpeg) {
    QIL_LOG("QIL_transformPdfToPdf: can't JPEG compress 1-bit input\n");
    return -1;
  }
  if (contone && compressType == QIL_CompressJpeg && data == QIL_PdfStoredData::Jpeg) moves = true;
  if (bilevel && compressType == QIL_CompressG4 && data == QIL_PdfStoredData::G4) moves = true;
  if (bilevel && compressType == QIL_CompressNone && (image->filter == nullptr || image->filter[0] == '\0'))
    moves = true;
  /* Data that cannot move as stored under the compression asked (photo or
   * gray data asked for Flate, say) is decoded and coded anew by the normal
   * run. */
  if (!moves) {
    *served = 0;
    return 0;
  }
  if (images.number == 1 && there == 0 && defaultPlacement(*options))
    return copyWhole(m, source, sourceKind, destination, destinationKind, rotation, *encryption);
  /* Data the writer cannot label as it is stored (G3 or marked fax data,
   * inverted DCT data, samples of other depths) goes through the normal
   * run, which decodes it. */
  if (data == QIL_PdfStoredData::OtherFax ||
      (data == QIL_PdfStoredData::Other &&
       !(contone || bilevel || (a.bitsPerSample == 8 && a.channels == 4)))) {
    *served = 0;
    return 0;
  }
  QIL_PdfPages pages(m.context);
  if (!QIL_pdfReadImagePage(pages, source, sourceKind, image, page, kWho)) return -1;
  return moveImage(m, image, data, pages, source, sourceKind, page, destination, destinationKind, rotation,
                   *options, *encryption, append);
}
