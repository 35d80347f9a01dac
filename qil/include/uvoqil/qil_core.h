/** \file
 * Process life cycle, versions, running and image queries. */
#ifndef UVOQIL_QIL_CORE_H
#define UVOQIL_QIL_CORE_H
/** \addtogroup process
 * @{ */

#include "qil_types.h"

/** The version this header describes; pass it to QIL_createProcessADT. */
#define QIL_MAJOR_VERSION 1
/** Minor version of this header. */
#define QIL_MINOR_VERSION 7
/** Bug-fix (micro) version of this header. */
#define QIL_BUGFIX_VERSION 4

/** @{ */
/** Creates a process record for a caller built against library version
 * major.minor.micro: the library's major version, and minor.micro no newer
 * than the library's own (QIL_MINOR_VERSION.QIL_BUGFIX_VERSION). Attaches
 * the basics library first. Returns NULL when refused. flag is handed to the
 * basics library's registration.
 * \param major major version the caller was built against
 * \param minor minor version the caller was built against
 * \param micro bug-fix version the caller was built against
 * \return the new record, owned by the caller (free it with QIL_destroyProcessADT), or NULL when refused */
QIL_API ProcessADT *_QIL_createProcessADT(uint32_t major, uint32_t minor, uint32_t micro);
/** As _QIL_createProcessADT, with flag handed to the basics library's registration.
 * \param major major version the caller was built against
 * \param minor minor version the caller was built against
 * \param micro bug-fix version the caller was built against
 * \param flag handed to the basics library's registration
 * \return the new record, owned by the caller, or NULL when refused */
QIL_API ProcessADT *_QIL_createProcessADT2(uint32_t major, uint32_t minor, uint32_t micro, uint32_t flag);
/** @} */
/** Creates a process record for the version this header describes; NULL when refused. */
#define QIL_createProcessADT() _QIL_createProcessADT(QIL_MAJOR_VERSION, QIL_MINOR_VERSION, QIL_BUGFIX_VERSION)

/** Destroys the record whose address is given (its jobs, from the tail back),
 * clears the caller's pointer and releases the basics library.
 * \param process address of the caller's pointer to the record; set to NULL */
QIL_API void QIL_destroyProcessADT(ProcessADT **process);

/** Major version of the loaded library.
 * \return the major version */
QIL_API int QIL_getMajorVersion(void);
/** Minor version of the loaded library.
 * \return the minor version */
QIL_API int QIL_getMinorVersion(void);
/** Bug-fix (micro) version of the loaded library.
 * \return the bug-fix version */
QIL_API int QIL_getBugfixVersion(void);

/** Removes every temporary file the libraries have made and not yet removed:
 * the temporary file a named output is written to before it replaces the
 * target, the files of whole-file conversions, PDF documents being written
 * and the helper files in TMPDIR; and cuts a file a page is being appended
 * to (QIL_setFileNameAppend) back to its old length, with the few bytes the
 * writer changed in it put back. Async-signal-safe (it only unlinks names,
 * and truncates and writes back files, kept in a fixed table; it allocates
 * nothing): a SIGINT, SIGTERM or SIGHUP handler calls it before it ends the
 * program, so that a stopped run leaves nothing behind and an existing
 * output as it was. */
QIL_API void QIL_removeTemporaryFiles(void);

/** The most bytes that an image, tile, strip, band or set of coefficients
 * held whole in memory may take, for every record that sets no bound of its
 * own (QIL_setRecordImageMemoryLimit); 1 GiB unless set. It bounds what the
 * library or a decoder it drives holds whole: JPEG 2000 images (openjpeg's
 * buffers of 4 bytes a sample counted), JPEG XR, JBIG and JBIG2 images,
 * camera-raw images, a progressive JPEG's coefficients, TIFF tiles and the
 * TIFF strips not read row by row (under JPEG, CCITT and other codings),
 * interlaced PNG images and PDF images not read row by row. A file that
 * would need more fails before anything is allocated for it, with a
 * message that names the bound. Rows read one at a time (PNG, JPEG, TIFF
 * strips stored uncompressed or under LZW, Deflate or PackBits, which are
 * read a row at a time whenever a whole strip would pass 4 MiB or the
 * bound, PDF images stored under any chain of ASCIIHex, ASCII85, LZW,
 * RunLength and Flate filters, or none) are not bounded so. Whatever the
 * bound, a PDF image held whole stops at 2 GiB and a PDF or PostScript
 * output's image at 4 GiB. A PDF or
 * PostScript output encodes its image as the rows arrive and keeps the
 * encoded data, past its first MiB, in a temporary file until the document
 * is written (an encrypted PDF has each encoded image in memory while qpdf
 * encrypts and writes it).
 * \param bytes the bound, above 0
 * \return 0, or -1 for 0 */
QIL_API int QIL_setImageMemoryLimit(uint64_t bytes);
/** The bound of QIL_setImageMemoryLimit for this record alone: it holds for
 * what this record's calls decode, whichever call reads the input first,
 * and wins over the process-wide bound.
 * \param process the process record
 * \param bytes the bound, above 0
 * \return 0, or -1 for a missing record or 0 */
QIL_API int QIL_setRecordImageMemoryLimit(ProcessADT *process, uint64_t bytes);

/** Runs the streamline to its end: 0 success, -1 failure. Outputs that a
 * whole-file shortcut can serve are served first; the rest are written row
 * by row. When the call returns, every reason for a failure, the
 * translation library's included, is in the log.
 *
 * A process record runs once. Once a run has pulled rows or a shortcut
 * has served an output, a second QIL_doProcess on the same record is
 * refused (-1, logged) and writes nothing, and so is every job appended
 * afterwards; make a new record for another run. A QIL_doProcess whose
 * set-up failed (an output that could not be opened, for example) pulled
 * nothing and may be called again. After QIL_getNextScanLines the
 * streamline ends in its row sink, which QIL_doProcess refuses.
 * \param process the process record
 * \return 0 on success, -1 on failure */
QIL_API int QIL_doProcess(ProcessADT *process);

/** Pulls the streamline's finished rows into the caller's buffer: copies up
 * to count rows of the last job's image into buffer, one after another at
 * the last job's bytes per row (the row size below). Returns the rows
 * copied, 0 when there is nothing more, -1 on error. The third argument is
 * not read. A buffer of count times the row size is enough.
 *
 * Row size, from rows, cols, channels and bits per sample as
 * QIL_getImageInfoOut gives them (call it before the first pull) and the
 * alignment a the rows carry:
 * - 8 bits: cols x channels bytes, never padded;
 * - 16 bits: 2 x cols x channels bytes (machine byte order) rounded up to a
 *   multiple of a: ((cols x 16 x channels + 8a - 1) / 8a) x a;
 * - 1 bit: eight pixels a byte, the first in the most significant bit,
 *   (cols + 7) / 8 bytes rounded up to a multiple of a:
 *   ((cols + 8a - 1) / 8a) x a.
 *
 * The rows carry the alignment of the job that made them. A raw or
 * headerless input whose geometry the caller gives (QIL_setBufferIn,
 * QIL_setFileNameIn, QIL_setFilePointerIn, QIL_setDataIn) makes its 1- and
 * 16-bit rows at its byteAlignment; a turn by QIL_setRotate (90, 180 or
 * 270 degrees) makes them at its alignment (0 counts as 1). Stages that
 * make rows of a new size or depth (crop, translate, rescale, colour
 * conversions and conversions to gray, alpha removal, bit-depth change,
 * threshold, halftone, error diffusion, automatic fill, text enhancement)
 * and the encoded inputs make them unpadded (a = 1); QIL_setGraytoRGB
 * makes rows of three times the size it receives (a padded 16-bit gray row
 * of 48 bytes gives 144); the other stages (flips, LUTs, filters, filled
 * rectangles, paste, small rotations, despeckle, ...) hand on rows of the
 * size they receive. So the row size is the unpadded one whenever every
 * input and turn of the streamline is given alignment 1. The padding bytes
 * of a turned row are 0; a raw input's padding is handed on as the caller
 * gave it.
 *
 * Example: a 1-bit image of 10 rows turned by 90 with alignment 4 has
 * 10 columns in rows of 4 bytes (2 bytes of pixels, 2 zero bytes); a 16-bit
 * gray raw input of 23 columns with byteAlignment 4 is pulled 48 bytes a
 * row (46 bytes of samples, 2 of padding).
 *
 * The pull path serves rows only: no whole-file shortcut runs. An output
 * appended before the first call is written from the rows as they pass it
 * (a tee), exactly as QIL_doProcess writes it row by row. The first call
 * starts the record's one run (see QIL_doProcess).
 * \param process the process record
 * \param buffer receives the rows; room for count rows of the row size above (the last job's bytes per row)
 * \param unused not read
 * \param count most rows to copy
 * \return the rows copied, 0 when there is nothing more, -1 on error */
QIL_API int QIL_getNextScanLines(ProcessADT *process, uint8_t *buffer, uint32_t unused, uint32_t count);

/** @{ */
/** Image information of the input job, set up if need be; no whole-file
 * shortcut runs. Every out pointer is optional.
 * \param process the process record
 * \param rows receives the image height in rows, or NULL
 * \param cols receives the image width in pixels, or NULL
 * \param channels receives the samples per pixel, or NULL
 * \param bitsPerSample receives the bits per sample, or NULL
 * \param whiteIsZero receives 1 when 0 is white (one-channel images), or NULL
 * \return 0 on success, -1 on error */
QIL_API int QIL_getImageInfoIn(ProcessADT *process, uint32_t *rows, uint32_t *cols, uint32_t *channels,
                               uint32_t *bitsPerSample, uint32_t *whiteIsZero);
/** Image information of the last job: the image QIL_doProcess writes or
 * QIL_getNextScanLines hands out (which says how many bytes a row takes).
 * The whole-file shortcuts are tried first, so outputs they can serve may
 * already be written when this returns; the streamline is set up from the
 * input to the last job. Every out pointer is optional.
 * \param process the process record
 * \param rows receives the image height in rows, or NULL
 * \param cols receives the image width in pixels, or NULL
 * \param channels receives the samples per pixel, or NULL
 * \param bitsPerSample receives the bits per sample (1, 8 or 16), or NULL
 * \param whiteIsZero receives 1 when 0 is white (one-channel images), or NULL
 * \return 0 on success, -1 on error */
QIL_API int QIL_getImageInfoOut(ProcessADT *process, uint32_t *rows, uint32_t *cols, uint32_t *channels,
                                uint32_t *bitsPerSample, uint32_t *whiteIsZero);
/** Resolution of the last job.
 * \param process the process record
 * \param xdpi receives the horizontal resolution in dots per inch, or NULL
 * \param ydpi receives the vertical resolution in dots per inch, or NULL
 * \return 0 on success, -1 on error */
QIL_API int QIL_getImageResolution(ProcessADT *process, uint32_t *xdpi, uint32_t *ydpi);
/** @} */

/** Resolution override of the last job; values of 0 or less change nothing.
 * \param process the process record
 * \param xdpi horizontal resolution in dots per inch
 * \param ydpi vertical resolution in dots per inch
 * \return 0, or -1 on error */
QIL_API int QIL_setImageResolution(ProcessADT *process, int32_t xdpi, int32_t ydpi);

/** @} */
#endif
