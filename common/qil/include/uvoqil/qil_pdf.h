/* PDF and PostScript input and output. */
#ifndef UVOQIL_QIL_PDF_H
#define UVOQIL_QIL_PDF_H

#include "qil_types.h"

/* Modifiers of the PDF (QIL_ImagePdf) or PostScript (QIL_ImagePostScript)
 * file output just appended. An invalid record fails with -1; called after
 * another kind of job or for an output of another type they log a warning
 * and return 0. The document is finished after the image's last row, so
 * that QIL_doProcess reports a document that could not be written or
 * encrypted. */

/* Page size (both above 0, points), offsets, scales (above 0) and a
 * rotation (a multiple of 90) of the page. */
QIL_API int QIL_setPdfOptions(ProcessADT *process, const QIL_PdfOptions *options);
/* Extra page rotation, a multiple of 90 (PDF output; as
 * QIL_setVirtualRotateAngle). */
QIL_API int QIL_setPdfRotateAngle(ProcessADT *process, int32_t degrees);
/* Encryption of a PDF output: key length 40 or 128; the passwords stay the
 * caller's and valid until the run is over. Appending to an existing
 * unencrypted PDF encrypts the whole file after the run; an encrypted one
 * is refused. */
QIL_API int QIL_setPdfEncryption(ProcessADT *process, const QIL_PdfEncryption *encryption);
/* Producer written into the PDF's information dictionary (copied). */
QIL_API int QIL_setProducerName(ProcessADT *process, const char *name);
/* A PostScript fragment run before the page's content (a PostScript form
 * in PDF), under a plain name; both copied. */
QIL_API int QIL_setAddPSPrefixXObject(ProcessADT *process, const char *name, const uint8_t *data,
                                      int32_t length);
/* PostScript output for a separating RIP: the channels (by their names;
 * a four-channel image without names is CMYK) are announced as process and
 * spot colours and the page device separates them. */
QIL_API int QIL_setOutputInRIPSeparationPS(ProcessADT *process);

#endif
