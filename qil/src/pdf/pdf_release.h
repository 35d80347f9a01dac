/* Release of what a PDF or PostScript input or output holds in its
 * IOParams: the document (closed), reader and writer objects, context and
 * the PDF-only buffers. */
#ifndef QIL_PDF_PDF_RELEASE_H
#define QIL_PDF_PDF_RELEASE_H

#include "io/io_params.h"

/* Releases everything, also when closing the document fails, and then
 * returns -1 for that failure; 0 otherwise. */
int QIL_pdfReleaseIOParams(IOParams *params);

/* The input half of that release: the image list, the reader and the
 * document it reads, in this order; the context stays for the caller to
 * destroy. Does nothing to a record that holds no input objects. 0, or -1
 * when closing the document failed. */
int QIL_pdfReleaseInput(IOParams *params);

#endif
