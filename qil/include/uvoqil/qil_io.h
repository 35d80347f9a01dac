/** \file
 * Inputs, outputs and their modifiers. */
#ifndef UVOQIL_QIL_IO_H
#define UVOQIL_QIL_IO_H
/** \addtogroup inputs
 * @{ */

#include <stdio.h>

#include "qil_types.h"

/** Memory-buffer input. For raw and headerless types (0, 3, 15 to 18) rows,
 * cols, channels, byteAlignment and bitsPerSample describe the image; ink 1
 * means 0 is white. With reusable 1 a raw buffer output may write into this
 * buffer. The buffer stays the caller's and valid until the run is over.
 *
 * Row padding: byteAlignment pads 1-bit rows and 16-bit raw rows to a
 * multiple of that many bytes (at least 1): a row is
 * ((cols x bitsPerSample x channels + 8a - 1) / 8a) x a bytes, a being
 * byteAlignment, and the rows keep that size, padding included, through
 * the stages that do not make rows of their own (QIL_getNextScanLines
 * gives the row size). 8-bit rows are never padded:
 * a raw 8-bit buffer is read cols x channels bytes a row, and a buffer of
 * several rows whose length is exactly that of rows padded to byteAlignment
 * is refused (-1, logged), since read unpadded its rows would be sheared.
 * A raw buffer shorter than its rows is refused; a longer one is accepted
 * and its extra bytes are ignored.
 *
 * An input is the first call on a new process record: a second input on
 * the same record is refused (-1, logged), and so is a stage or an output
 * appended before any input. A type that is not read from memory (PNG,
 * JPEG 2000, PSD, see the format table) is refused (-1, logged).
 * \param process the process record
 * \param buffer the encoded or raw image; stays the caller's
 * \param dataSize bytes in buffer
 * \param type input type (QIL_FileType)
 * \param rows image height in rows (raw and headerless types)
 * \param cols image width in pixels (raw and headerless types)
 * \param channels samples per pixel (raw and headerless types)
 * \param byteAlignment 1- and 16-bit rows are padded to a multiple of this; 8-bit rows never
 * \param bitsPerSample bits per sample (raw and headerless types)
 * \param ink 1 when 0 is white
 * \param reusable 1 lets a raw buffer output write into this buffer
 * \return 0 on success, -1 on error */
QIL_API int QIL_setBufferIn(ProcessADT *process, uint8_t *buffer, uint32_t dataSize, uint32_t type,
                            uint32_t rows, uint32_t cols, uint32_t channels, uint32_t byteAlignment,
                            uint32_t bitsPerSample, uint32_t ink, uint32_t reusable);

/** @} */
/** \addtogroup outputs
 * @{ */
/** Memory-buffer output. *buffer and *size are cleared at once.
 *
 * Raw output: rows one after another, rows x the output's row size bytes
 * in all. 8- and 16-bit rows are written at the bytes per row they reach
 * the output with, the row size QIL_getNextScanLines describes: 8-bit rows
 * unpadded, 16-bit rows padded to the alignment they carry (a raw input's
 * byteAlignment, a quarter turn's alignment), and this call's
 * byteAlignment is not applied to them. 1-bit rows are padded to this
 * call's byteAlignment a, whatever they carry: ((cols + 8a - 1) / 8a) x a
 * bytes, the bits after the last pixel and the pad bytes 0. The buffer is
 * handed over when the run starts and *size grows with every row written,
 * so a run that fails has handed over the whole rows written before the
 * failure, *size counting them. When the input is a raw QIL_setBufferIn
 * buffer given with reusable 1 and the output fits in it, *buffer is that
 * input buffer: it stays the caller's and is not freed with
 * QIL_deleteBuffer (compare *buffer with the input buffer).
 *
 * Encoded output (JPEG, TIFF, PNG, ...): final when its last row is
 * written: after QIL_doProcess returns 0 (or the last row is pulled with
 * QIL_getNextScanLines) *buffer and *size hold the whole file; a
 * whole-file shortcut hands it over the same way. A run that fails or
 * stops before the last row hands over nothing: *buffer stays NULL and
 * *size 0, also after the record is destroyed.
 *
 * Every other buffer handed over is the caller's: free it with
 * QIL_deleteBuffer.
 * \param process the process record
 * \param buffer receives the finished buffer, which the caller frees with QIL_deleteBuffer
 * \param size receives the length of the finished buffer
 * \param type output type (QIL_FileType)
 * \param byteAlignment raw 1-bit rows are padded to a multiple of this many bytes (1, 2, 4 or 8); 8- and
 * 16-bit rows keep the row size they arrive with
 * \return 0 on success, -1 on error */
QIL_API int QIL_setBufferOut(ProcessADT *process, uint8_t **buffer, uint32_t *size, uint32_t type,
                             uint32_t byteAlignment);

/** Frees a buffer an output handed to the caller and clears the pointer.
 * \param buffer address of the caller's pointer to the buffer; set to NULL */
QIL_API void QIL_deleteBuffer(uint8_t **buffer);

/** @} */
/** \addtogroup inputs
 * @{ */
/** Raw row layout of the input or output just appended.
 * \param process the process record
 * \param characteristics the raw row layout
 * \return 0 on success, -1 on error */
QIL_API int QIL_setImageCharacteristics(ProcessADT *process, const QIL_ImageCharacteristics *characteristics);

/** @} */
/** \addtogroup outputs
 * @{ */
/** @{ */
/** File output. The name forms open a new file (raw files are opened here,
 * every other type by the library that writes it) or add a page to a TIFF,
 * PDF or PostScript file; the stream forms write to the caller's stream,
 * which is never closed and, once the last row is written, stands at the
 * end of what was written (the writers seek back to fill in headers), so
 * that the caller may write on after the image. Names are at most 259
 * characters. A type that no
 * file output writes (PSD, camera raw, an unknown number) is refused (-1).
 *
 * The output job writes the rows that reach it. An output followed by more
 * jobs hands every row on unchanged (a tee): a second output appended
 * behind it, directly or after further stages, is written too, from the
 * same run. Raw rows: byteAlignment pads 1-bit rows to a multiple of 1, 2,
 * 4 or 8 bytes (another value is taken as 1, with a warning); 8- and
 * 16-bit rows are written at the bytes per row they arrive with (the row
 * size of QIL_getNextScanLines: a padded 16-bit raw input or quarter turn
 * keeps its padding), byteAlignment not applied.
 * \param process the process record
 * \param fileName name of the file to write
 * \param type output type (QIL_FileType)
 * \param byteAlignment raw 1-bit rows are padded to a multiple of this many bytes (1, 2, 4 or 8)
 * \return 0 on success, -1 on error */
QIL_API int QIL_setFileNameOut(ProcessADT *process, const char *fileName, uint32_t type,
                               uint32_t byteAlignment);
/** File output that adds a page to the TIFF, PDF or PostScript file fileName (a new file when there is none).
 * The page goes into the existing file where it is, at the cost of the page
 * alone; a run that fails (or is stopped, with QIL_removeTemporaryFiles in
 * the signal handler) leaves the file byte for byte as it was.
 * \param process the process record
 * \param fileName name of the file to add a page to
 * \param type output type (QIL_FileType)
 * \param byteAlignment raw 1-bit rows are padded to a multiple of this many bytes (1, 2, 4 or 8)
 * \return 0 on success, -1 on error */
QIL_API int QIL_setFileNameAppend(ProcessADT *process, const char *fileName, uint32_t type,
                                  uint32_t byteAlignment);
/** File output to the caller's stream, which is never closed; after the
 * last row it stands at the end of what was written.
 * \param process the process record
 * \param stream the caller's stream, open for writing
 * \param type output type (QIL_FileType)
 * \param byteAlignment raw 1-bit rows are padded to a multiple of this many bytes (1, 2, 4 or 8)
 * \return 0 on success, -1 on error */
QIL_API int QIL_setFilePointerOut(ProcessADT *process, FILE *stream, uint32_t type, uint32_t byteAlignment);
/** File output that adds a page to the file open on the caller's stream.
 * \param process the process record
 * \param stream the caller's stream, open on the file to add a page to
 * \param type output type (QIL_FileType)
 * \param byteAlignment raw 1-bit rows are padded to a multiple of this many bytes (1, 2, 4 or 8)
 * \return 0 on success, -1 on error */
QIL_API int QIL_setFilePointerAppend(ProcessADT *process, FILE *stream, uint32_t type,
                                     uint32_t byteAlignment);
/** @} */
/** The core of the four: stream NULL for an output by name.
 * \param process the process record
 * \param stream the caller's stream, or NULL for an output by name
 * \param callerOwnsStream 1 when the stream is the caller's and is not closed
 * \param type output type (QIL_FileType)
 * \param byteAlignment raw 1-bit rows are padded to a multiple of this many bytes (1, 2, 4 or 8)
 * \param append 1 adds a page to an existing file
 * \return 0 on success, -1 on error */
QIL_API int QIL_setFileOut(ProcessADT *process, FILE *stream, uint32_t callerOwnsStream, uint32_t type,
                           uint32_t byteAlignment, uint32_t append);

/** Caller-function output of raw rows (one row a call), JPEG, G4 or JPEG
 * 2000 (pieces of chunkSize bytes). The function returns the bytes taken.
 * A missing function or a type the function output does not write is
 * refused (-1).
 * \param process the process record
 * \param userPointer handed to writeFunction with every call
 * \param writeFunction receives the rows or the encoded pieces
 * \param type output type (raw, JPEG, G4 or JPEG 2000)
 * \param byteAlignment raw 1-bit rows are padded to a multiple of this many bytes (1, 2, 4 or 8)
 * \param chunkSize bytes of each encoded piece
 * \return 0 on success, -1 on error */
QIL_API int QIL_setDataOut(ProcessADT *process, void *userPointer, QIL_WriteFunction writeFunction,
                           uint32_t type, uint32_t byteAlignment, uint32_t chunkSize);

/** Tag-plane output: hands each row's tag plane, (cols + 7) / 8 bytes at
 * tagBits 1 or cols bytes at tagBits 8, to writeFunction.
 * \param process the process record
 * \param userPointer handed to writeFunction with every call
 * \param writeFunction receives each row's tag plane
 * \param tagBits 1 or 8 bits a pixel
 * \param byteAlignment bytes each row is padded to a multiple of
 * \param chunkSize bytes of each piece handed on
 * \return 0 on success, -1 on error */
QIL_API int setTagDataOut(ProcessADT *process, void *userPointer, QIL_WriteFunction writeFunction,
                          uint32_t tagBits, uint32_t byteAlignment, uint32_t chunkSize);

/** @{ */
/** Modifiers of the output just appended (QIL_CompressType, QIL_EncodeType,
 * CCITT G3 fax mode, JPEG level 0 to 10 or explicit tables and sampling
 * factors, a quarter turn TIFF and PDF record without turning pixels).
 * They return 0 and log a warning when they cannot act (the last job is no
 * output they modify, or the value does not fit the output's type). They
 * return -1 only when the process record is NULL or, for compression, JPEG
 * quality and the recorded turn, the streamline is empty.
 * \param process the process record
 * \param compression compression of the output (QIL_CompressType)
 * \return 0 (also when it cannot act), -1 for a NULL record or an empty streamline */
QIL_API int QIL_setCompressionType(ProcessADT *process, uint32_t compression);
/** Encoding of the output just appended (QIL_EncodeType); 0 and a warning when it cannot act.
 * \param process the process record
 * \param encoding encoding of the output (QIL_EncodeType)
 * \return 0 (also when it cannot act), -1 on error */
QIL_API int QIL_setEncodeType(ProcessADT *process, uint32_t encoding);
/** CCITT G3 fax mode of the output just appended; 0 and a warning when it cannot act.
 * \param process the process record
 * \param mode fax mode of the output
 * \return 0 (also when it cannot act), -1 on error */
QIL_API int QIL_setFaxModeOut(ProcessADT *process, QIL_FaxMode mode);
/** JPEG quality of the output just appended: a level, or the caller's tables and
 * sampling factors; 0 and a warning when it cannot act (the last job is no
 * output, or its type writes no JPEG data: only JPEG, and TIFF and PDF with
 * JPEG compression, do).
 * \param process the process record
 * \param level quality level 0 to 10, used when no table or factor is given
 * \param luminance 64 quantization values of the luminance, or NULL
 * \param chrominance 64 quantization values of the chrominance, or NULL
 * \param hSampling horizontal sampling factors of the components, or NULL
 * \param vSampling vertical sampling factors of the components, or NULL
 * \return 0 (also when it cannot act), -1 on error */
QIL_API int QIL_setJpegQuality(ProcessADT *process, uint32_t level, const uint8_t *luminance,
                               const uint8_t *chrominance, const int32_t *hSampling,
                               const int32_t *vSampling);
/** Quarter turn recorded in the TIFF or PDF output just appended, without turning
 * the pixels; 0 and a warning when it cannot act.
 * \param process the process record
 * \param degrees a multiple of 90
 * \return 0 (also when it cannot act), -1 on error */
QIL_API int QIL_setVirtualRotateAngle(ProcessADT *process, int32_t degrees);
/** @} */

/** @} */
/** \addtogroup inputs
 * @{ */
/** @{ */
/** File input. For raw and headerless types (0, 3, 15 to 18) rows, cols,
 * channels, byteAlignment and bitsPerSample describe the image; the other
 * types take them from the file. ink 1 means 0 is white. Names are at most
 * 259 characters. QIL_setFileNameInOffset reads a JPEG from startOffset;
 * QIL_setFilePointerIn reads from the stream's present position and never
 * closes it. byteAlignment pads 1-bit rows and 16-bit raw rows to a
 * multiple of that many bytes, as QIL_setBufferIn describes; 8-bit rows
 * are never padded. An input is the first call on a new process record: a
 * second input is refused (-1), and so is a stage or an output appended
 * before any input.
 * \param process the process record
 * \param name name of the file to read
 * \param type input type (QIL_FileType)
 * \param rows image height in rows (raw and headerless types)
 * \param cols image width in pixels (raw and headerless types)
 * \param channels samples per pixel (raw and headerless types)
 * \param byteAlignment 1- and 16-bit raw rows are padded to a multiple of this; 8-bit rows never
 * \param bitsPerSample bits per sample (raw and headerless types)
 * \param ink 1 when 0 is white
 * \return 0 on success, -1 on error */
QIL_API int QIL_setFileNameIn(ProcessADT *process, const char *name, uint32_t type, uint32_t rows,
                              uint32_t cols, uint32_t channels, uint32_t byteAlignment,
                              uint32_t bitsPerSample, uint32_t ink);
/** File input of a JPEG that starts startOffset bytes into the file.
 * \param process the process record
 * \param name name of the file to read
 * \param type input type (QIL_FileType)
 * \param rows image height in rows (raw and headerless types)
 * \param cols image width in pixels (raw and headerless types)
 * \param channels samples per pixel (raw and headerless types)
 * \param byteAlignment 1- and 16-bit raw rows are padded to a multiple of this; 8-bit rows never
 * \param bitsPerSample bits per sample (raw and headerless types)
 * \param ink 1 when 0 is white
 * \param startOffset where the JPEG starts, in bytes from the start of the file
 * \return 0 on success, -1 on error */
QIL_API int QIL_setFileNameInOffset(ProcessADT *process, const char *name, uint32_t type, uint32_t rows,
                                    uint32_t cols, uint32_t channels, uint32_t byteAlignment,
                                    uint32_t bitsPerSample, uint32_t ink, uint32_t startOffset);
/** File input from the caller's stream at its present position; the stream is never closed.
 * \param process the process record
 * \param stream the caller's stream, open for reading
 * \param type input type (QIL_FileType)
 * \param rows image height in rows (raw and headerless types)
 * \param cols image width in pixels (raw and headerless types)
 * \param channels samples per pixel (raw and headerless types)
 * \param byteAlignment 1- and 16-bit raw rows are padded to a multiple of this; 8-bit rows never
 * \param bitsPerSample bits per sample (raw and headerless types)
 * \param ink 1 when 0 is white
 * \return 0 on success, -1 on error */
QIL_API int QIL_setFilePointerIn(ProcessADT *process, FILE *stream, uint32_t type, uint32_t rows,
                                 uint32_t cols, uint32_t channels, uint32_t byteAlignment,
                                 uint32_t bitsPerSample, uint32_t ink);
/** @} */

/** Caller-function input of raw rows: readFunction hands out chunks of any
 * length (QIL_ReadFunction), the rows one after another at the row size of
 * QIL_setBufferIn (1- and 16-bit rows padded to byteAlignment, padding
 * included in the chunks). Only raw rows (type QIL_ImageRaw) are read
 * so: any other type is refused (-1, logged).
 * \param process the process record
 * \param userPointer handed to readFunction with every call
 * \param readFunction hands out the data
 * \param type input type (QIL_FileType)
 * \param rows image height in rows
 * \param cols image width in pixels
 * \param channels samples per pixel
 * \param byteAlignment 1- and 16-bit rows are padded to a multiple of this; 8-bit rows never
 * \param bitsPerSample bits per sample
 * \param ink 1 when 0 is white
 * \return 0 on success, -1 on error */
QIL_API int QIL_setDataIn(ProcessADT *process, void *userPointer, QIL_ReadFunction readFunction,
                          uint32_t type, uint32_t rows, uint32_t cols, uint32_t channels,
                          uint32_t byteAlignment, uint32_t bitsPerSample, uint32_t ink);

/** Separation input, the first call on a new process record: count (1 to 6)
 * one-bit TIFF files (types[i] 2), one per colorant, merged into one 8-bit
 * image of count channels (255 where a separation's bit is set) that carry
 * the colorant names. All separations have the same size; mode is 1.
 * \param process a new process record
 * \param fileNames count file names, one per colorant
 * \param colorantNames count colorant names
 * \param types count file types, each 2
 * \param rows image height in rows
 * \param cols image width in pixels
 * \param count number of separations, 1 to 6
 * \param byteAlignment bytes each row is padded to a multiple of
 * \param bitsPerSample bits per sample of the separations
 * \param mode 1
 * \return 0 on success, -1 on error */
QIL_API int QIL_setSeparationFileNamesIn(ProcessADT *process, const char *const *fileNames,
                                         const char *const *colorantNames, const uint32_t *types,
                                         uint32_t rows, uint32_t cols, uint32_t count, uint32_t byteAlignment,
                                         uint32_t bitsPerSample, uint32_t mode);

/** Tiled input, the first call on a new process record: an image of rows x
 * cols pixels of channels 8-bit samples held as the caller's list of
 * horizontal bands, top to bottom, each as wide as the image and read row by
 * row through its own read function. The list stays the caller's and must
 * stay valid until the run is over.
 * \param process a new process record
 * \param firstBand the first band of the caller's list
 * \param rows image height in rows
 * \param cols image width in pixels
 * \param channels samples per pixel
 * \param byteAlignment bytes each row is padded to a multiple of
 * \param bitsPerSample bits per sample, 8
 * \param whiteIsZero 1 when 0 is white
 * \return 0 on success, -1 on error */
QIL_API int QIL_setTiledImageIn(ProcessADT *process, const QIL_BandNode *firstBand, uint32_t rows,
                                uint32_t cols, uint32_t channels, uint32_t byteAlignment,
                                uint32_t bitsPerSample, uint32_t whiteIsZero);

/** @} */
/** \addtogroup outputs
 * @{ */
/** Tiled output: the image split into the caller's list of horizontal bands,
 * top to bottom, each written to its own file in its own type (raw, JPEG,
 * JPEG 2000, LZW, Flate, run-length or JPEG XR). Rows past the last band
 * are dropped with a warning.
 * \param process the process record
 * \param firstBand the first band of the caller's list
 * \param byteAlignment raw 1-bit rows are padded to a multiple of this many bytes (1, 2, 4 or 8)
 * \return 0 on success, -1 on error */
QIL_API int QIL_setTiledImageOut(ProcessADT *process, const QIL_BandNode *firstBand, uint32_t byteAlignment);

/** @} */
/** \addtogroup inputs
 * @{ */
/** @{ */
/** Modifiers of the input just appended, called before any other job.
 * \param process the process record
 * \param bits 16 keeps 16-bit samples
 * \return 0 on success, -1 on error */
QIL_API int QIL_setBitDepthIn(ProcessADT *process, uint32_t bits); /* 16: keep 16-bit samples */
/** CCITT G3 fax mode of a headerless G3 input.
 * \param process the process record
 * \param mode fax mode of the input
 * \return 0 on success, -1 on error */
QIL_API int QIL_setFaxModeIn(ProcessADT *process, QIL_FaxMode mode);
/** Predictor of the input's samples (1 none, 2 horizontal differencing, 10 to 15 PNG filters).
 * \param process the process record
 * \param predictor 1, 2 or 10 to 15
 * \return 0 on success, -1 on error */
QIL_API int QIL_setPredictorIn(ProcessADT *process, int32_t predictor); /* 1, 2, 10 to 15 */
/** Page (1-based) or image of a multi-page input to read.
 * \param process the process record
 * \param page 1-based page or image number
 * \return 0 on success, -1 on error */
QIL_API int QIL_setImageToExtract(ProcessADT *process, uint32_t page); /* 1-based */
/** JBIG2 decoder program used for JBIG2 images inside PDF inputs.
 * \param process the process record
 * \param path path of the decoder program
 * \return 0 on success, -1 on error */
QIL_API int QIL_setJbig2Path(ProcessADT *process, const char *path);
/** @} */
/** Camera-raw converter program of the inputs appended afterwards.
 * \param process the process record
 * \param path path of the converter program
 * \return 0 on success, -1 on error */
QIL_API int QIL_setDCRawExecutable(ProcessADT *process, const char *path);

/** @{ */
/** Process settings, before the first job: keep alpha channels of the input.
 * Called after a job was appended it changes nothing, logs a warning and
 * still returns 0.
 * \param process the process record
 * \return 0 (also when called too late), -1 without a process record */
QIL_API int QIL_setKeepAlphaChannels(ProcessADT *process);
/** Carries the input's metadata (JPEG, TIFF) to the output; a process
 * setting, before the first job: called later it is refused (-1, logged).
 * \param process the process record
 * \return 0 on success, -1 on error */
QIL_API int QIL_setPreserveMetadata(ProcessADT *process);
/** @} */

/** @{ */
/** Queries on the input, which is set up if need be. Strings stay the
 * library's until the process record is destroyed.
 * \param process the process record
 * \return the number of alpha channels of the input, -1 on error */
QIL_API int QIL_getAlphaCountIn(ProcessADT *process);
/** Names of the input's alpha channels, which stay the library's until the process record is destroyed.
 * \param process the process record
 * \param names receives up to n names
 * \param n room in names
 * \return 0 on success, -1 on error */
QIL_API int QIL_getAlphaNamesIn(ProcessADT *process, char **names, uint32_t n);
/** Image description of the input ("" when it has none), which stays the library's until the process record
 * is destroyed. \param process the process record \param description receives the description \return 0 on
 * success, -1 on error */
QIL_API int QIL_getImageDescriptionIn(ProcessADT *process, char **description);
/** ICC profile of the input's colours (NULL and 0 when it has none), which stays the library's until the
 * process record is destroyed.
 * \param process the process record
 * \param profile receives the profile's bytes
 * \param length receives their number
 * \return 0 on success, -1 on error */
QIL_API int QIL_getICCProfileIn(ProcessADT *process, const uint8_t **profile, uint32_t *length);
/** Kinds of the input's metadata records beside its ICC profile (QIL_getMetadataKindsIn). */
enum QIL_MetadataKind {
  QIL_MetadataExif = 1, /**< an EXIF block */
  QIL_MetadataXmp = 2,  /**< an XMP packet */
  QIL_MetadataOther = 4 /**< comments, IPTC and other application segments */
};
/** Kinds of metadata the input carries beside its ICC profile, as QIL_MetadataKind bits; 0 unless
 * QIL_setPreserveMetadata was called.
 * \param process the process record
 * \return the bits, -1 on error */
QIL_API int QIL_getMetadataKindsIn(ProcessADT *process);
/** Number of pages or images of the input.
 * \param process the process record
 * \return the number of pages or images, -1 on error */
QIL_API int QIL_getNumberOfImagesIn(ProcessADT *process);
/** @} */

/** @} */
#endif
