/** \file
 * uvowmp.h: the JPEG XR codec wrapper libuvowmp, on jxrlib.
 *
 * A decoder reads a JPEG XR (WMP) image from a file it opens by name, a
 * caller's open stream, a memory block or a read function, and hands out
 * interleaved rows in one of the pixel formats below; an encoder takes such
 * rows and writes a JPEG XR image to a file it opens by name, a caller's
 * open stream or a memory block it allocates for the caller.
 *
 * Every call returns 0 on success and anything else on failure; failures
 * are reported through the handlers of the description the codec was
 * opened with (the second form with handlerptr when usehandlers2 is
 * nonzero). The first argument of the calls is the caller's record; the
 * wrapper does not look into it.
 *
 * Rows: samples in pixel order, 16-bit samples as machine-order words,
 * 1-bit rows eight pixels a byte with the first in the most significant
 * bit. Decoded 1-bit rows always have 0 as black. */
#ifndef UVOWMP_H
#define UVOWMP_H
/** \addtogroup codecs
 * @{ */

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
#define UVOWMP_EXTERN_C extern "C"
#else
#define UVOWMP_EXTERN_C
#endif
#if defined(UVOWMP_BUILDING)
#define UVOWMP_API UVOWMP_EXTERN_C __attribute__((visibility("default")))
#else
#define UVOWMP_API UVOWMP_EXTERN_C
#endif

/** Pixel layouts exchanged with the wrapper. The decoder reports the family
 * of an image by its 8-bit code (wmpRGB8, wmpRGBA8, wmpCMYK8, wmpGray8,
 * wmpBlackWhite, wmpNChannel8, wmpNChannelAlpha8) and its bits per sample
 * apart. */
typedef enum wmpPixelFormat {
  wmpRGB8 = 0,
  wmpRGB16 = 1,
  wmpRGBA8 = 2,
  wmpRGBA16 = 3,
  wmpCMYK8 = 4,
  wmpCMYK16 = 5,
  wmpGray8 = 6,
  wmpGrayAlpha8 = 7, /**< encoded as RGB with alpha, the gray in all three */
  wmpGray16 = 8,
  wmpGrayAlpha16 = 9, /**< likewise */
  wmpBlackWhite = 10,
  wmpNChannel8 = 11, /**< 3 to 8 channels */
  wmpNChannel16 = 12,
  wmpNChannelAlpha8 = 13, /**< 3 to 8 channels and alpha */
  wmpNChannelAlpha16 = 14
} wmpPixelFormat;

/** Source kinds of a decoder, destination kinds of an encoder. */
enum {
  wmpKINDFILENAME = 0, /**< a file the wrapper opens by name */
  wmpKINDMEMORY = 1,   /**< a memory block */
  wmpKINDFUNCTION = 2, /**< a read function (source only) */
  wmpKINDSTREAM = 3    /**< the caller's open stream, left open */
};

/** Allocator of the caller. */
typedef void *(*wmpAllocFn)(size_t size);
/** Frees a block of the caller's allocator. */
typedef void (*wmpFreeFn)(void *block);
/** Grows a block of the caller's allocator. */
typedef void *(*wmpReallocFn)(void *block, size_t size);
/** First-form message handler: (code, text). */
typedef void (*wmpHandlerFn)(int32_t code, const char *text);
/** Second-form message handler: (code, text, handlerptr). */
typedef void (*wmpHandler2Fn)(int32_t code, const char *text, void *handlerptr);
/** Fills up to size bytes; the count, 0 at the end, negative on error. */
typedef int32_t (*wmpReadFn)(uint8_t *bytes, int32_t size, void *userptr);

/** The caller's allocator (a memory destination's block comes from allocfn;
 * the wrapper's own memory is its own) and handlers. */
#define WMP_CALLER_FIELDS   \
  wmpAllocFn allocfn;       \
  wmpFreeFn freefn;         \
  wmpReallocFn reallocfn;   \
  wmpHandlerFn errorfn;     \
  wmpHandlerFn warningfn;   \
  wmpHandlerFn messagefn;   \
  wmpHandler2Fn errorfn2;   \
  wmpHandler2Fn warningfn2; \
  wmpHandler2Fn messagefn2; \
  void *handlerptr;         \
  int32_t usehandlers2

/** What a decoder reads: the source and the depth asked for. */
typedef struct wmpInputDescription {
  WMP_CALLER_FIELDS; /**< the caller's allocator and message handlers */
  uint32_t kind;     /**< wmpKIND... */
  union {
    const char *filename; /**< wmpKINDFILENAME */
    const uint8_t *block; /**< wmpKINDMEMORY */
    wmpReadFn readfn;     /**< wmpKINDFUNCTION */
    FILE *stream;         /**< wmpKINDSTREAM: read from offset on */
  } source;               /**< the source, by kind */
  void *fnptr;            /**< user pointer of readfn */
  uint64_t fnaux;         /**< a further value of a function source; not read */
  uint64_t size;          /**< size of a memory block */
  uint32_t outputbits;    /**< 16 keeps 16-bit samples, anything else asks for 8 */
  uint64_t offset;        /**< where the image starts in a file or stream */
  uint32_t keepalpha;     /**< nonzero: rows carry the image's alpha; else it is left out */
  uint64_t memorylimit;   /**< most bytes decoding may hold for the image (0: 2 GiB); 2 GiB at most */
} wmpInputDescription;

/** What an encoder writes: the destination and the image's layout. */
typedef struct wmpOutputDescription {
  WMP_CALLER_FIELDS; /**< the caller's allocator and message handlers */
  uint32_t kind;     /**< wmpKINDFILENAME, wmpKINDMEMORY or wmpKINDSTREAM */
  union {
    const char *filename; /**< wmpKINDFILENAME */
    FILE *stream;         /**< written from its present position */
  } dest;                 /**< the destination, by kind */
  uint8_t **block;        /**< memory: receives the finished block (from allocfn) */
  uint32_t *blocksize;    /**< memory: receives its size */
  uint8_t zero8[8];       /**< zero */
  uint8_t quantiser;      /**< 1 (lossless) to 255 */
  uint8_t blackis1;       /**< wmpBlackWhite rows: 1-bits are black */
  uint8_t zero2[2];       /**< zero */
  /** \var wmpOutputDescription::width
   * Pixels of a row. */
  uint32_t width, height; /**< rows of the image */
  /** \var wmpOutputDescription::xdpi
   * Horizontal resolution to record, dots per inch. */
  float xdpi, ydpi;       /**< vertical resolution to record, dots per inch */
  uint32_t pixelformat;   /**< wmpPixelFormat of the image written */
  uint64_t linesize;      /**< bytes of one row handed over */
  uint32_t bitspersample; /**< of the rows handed over: 1, 8 or 16 */
  uint32_t channels;      /**< multichannel formats: channels, alpha included */
} wmpOutputDescription;

/** What a decoder found in the image. */
typedef struct wmpImageInfo {
  /** \var wmpImageInfo::width
   * Pixels of a row. */
  uint64_t width, height; /**< rows of the image */
  uint32_t pixelformat;   /**< the family's 8-bit code */
  uint32_t bitspersample; /**< of the image: 1, 8 or 16 */
  uint32_t channels;      /**< samples per pixel of the rows delivered, alpha included when kept */
  uint32_t alpha;         /**< nonzero: the image has alpha (delivered when the description keeps it) */
  uint32_t linesize;      /**< bytes of one row as wmpDecode delivers it */
  uint8_t unused[12];     /**< not used */
  /** \var wmpImageInfo::xdpi
   * Horizontal resolution, dots per inch; 0 when the image gives none. */
  float xdpi, ydpi;          /**< vertical resolution, dots per inch; 0 when the image gives none */
  uint64_t iccprofilelen;    /**< length of iccprofile, 0 when there is none */
  const uint8_t *iccprofile; /**< owned by the decoder */
  uint32_t imageinfo;        /**< the image's orientation code (0 normal) */
} wmpImageInfo;

/** @{ */
/** Opens a decoder on the source and stores it in *handle. version, flags
 * and reserved are 1, 0, 0. The source is read whole here.
 * \param record the caller's record, not looked into
 * \param handle receives the decoder
 * \param desc the source and the depth asked for
 * \param version 1 (not read)
 * \param flags 0 (not read)
 * \param reserved NULL (not read)
 * \return 0 on success, nonzero on failure */
UVOWMP_API int wmpDecodeInit(void *record, void **handle, const wmpInputDescription *desc, int32_t version,
                             int32_t flags, void *reserved);
/** What the decoder found in the image.
 * \param handle the decoder
 * \param info receives the image's description
 * \return 0 on success, nonzero on failure */
UVOWMP_API int wmpDecodeGetImageInfo(void *handle, wmpImageInfo *info);
/** @} */
/** 8 or 16 bits per output sample for the rows decoded from now on (16 only
 * serves 16-bit images; 8-bit and 1-bit images keep their bits).
 * \param handle the decoder
 * \param bits 8 or 16
 * \return 0 on success, nonzero on failure */
UVOWMP_API int wmpDecodeSetOutputBitsPerSample(void *handle, uint32_t bits);
/** Decodes the next rows (at most rows) into buffer, one line size apart;
 * *produced receives the rows written. A buffer too small for them fails.
 * \param record the caller's record, not looked into
 * \param handle the decoder
 * \param rows most rows to decode
 * \param buffersize bytes in buffer
 * \param buffer receives the rows
 * \param produced receives the number of rows written
 * \return 0 on success, nonzero on failure */
UVOWMP_API int wmpDecode(void *record, void *handle, uint64_t rows, uint64_t buffersize, uint8_t *buffer,
                         uint64_t *produced);
/** Releases the decoder and clears *handle; a NULL handle is fine.
 * \param record the caller's record, not looked into
 * \param handle address of the decoder; set to NULL
 * \return 0 on success, nonzero on failure */
UVOWMP_API int wmpDecodeEnd(void *record, void **handle);

/** Opens an encoder on the destination and stores it in *handle.
 * \param record the caller's record, not looked into
 * \param handle receives the encoder
 * \param desc the destination and the image's layout
 * \param version 1 (not read)
 * \param flags 0 (not read)
 * \param reserved NULL (not read)
 * \return 0 on success, nonzero on failure */
UVOWMP_API int wmpEncodeInit(void *record, void **handle, const wmpOutputDescription *desc, int32_t version,
                             int32_t flags, void *reserved);
/** Takes the next rows, one line size apart; count is their byte count.
 * \param record the caller's record, not looked into
 * \param handle the encoder
 * \param rows number of rows in bytes
 * \param count bytes in bytes
 * \param bytes the rows
 * \return 0 on success, nonzero on failure */
UVOWMP_API int wmpEncode(void *record, void *handle, uint64_t rows, uint64_t count, const uint8_t *bytes);
/** Encodes the image, writes it to the destination (a memory destination's
 * block and size go to the caller's slots), releases the encoder and clears
 * *handle. An image with rows missing fails and writes nothing.
 * \param record the caller's record, not looked into
 * \param handle address of the encoder; set to NULL
 * \return 0 on success, nonzero on failure */
UVOWMP_API int wmpEncodeEnd(void *record, void **handle);

/** @} */
#endif
