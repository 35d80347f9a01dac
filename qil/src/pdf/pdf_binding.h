/* What every user of the PDF library inside libuvoqil shares: document ids
 * and their limit, contexts, colour-space descriptions of an image, opening
 * an output document and encrypting it while it is written or after its
 * close. */
#ifndef QIL_PDF_BINDING_H
#define QIL_PDF_BINDING_H

#include <stdint.h>
#include <stdio.h>

#include "core/qil_job.h"
#include "vortra.h"

/* PDF and PostScript jobs one process record accepts over its whole life. */
#define QIL_MAX_PDF_DOCUMENTS 16

/* Takes the process record's next document id for a new PDF or PostScript
 * job. caller names the creating call in the refusal
 * "<caller>: ERROR - opening too many PDF files\n". 0 or -1. */
int QIL_pdfTakeDocumentId(ProcessADT *process, const char *caller, uint32_t *id);

/* A context for the document id (version 14.58.15, the C allocator), NULL on
 * failure; QIL_pdfGiveHeap hands it the C heap functions. QIL_pdfMakeContext
 * does both, as every job but the PostScript output (which hands over its
 * colour callbacks in between) does. */
PDFContext *QIL_pdfInitContext(uint32_t pdfId);
void QIL_pdfGiveHeap(PDFContext *context);
PDFContext *QIL_pdfMakeContext(uint32_t pdfId);
void QIL_pdfDestroyContext(PDFContext *context);

/* Colour space of an image for the PDF library. info and icc are the
 * caller's, zero-filled; the image record may be NULL. 0 or -1; what was allocated stays
 * in info for pdfColorSpaceInfoRelease. */
int QIL_pdfSetColorSpace(PdfImageSpec *spec, PdfColorSpaceInfo *info, PdfIccStreamRef *icc,
                         const ImageAttributes *attributes);
PdfColorSpaceInfo *QIL_pdfColorSpaceInfoDup(const PdfColorSpaceInfo *info);
void pdfColorSpaceInfoRelease(PdfColorSpaceInfo *info);
void pdfColorSpaceInfoFree(PdfColorSpaceInfo **info);

/* Output documents: target is a path (kind 1) or a stream (kind 3). */
int QIL_pdfOpenOutputDocument(PDFContext *context, void *target, uint32_t kind, uint32_t append);
int QIL_pdfPrepareEncrypt(PDFContext *context, void *target, uint32_t kind,
                          const QIL_PdfEncryption *encryption, uint32_t append, uint32_t *postEncrypt);
int QIL_pdfPostEncrypt(PDFContext *context, const char *path, uint32_t kind,
                       const QIL_PdfEncryption *encryption);

/* The library's copy record of an encryption: passwords cut to 32 bytes
 * (ending early at a zero byte). The caller clears it with
 * QIL_pdfClearCopyEncryption when done. */
void QIL_pdfFillCopyEncryption(const QIL_PdfEncryption *encryption, PdfCopyEncryption *record);
void QIL_pdfClearCopyEncryption(PdfCopyEncryption *record);

#endif
