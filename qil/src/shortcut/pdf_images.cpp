/* The image of a PDF page as the whole-file shortcuts see it. */
#include "shortcut/pdf_images.h"

#include <ctype.h>
#include <string.h>

#include "core/qil_job.h"
#include "pdf/pdf_input.h"

const PdfImageInfo *QIL_PdfImageList::read(const void *source, uint32_t kind, uint32_t page, const char *who,
                                           const char *tooFew) {
  number = kind == QIL_IOStream ? PDFGetImagesInfoFILE(context, (FILE *)source, &count, &list)
                                : PDFGetImagesInfo(context, (const char *)source, &count, &list);
  if (number < 1 || count < 1 || list == nullptr) {
    QIL_LOG("%s: ERROR - input PDF file invalid\n", who);
    return nullptr;
  }
  if (page < 1 || (uint32_t)number < page || count < page) {
    QIL_LOG("%s: ERROR - %s\n", who, tooFew);
    return nullptr;
  }
  const PdfImageInfo *image = list;
  for (uint32_t i = 1; i < page && image != nullptr; ++i) image = image->next;
  if (image == nullptr) QIL_LOG("%s: ERROR - %s\n", who, tooFew);
  return image;
}

bool QIL_pdfDecodeInverted(const PdfImageInfo *image) {
  if (image->decode == nullptr) return false;
  for (const char *p = image->decode; *p != '\0'; ++p)
    if (isdigit((unsigned char)*p)) return *p == '1';
  return false;
}

QIL_PdfStoredData QIL_pdfStoredData(PDFContext *context, const PdfImageInfo *image) {
  const char *filter = image->filter != nullptr ? image->filter : "";
  if (strstr(filter, "DCTDecode") != nullptr)
    return QIL_pdfDecodeInverted(image) ? QIL_PdfStoredData::Other : QIL_PdfStoredData::Jpeg;
  if (strstr(filter, "CCITTFaxDecode") == nullptr) return QIL_PdfStoredData::Other;
  /* A missing /K is the PDF default 0: one-dimensional G3. Only K < 0 is
   * G4, and only with fax bits as a G4 stream has them. */
  PdfFaxParams fax;
  memset(&fax, 0, sizeof fax);
  if (PDFParseFaxDecodeParmsString(context, image, &fax) != 0) return QIL_PdfStoredData::OtherFax;
  if (fax.k >= 0 || fax.blackIs1 || fax.encodedByteAlign || QIL_pdfDecodeInverted(image))
    return QIL_PdfStoredData::OtherFax;
  return QIL_PdfStoredData::G4;
}

bool QIL_pdfReadImagePage(QIL_PdfPages &pages, const void *source, uint32_t kind, const PdfImageInfo *image,
                          uint32_t page, const char *who) {
  if (!pages.read(source, kind)) {
    QIL_LOG("%s: error getting input page info\n", who);
    return false;
  }
  /* An image number and a page number differ on documents with pages of
   * several images or none: the image's own page is the one that counts. */
  if (!pages.has(image->pageIndex)) {
    QIL_LOG("%s: ERROR - image %d lies on no page of the PDF file\n", who, (int)page);
    return false;
  }
  return true;
}
