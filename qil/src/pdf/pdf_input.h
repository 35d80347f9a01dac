/* PDF input through the PDF library: the branches of the file input and of
 * the image count that a PDF source takes. */
#ifndef QIL_PDF_PDF_INPUT_H
#define QIL_PDF_PDF_INPUT_H

#include "core/qil_job.h"
#include "io/io_params.h"
#include "vortra.h"

/* The page arrays of a document, released by the library when this goes.
 * Page sides are read to a thousandth of a point, the finest a page box
 * written by the PDF output is given in. */
class QIL_PdfPages {
 public:
  static const int32_t kUnitsPerPoint = 1000;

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
    PdfSourceHandle handle = {const_cast<void *>(source), kind == QIL_IOStream ? 1u : 0u};
    count_ = PDFGetPDFPageBoxes(context_, &handle, kUnitsPerPoint, &widths_, &heights_, &rotations_);
    return count_ >= 1 && widths_ != nullptr && heights_ != nullptr && rotations_ != nullptr;
  }
  bool has(uint32_t index) const { return index < (uint32_t)count_; }
  /* Page sides in thousandths of a point, and in points. */
  int32_t widthUnits(uint32_t index) const { return widths_[index]; }
  int32_t heightUnits(uint32_t index) const { return heights_[index]; }
  double widthPoints(uint32_t index) const { return (double)widths_[index] / kUnitsPerPoint; }
  double heightPoints(uint32_t index) const { return (double)heights_[index] / kUnitsPerPoint; }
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

/* The resolution of an image of the attributes' columns and rows that
 * fills page index: into their xdpi and ydpi (0 for a side of no length). */
void QIL_pdfPageResolution(const QIL_PdfPages &pages, uint32_t index, ImageAttributes *attributes);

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
