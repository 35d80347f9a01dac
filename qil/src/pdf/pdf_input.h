/* PDF input through the PDF library: the branches of the file input and of
 * the image count that a PDF source takes. */
#ifndef QIL_PDF_PDF_INPUT_H
#define QIL_PDF_PDF_INPUT_H

#include "core/qil_job.h"
#include "io/io_params.h"
#include "vortra.h"

/* The page arrays of a document, released by the library when this goes. */
class QIL_PdfPages {
 public:
  explicit QIL_PdfPages(PDFContext *context) : context_(context) {}
  ~QIL_PdfPages() {
    if (widths_ != nullptr || heights_ != nullptr || rotations_ != nullptr)
      PDFFreePDFPagesInfo(context_, widths_, heights_, rotations_);
  }
  QIL_PdfPages(const QIL_PdfPages &) = delete;
  QIL_PdfPages &operator=(const QIL_PdfPages &) = delete;

  /* Reads the arrays of the file by name or of the stream; false when the
   * library finds no page. */
  bool read(const IOParams *params) {
    return read(params->kind == QIL_IOStream ? (const void *)params->file : (const void *)params->path,
                params->kind);
  }
  /* The same for a path (kind QIL_IOFileName) or a stream (QIL_IOStream). */
  bool read(const void *source, uint32_t kind) {
    count_ = kind == QIL_IOStream
                 ? PDFGetPDFPagesInfoFILE(context_, (FILE *)source, &widths_, &heights_, &rotations_)
                 : PDFGetPDFPagesInfo(context_, (const char *)source, &widths_, &heights_, &rotations_);
    return count_ >= 1 && widths_ != nullptr && heights_ != nullptr && rotations_ != nullptr;
  }
  bool has(uint32_t index) const { return index < (uint32_t)count_; }
  int32_t width(uint32_t index) const { return widths_[index]; }
  int32_t height(uint32_t index) const { return heights_[index]; }
  int32_t rotation(uint32_t index) const { return rotations_[index]; }

 private:
  PDFContext *context_;
  int32_t count_ = 0;
  int32_t *widths_ = nullptr;
  int32_t *heights_ = nullptr;
  int32_t *rotations_ = nullptr;
};

/* Attributes of an image of the PDF library's list: geometry, channels,
 * polarity and a copy of its ICC profile; resolution and orientation 0.
 * 0, or -1 for a colour space or depth the pipeline does not take. */
int QIL_pdfGetImageInfo(const PdfImageInfo *image, ImageAttributes *attributes);

/* Attributes of the image's decoded samples, which the library gives with
 * the image's Decode array applied: an inverted gray image is plain gray. */
void QIL_pdfTakeDecodedPolarity(const PdfImageInfo *image, ImageAttributes *attributes);

/* Header of the page to extract: the job's attributes, or NULL. */
ImageAttributes *QIL_pdfReadFileHeader(ProcessADT *process, Job *job);
/* Next row of the page into data (bytes bytes); true on success. */
bool QIL_pdfReadFileLine(Job *job, uint8_t *data, uint32_t bytes, uint32_t rowNumber);
/* Number of images in the input's PDF file, or -1. */
int QIL_pdfNumberOfImages(IOParams *params);

#endif
