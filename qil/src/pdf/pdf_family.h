/* The PDF library's format family (PDF and PostScript) as the file inputs
 * and outputs reach it. */
#ifndef QIL_PDF_PDF_FAMILY_H
#define QIL_PDF_PDF_FAMILY_H

/* Registers the family's functions with the file inputs and outputs
 * (io/family_io.h). */
void qil_registerPdfFamily();

#endif
