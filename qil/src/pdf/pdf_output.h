/* PDF and PostScript file outputs through the PDF library: defaults of a
 * new output, the row write that finishes the document after the last
 * row, and the separation header of PostScript outputs. The release is
 * QIL_pdfReleaseIOParams (pdf/pdf_release.h). */
#ifndef QIL_PDF_PDF_OUTPUT_H
#define QIL_PDF_PDF_OUTPUT_H

#include <stdint.h>

#include <string>

#include "core/qil_job.h"
#include "io/io_params.h"
#include "vortra.h"

/* Page options and encryption of a new PDF or PostScript output at their
 * defaults (page fitted to the image, scales 1, no encryption). */
void QIL_pdfOutputDefaults(IOParams *params);

/* Opens the output document once the image's attributes are known. 0 or
 * -1. */
int QIL_pdfOutputSetUp(ProcessADT *process, Job *job);

/* Degrees brought into 0..359. */
int32_t QIL_pdfNormalDegrees(int64_t degrees);

/* Page box, rotation fields and offsets of a page image from page options
 * and the rotation r (0..359); W x H receives the page box in points. With
 * a page size given, the image is turned inside the page (offsets placed by
 * the turn), else the page is as large as the image and turned itself. */
void QIL_pdfPlacePage(PdfImageSpec &spec, const QIL_PdfOptions &o, const ImageAttributes &a, int32_t r,
                      double xdpi, double ydpi, double &W, double &H);

/* The image's share of a W x H page box (the scales) and the box itself,
 * which holds W x H whole. */
void QIL_pdfFitOnPage(PdfImageSpec &spec, const QIL_PdfOptions &o, const ImageAttributes &a, double xdpi,
                      double ydpi, double W, double H);

/* Writes one row through the output's writer (16-bit samples big-endian).
 * After the image's last row it finishes the document: true only when
 * the row and, for the last row, the finish succeeded. */
bool QIL_pdfWriteRow(Job *job, IOParams *params, const uint8_t *data);

/* Ends the page image (or the tiled sheets), closes the document and
 * encrypts it by a copy when that was deferred. Nothing to do when no
 * document is open. 0, or -1 after the failure's message; the document is
 * closed in any case. */
int QIL_pdfFinishOutput(IOParams *params);

/* Releases the library handles of a PDF or PostScript job (input
 * objects, writer, locale bracket, context; an unfinished document is
 * discarded) and the row buffer, keeping its settings, so that a set-up
 * that failed can be tried again. 0, or -1 when closing an input failed. */
int QIL_pdfReleaseHandles(IOParams *params);

/* The process (Cyan, Magenta, Yellow, Black) and spot channel names of an
 * image, in channel order, pointing to the attributes' own names; the
 * caller frees the two arrays (not the names). 0 or -1. */
int getseparationcolornames(const ImageAttributes *attributes, char ***process, int32_t *processCount,
                            char ***spot, int32_t *spotCount);

/* Writes the separation header (the document's process and custom colours
 * and the separating page device) into a PostScript document. 0 or -1. */
int QIL_pdfWriteSeparationHeader(PDFContext *context, int32_t document, const ImageAttributes *attributes);

/* A PostScript string literal holding text, "(" ... ")": parentheses and
 * backslashes escaped, bytes outside printable ASCII as octal escapes. */
std::string QIL_pdfPostScriptString(const char *text);

#endif
