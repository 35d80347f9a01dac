/** \file
 * ryxcore.h: the client interface of libryxcore, the translation library.
 *
 * One ryx_info is one translation: one source and at most one destination.
 * Status calls return nonzero on success and 0 on failure; every failure
 * leaves a text in the record's message list (ryxGetMessage). Names, buffers
 * and streams passed in stay the caller's and must stay valid while the
 * record lives (names are copied). */
#ifndef RYXCORE_H
#define RYXCORE_H
/** \addtogroup translation
 * @{ */

#include "ryx_info.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- life cycle ---- */

/** Creates a record with the caller's allocator (all three given, or all three
 * NULL for the C heap), first-form message handlers (each may be NULL),
 * options (pass 0) and the version the caller was built for (checked against
 * RYX_VERSION_*). NULL on failure. */
RYX_API ryx_info *_ryxCreateInfo(ryx_allocfn allocfn, ryx_freefn freefn, ryx_reallocfn reallocfn,
                                 ryx_handlerfn errorfn, ryx_handlerfn warningfn, ryx_handlerfn messagefn,
                                 int32_t options, int32_t major, int32_t minor, int32_t micro);
/** Installs handlers that keep every codec message in the record's message
 * list (second form, handlerptr = the record). Nonzero on success. */
RYX_API int ryxUseDefaultHandlers(ryx_info *info);
/** Finishes an output not yet finished (a library-made block and its length
 * then stand in the caller's slots), ends every module, closes what the
 * library opened, frees the record and clears *info. */
RYX_API void ryxDestroyInfo(ryx_info **info);

/* ---- source ---- */
RYX_API int ryxSetSourceType(ryx_info *info, int32_t type);
RYX_API int ryxSetSourceFile(ryx_info *info, const char *filename);
/** Start offset of a file source given by name (JPEG data inside a file). */
RYX_API int ryxSetSourceFileOffset(ryx_info *info, uint32_t offset);
/** @{ */
/** A caller's stream, read from its present position; never closed. */
RYX_API int ryxSetSourceFilePtr(ryx_info *info, FILE *fp);
RYX_API int ryxSetSourceBuffer(ryx_info *info, const uint8_t *buffer, uint32_t size);
/** @} */
/** chunksize: bytes asked per call, 0 for the library's default. */
RYX_API int ryxSetSourceFunction(ryx_info *info, ryx_readfn fn, int32_t chunksize, void *userptr);
/** Raw rows: the source type becomes 1 with this layout and geometry. */
RYX_API int ryxSetRawSourceInfo(ryx_info *info, int32_t rawcolorspace, int32_t width, int32_t height);
/** Channel count of ryxRAWMULTICHANNEL and ryxRAWMULTICHANNELALPHA rows. */
RYX_API int ryxSetRawSourceChannels(ryx_info *info, int32_t channels);
/** @{ */
/** Geometry of a source without header (G3, G4, LZW, Flate, run-length). */
RYX_API int ryxSetSourceInfo(ryx_info *info, int32_t width, int32_t height);
RYX_API int ryxSetG4SourceInfo(ryx_info *info, int32_t width, int32_t height);
/** @} */
/** @{ */
/** Headerless Flate source with a predictor: the layout gives colours and bits
 * per component (1, 2, 4, 5, 8), the geometry gives the columns. */
RYX_API int ryxSetFlateSourceInfo(ryx_info *info, int32_t rawcolorspace, int32_t width, int32_t height,
                                  int32_t predictor);
RYX_API int ryxSetSourceFaxMode(ryx_info *info, ryx_faxmode mode);
/** @} */
/** @{ */
/** 1 bits of bilevel rows are black (Black1White0) or white. */
RYX_API int ryxSetBWSourceBlack1White0(ryx_info *info);
RYX_API int ryxSetBWSourceBlack0White1(ryx_info *info);
/** @} */
/** @{ */
/** 1, 8 or 16 bits per sample of raw rows. */
RYX_API int ryxSetSourceBitsPerSample(ryx_info *info, int32_t bits);
RYX_API int ryxSetDCRawExecutable(ryx_info *info, const char *path);
RYX_API int ryxSetJBIG2Executable(ryx_info *info, const char *path);
RYX_API int ryxSetKeepAlphaChannel(ryx_info *info, int32_t keep);
/** @} */
/** @{ */
/** Deliver rows turned clockwise by 0, 90, 180 or 270 degrees (JPEG). */
RYX_API int ryxSetRotate(ryx_info *info, int32_t degrees);
RYX_API int ryxReqKeepImageConfig(ryx_info *info, int32_t keep);
/** @} */

/** Asks the source's module whether it can decode the source, without
 * decoding it, where the module answers such questions (camera raw): 1 and
 * *decodable 1 or 0, with the size and raw layout of what it would deliver
 * when it knows them (left as they are otherwise); 0 when the module cannot
 * tell (a message says why). */
RYX_API int ryxQuickGetImageInfo(ryx_info *info, int32_t *decodable, uint32_t *width, uint32_t *height,
                                 int32_t *rawcolorspace);

/* ---- information (after ryxGetImageInfo) ---- */
/** Bits per sample of the source. */
RYX_API int32_t ryxGetSourceBitsPerSample(ryx_info *info);
/** Colour space of the source (ryx_colorspace). */
RYX_API int32_t ryxGetSourceColorSpace(ryx_info *info);
/** Alpha channels of the source. */
RYX_API int32_t ryxGetSourceAlphaCount(ryx_info *info);
/** @{ */
/** Stores alphacount name pointers (the record's own strings) in names. */
RYX_API int ryxGetSourceAlphaNames(ryx_info *info, char **names);
RYX_API float ryxGetSourceXDPI(ryx_info *info);
RYX_API float ryxGetSourceYDPI(ryx_info *info);
RYX_API int32_t ryxGetSourceImageOrder(ryx_info *info);
RYX_API int32_t ryxGetSourceOrientation(ryx_info *info);
RYX_API int32_t ryxGetSourceCompression(ryx_info *info);
/** @} */
/** The record's own profile bytes (length 0 when there is none). */
RYX_API int ryxGetSourceICCProfile(ryx_info *info, const uint8_t **profile, uint32_t *length);
/** The record's own text, "" when there is none. */
RYX_API const char *ryxGetSourceImageDescription(ryx_info *info);
/** The raw layout the source's rows have when read (ryx_rawcolorspace). */
RYX_API int32_t ryxGetColorSpaceIfConvertedToRaw(ryx_info *info);

/* ---- pages ---- */
/** Pages of the source (reads its header if need be); 0 on failure. */
RYX_API int32_t ryxGetNumPages(ryx_info *info);
/** 1-based; reads that page's header. */
RYX_API int ryxSetCurrentPage(ryx_info *info, int32_t page);

/* ---- rows ---- */
/* ryxReadNextScanLine (ryx_info.h) fills exactly size bytes or fails. */
/** Hands one row of raw bytes to the destination; the last row of srcheight
 * finishes an encoded output, and a failure to finish fails this call. */
RYX_API int ryxWriteNextScanLine(ryx_info *info, const uint8_t *bytes, int32_t size);

/* ---- destination ---- */
/** Format code of the destination (ryxJPEG, ryxTIFF, ...). */
RYX_API int ryxSetDestinationType(ryx_info *info, int32_t type);
/** A new file by name as the destination. */
RYX_API int ryxSetDestinationFile(ryx_info *info, const char *filename);
/** mode: ryxDESTNEW, ryxDESTAPPEND or ryxDESTCONCATENATE. */
RYX_API int ryxSetDestinationFile2(ryx_info *info, const char *filename, int32_t mode);
/** A caller's stream, written from its present position; never closed. */
RYX_API int ryxSetDestinationFilePtr(ryx_info *info, FILE *fp);
/** The library makes the block with the record's allocator; when the output is
 * finished the block and its length are stored in *block and *length and
 * belong to the caller. */
RYX_API int ryxSetDestinationBuffer(ryx_info *info, uint8_t **block, uint32_t *length);
/** The caller's buffer of capacity bytes; the written size goes to *written.
 * Data that does not fit fails the write. */
RYX_API int ryxSetDestinationBoundedBuffer(ryx_info *info, uint8_t *buffer, uint32_t capacity,
                                           uint32_t *written);
/** @{ */
/** chunksize: bytes per call of fn, 0 for 4096. */
RYX_API int ryxSetDestinationFunction(ryx_info *info, ryx_writefn fn, int32_t chunksize, void *userptr);
RYX_API int ryxSetDestinationBitsPerSample(ryx_info *info, int32_t bits);
RYX_API int ryxSetDestinationXDPI(ryx_info *info, float dpi);
RYX_API int ryxSetDestinationYDPI(ryx_info *info, float dpi);
RYX_API int ryxSetDestinationOrientation(ryx_info *info, int32_t orientation);
RYX_API int ryxSetDestinationFaxMode(ryx_info *info, ryx_faxmode mode);
RYX_API int ryxSetDestinationQuality(ryx_info *info, float quality);
/** @} */
/** @{ */
/** TIFF compression code (ryxTIFFCOMP*). On a bare JPEG or G4 destination
 * written from a TIFF page it asks for the page's stored data only. */
RYX_API int ryxSetCompression(ryx_info *info, int32_t compression);
RYX_API int ryxTIFFSetT6Options(ryx_info *info, int32_t options);
/** @} */
/** JPEG sampling factors of count components (1 to 4), each 1 to 4. */
RYX_API int ryxSetSubSampling(ryx_info *info, const int32_t *horizontal, const int32_t *vertical,
                              int32_t count);
/** @{ */
/** 64 values, 1 to 32767, of JPEG table number 0 to 3. */
RYX_API int ryxSetQuantizationTable(ryx_info *info, const int32_t *table, int32_t tableno);
RYX_API int ryxSetDestinationPredictor(ryx_info *info, int32_t predictor);
/** @} */

/* ---- whole files ---- */
/** Translate only this 1-based page of the source. */
RYX_API int ryxSetExtractPage(ryx_info *info, int32_t page);
/** Translate every page of the source, adding them to the destination. */
RYX_API int ryxSetConcatenate(ryx_info *info);
/** ryxTRANSLATEOK, ryxTRANSLATEINVALID or ryxTRANSLATEUNSUPPORTED. */
RYX_API int ryxCheckTranslate(ryx_info *info);
/** Decodes the source and encodes it to the destination, then finishes it. */
RYX_API int ryxTranslate(ryx_info *info);

/* ---- metadata ---- */
/** An empty metadata record; it may outlive info. */
RYX_API ryx_metadata *ryxInitMetadata(ryx_info *info);
/** The source's metadata is collected into md when its header is read. */
RYX_API int ryxReadMetadata(ryx_info *info, ryx_metadata *md);
/** @{ */
/** The writer stores md; md must stay valid while info lives. */
RYX_API int ryxWriteMetadata(ryx_info *info, const ryx_metadata *md);
RYX_API void ryxDestroyMetadata(ryx_metadata **md);
/** @} */

/* ---- messages ---- */
/** @{ */
/** The last message: its text (the record's own), kind (ryxMSG*) and code.
 * Each out pointer may be NULL. Returns 0 (kind ryxMSGNONE) when there is
 * none. */
RYX_API int ryxGetMessage(ryx_info *info, const char **text, int32_t *kind, int32_t *code);
RYX_API int32_t ryxGetMessageCount(ryx_info *info);
/** @} */
/** @{ */
/** Message index 0 (oldest) to count - 1. */
RYX_API int ryxGetMessageAt(ryx_info *info, int32_t index, const char **text, int32_t *kind, int32_t *code);
RYX_API void ryxClearMessages(ryx_info *info);
/** @} */

/* ---- format table ---- */
/** Serves a further format code by a module beside libryxcore (process-wide;
 * also replaces the entry of a known code; module NULL removes what was
 * registered for the code, so that a known code gets its own entry back).
 * Records bind a code's module when they first need it. Nonzero on success. */
RYX_API int ryxRegisterFormatModule(int32_t code, const char *module, const char *fmt,
                                    const char *versionword, int32_t major, int32_t minor, int32_t micro);

#ifdef __cplusplus
}
#endif

/** @} */
#endif
