/** \file
 * PDF and PostScript input and output. */
#ifndef UVOQIL_QIL_PDF_H
#define UVOQIL_QIL_PDF_H
/** \addtogroup pdf
 * @{ */

#include "qil_types.h"

/* Modifiers of the PDF (QIL_ImagePdf) or PostScript (QIL_ImagePostScript)
 * file output just appended. A NULL process record, or an options or
 * encryption record with invalid values, fails with -1 and a logged reason;
 * called after another kind of job (or on a record without jobs) or for an
 * output of another type they log a warning and return 0. The document is finished after the image's last
 * row, so that QIL_doProcess reports a document that could not be written or encrypted. */

/** Page size (both above 0, points), offsets, scales (above 0) and a
 * rotation (a multiple of 90) of the page.
 * \param process the process record
 * \param options page size, offsets, scales and rotation
 * \return 0 (also when it cannot act), -1 on error */
QIL_API int QIL_setPdfOptions(ProcessADT *process, const QIL_PdfOptions *options);
/** Extra page rotation, a multiple of 90 (PDF output; as
 * QIL_setVirtualRotateAngle).
 * \param process the process record
 * \param degrees a multiple of 90
 * \return 0 (also when it cannot act), -1 on error */
QIL_API int QIL_setPdfRotateAngle(ProcessADT *process, int32_t degrees);
/** Encryption of a PDF output: key length 40 or 128; the passwords stay the
 * caller's and valid until the run is over. Appending to an existing
 * unencrypted PDF encrypts the whole file after the run; an encrypted one
 * is refused.
 * \param process the process record
 * \param encryption key length and passwords
 * \return 0 (also when it cannot act), -1 on error */
QIL_API int QIL_setPdfEncryption(ProcessADT *process, const QIL_PdfEncryption *encryption);
/** Producer written into the PDF's information dictionary (copied).
 * \param process the process record
 * \param name the producer's name
 * \return 0 (also when it cannot act), -1 on error */
QIL_API int QIL_setProducerName(ProcessADT *process, const char *name);
/** A PostScript fragment run before the page's content (a PostScript form
 * in PDF), under a plain name; both copied.
 * \param process the process record
 * \param name plain name of the fragment
 * \param data the PostScript fragment
 * \param length bytes in data
 * \return 0 (also when it cannot act), -1 on error */
QIL_API int QIL_setAddPSPrefixXObject(ProcessADT *process, const char *name, const uint8_t *data,
                                      int32_t length);
/** PostScript output for a separating RIP: the channels (by their names;
 * a four-channel image without names is CMYK) are announced as process and
 * spot colours and the page device separates them.
 * \param process the process record
 * \return 0 (also when it cannot act), -1 on error */
QIL_API int QIL_setOutputInRIPSeparationPS(ProcessADT *process);

/** Poster tiling of the PDF or PostScript file output just added: a page
 * larger than a sheet of sheetWidth x sheetHeight points is printed across
 * several sheets. marks 0: no marks and no margins; 1: cut marks with both
 * sets of corner lines and overlap marks; any other value: cut and overlap
 * marks only (with marks, 27 points a side are kept for them). Neighbouring
 * tiles overlap by overlapInches. With a label each sheet shows a caption
 * in font (a plain name such as "/Helvetica"; NULL: "/Courier") of fontSize
 * points, followed by the sheet's row and column when showPosition is
 * nonzero. Only warns (0) when the last job is not a PDF or PostScript file
 * output; -1 for a font name that is not plain, a caption font size that is
 * not above 0, or no memory.
 * \param process the process record
 * \param sheetWidth sheet width in points
 * \param sheetHeight sheet height in points
 * \param marks 0 none, 1 cut, corner and overlap marks, other values cut and overlap marks
 * \param overlapInches overlap of neighbouring tiles in inches
 * \param label caption of each sheet, or NULL for none
 * \param font plain font name of the caption, or NULL for "/Courier"
 * \param fontSize font size of the caption in points
 * \param showPosition nonzero adds the sheet's row and column to the caption
 * \return 0 (also when it cannot act), -1 on error */
QIL_API int QIL_setTileOutput(ProcessADT *process, double sheetWidth, double sheetHeight, int32_t marks,
                              double overlapInches, const char *label, const char *font, double fontSize,
                              int32_t showPosition);

/** @} */
#endif
