/* The image of a PDF page as the whole-file shortcuts see it: the image
 * list of a document held for one call, the image a page number names,
 * and what its stored data is. */
#ifndef QIL_SHORTCUT_PDF_IMAGES_H
#define QIL_SHORTCUT_PDF_IMAGES_H

#include <stdint.h>

#include "vortra.h"

/* What an image's stored data is once the general filters are removed. */
enum class QIL_PdfStoredData {
  Jpeg,     /* DCT data a JPEG file can hold as it is */
  G4,       /* CCITT G4 data, black 1, not byte-aligned: a G4 stream as it is */
  OtherFax, /* CCITT data that is G3 or marked otherwise: decoded */
  Other     /* anything else: samples */
};

/* The image list of a document, freed with the holder. */
struct QIL_PdfImageList {
  PDFContext *context;
  PdfImageInfo *list = nullptr;
  uint32_t count = 0;
  int32_t number = -1;

  explicit QIL_PdfImageList(PDFContext *c) : context(c) {}
  ~QIL_PdfImageList() {
    if (list != nullptr) PDFFreeImagesInfo(context, list);
  }
  QIL_PdfImageList(const QIL_PdfImageList &) = delete;
  QIL_PdfImageList &operator=(const QIL_PdfImageList &) = delete;

  /* Reads the list of a path (kind 1) or a stream (kind 3). who prefixes
   * the messages "input PDF file invalid" and "...too few pages" (the
   * latter with the wording given). The page-th image, or NULL (logged). */
  const PdfImageInfo *read(const void *source, uint32_t kind, uint32_t page, const char *who,
                           const char *tooFew);
};

class QIL_PdfPages;

/* Reads the page arrays of a path or stream into pages and checks that the
 * image (number page) lies on one of them; false after who's message. */
bool QIL_pdfReadImagePage(QIL_PdfPages &pages, const void *source, uint32_t kind, const PdfImageInfo *image,
                          uint32_t page, const char *who);

/* Classifies the image's stored data. An inverted Decode array on DCT data
 * or on G4 data makes it Other / OtherFax: its stored bytes alone would
 * show the wrong pixels. */
QIL_PdfStoredData QIL_pdfStoredData(PDFContext *context, const PdfImageInfo *image);

/* Whether the image's Decode array text starts with 1 (an inverted
 * decode). */
bool QIL_pdfDecodeInverted(const PdfImageInfo *image);

#endif
