/* Inputs, outputs and their modifiers. */
#ifndef UVOQIL_QIL_IO_H
#define UVOQIL_QIL_IO_H

#include <stdio.h>

#include "qil_types.h"

/* Memory-buffer input. For raw and headerless types (0, 3, 15 to 18) rows,
 * cols, channels, byteAlignment and bitsPerSample describe the image; ink 1
 * means 0 is white. With reusable 1 a raw buffer output may write into this
 * buffer. The buffer stays the caller's and valid until the run is over. */
QIL_API int QIL_setBufferIn(ProcessADT *process, uint8_t *buffer, uint32_t dataSize,
                            uint32_t type, uint32_t rows, uint32_t cols, uint32_t channels,
                            uint32_t byteAlignment, uint32_t bitsPerSample, uint32_t ink,
                            uint32_t reusable);

/* Memory-buffer output. *buffer and *size are cleared at once and receive the
 * finished buffer and its length during the run (raw) or when the process
 * record is destroyed (encoded). Free the buffer with QIL_deleteBuffer. */
QIL_API int QIL_setBufferOut(ProcessADT *process, uint8_t **buffer, uint32_t *size,
                             uint32_t type, uint32_t byteAlignment);

/* Frees a buffer an output handed to the caller and clears the pointer. */
QIL_API void QIL_deleteBuffer(uint8_t **buffer);

/* Raw row layout of the input or output just appended. */
QIL_API int QIL_setImageCharacteristics(ProcessADT *process,
                                        const QIL_ImageCharacteristics *characteristics);

/* File output. The name forms open a new file (raw files are opened here,
 * every other type by the library that writes it) or add a page to a TIFF,
 * PDF or PostScript file; the stream forms write to the caller's stream,
 * which is never closed. Names are at most 259 characters. */
QIL_API int QIL_setFileNameOut(ProcessADT *process, const char *fileName, uint32_t type,
                               uint32_t byteAlignment);
QIL_API int QIL_setFileNameAppend(ProcessADT *process, const char *fileName, uint32_t type,
                                  uint32_t byteAlignment);
QIL_API int QIL_setFilePointerOut(ProcessADT *process, FILE *stream, uint32_t type,
                                  uint32_t byteAlignment);
QIL_API int QIL_setFilePointerAppend(ProcessADT *process, FILE *stream, uint32_t type,
                                     uint32_t byteAlignment);
/* The core of the four: stream NULL for an output by name. */
QIL_API int QIL_setFileOut(ProcessADT *process, FILE *stream, uint32_t callerOwnsStream,
                           uint32_t type, uint32_t byteAlignment, uint32_t append);

/* Caller-function output of raw rows (one row a call), JPEG, G4 or JPEG
 * 2000 (pieces of chunkSize bytes). The function returns the bytes taken. */
QIL_API int QIL_setDataOut(ProcessADT *process, void *userPointer, QIL_WriteFunction writeFunction,
                           uint32_t type, uint32_t byteAlignment, uint32_t chunkSize);

/* Tag-plane output: hands each row's tag plane, (cols + 7) / 8 bytes at
 * tagBits 1 or cols bytes at tagBits 8, to writeFunction. */
QIL_API int setTagDataOut(ProcessADT *process, void *userPointer, QIL_WriteFunction writeFunction,
                          uint32_t tagBits, uint32_t byteAlignment, uint32_t chunkSize);

/* Modifiers of the output just appended (QIL_CompressType, QIL_EncodeType,
 * CCITT G3 fax mode, JPEG level 0 to 10 or explicit tables and sampling
 * factors, a quarter turn TIFF and PDF record without turning pixels).
 * They return 0 and log a warning when they cannot act. */
QIL_API int QIL_setCompressionType(ProcessADT *process, uint32_t compression);
QIL_API int QIL_setEncodeType(ProcessADT *process, uint32_t encoding);
QIL_API int QIL_setFaxModeOut(ProcessADT *process, QIL_FaxMode mode);
QIL_API int QIL_setJpegQuality(ProcessADT *process, uint32_t level, const uint8_t *luminance,
                               const uint8_t *chrominance, const int32_t *hSampling,
                               const int32_t *vSampling);
QIL_API int QIL_setVirtualRotateAngle(ProcessADT *process, int32_t degrees);

#endif
