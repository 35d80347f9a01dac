/* PDF input through the PDF library: the branches of the file input and of
 * the image count that a PDF source takes. */
#ifndef QIL_PDF_PDF_INPUT_H
#define QIL_PDF_PDF_INPUT_H

#include "core/qil_job.h"
#include "io/io_params.h"
#include "vortra.h"

/* Attributes of an image of the PDF library's list: geometry, channels,
 * polarity and a copy of its ICC profile; resolution and orientation 0.
 * 0, or -1 for a colour space or depth the pipeline does not take. */
int QIL_pdfGetImageInfo(const PdfImageInfo *image, ImageAttributes *attributes);

/* Header of the page to extract: the job's attributes, or NULL. */
ImageAttributes *QIL_pdfReadFileHeader(ProcessADT *process, Job *job);
/* Next row of the page into data (bytes bytes); true on success. */
bool QIL_pdfReadFileLine(Job *job, uint8_t *data, uint32_t bytes, uint32_t rowNumber);
/* Number of images in the input's PDF file, or -1. */
int QIL_pdfNumberOfImages(IOParams *params);

#endif
