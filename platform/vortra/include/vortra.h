/** \file
 * libvortra: the PDF library that libuvoqil reads and writes PDF through.
 *
 * A caller makes one context per document it works on, opens documents for
 * reading or writing (integer ids, negative on failure), asks for page
 * information, copies, rotates and encrypts documents. Data moves between the
 * caller and the library through two kinds of objects, PullReader and
 * PushWriter: tables of functions whose first slot is the object's own data.
 *
 * Records exchanged with the library have fixed layouts (little-endian,
 * 64-bit pointers); each is zero-filled by whoever fills it in.
 *
 * Every call catches its own failures: a damaged or hostile file, a missing
 * file or an exhausted heap become the call's failure value, never an
 * exception or an abort. Warnings about damaged input go to the basics
 * library's logger. Passwords handed to the library are copied, cleared
 * before their memory is released and never written to the log. */
#ifndef VORTRA_H
#define VORTRA_H
/** \addtogroup pdf
 * @{ */

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#if defined(VORTRA_BUILDING)
#define VORTRA_API __attribute__((visibility("default")))
#else
#define VORTRA_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---------------------------------------------------------------------------
 * Version the library answers: a caller built for 14.58.x with x up to the
 * patch level below is served. */
/** Major version of the library. */
#define VORTRA_VERSION_MAJOR 14
/** Minor version of the library. */
#define VORTRA_VERSION_MINOR 58
/** Patch level of the library. */
#define VORTRA_VERSION_PATCH 15

/** Modes of PDFOpenOutputDocument. */
#define PDF_OUTPUT_CREATE 2 /**< a new document replaces whatever the target held */
#define PDF_OUTPUT_APPEND 3 /**< pages are added to the document the target holds */

/** Bits of the `extra` word of PDFSetOutputPassword and PdfCopyEncryption. */
#define PDF_EXTRA_ALLOW_ALL                                \
  0x1u /**< the user may print, copy, modify and annotate; \
          clear: the user may only view */
#define PDF_EXTRA_AES                                \
  0x2u /**< with a 128-bit key: AES-128 (revision 4) \
          instead of RC4 (revision 3) */

/** A context: the library's state for the documents one caller works on. */
typedef struct PDFContext PDFContext;

/** Allocator of a context. */
typedef void *(*PdfAllocFn)(size_t size);
/** Grows a block of the context's allocator. */
typedef void *(*PdfReallocFn)(void *block, size_t size);
/** Frees a block of the context's allocator. */
typedef void (*PdfFreeFn)(void *block);

/* ---------------------------------------------------------------------------
 * Reader and writer objects. The slot order is fixed in both directions:
 * the library's objects have it, and objects a caller makes for the library
 * must have it. */
/** An object the caller reads data from. */
typedef struct PullReader PullReader;
/** Slots of a reader object, in this order. */
struct PullReader {
  void *data;                                  /**< the object's own data */
  void (*destroy)(PullReader *reader);         /**< releases the object and its data */
  uint32_t (*optimalSize)(PullReader *reader); /**< a good number of bytes to ask for at a time, 0 for any */
  int32_t (*atEnd)(PullReader *reader);        /**< nonzero when no data is left */
  /** Reads up to count bytes; got receives the number delivered. 0 when no
   * error occurred. */
  int32_t (*read)(PullReader *reader, int32_t count, uint32_t *got, uint8_t *bytes);
};

/** An object the caller writes data to. */
typedef struct PushWriter PushWriter;
/** Slots of a writer object, in this order. */
struct PushWriter {
  void *data; /**< the object's own data */
  /** @{ */
  /** Releases the object and its data; 0, or -1 when ending the data failed. */
  int32_t (*destroy)(PushWriter *writer);
  uint32_t (*optimalSize)(PushWriter *writer);
  /** @} */
  /** Bytes written; below 1 is an error. */
  int32_t (*write)(PushWriter *writer, uint32_t count, const uint8_t *bytes);
  /** End of the data. The library's image writers return the id of the image
   * written; other writers return 0, or -1 when ending the data failed. */
  int32_t (*finish)(PushWriter *writer);
  void *unused; /**< not used */
};

/* ---------------------------------------------------------------------------
 * Records describing an image to be written. */
/** An ICC profile to embed with an image. */
typedef struct PdfIccStreamRef {
  const uint8_t *profile; /**< profile bytes */
  uint32_t form;          /**< 2: the bytes are a whole ICC profile */
  uint32_t length;        /**< profile length in bytes */
} PdfIccStreamRef;

/** Quantisation tables and sampling factors of a JPEG-compressed image. */
typedef struct PdfJpegTables {
  const uint32_t *luminance;   /**< 64 quantiser values */
  const uint32_t *chrominance; /**< 64 quantiser values */
  const int32_t *hSampling;    /**< 3 factors, or NULL */
  const int32_t *vSampling;    /**< 3 factors, or NULL */
} PdfJpegTables;

/** Colour-space kinds of PdfImageSpec and PdfColorSpaceInfo. */
/** Gray. */
#define PDF_CS_GRAY 2
#define PDF_CS_RGB 3     /**< RGB */
#define PDF_CS_CMYK 4    /**< CMYK */
#define PDF_CS_ICC 6     /**< ICC-based (PdfColorSpaceInfo.u.icc) */
#define PDF_CS_DEVICEN 9 /**< DeviceN (PdfColorSpaceInfo.u.deviceN) */

/** 112 bytes, one of two layouts chosen by `kind`. */
/** The colour space of an ICC-based or DeviceN image. */
typedef struct PdfColorSpaceInfo {
  uint32_t kind;      /**< 0: PDF_CS_ICC or PDF_CS_DEVICEN */
  uint32_t reserved0; /**< 4: reserved */
  union {
    struct {                 /**< kind 6, ICC-based */
      char *resourceName;    /**< 8: "/%x" */
      uint32_t channels;     /**< 16: components, 1, 3 or 4 */
      uint32_t reserved1;    /**< 20: reserved */
      const char *alternate; /**< 24: alternate space name */
      uint32_t reserved2;    /**< 32: reserved */
      uint32_t zero;         /**< 36: 0 */
      uint8_t reserved3[64]; /**< 40: reserved */
      PdfIccStreamRef *icc;  /**< 104: the profile */
    } icc;
    struct {                 /**< kind 9, DeviceN */
      char *names;           /**< 8: colorant names text */
      const char *alternate; /**< 16: "/DeviceGray", "/DeviceRGB" or "/DeviceCMYK" */
      uint32_t channels;     /**< 24: colorants */
      uint32_t four;         /**< 28: 4 */
      char *tintTransform;   /**< 32: tint transform function text */
      uint8_t reserved4[72]; /**< 40: reserved */
    } deviceN;
  } u; /**< the layout of kind */
} PdfColorSpaceInfo;

/** Bits of PdfImageSpec's flags: the x (y) offset runs from the centre of
 * the page to the centre of the image, instead of from the page's lower
 * left corner to the image's. */
#define PDF_SPEC_CENTRED_X 0x1u /**< the x offset is centred */
#define PDF_SPEC_CENTRED_Y 0x2u /**< the y offset is centred */

/** 136 bytes: the page image handed to the image writer. */
typedef struct PdfImageSpec {
  uint32_t encoding;            /**< 0: of the data pushed; 6 rows of samples */
  uint32_t compression;         /**< 4: stored; 5 G4, 0 JPEG, 3 Flate, 6 none */
  uint32_t colorSpace;          /**< 8: PDF_CS_* */
  uint32_t reserved0;           /**< 12: reserved */
  PdfColorSpaceInfo *colorInfo; /**< 16: kinds 6 and 9, else NULL */
  uint32_t rows;                /**< 24: rows of the image */
  uint32_t columns;             /**< 28: pixels of a row */
  uint32_t bitsPerComponent;    /**< 32: bits per sample */
  int32_t pageRotation;         /**< 36: degrees */
  int32_t imageRotation;        /**< 40: degrees */
  int32_t minusOne;             /**< 44: -1 */
  int32_t pageBox[4];           /**< 48: 0, 0, width, height */
  float heightFraction;         /**< 64: image height as a fraction of the page's (0: 1) */
  float widthFraction;          /**< 68: image width as a fraction of the page's (0: 1) */
  int32_t xOffset;              /**< 72: horizontal offset, in units of unitsPerPoint */
  int32_t yOffset;              /**< 76: vertical offset, in units of unitsPerPoint */
  uint32_t one;                 /**< 80: 1 */
  uint32_t reserved1;           /**< 84: reserved */
  PdfJpegTables *jpegTables;    /**< 88: JPEG compression: tables, or NULL */
  uint8_t reserved2[8];         /**< 96: reserved */
  float clip[4];                /**< 104: x, y, width, height in points */
  uint32_t flags;               /**< 120: PDF_SPEC_* bits */
  int32_t unitsPerPoint;        /**< 124: units of pageBox and the offsets per point (0: 1) */
  uint8_t reserved3[8];         /**< 128: reserved */
} PdfImageSpec;

/* ---------------------------------------------------------------------------
 * Sources and encryption records. */
/** A document to read, by path or by stream. */
typedef struct PdfSourceHandle {
  void *source;      /**< a path (const char*) or a stream (FILE*) */
  uint32_t isStream; /**< 1: source is a FILE*; 0: a path */
} PdfSourceHandle;

/** 84 bytes: passwords for a copy. Each password is at most 32 bytes,
 * zero-terminated in its field; the lengths are at most 32. */
typedef struct PdfCopyEncryption {
  uint8_t ownerPassword[33]; /**< 0: owner password */
  uint8_t userPassword[33];  /**< 33: user password */
  uint8_t reserved[2];       /**< 66: reserved */
  uint32_t ownerLength;      /**< 68: bytes of ownerPassword */
  uint32_t userLength;       /**< 72: bytes of userPassword */
  uint32_t extra;            /**< 76: PDF_EXTRA_* bits */
  uint32_t keyLength;        /**< 80: 40 or 128 */
} PdfCopyEncryption;

/* ---------------------------------------------------------------------------
 * Contexts. */

/** Makes a context for the caller's document id. alloc provides the memory of
 * the context itself (PDFDestroyContext releases it with the free function
 * given there); secondAlloc is reserved and must be NULL. The version is the
 * one the caller was built for; a major version other than 14, or a newer
 * minor version than this library's, is refused. NULL on failure.
 * \param alloc allocator of the context itself
 * \param secondAlloc reserved, NULL
 * \param documentId the caller's document id
 * \param major major version the caller was built for
 * \param minor minor version the caller was built for
 * \param patch patch level the caller was built for
 * \return the new context, or NULL on failure */
VORTRA_API PDFContext *_PDFInitializeContext(PdfAllocFn alloc, PdfAllocFn secondAlloc, uint32_t documentId,
                                             int32_t major, int32_t minor, int32_t patch);

/** Heap functions for the blocks the context hands to the caller (page
 * arrays). A NULL function keeps the one in use (the C heap at first).
 * userData is kept for the caller; the reserved words must be 0. 0 or -1.
 * \param context the context
 * \param userData kept for the caller
 * \param alloc allocator, or NULL to keep the one in use
 * \param realloc grows a block, or NULL to keep the one in use
 * \param free frees a block, or NULL to keep the one in use
 * \param reserved1 NULL
 * \param reserved2 NULL
 * \param reserved3 NULL
 * \return 0 on success, -1 on failure */
VORTRA_API int32_t PDFSetUserFunctions(PDFContext *context, void *userData, PdfAllocFn alloc,
                                       PdfReallocFn realloc, PdfFreeFn free, void *reserved1, void *reserved2,
                                       void *reserved3);

/** Closes the documents still open (output documents not closed are
 * discarded: their targets stay as they were), clears the passwords and
 * releases the context with release (NULL: the C heap's free).
 * \param context the context
 * \param release frees the context, or NULL for the C heap's free */
VORTRA_API void PDFDestroyContext(PDFContext *context, PdfFreeFn release);

/** @{ */
/** The library writes numbers in the C locale whatever the host's locale is;
 * it switches only the calling thread, and only for the length of one call,
 * never the process-wide locale. PDFSaveLocale records the host's numeric
 * locale when document writing starts; PDFRestoreLocale checks that it is
 * the one recorded and ends the bracket. 0, or -1 (no context; restore
 * without save; the host locale was changed in between, which is logged).
 * \param context the context
 * \return 0 on success, -1 on failure */
VORTRA_API int32_t PDFSaveLocale(PDFContext *context);
VORTRA_API int32_t PDFRestoreLocale(PDFContext *context);
/** @} */

/** The producer written into the information dictionary of every document
 * this context writes afterwards (output documents and copies). 0 or -1.
 * \param context the context
 * \param name the producer's name
 * \return 0 on success, -1 on failure */
VORTRA_API int32_t PDFSetProducerName(PDFContext *context, const char *name);

/** Passwords for every output document this context writes afterwards: the
 * document is encrypted as it is written. keyLength 40: RC4 with a 40-bit
 * key (revision 2); 128: RC4 with a 128-bit key (revision 3), or AES-128
 * (revision 4) when extra has PDF_EXTRA_AES. Passwords are byte strings of
 * at most 32 bytes (longer ones are cut to 32, as the PDF standard does);
 * an empty owner password takes the user password. 0, or -1 for a key length
 * other than 40 or 128 or a nonzero length with a NULL password.
 * \param context the context
 * \param ownerPassword owner password, or NULL with length 0
 * \param ownerLength bytes of ownerPassword
 * \param userPassword user password, or NULL with length 0
 * \param userLength bytes of userPassword
 * \param extra PDF_EXTRA_ bits
 * \param keyLength 40 or 128
 * \return 0 on success, -1 on failure */
VORTRA_API int32_t PDFSetOutputPassword(PDFContext *context, const uint8_t *ownerPassword,
                                        uint32_t ownerLength, const uint8_t *userPassword,
                                        uint32_t userLength, uint32_t extra, uint32_t keyLength);

/* ---------------------------------------------------------------------------
 * Output documents. */

/** @{ */
/** Opens an output document on a path or on a caller's stream.
 * PDF_OUTPUT_CREATE: a new, empty document; it is written at the close,
 * to the path (which it then replaces) or to the stream at its position.
 * PDF_OUTPUT_APPEND: the document the target holds (read whole; an empty or
 * missing target counts as a new document) receives the pages added; at the
 * close a file by name takes them as an update written after its bytes
 * (a file this process wrote last, unchanged since, without being read
 * again; the pages go into a page tree whose nodes stay short, so that a
 * page costs about the same however many are there), else the whole
 * document is written again with all its earlier pages and objects: for a
 * path into a temporary file beside it that replaces it only once
 * complete; for a stream, which must then be readable, writable and
 * seekable, over its old content from the start. A document that was
 * appended to but received nothing is left untouched.
 * A document id (0 or more), or -1.
 * \param context the context
 * \param path path of the target
 * \param mode PDF_OUTPUT_CREATE or PDF_OUTPUT_APPEND
 * \return the document id (0 or more), or -1 */
VORTRA_API int32_t PDFOpenOutputDocument(PDFContext *context, const char *path, int32_t mode);
/** As PDFOpenOutputDocument, on the caller's stream.
 * \param context the context
 * \param stream the caller's stream
 * \param mode PDF_OUTPUT_CREATE or PDF_OUTPUT_APPEND
 * \return the document id (0 or more), or -1 */
VORTRA_API int32_t PDFOpenOutputDocumentFILE(PDFContext *context, FILE *stream, int32_t mode);
/** @} */

/** Writes the document and forgets it. 0, or -1 when it could not be
 * written: the target then holds what it held before.
 * \param context the context
 * \param document the output document
 * \return 0 on success, -1 when it could not be written */
VORTRA_API int32_t PDFCloseOutputDocument(PDFContext *context, int32_t document);

/** Turns pages of an output document clockwise: angles[i] (a multiple of 90,
 * negative turns anticlockwise) is added to the rotation of page i + 1 for i
 * below count. The document must hold at least count pages; a document that
 * holds none yet (a new document) keeps the angles and the context applies
 * them to the pages of the next copy it makes (PDFCopyPDFFile). 0 or -1.
 * \param context the context
 * \param document the output document
 * \param angles clockwise turn of each page, multiples of 90
 * \param count number of angles
 * \return 0 on success, -1 on failure */
VORTRA_API int32_t PDFRotatePages(PDFContext *context, int32_t document, const int32_t *angles,
                                  uint32_t count);

/* ---------------------------------------------------------------------------
 * Documents read. */
/** Opens the document at path for reading: its id, or -1.
 * \param context the context
 * \param path path of the document
 * \return the document id, or -1 */
VORTRA_API int32_t PDFOpenReadDocument(PDFContext *context, const char *path);
/** Opens a document by path or stream for reading: its id, or -1. A stream is not closed by the library.
 * \param context the context
 * \param source the document, by path or by stream
 * \return the document id, or -1 */
VORTRA_API int32_t PDFOpenReadDocument_handle(PDFContext *context, const PdfSourceHandle *source);
/** Forgets a document opened for reading. 0, or -1 for an unknown id.
 * \param context the context
 * \param document the document opened for reading
 * \return 0, or -1 for an unknown id */
VORTRA_API int32_t PDFCloseReadDocument(PDFContext *context, int32_t document);

/** @{ */
/** Page information: the number of pages (1 or more) and three arrays with
 * one entry a page: width and height of the page's media box in points
 * (rounded) and its rotation in degrees as the document gives it. The arrays
 * come from the context's heap functions and are released together with
 * PDFFreePDFPagesInfo. 0 or -1 on failure (the arrays are then NULL). A
 * stream is read from its start and left at the position it had.
 * \param context the context
 * \param path path of the document
 * \param widths receives the page widths in points
 * \param heights receives the page heights in points
 * \param rotations receives the page rotations in degrees
 * \return the number of pages (1 or more), or 0 or -1 on failure: a caller
 *         tests for a result below 1, not for 0 */
VORTRA_API int32_t PDFGetPDFPagesInfo(PDFContext *context, const char *path, int32_t **widths,
                                      int32_t **heights, int32_t **rotations);
/** As PDFGetPDFPagesInfo, on a document open on a stream.
 * \param context the context
 * \param stream stream open on the document
 * \param widths receives the page widths in points
 * \param heights receives the page heights in points
 * \param rotations receives the page rotations in degrees
 * \return the number of pages (1 or more), or 0 or -1 on failure */
VORTRA_API int32_t PDFGetPDFPagesInfoFILE(PDFContext *context, FILE *stream, int32_t **widths,
                                          int32_t **heights, int32_t **rotations);
/** As PDFGetPDFPagesInfo, on a document by path or stream, with the widths
 * and heights counted in units of 1/unitsPerPoint of a point (rounded): with
 * 1000, a box given to a thousandth of a point is had as it stands.
 * \param context the context
 * \param source the document, by path or by stream
 * \param unitsPerPoint units of a point, 1 to 1000000
 * \param widths receives the page widths in units
 * \param heights receives the page heights in units
 * \param rotations receives the page rotations in degrees
 * \return the number of pages, or -1 on failure */
VORTRA_API int32_t PDFGetPDFPageBoxes(PDFContext *context, const PdfSourceHandle *source,
                                      uint32_t unitsPerPoint, int32_t **widths, int32_t **heights,
                                      int32_t **rotations);
/** Releases the arrays of PDFGetPDFPagesInfo and PDFGetPDFPageBoxes.
 * \param context the context
 * \param widths the widths array
 * \param heights the heights array
 * \param rotations the rotations array */
VORTRA_API void PDFFreePDFPagesInfo(PDFContext *context, int32_t *widths, int32_t *heights,
                                    int32_t *rotations);
/** @} */

/** @{ */
/** Whether a file is encrypted: 1 when it is, 0 when it is not, -1 when it
 * cannot be read as a PDF at all (treat it as not to be rewritten).
 * needsPassword receives 1 when the document cannot be opened without a
 * password, revision the security handler's revision (0 when unknown or
 * unencrypted). Either out pointer may be NULL.
 * \param context the context
 * \param path path of the file
 * \param needsPassword receives 1 when a password is needed to open it, or NULL
 * \param revision receives the security handler's revision, or NULL
 * \return 1 when encrypted, 0 when not, -1 when it cannot be read as a PDF */
VORTRA_API int32_t PDFFileIsProtected(PDFContext *context, const char *path, uint32_t *needsPassword,
                                      uint32_t *revision);
/** As PDFFileIsProtected, on a file by path or stream.
 * \param context the context
 * \param source the file, by path or by stream
 * \param needsPassword receives 1 when a password is needed to open it, or NULL
 * \param revision receives the security handler's revision, or NULL
 * \return 1 when encrypted, 0 when not, -1 when it cannot be read as a PDF */
VORTRA_API int32_t PDFFileIsProtected_handle(PDFContext *context, const PdfSourceHandle *source,
                                             uint32_t *needsPassword, uint32_t *revision);
/** @} */

/* ---------------------------------------------------------------------------
 * Copies. */

/** @{ */
/** Writes a copy of the source document to the target, encrypted with the
 * given passwords when encryption is not NULL (an encrypted source that
 * opens without a password is re-encrypted with them), else keeping the
 * source's own encryption. A path target is written into a temporary file
 * beside it that replaces it only once complete; a stream target receives
 * the copy at its position. Source and target must be different files
 * (device and inode). 0, or -1 with the target unchanged.
 * \param context the context
 * \param target path of the copy
 * \param source the source document
 * \param encryption passwords of the copy, or NULL to keep the source's encryption
 * \return 0 on success, -1 with the target unchanged */
VORTRA_API int32_t PDFCopyPDFFile(PDFContext *context, const char *target, const PdfSourceHandle *source,
                                  const PdfCopyEncryption *encryption);
/** As PDFCopyPDFFile, to a target by path or stream.
 * \param context the context
 * \param target the copy, by path or by stream
 * \param source the source document
 * \param encryption passwords of the copy, or NULL to keep the source's encryption
 * \return 0 on success, -1 with the target unchanged */
VORTRA_API int32_t PDFCopyPDFFile_handle(PDFContext *context, const PdfSourceHandle *target,
                                         const PdfSourceHandle *source, const PdfCopyEncryption *encryption);
/** @} */

/* ---------------------------------------------------------------------------
 * Writing page images.
 *
 * PDFWriter_Create makes a writer for one image of an output document:
 * with encoding 6 the caller pushes rows of samples (top row first, rows
 * padded to whole bytes, 16-bit samples big-endian) and the library encodes
 * them as `compression` says (5 CCITT G4 through libtiff, 0 JPEG through
 * libjpeg-turbo with the record's tables and sampling, 3 Flate through zlib,
 * 6 none); with encoding 0 (JPEG), 3 (Flate), 5 (G4) or 6 and compression 4
 * the bytes pushed are already encoded that way and are stored as they are.
 * The image is placed on a new page by the record's geometry when the
 * writer's `finish` slot runs (it returns the image id, 1 or more, or -1);
 * `destroy` finishes an unfinished image and releases the writer. NULL when
 * the record cannot be written (bad sizes, colour space, compression). */
/** Makes a writer for one page image of an output document (see above); NULL when the record cannot be
 * written.
 * \param context the context
 * \param document the output document
 * \param spec the image record
 * \return the new writer, or NULL */
VORTRA_API PushWriter *PDFWriter_Create(PDFContext *context, int32_t document, const PdfImageSpec *spec);

/** Places an image already written to the document on a new page with the
 * geometry of the image record (its colour and size fields are not looked at). 0 or -1.
 * \param context the context
 * \param document the output document
 * \param image id of the image already written
 * \param reserved not used
 * \param spec the image record whose geometry places the image
 * \return 0 on success, -1 on failure */
VORTRA_API int32_t PDFReuseImageOnNewPage(PDFContext *context, int32_t document, int32_t image,
                                          int32_t reserved, const PdfImageSpec *spec);

/** The decode range of the next image made by PDFWriter_Create: (0, 1) keeps
 * the samples, (1, 0) inverts them (for G4, of the fax bits, where 1 is
 * black). Other pairs are refused. 0 or -1.
 * \param context the context
 * \param low decode value of sample 0
 * \param high decode value of the largest sample
 * \return 0 on success, -1 on failure */
VORTRA_API int32_t PDFSetDecodeRange(PDFContext *context, int32_t low, int32_t high);

/** A PostScript fragment run before the content of every page made
 * afterwards (a PostScript form XObject in PDF; set-up code in PostScript).
 * name is a plain name (a leading "/" is allowed). 0 or -1.
 * \param context the context
 * \param document the output document
 * \param name plain name of the fragment
 * \param bytes the PostScript fragment
 * \param length bytes of the fragment
 * \return 0 on success, -1 on failure */
VORTRA_API int32_t PDFAddPSPrefixXObject(PDFContext *context, int32_t document, const char *name,
                                         const uint8_t *bytes, int32_t length);

/** on nonzero: documents opened afterwards are written as PostScript
 * (DSC-conforming, language level 2, or 3 when Flate or DeviceN is used).
 * Appending is not possible in PostScript: an appended target is replaced.
 * \param context the context
 * \param on nonzero for PostScript, zero for PDF
 * \return 0, or -1 for a NULL context */
VORTRA_API int32_t PDFProducePostScript(PDFContext *context, int32_t on);

/** Text written into a PostScript document at the current place (before the
 * first page: in its set-up; else in the open page). A text that ends with
 * "showpage" ends the open page. 0, or -1 (no such PostScript document).
 * \param context the context
 * \param document the PostScript document
 * \param text the text
 * \return 0 on success, -1 on failure */
VORTRA_API int32_t PDFWritePostScript(PDFContext *context, int32_t document, const char *text);

/** @{ */
/** Colour functions a PostScript document uses for ICC-based images; the
 * handles are the colour library's. */
typedef void *(*PdfCmsInstanceFromBuffer)(const void *profile);
typedef uint32_t (*PdfCmsColorSpaceType)(void *instance);
typedef int32_t (*PdfCmsPostScriptColorSpace)(void *instance, int32_t kind, uint32_t colorSpace,
                                              char **buffer, uint32_t *length);
typedef int32_t (*PdfCmsColorToSrgb)(void *instance, void **conversion, uint32_t *sourceChannels,
                                     uint32_t *srgbChannels);
typedef int32_t (*PdfCmsColorConversion)(void *source, void *destination, void **conversion);
typedef int32_t (*PdfCmsSrgbPostScript)(char **buffer, uint32_t *length);
typedef void *(*PdfCmsMatrixInputProfile)(uint32_t channels, float whiteX, float whiteY, float whiteZ,
                                          float blackX, float blackY, float blackZ, float gammaA,
                                          float gammaB, float gammaC, const float *matrix, uint32_t version4);
typedef void *(*PdfCmsLabInstance)(const float *whitePoint, const float *blackPoint, const float *range);
typedef void *(*PdfCmsMonochromeProfile)(const char *deviceClass, uint32_t curveEntries,
                                         const uint16_t *curve, const float *whitePoint, const uint8_t *flags,
                                         uint32_t version4);
typedef void *(*PdfCmsPredefined)(int32_t identifier);
typedef int32_t (*PdfCmsConvertPixel)(void *record);
typedef void (*PdfCmsReleaseBuffer)(void *buffer);
typedef int32_t (*PdfCmsReleaseInstance)(void **instance);
typedef int32_t (*PdfCmsReleaseConversion)(void **conversion);
typedef void *(*PdfCmsInstanceFromBuffer2)(const void *profile, uint32_t length);
/** @} */

/** 0, or -1 for a NULL context or a NULL function among those the library
 * calls (instance from memory, colour-space type, PostScript colour space,
 * release buffer, release instance).
 * \param context the context
 * \param instanceFromBuffer profile instance from memory
 * \param colorSpaceType colour-space signature of an instance
 * \param postScriptColorSpace PostScript resource of an instance
 * \param colorToSrgb conversion from an instance to sRGB
 * \param colorConversion conversion between two instances
 * \param srgbPostScript PostScript resource of sRGB
 * \param matrixInputProfile profile of a calibrated colour space
 * \param labInstance profile of a Lab colour space
 * \param monochromeProfile gray profile
 * \param predefined built-in profile
 * \param convertPixel converts pixels
 * \param releaseBuffer frees a PostScript resource buffer
 * \param releaseInstance releases an instance
 * \param releaseConversion releases a conversion
 * \return 0 on success, -1 on failure */
VORTRA_API int32_t PDFSetCallbacksForTINTA(
    PDFContext *context, PdfCmsInstanceFromBuffer instanceFromBuffer, PdfCmsColorSpaceType colorSpaceType,
    PdfCmsPostScriptColorSpace postScriptColorSpace, PdfCmsColorToSrgb colorToSrgb,
    PdfCmsColorConversion colorConversion, PdfCmsSrgbPostScript srgbPostScript,
    PdfCmsMatrixInputProfile matrixInputProfile, PdfCmsLabInstance labInstance,
    PdfCmsMonochromeProfile monochromeProfile, PdfCmsPredefined predefined, PdfCmsConvertPixel convertPixel,
    PdfCmsReleaseBuffer releaseBuffer, PdfCmsReleaseInstance releaseInstance,
    PdfCmsReleaseConversion releaseConversion);
/** The second form of "instance from memory", preferred when given.
 * \param context the context
 * \param instanceFromBuffer2 profile instance from memory of a known length
 * \return 0 on success, -1 on failure */
VORTRA_API int32_t PDFSetCallbacksForTINTA2(PDFContext *context,
                                            PdfCmsInstanceFromBuffer2 instanceFromBuffer2);

/* ---------------------------------------------------------------------------
 * Drawing over pages (PDF documents). PDFConvertToCompositeDocument makes
 * the document receive the drawing calls that follow (1, or -1). The
 * drawing is collected until PDFFlushPage, which lays it over the last page
 * when that page has no drawing yet, else over the next page made (a
 * drawing still waiting at the close gets a page of its own of the given
 * size). */
/** Makes the document receive the drawing calls that follow. 1, or -1.
 * \param context the context
 * \param document the output document
 * \return 1 on success, -1 on failure */
VORTRA_API int32_t PDFConvertToCompositeDocument(PDFContext *context, int32_t document);
/** Line width of the strokes that follow, in points (0 or more). 0, or -1.
 * \param context the context
 * \param width line width in points
 * \return 0 on success, -1 on failure */
VORTRA_API int32_t PDFSetLineWidth(PDFContext *context, float width);
/** Starts a new path at (x, y), in points. 0, or -1.
 * \param context the context
 * \param x horizontal position in points
 * \param y vertical position in points
 * \return 0 on success, -1 on failure */
VORTRA_API int32_t PDFMoveto(PDFContext *context, float x, float y);
/** Adds a straight line to (x, y) to the path. 0, or -1.
 * \param context the context
 * \param x horizontal position in points
 * \param y vertical position in points
 * \return 0 on success, -1 on failure */
VORTRA_API int32_t PDFLineto(PDFContext *context, float x, float y);
/** Strokes the path. 0, or -1.
 * \param context the context
 * \return 0 on success, -1 on failure */
VORTRA_API int32_t PDFStroke(PDFContext *context);
/** @{ */
/** A font handle (1 or more) for a standard font named plainly ("Courier",
 * "/Helvetica-Bold"); -1 for a name with other characters.
 * \param context the context
 * \param name plain name of a standard font
 * \return the font handle, -1 for a name that is not plain */
VORTRA_API int32_t PDFFindFont(PDFContext *context, const char *name);
/** Font of the text that follows.
 * \param context the context
 * \param font a handle of PDFFindFont
 * \param size font size in points, above 0
 * \param encoding not used
 * \param reserved not used
 * \return 0 on success, -1 on failure */
VORTRA_API int32_t PDFSetFont(PDFContext *context, int32_t font, float size, int32_t encoding,
                              int32_t reserved);
/** Position of the text that follows.
 * \param context the context
 * \param x horizontal position in points
 * \param y vertical position in points
 * \return 0 on success, -1 on failure */
VORTRA_API int32_t PDFSetTextPosition(PDFContext *context, float x, float y);
/** Draws a text at the text position.
 * \param context the context
 * \param text the text
 * \return 0 on success, -1 on failure */
VORTRA_API int32_t PDFShow(PDFContext *context, const char *text);
/** Lays the drawing collected so far over a page.
 * \param context the context
 * \param width page width in points of a page made for the drawing alone
 * \param height page height in points of a page made for the drawing alone
 * \return 0 on success, -1 on failure */
VORTRA_API int32_t PDFFlushPage(PDFContext *context, float width, float height);
/** @} */
/** The reading side: image lists, readers and stored data. */
#include "vortra_images.h"

#ifdef __cplusplus
}

static_assert(sizeof(PullReader) == 40, "PullReader: 5 slots");
static_assert(sizeof(PushWriter) == 48, "PushWriter: 6 slots");
static_assert(sizeof(PdfIccStreamRef) == 16, "PdfIccStreamRef layout");
static_assert(sizeof(PdfJpegTables) == 32, "PdfJpegTables layout");
static_assert(sizeof(PdfColorSpaceInfo) == 112, "PdfColorSpaceInfo layout");
static_assert(offsetof(PdfColorSpaceInfo, u.icc.resourceName) == 8, "icc name");
static_assert(offsetof(PdfColorSpaceInfo, u.icc.channels) == 16, "icc channels");
static_assert(offsetof(PdfColorSpaceInfo, u.icc.alternate) == 24, "icc alternate");
static_assert(offsetof(PdfColorSpaceInfo, u.icc.zero) == 36, "icc zero word");
static_assert(offsetof(PdfColorSpaceInfo, u.icc.icc) == 104, "icc stream ref");
static_assert(offsetof(PdfColorSpaceInfo, u.deviceN.names) == 8, "devicen names");
static_assert(offsetof(PdfColorSpaceInfo, u.deviceN.alternate) == 16, "devicen alternate");
static_assert(offsetof(PdfColorSpaceInfo, u.deviceN.channels) == 24, "devicen channels");
static_assert(offsetof(PdfColorSpaceInfo, u.deviceN.four) == 28, "devicen word 28");
static_assert(offsetof(PdfColorSpaceInfo, u.deviceN.tintTransform) == 32, "devicen tint");
static_assert(sizeof(PdfImageSpec) == 136, "PdfImageSpec layout");
static_assert(offsetof(PdfImageSpec, colorInfo) == 16, "image record info");
static_assert(offsetof(PdfImageSpec, rows) == 24, "image record rows");
static_assert(offsetof(PdfImageSpec, pageRotation) == 36, "image record page rotation");
static_assert(offsetof(PdfImageSpec, pageBox) == 48, "image record page box");
static_assert(offsetof(PdfImageSpec, heightFraction) == 64, "image record height fraction");
static_assert(offsetof(PdfImageSpec, xOffset) == 72, "image record x offset");
static_assert(offsetof(PdfImageSpec, one) == 80, "image record word 80");
static_assert(offsetof(PdfImageSpec, jpegTables) == 88, "image record jpeg tables");
static_assert(offsetof(PdfImageSpec, clip) == 104, "image record clip");
static_assert(offsetof(PdfImageSpec, flags) == 120, "image record flags");
static_assert(offsetof(PdfImageSpec, unitsPerPoint) == 124, "image record units");
static_assert(sizeof(PdfSourceHandle) == 16, "PdfSourceHandle layout");
static_assert(sizeof(PdfCopyEncryption) == 84, "PdfCopyEncryption layout");
static_assert(offsetof(PdfCopyEncryption, userPassword) == 33, "copy user password");
static_assert(offsetof(PdfCopyEncryption, ownerLength) == 68, "copy owner length");
static_assert(offsetof(PdfCopyEncryption, userLength) == 72, "copy user length");
static_assert(offsetof(PdfCopyEncryption, extra) == 76, "copy extra");
static_assert(offsetof(PdfCopyEncryption, keyLength) == 80, "copy key length");
#endif

/** @} */
#endif
