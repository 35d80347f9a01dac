/* Whole-file engines of the shortcut paths: each produces a whole output
 * from an encoded input without passing rows through a streamline.
 *
 * Sources and destinations are a pointer and a kind (QIL_IOKind): 0 a
 * memory buffer (for a destination: the caller's block slot, the address of
 * a byte pointer), 1 a path, 3 a caller's FILE* (never closed here). Image
 * types are QIL_ImageType, compressions QIL_CompressType. The served flag
 * is set to 1 when the engine did the work and to 0 when it leaves the
 * output to the normal row-by-row run (not a failure). Every engine returns
 * 0, or -1 after logging the failure. */
#ifndef QIL_SHORTCUT_WHOLE_FILE_H
#define QIL_SHORTCUT_WHOLE_FILE_H

#include <stdint.h>

#include "core/qil_job.h"

/* Hands a whole image to the translation library: a re-wrap or a
 * conversion into destinationType. attributes describe raw and G4 sources
 * (and the resolution of any source); NULL for self-describing sources. An
 * oriented TIFF page is left to the normal run. With readThrough set, a
 * JPEG stream is read through first on the record that then wraps it (so
 * that it is read once): one the reader refuses fails with its reasons,
 * one it reads only past damage is left to the normal run. */
int QIL_ryxTranslate(const void *source, uint32_t sourceSize, uint32_t sourceKind, uint32_t sourceType,
                     uint32_t page, ImageAttributes *attributes, void *destination, uint32_t *destinationSize,
                     uint32_t destinationKind, uint32_t destinationType, uint32_t compressType,
                     int32_t rotation, uint32_t append, uint32_t *served, const char *converterPath,
                     uint32_t startOffset, uint32_t keepAlpha, bool readThrough = false);

/* Takes the image of page (1-based image number) of a PDF out as raw
 * samples, JPEG, TIFF or G4 (outputType 0, 1, 2, 3): its stored data where
 * the output holds it, else decoded. An image of 16-bit samples, one on a
 * rotated page going to JPEG or G4, and one going to JPEG that is not 8-bit
 * gray or RGB are left to the normal run. */
int QIL_extractImageFromPdf(void *source, uint32_t sourceKind, uint32_t page, uint32_t pdfId,
                            void *destination, uint32_t destinationKind, uint32_t outputType,
                            uint32_t compressType, int32_t rotation, uint32_t append, uint32_t *served,
                            const char *converterPath, uint32_t startOffset, uint32_t keepAlpha);

/* Writes an encoded image (JPEG, G4, raw samples or Flate data: source type
 * 1, 3, 0 or 16) from a path or a buffer as a new PDF page. */
int QIL_insertImageToPdf(const void *source, uint32_t sourceSize, uint32_t startOffset, uint32_t sourceType,
                         ImageAttributes *attributes, uint32_t sourceKind, void *destination,
                         uint32_t destinationKind, uint32_t pdfId, int32_t rotation,
                         const QIL_PdfOptions *options, const QIL_PdfEncryption *encryption, uint32_t append,
                         const char *producer);

/* Copies a TIFF file, extracts one page or appends it to an existing TIFF,
 * re-encoding only when the requested compression differs from the page's.
 * rotation must be 0. */
int QIL_transformTiffToTiff(void *source, uint32_t sourceKind, uint32_t page, void *destination,
                            uint32_t destinationKind, uint32_t compressType, int32_t rotation,
                            uint32_t append, uint32_t *served, const char *converterPath,
                            uint32_t startOffset, uint32_t keepAlpha);

/* Wraps one TIFF page as a PDF page, reusing its JPEG or G4 data where the
 * requested compression allows. xdpi, ydpi: nonzero axes replace the page's
 * resolution. bitsAsked 16 keeps 16-bit samples. A page whose orientation
 * mirrors it goes in mirrored and turned by the page's rotation: its JPEG
 * data transposed as it is, other data mirrored row by row; a 1-bit one is
 * left to the normal run. */
int QIL_transformTiffToPdf(void *source, uint32_t sourceKind, uint32_t page, void *destination,
                           uint32_t destinationKind, uint32_t pdfId, uint32_t compressType, uint32_t xdpi,
                           uint32_t ydpi, int32_t rotation, const QIL_PdfOptions *options,
                           const QIL_PdfEncryption *encryption, uint32_t append, uint32_t *served,
                           const char *converterPath, const char *producer, uint32_t startOffset,
                           uint32_t bitsAsked, uint32_t keepAlpha);

/* Copies a one-image PDF whole (turned by rotation, encrypted when asked)
 * or moves the stored data of one page's image onto a new page of a new or
 * existing PDF. Data it cannot move as stored is left to the normal run. */
int QIL_transformPdfToPdf(void *source, uint32_t sourceKind, uint32_t page, void *destination,
                          uint32_t destinationKind, uint32_t pdfId, uint32_t compressType, int32_t rotation,
                          const QIL_PdfOptions *options, const QIL_PdfEncryption *encryption, uint32_t append,
                          uint32_t *served, const char *producer);

/* Row-by-row fallback of the TIFF-to-PDF wrap: the page as raw samples
 * (insertionType 0) or encoded with destinationCode, written row by row
 * over the file at the path into, so that the page is never held whole.
 * mirror mirrors every row left to right (8- and 16-bit pages). */
int scanlineConvert(void *source, uint32_t sourceKind, uint32_t page, const char *converterPath,
                    uint32_t startOffset, uint32_t bitsAsked, uint32_t keepAlpha,
                    const ImageAttributes *attributes, uint32_t insertionType, int32_t destinationCode,
                    const char *into, bool mirror = false);

/* Transposes a JPEG (a path, a buffer of sourceSize bytes or a caller's
 * stream, from startOffset) into the file at the path into by its
 * coefficients, nothing decoded: rows become columns, at any size. 0, or -1
 * with the library's reasons logged. */
int QIL_transposeJpeg(const void *source, uint32_t sourceSize, uint32_t sourceKind, uint32_t startOffset,
                      const char *converterPath, const char *into);

/* The page rotation that stands an image upright whose orientation turns it
 * by turn degrees and then mirrors it, once its stored image has been
 * mirrored left to right (rows mirrored) or transposed (a JPEG's
 * coefficients): a mirror is a transposition after a quarter turn, and no
 * page rotation mirrors. */
int32_t QIL_pageTurnOfMirrored(int32_t turn, bool transposed);

/* Re-encodes a whole buffer as ASCII85 text in a block the translation
 * library allocates (the caller frees it with QIL_deleteBuffer). */
int encodeBufferAscii85(const uint8_t *buffer, uint32_t size, uint8_t **block, uint32_t *blockSize,
                        const char *converterPath, uint32_t startOffset, uint32_t keepAlpha);

#endif
