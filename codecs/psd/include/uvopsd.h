/** \file
 * uvopsd.h: the PSD/PSB reader library libuvopsd.
 *
 * Reads the flattened composite image of a Photoshop document (PSD, version
 * 1) or large document (PSB, version 2) from a file name, an open stream, a
 * memory block or a caller's read function, and hands it out as
 * pixel-interleaved rows: channels stored one after another are merged pixel
 * by pixel, PackBits rows are expanded and indexed pixels are looked up in
 * the palette. Queries answer size, depth, channels, colour mode, version,
 * resolution, ICC profile and the alpha channels with their names and
 * display records.
 *
 * Every block of a context comes from the caller's allocator functions.
 * Opening calls return NULL on failure and report no text. A context is used
 * by one thread at a time; the library keeps no process-wide state. */
#ifndef UVOPSD_H
#define UVOPSD_H
/** \addtogroup codecs
 * @{ */

#include <stddef.h>
#include <stdint.h>

#if defined(UVOPSD_BUILDING)
#define PSD_API __attribute__((visibility("default")))
#else
#define PSD_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/** Allocator of a document context. */
typedef void *(*PSD_MallocFn)(size_t size);
/** Grows a block of the context's allocator. */
typedef void *(*PSD_ReallocFn)(void *block, size_t size);
/** Frees a block of the context's allocator. */
typedef void (*PSD_FreeFn)(void *block);

/** Read function of a function source: fills up to count bytes, returns the
 * number read, 0 when nothing more comes, below 0 on error. */
typedef int32_t (*PSD_ReadFn)(uint8_t *bytes, int32_t count, void *user);

/** Source kinds of PSD_Init. */
enum {
  PSD_SOURCE_NAME = 0,    /**< a file name, opened "rb" and closed by the library */
  PSD_SOURCE_STREAM = 1,  /**< a FILE* at its current position */
  PSD_SOURCE_CALLER = 2,  /**< the caller's FILE* at its current position */
  PSD_SOURCE_MEMORY = 3,  /**< a memory block holding the whole document */
  PSD_SOURCE_FUNCTION = 4 /**< a PSD_ReadFn; the source cannot seek */
};

/** Colour modes of the file header. */
enum {
  PSD_MODE_BITMAP = 0,
  PSD_MODE_GRAYSCALE = 1,
  PSD_MODE_INDEXED = 2,
  PSD_MODE_RGB = 3,
  PSD_MODE_CMYK = 4,
  PSD_MODE_MULTICHANNEL = 7,
  PSD_MODE_DUOTONE = 8,
  PSD_MODE_LAB = 9
};

/** Display record of one alpha channel. */
typedef struct PSDAlphaRecord {
  int32_t colorSpace;    /**< resource 1077 */
  char *name;            /**< resource 1006, NUL-terminated, or NULL */
  int32_t components[4]; /**< resource 1077 */
  int32_t opacity;       /**< resource 1077 */
} PSDAlphaRecord;

/** The validated file header. */
typedef struct PSDHeader {
  uint32_t version;      /**< 1 PSD, 2 PSB */
  int32_t channels;      /**< channels of the image, alpha channels included */
  int32_t height;        /**< rows */
  int32_t width;         /**< pixels of a row */
  uint32_t depth;        /**< 1, 8 or 16 */
  uint32_t colorMode;    /**< PSD_MODE_* */
  int32_t alphaCount;    /**< alpha channels */
  PSDAlphaRecord *alpha; /**< alphaCount records, or NULL */
} PSDHeader;

/** One section read from the file: the colour-mode data (count = byte length,
 * data = a copy of the bytes) or the image resources (count = number of
 * items, data = head of a PSDResourceNode list). */
typedef struct PSDBlock {
  int32_t count; /**< byte length (colour-mode data) or number of resources */
  void *data;    /**< the bytes, or the head of the resource list */
} PSDBlock;

/** One image resource. */
typedef struct PSDResource {
  int32_t id;    /**< resource id */
  char *name;    /**< NUL-terminated copy, NULL for an empty name */
  int32_t size;  /**< bytes of data */
  uint8_t *data; /**< a copy of size bytes */
} PSDResource;

/** A node of the list of image resources. */
typedef struct PSDResourceNode {
  struct PSDResourceNode *next; /**< next node, or NULL */
  PSDResource resource;         /**< the resource */
} PSDResourceNode;

/** An open document (the library's own state). */
typedef struct PSDContext PSDContext;

/** Opens a document. kind is one of PSD_SOURCE_*; source is a file name, a
 * FILE*, a memory block or a PSD_ReadFn accordingly; user goes to the read
 * function. psb is 0 for a PSD document and 1 for a PSB document; the file's
 * version must match it. A memory block opened here has no known length: it
 * must hold the whole document (PSD_OpenMemory checks every read against the
 * block's length instead). The three allocator functions are required.
 * \param mallocFn allocator of the context
 * \param reallocFn grows a block of the context
 * \param freeFn frees a block of the context
 * \param user handed to the read function
 * \param source file name, FILE*, memory block or PSD_ReadFn, as kind says
 * \param kind one of PSD_SOURCE_*
 * \param psb 0 for a PSD document, 1 for a PSB document
 * \return the new context, or NULL on failure */
PSD_API PSDContext *PSD_Init(PSD_MallocFn mallocFn, PSD_ReallocFn reallocFn, PSD_FreeFn freeFn, void *user,
                             void *source, int32_t kind, uint32_t psb);
/** PSD_Init with kind 0 (mode 0, source a file name) or 3 (mode 3, source a
 * memory block); any other mode gives NULL.
 * \param mallocFn allocator of the context
 * \param reallocFn grows a block of the context
 * \param freeFn frees a block of the context
 * \param user handed to the read function
 * \param source file name (mode 0) or memory block (mode 3)
 * \param mode 0 or 3
 * \param psb 0 for a PSD document, 1 for a PSB document
 * \return the new context, or NULL on failure */
PSD_API PSDContext *PSD_Open(PSD_MallocFn mallocFn, PSD_ReallocFn reallocFn, PSD_FreeFn freeFn, void *user,
                             void *source, int32_t mode, uint32_t psb);
/** Types 0 to 3: PSD_Init with that kind and source; type 4: the read
 * function readFn with user; other types NULL.
 * \param mallocFn allocator of the context
 * \param reallocFn grows a block of the context
 * \param freeFn frees a block of the context
 * \param readFn read function of type 4
 * \param user handed to the read function
 * \param source file name, FILE* or memory block (types 0 to 3)
 * \param type 0 to 4
 * \param psb 0 for a PSD document, 1 for a PSB document
 * \return the new context, or NULL on failure */
PSD_API PSDContext *PSD_Open2(PSD_MallocFn mallocFn, PSD_ReallocFn reallocFn, PSD_FreeFn freeFn,
                              PSD_ReadFn readFn, void *user, void *source, int32_t type, uint32_t psb);
/** A memory block of length bytes; no read goes past its end.
 * \param mallocFn allocator of the context
 * \param reallocFn grows a block of the context
 * \param freeFn frees a block of the context
 * \param user handed to the read function
 * \param block the document in memory
 * \param length bytes in block
 * \param psb 0 for a PSD document, 1 for a PSB document
 * \return the new context, or NULL on failure */
PSD_API PSDContext *PSD_OpenMemory(PSD_MallocFn mallocFn, PSD_ReallocFn reallocFn, PSD_FreeFn freeFn,
                                   void *user, const void *block, uint64_t length, uint32_t psb);

/** @{ */
/** Closes a file the library opened by name, frees every block of the context
 * and the context. A NULL context does nothing. PSD_Close is the same.
 * \param mallocFn allocator of the context
 * \param reallocFn grows a block of the context
 * \param freeFn frees a block of the context
 * \param user handed to the read function
 * \param context the context, or NULL */
PSD_API void PSD_closeFile(PSD_MallocFn mallocFn, PSD_ReallocFn reallocFn, PSD_FreeFn freeFn, void *user,
                           PSDContext *context);
PSD_API void PSD_Close(PSD_MallocFn mallocFn, PSD_ReallocFn reallocFn, PSD_FreeFn freeFn, void *user,
                       PSDContext *context);
/** @} */
/** Does nothing. */
PSD_API void PSD_Read(void);

/* The steps of opening, exported for callers that drive them on a context
 * whose source is positioned at the step's section. */
/** Reads and checks the 26-byte header; a new PSDHeader, or NULL.
 * \param mallocFn allocator of the context
 * \param reallocFn grows a block of the context
 * \param freeFn frees a block of the context
 * \param user handed to the read function
 * \param context the context, its source at the header
 * \return the new header (from the context's allocator), or NULL */
PSD_API PSDHeader *PSD_readHeader(PSD_MallocFn mallocFn, PSD_ReallocFn reallocFn, PSD_FreeFn freeFn,
                                  void *user, PSDContext *context);
/** Reads one section with its length in front: which 0 colour-mode data, 1
 * image resources, 2 layer and mask information (skipped). Its PSDBlock, or
 * NULL (always for section 2, an empty section or a failure).
 * \param mallocFn allocator of the context
 * \param reallocFn grows a block of the context
 * \param freeFn frees a block of the context
 * \param user handed to the read function
 * \param context the context, its source at the section
 * \param which 0 colour-mode data, 1 image resources, 2 layer and mask information
 * \return the new block, or NULL */
PSD_API PSDBlock *PSD_readBlockData(PSD_MallocFn mallocFn, PSD_ReallocFn reallocFn, PSD_FreeFn freeFn,
                                    void *user, PSDContext *context, int32_t which);
/** Reads the compression code and prepares the channel data; nonzero on
 * success.
 * \param mallocFn allocator of the context
 * \param reallocFn grows a block of the context
 * \param freeFn frees a block of the context
 * \param user handed to the read function
 * \param context the context, its source at the image data
 * \return nonzero on success, 0 on failure */
PSD_API int32_t PSD_readImageData(PSD_MallocFn mallocFn, PSD_ReallocFn reallocFn, PSD_FreeFn freeFn,
                                  void *user, PSDContext *context);

/** @{ */
/** Header fields; -1 for a NULL context.
 * \param context the context
 * \return the field, or -1 for a NULL context */
PSD_API int32_t PSD_GetWidth(PSDContext *context);
PSD_API int32_t PSD_GetHeight(PSDContext *context);
PSD_API int32_t PSD_GetDepth(PSDContext *context);
PSD_API int32_t PSD_GetChannels(PSDContext *context);
PSD_API int32_t PSD_GetColorMode(PSDContext *context);
PSD_API int32_t PSD_GetVersion(PSDContext *context);
/** @} */
/** Resolution in dots per inch from resource 1005 (which 0 horizontal, else
 * vertical), rounded; 0 when there is none.
 * \param context the context
 * \param which 0 horizontal, else vertical
 * \return the resolution in dots per inch, 0 when there is none */
PSD_API int32_t PSD_GetRes(PSDContext *context, int32_t which);
/** @{ */
/** The ICC profile (resource 1039) and its length; NULL and 0 without one.
 * \param context the context
 * \param length receives the profile's length, 0 without one
 * \return the profile, which stays the context's, or NULL */
PSD_API uint8_t *PSD_GetProfile(PSDContext *context, int32_t *length);
/** Number of alpha channels.
 * \param context the context
 * \return the number of alpha channels */
PSD_API int32_t PSD_GetAlphaCount(PSDContext *context);
/** @} */
/** Stores the library's name pointers of the first min(alpha count,
 * capacity) alpha channels; returns how many it stored.
 * \param context the context
 * \param names receives the name pointers, which stay the context's
 * \param capacity room in names
 * \return the number of names stored */
PSD_API int32_t PSD_GetAlphaNames(PSDContext *context, char **names, int32_t capacity);
/** The alpha records and their count; returns 0.
 * \param context the context
 * \param records receives the alpha records, which stay the context's
 * \param count receives the number of records
 * \return 0 */
PSD_API int32_t PSD_GetAlphaInfo(PSDContext *context, PSDAlphaRecord **records, int32_t *count);
/** Nonzero when the document's pixels can be delivered: grayscale, RGB, CMYK
 * and multichannel at 8 or 16 bits, indexed at 8 bits with its palette,
 * stored raw or with PackBits. Bitmap, duotone and Lab documents, 16-bit
 * indexed ones, indexed ones without a palette and documents whose image
 * data has any other compression code (PSD_GetCompression) are described
 * but not read.
 * \param context the context
 * \return nonzero when the pixels can be delivered, else 0 */
PSD_API int32_t PSD_HasImageData(PSDContext *context);
/** The compression code of the image data: 0 raw, 1 PackBits, 2 ZIP, 3
 * ZIP with prediction, or whatever other code the file holds. Only 0 and 1
 * are read.
 * \param context the context
 * \return the code, -1 for a NULL context */
PSD_API int32_t PSD_GetCompression(PSDContext *context);
/** Delivers pixel-interleaved rows into bytes. Seekable sources: length must
 * be a whole number (at least one) of rows that remain; returns length, or 0
 * when the request does not fit or the data cannot be read (the context
 * then delivers nothing more). Function sources: up to length more bytes,
 * possibly ending inside a row; the number delivered. A row holds width
 * pixels of channels samples as stored (16-bit samples most significant
 * byte first); an indexed pixel holds the palette's red, green and blue,
 * then its further channels.
 * \param context the context
 * \param bytes receives the rows
 * \param length bytes wanted
 * \return the bytes delivered, 0 when the request does not fit or the data cannot be read */
PSD_API int32_t PSD_GetBuffer(PSDContext *context, uint8_t *bytes, int32_t length);

#ifdef __cplusplus
}
#endif

/** @} */
#endif
