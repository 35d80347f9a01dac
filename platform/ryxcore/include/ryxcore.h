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
 * RYX_VERSION_*). NULL on failure.
 * \param allocfn allocator, or NULL for the C heap
 * \param freefn frees a block, or NULL for the C heap
 * \param reallocfn grows a block, or NULL for the C heap
 * \param errorfn error handler, or NULL
 * \param warningfn warning handler, or NULL
 * \param messagefn message handler, or NULL
 * \param options 0
 * \param major major version the caller was built for
 * \param minor minor version the caller was built for
 * \param micro micro version the caller was built for
 * \return the new record, or NULL on failure */
RYX_API ryx_info *_ryxCreateInfo(ryx_allocfn allocfn, ryx_freefn freefn, ryx_reallocfn reallocfn,
                                 ryx_handlerfn errorfn, ryx_handlerfn warningfn, ryx_handlerfn messagefn,
                                 int32_t options, int32_t major, int32_t minor, int32_t micro);
/** Installs handlers that keep every codec message in the record's message
 * list (second form, handlerptr = the record). Nonzero on success.
 * \param info the record
 * \return nonzero on success, 0 on failure */
RYX_API int ryxUseDefaultHandlers(ryx_info *info);
/** Finishes an output not yet finished (a library-made block and its length
 * then stand in the caller's slots), ends every module, closes what the
 * library opened, frees the record and clears *info.
 * \param info address of the caller's pointer to the record; set to NULL */
RYX_API void ryxDestroyInfo(ryx_info **info);

/* ---- source ---- */
RYX_API int ryxSetSourceType(ryx_info *info, int32_t type);
RYX_API int ryxSetSourceFile(ryx_info *info, const char *filename);
/** Start offset of a file source given by name (JPEG data inside a file).
 * \param info the record
 * \param offset bytes from the start of the file
 * \return nonzero on success, 0 on failure */
RYX_API int ryxSetSourceFileOffset(ryx_info *info, uint32_t offset);
/** @{ */
/** A caller's stream, read from its present position; never closed.
 * \param info the record
 * \param fp the caller's stream
 * \return nonzero on success, 0 on failure */
RYX_API int ryxSetSourceFilePtr(ryx_info *info, FILE *fp);
/** A memory block as the source.
 * \param info the record
 * \param buffer the source's bytes
 * \param size bytes in buffer
 * \return nonzero on success, 0 on failure */
RYX_API int ryxSetSourceBuffer(ryx_info *info, const uint8_t *buffer, uint32_t size);
/** @} */
/** chunksize: bytes asked per call, 0 for the library's default.
 * \param info the record
 * \param fn the caller's read function
 * \param chunksize bytes asked per call, 0 for the default
 * \param userptr handed to fn with every call
 * \return nonzero on success, 0 on failure */
RYX_API int ryxSetSourceFunction(ryx_info *info, ryx_readfn fn, int32_t chunksize, void *userptr);
/** Raw rows: the source type becomes 1 with this layout and geometry.
 * \param info the record
 * \param rawcolorspace layout of the rows (ryx_rawcolorspace)
 * \param width pixels of a row
 * \param height rows
 * \return nonzero on success, 0 on failure */
RYX_API int ryxSetRawSourceInfo(ryx_info *info, int32_t rawcolorspace, int32_t width, int32_t height);
/** Channel count of ryxRAWMULTICHANNEL and ryxRAWMULTICHANNELALPHA rows.
 * \param info the record
 * \param channels samples per pixel
 * \return nonzero on success, 0 on failure */
RYX_API int ryxSetRawSourceChannels(ryx_info *info, int32_t channels);
/** @{ */
/** Geometry of a source without header (G3, G4, LZW, Flate, run-length).
 * \param info the record
 * \param width pixels of a row
 * \param height rows
 * \return nonzero on success, 0 on failure */
RYX_API int ryxSetSourceInfo(ryx_info *info, int32_t width, int32_t height);
RYX_API int ryxSetG4SourceInfo(ryx_info *info, int32_t width, int32_t height);
/** @} */
/** @{ */
/** Headerless Flate source with a predictor: the layout gives colours and bits
 * per component (1, 2, 4, 5, 8), the geometry gives the columns.
 * \param info the record
 * \param rawcolorspace layout of the rows (ryx_rawcolorspace)
 * \param width pixels of a row
 * \param height rows
 * \param predictor the Flate predictor
 * \return nonzero on success, 0 on failure */
RYX_API int ryxSetFlateSourceInfo(ryx_info *info, int32_t rawcolorspace, int32_t width, int32_t height,
                                  int32_t predictor);
/** CCITT fax mode of a headerless G3 source.
 * \param info the record
 * \param mode fax mode
 * \return nonzero on success, 0 on failure */
RYX_API int ryxSetSourceFaxMode(ryx_info *info, ryx_faxmode mode);
/** @} */
/** @{ */
/** 1 bits of bilevel rows are black (Black1White0) or white.
 * \param info the record
 * \return nonzero on success, 0 on failure */
RYX_API int ryxSetBWSourceBlack1White0(ryx_info *info);
RYX_API int ryxSetBWSourceBlack0White1(ryx_info *info);
/** @} */
/** @{ */
/** 1, 8 or 16 bits per sample of raw rows.
 * \param info the record
 * \param bits 1, 8 or 16
 * \return nonzero on success, 0 on failure */
RYX_API int ryxSetSourceBitsPerSample(ryx_info *info, int32_t bits);
/** Camera-raw converter program of the source.
 * \param info the record
 * \param path path of the program
 * \return nonzero on success, 0 on failure */
RYX_API int ryxSetDCRawExecutable(ryx_info *info, const char *path);
/** Keep (nonzero) or drop the source's alpha channels.
 * \param info the record
 * \param keep nonzero keeps them
 * \return nonzero on success, 0 on failure */
RYX_API int ryxSetKeepAlphaChannel(ryx_info *info, int32_t keep);
/** The most bytes an image, tile, strip, band or coefficient set that the
 * source's module (or a decoder it drives) holds whole may take; a source
 * that needs more fails before allocating it, with a message naming the
 * bound. RYX_DEFAULT_IMAGE_MEMORY_LIMIT unless set.
 * \param info the record
 * \param bytes the bound, above 0
 * \return nonzero on success, 0 for a missing record, one libryxcore did
 *         not make, or 0 bytes */
RYX_API int ryxSetImageMemoryLimit(ryx_info *info, uint64_t bytes);
/** The record's bound of what is held whole (ryxSetImageMemoryLimit). The
 * modules ask it of every record they are handed, also of one that another
 * host filled after the module contract: libryxcore keeps the bound on its
 * side, found by the record's address, and reads nothing of the record, so
 * a record it did not make gets the default.
 * \param info the record
 * \return the bound in bytes; RYX_DEFAULT_IMAGE_MEMORY_LIMIT for a missing
 *         record or one that libryxcore did not make */
RYX_API uint64_t ryxGetImageMemoryLimit(const ryx_info *info);
/** The bound of what is held whole where no caller set one: 1 GiB. */
#define RYX_DEFAULT_IMAGE_MEMORY_LIMIT ((uint64_t)1 << 30)
/** @} */
/** @{ */
/** Deliver rows turned clockwise by 0, 90, 180 or 270 degrees (JPEG).
 * \param info the record
 * \param degrees 0, 90, 180 or 270
 * \return nonzero on success, 0 on failure */
RYX_API int ryxSetRotate(ryx_info *info, int32_t degrees);
/** Transpose the image in a translation of a whole file into its own format (JPEG, without decoding it):
 * rows become columns and the first pixel stays first. Nothing else is transposed: a translation that
 * cannot transpose the file whole fails, and so does one that also turns it.
 * \param info the record
 * \param transpose nonzero transposes
 * \return nonzero on success, 0 on failure */
RYX_API int ryxSetTranspose(ryx_info *info, int32_t transpose);
/** Asks the source's module to keep the image's own layout (nonzero) instead of converting it.
 * \param info the record
 * \param keep nonzero keeps it
 * \return nonzero on success, 0 on failure */
RYX_API int ryxReqKeepImageConfig(ryx_info *info, int32_t keep);
/** @} */

/** Asks the source's module whether it can decode the source, without
 * decoding it, where the module answers such questions (camera raw): 1 and
 * *decodable 1 or 0, with the size and raw layout of what it would deliver
 * when it knows them (left as they are otherwise); 0 when the module cannot
 * tell (a message says why).
 * \param info the record
 * \param decodable receives 1 when the module can decode the source, else 0
 * \param width receives the width, when known
 * \param height receives the height, when known
 * \param rawcolorspace receives the raw layout, when known
 * \return 1 when the module answered, 0 when it cannot tell */
RYX_API int ryxQuickGetImageInfo(ryx_info *info, int32_t *decodable, uint32_t *width, uint32_t *height,
                                 int32_t *rawcolorspace);

/** Reads the coded data of the source to its end as the source's reader
 * would, without delivering rows, where the source's module can, holding
 * no more than the reader holds (JPEG: a single-scan stream decoded as it
 * streams, at an eighth of its size; the coefficient arrays of a stream of
 * several scans, within the memory bound). Data the reader refuses is
 * refused here with the reader's reason; damage the reader reads past with
 * a warning is reported in the result, not as a message. Only a file or
 * buffer source is read (a function source would be used up); a file
 * source is left where it stood, so that a reader already open on the
 * record goes on as before.
 * \param info the record
 * \return 1 the data reads cleanly to its end; 2 it reads only past damage
 *         the reader recovers from; 0 the reader refuses it (an error says
 *         why); -1 it cannot be checked (a function source, or a format
 *         whose module has no such check) */
RYX_API int ryxCheckSourceStream(ryx_info *info);

/* ---- information (after ryxGetImageInfo) ---- */
/** Bits per sample of the source.
 * \param info the record
 * \return the bits per sample */
RYX_API int32_t ryxGetSourceBitsPerSample(ryx_info *info);
/** Colour space of the source (ryx_colorspace).
 * \param info the record
 * \return the colour space */
RYX_API int32_t ryxGetSourceColorSpace(ryx_info *info);
/** Alpha channels of the source.
 * \param info the record
 * \return the number of alpha channels */
RYX_API int32_t ryxGetSourceAlphaCount(ryx_info *info);
/** @{ */
/** Stores alphacount name pointers (the record's own strings) in names.
 * \param info the record
 * \param names receives alphacount name pointers
 * \return nonzero on success, 0 on failure */
RYX_API int ryxGetSourceAlphaNames(ryx_info *info, char **names);
/** Horizontal resolution of the source.
 * \param info the record
 * \return dots per inch */
RYX_API float ryxGetSourceXDPI(ryx_info *info);
/** Vertical resolution of the source.
 * \param info the record
 * \return dots per inch */
RYX_API float ryxGetSourceYDPI(ryx_info *info);
/** Sample order of the source (ryxORDERINTERLEAVED unless the source says otherwise).
 * \param info the record
 * \return the image order */
RYX_API int32_t ryxGetSourceImageOrder(ryx_info *info);
/** Orientation code of the source.
 * \param info the record
 * \return the orientation code */
RYX_API int32_t ryxGetSourceOrientation(ryx_info *info);
/** Compression code of the source.
 * \param info the record
 * \return the compression code */
RYX_API int32_t ryxGetSourceCompression(ryx_info *info);
/** Whether the source stores its samples inverted, which the reader turns
 * back (Adobe CMYK JPEG): whoever passes the stored data on as it is must
 * say so to its reader.
 * \param info the record
 * \return nonzero when the stored samples are inverted */
RYX_API int32_t ryxGetSourceStoredInverted(ryx_info *info);
/** @} */
/** The record's own profile bytes (length 0 when there is none).
 * \param info the record
 * \param profile receives the profile's bytes
 * \param length receives the profile's length
 * \return nonzero on success, 0 on failure */
RYX_API int ryxGetSourceICCProfile(ryx_info *info, const uint8_t **profile, uint32_t *length);
/** The record's own text, "" when there is none.
 * \param info the record
 * \return the image description */
RYX_API const char *ryxGetSourceImageDescription(ryx_info *info);
/** The raw layout the source's rows have when read (ryx_rawcolorspace).
 * \param info the record
 * \return the raw layout */
RYX_API int32_t ryxGetColorSpaceIfConvertedToRaw(ryx_info *info);

/* ---- pages ---- */
/** Pages of the source (reads its header if need be); 0 on failure.
 * \param info the record
 * \return the number of pages, 0 on failure */
RYX_API int32_t ryxGetNumPages(ryx_info *info);
/** 1-based; reads that page's header.
 * \param info the record
 * \param page 1-based page number
 * \return nonzero on success, 0 on failure */
RYX_API int ryxSetCurrentPage(ryx_info *info, int32_t page);

/* ---- rows ---- */
/* ryxReadNextScanLine (ryx_info.h) fills exactly size bytes or fails. */
/** Hands one row of raw bytes to the destination; the last row of srcheight
 * finishes an encoded output, and a failure to finish fails this call.
 * \param info the record
 * \param bytes the row
 * \param size bytes of the row
 * \return nonzero on success, 0 on failure */
RYX_API int ryxWriteNextScanLine(ryx_info *info, const uint8_t *bytes, int32_t size);

/* ---- destination ---- */
/** Format code of the destination (ryxJPEG, ryxTIFF, ...).
 * \param info the record
 * \param type format code
 * \return nonzero on success, 0 on failure */
RYX_API int ryxSetDestinationType(ryx_info *info, int32_t type);
/** A new file by name as the destination.
 * \param info the record
 * \param filename name of the file
 * \return nonzero on success, 0 on failure */
RYX_API int ryxSetDestinationFile(ryx_info *info, const char *filename);
/** A file by name as the destination, new or added to (mode). A new
 * regular file (or none yet) is written to a temporary file beside it and
 * put in its place only when the output is finished without an error. An
 * existing file added to (ryxDESTAPPEND, ryxDESTCONCATENATE) is written
 * where it is, at the cost of the pages added: an output that fails, or a
 * stop signal whose handler calls uvo_RemoveTempFiles, cuts it back to its
 * old length and puts back the bytes its writer changed before it (a
 * module that changes such bytes hands them to uvo_AppendSaveBytes first,
 * as the TIFF module does for the link to the new page), so that the file
 * stays as it was. A temporary file of the process's table is written
 * where it is.
 * \param info the record
 * \param filename name of the file
 * \param mode ryxDESTNEW, ryxDESTAPPEND or ryxDESTCONCATENATE
 * \return nonzero on success, 0 on failure */
RYX_API int ryxSetDestinationFile2(ryx_info *info, const char *filename, int32_t mode);
/** A caller's stream, written from its present position; never closed.
 * \param info the record
 * \param fp the caller's stream
 * \return nonzero on success, 0 on failure */
RYX_API int ryxSetDestinationFilePtr(ryx_info *info, FILE *fp);
/** The library makes the block with the record's allocator; when the output is
 * finished the block and its length are stored in *block and *length and
 * belong to the caller.
 * \param info the record
 * \param block receives the finished block
 * \param length receives the block's length
 * \return nonzero on success, 0 on failure */
RYX_API int ryxSetDestinationBuffer(ryx_info *info, uint8_t **block, uint32_t *length);
/** The caller's buffer of capacity bytes; the written size goes to *written.
 * Data that does not fit fails the write.
 * \param info the record
 * \param buffer the caller's buffer
 * \param capacity bytes in buffer
 * \param written receives the written size
 * \return nonzero on success, 0 on failure */
RYX_API int ryxSetDestinationBoundedBuffer(ryx_info *info, uint8_t *buffer, uint32_t capacity,
                                           uint32_t *written);
/** @{ */
/** chunksize: bytes per call of fn, 0 for 4096.
 * \param info the record
 * \param fn the caller's write function
 * \param chunksize bytes per call, 0 for 4096
 * \param userptr handed to fn with every call
 * \return nonzero on success, 0 on failure */
RYX_API int ryxSetDestinationFunction(ryx_info *info, ryx_writefn fn, int32_t chunksize, void *userptr);
/** Bits per sample of the destination.
 * \param info the record
 * \param bits bits per sample
 * \return nonzero on success, 0 on failure */
RYX_API int ryxSetDestinationBitsPerSample(ryx_info *info, int32_t bits);
/** Horizontal resolution recorded in the destination.
 * \param info the record
 * \param dpi dots per inch
 * \return nonzero on success, 0 on failure */
RYX_API int ryxSetDestinationXDPI(ryx_info *info, float dpi);
/** Vertical resolution recorded in the destination.
 * \param info the record
 * \param dpi dots per inch
 * \return nonzero on success, 0 on failure */
RYX_API int ryxSetDestinationYDPI(ryx_info *info, float dpi);
/** Orientation code recorded in the destination.
 * \param info the record
 * \param orientation orientation code
 * \return nonzero on success, 0 on failure */
RYX_API int ryxSetDestinationOrientation(ryx_info *info, int32_t orientation);
/** CCITT fax mode of a G3 destination.
 * \param info the record
 * \param mode fax mode
 * \return nonzero on success, 0 on failure */
RYX_API int ryxSetDestinationFaxMode(ryx_info *info, ryx_faxmode mode);
/** Quality of a lossy destination.
 * \param info the record
 * \param quality the quality
 * \return nonzero on success, 0 on failure */
RYX_API int ryxSetDestinationQuality(ryx_info *info, float quality);
/** @} */
/** @{ */
/** TIFF compression code (ryxTIFFCOMP*). On a bare JPEG or G4 destination
 * written from a TIFF page it asks for the page's stored data only.
 * \param info the record
 * \param compression TIFF compression code
 * \return nonzero on success, 0 on failure */
RYX_API int ryxSetCompression(ryx_info *info, int32_t compression);
/** T6 options of a G4-compressed TIFF destination.
 * \param info the record
 * \param options the T6 options word
 * \return nonzero on success, 0 on failure */
RYX_API int ryxTIFFSetT6Options(ryx_info *info, int32_t options);
/** @} */
/** JPEG sampling factors of count components (1 to 4), each 1 to 4.
 * \param info the record
 * \param horizontal horizontal factor of each component
 * \param vertical vertical factor of each component
 * \param count number of components, 1 to 4
 * \return nonzero on success, 0 on failure */
RYX_API int ryxSetSubSampling(ryx_info *info, const int32_t *horizontal, const int32_t *vertical,
                              int32_t count);
/** @{ */
/** 64 values, 1 to 32767, of JPEG table number 0 to 3.
 * \param info the record
 * \param table 64 values
 * \param tableno 0 to 3
 * \return nonzero on success, 0 on failure */
RYX_API int ryxSetQuantizationTable(ryx_info *info, const int32_t *table, int32_t tableno);
/** Predictor of an LZW or Flate destination.
 * \param info the record
 * \param predictor the predictor
 * \return nonzero on success, 0 on failure */
RYX_API int ryxSetDestinationPredictor(ryx_info *info, int32_t predictor);
/** @} */

/* ---- whole files ---- */
/** Translate only this 1-based page of the source.
 * \param info the record
 * \param page 1-based page number
 * \return nonzero on success, 0 on failure */
RYX_API int ryxSetExtractPage(ryx_info *info, int32_t page);
/** Translate every page of the source, adding them to the destination.
 * \param info the record
 * \return nonzero on success, 0 on failure */
RYX_API int ryxSetConcatenate(ryx_info *info);
/** ryxTRANSLATEOK, ryxTRANSLATEINVALID or ryxTRANSLATEUNSUPPORTED.
 * \param info the record
 * \return ryxTRANSLATEOK, ryxTRANSLATEINVALID or ryxTRANSLATEUNSUPPORTED */
RYX_API int ryxCheckTranslate(ryx_info *info);
/** Decodes the source and encodes it to the destination, then finishes it.
 * \param info the record
 * \return nonzero on success, 0 on failure */
RYX_API int ryxTranslate(ryx_info *info);

/* ---- metadata ---- */
/** An empty metadata record; it may outlive info.
 * \param info the record
 * \return the new metadata record, or NULL */
RYX_API ryx_metadata *ryxInitMetadata(ryx_info *info);
/** The source's metadata is collected into md when its header is read.
 * \param info the record
 * \param md the metadata record
 * \return nonzero on success, 0 on failure */
RYX_API int ryxReadMetadata(ryx_info *info, ryx_metadata *md);
/** @{ */
/** The writer stores md; md must stay valid while info lives.
 * \param info the record
 * \param md the metadata record
 * \return nonzero on success, 0 on failure */
RYX_API int ryxWriteMetadata(ryx_info *info, const ryx_metadata *md);
/** Frees a metadata record and clears the caller's pointer.
 * \param md address of the caller's pointer to the record; set to NULL */
RYX_API void ryxDestroyMetadata(ryx_metadata **md);
/** @} */

/* ---- messages ---- */
/** @{ */
/** The last message: its text (the record's own), kind (ryxMSG*) and code.
 * Each out pointer may be NULL. Returns 0 (kind ryxMSGNONE) when there is
 * none.
 * \param info the record
 * \param text receives the text, or NULL
 * \param kind receives the kind, or NULL
 * \param code receives the code, or NULL
 * \return 1 when there is a message, 0 when there is none */
RYX_API int ryxGetMessage(ryx_info *info, const char **text, int32_t *kind, int32_t *code);
/** Number of messages in the record's list.
 * \param info the record
 * \return the number of messages */
RYX_API int32_t ryxGetMessageCount(ryx_info *info);
/** @} */
/** @{ */
/** Message index 0 (oldest) to count - 1.
 * \param info the record
 * \param index 0 (oldest) to count - 1
 * \param text receives the text, or NULL
 * \param kind receives the kind, or NULL
 * \param code receives the code, or NULL
 * \return 1 when there is such a message, else 0 */
RYX_API int ryxGetMessageAt(ryx_info *info, int32_t index, const char **text, int32_t *kind, int32_t *code);
/** Empties the record's message list.
 * \param info the record */
RYX_API void ryxClearMessages(ryx_info *info);
/** @} */

/* ---- format table ---- */
/** Serves a further format code by a module beside libryxcore (process-wide;
 * also replaces the entry of a known code; module NULL removes what was
 * registered for the code, so that a known code gets its own entry back).
 * Records bind a code's module when they first need it. Nonzero on success.
 * \param code format code
 * \param module file name of the module, or NULL to remove the registration
 * \param fmt the module's format name
 * \param versionword the module's version symbol
 * \param major major version of the module
 * \param minor minor version of the module
 * \param micro micro version of the module
 * \return nonzero on success, 0 on failure */
RYX_API int ryxRegisterFormatModule(int32_t code, const char *module, const char *fmt,
                                    const char *versionword, int32_t major, int32_t minor, int32_t micro);

#ifdef __cplusplus
}
#endif

/** @} */
#endif
