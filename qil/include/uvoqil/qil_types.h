/** \file
 * Codes and records shared by the whole interface. */
#ifndef UVOQIL_QIL_TYPES_H
#define UVOQIL_QIL_TYPES_H
/** \addtogroup process
 * @{ */

#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
#define QIL_EXTERN_C extern "C"
#else
#define QIL_EXTERN_C
#endif
#if defined(QIL_BUILDING)
#define QIL_API QIL_EXTERN_C __attribute__((visibility("default")))
#else
#define QIL_API QIL_EXTERN_C
#endif

/** The caller's handle of one process record. */
typedef struct ProcessADT_ ProcessADT;

/** Image file formats of the interface. */
typedef enum QIL_ImageType {
  QIL_ImageRaw = 0, /**< raw pixels, geometry from the caller */
  QIL_ImageJpeg = 1,
  QIL_ImageTiff = 2,
  QIL_ImageCcittG4 = 3, /**< headerless CCITT G4 stream, 1-bit */
  QIL_ImageBmp = 4,
  QIL_ImagePng = 5,
  QIL_ImageJp2 = 6, /**< JPEG 2000 file format */
  QIL_ImageJ2k = 7, /**< bare JPEG 2000 code stream */
  QIL_ImagePsd = 8,
  QIL_ImagePostScript = 9,
  QIL_ImagePdf = 10,
  QIL_ImageCameraRaw = 14,
  QIL_ImageCompressedRaw = 15,  /**< LZW-compressed raw pixels */
  QIL_ImageFlateRaw = 16,       /**< Flate-compressed raw pixels, optional predictor */
  QIL_ImageCompressedRaw2 = 17, /**< run-length compressed raw pixels */
  QIL_ImageCcittG3 = 18,        /**< headerless CCITT G3 (fax) stream */
  QIL_ImagePsb = 19,
  QIL_ImageJpegXr = 20
} QIL_ImageType;

/** Output compression. */
typedef enum QIL_CompressType {
  QIL_CompressNone = 0,
  QIL_CompressG3 = 1,
  QIL_CompressG4 = 2,
  QIL_CompressJpeg = 3,
  QIL_CompressFlate = 4,
  QIL_CompressDefault = 5
} QIL_CompressType;

/** Output encoding. */
typedef enum QIL_EncodeType { QIL_EncodeNone = 0, QIL_EncodeAscii85 = 1 } QIL_EncodeType;

/** Layout of raw rows outside the pipeline; inside it rows are always
 * pixel-interleaved. Planar is refused everywhere. */
typedef enum QIL_RawType {
  QIL_RawPixelInterleaved = 0,
  QIL_RawLineInterleaved = 1,
  QIL_RawPlanar = 2
} QIL_RawType;

/** Where an input comes from or an output goes to. */
typedef enum QIL_IOKind {
  QIL_IOBuffer = 0,   /**< memory buffer */
  QIL_IOFileName = 1, /**< file by name */
  QIL_IOFunction = 2, /**< caller function */
  QIL_IOStream = 3    /**< open stream: the caller's, or a raw file the library opened */
} QIL_IOKind;

/** The caller's read function of a data-function input: points *chunk at
 * its next chunk of any length and returns that length, 0 at the end of the
 * data, negative on error. The chunk stays valid until the next call. */
typedef int32_t (*QIL_ReadFunction)(uint8_t **chunk, void *userPointer);

/** The caller's write function of a data-function output: returns the bytes
 * it wrote. */
typedef int32_t (*QIL_WriteFunction)(const uint8_t *bytes, int32_t count, void *userPointer);

/** Bit depths: 1 (eight pixels a byte, first pixel in the most significant
 * bit), 8 and 16 (samples in the machine's byte order). */
#define QIL_DepthOneBit 1

/** Raw layout of the input or output just appended (QIL_setImageCharacteristics). */
typedef struct QIL_ImageCharacteristics {
  uint32_t rawType; /**< QIL_RawType */
} QIL_ImageCharacteristics;

/** Read function of one band of a tiled input: fills buffer with the band's
 * next row of bytes bytes and returns a number above 0; anything else is a
 * failure. */
typedef int32_t (*QIL_BandReadFunction)(void *userPointer, uint8_t *buffer, int32_t bytes);

/** One horizontal band of a tiled input or output, made and owned by the
 * caller. The library reads only the named fields, at these byte offsets
 * (64-bit pointers); the reserved bytes are never read. */
typedef struct QIL_BandDescriptor {
  uint8_t reserved0[8];              /**< reserved */
  uint32_t height;                   /**<   8: rows of the band */
  uint32_t width;                    /**<  12: pixels of a row (input) */
  uint8_t reserved16[24];            /**< reserved */
  void *userPointer;                 /**<  40: handed to readFunction (input) */
  QIL_BandReadFunction readFunction; /**<  48: (input) */
  uint32_t mustBeZero;               /**<  56: 0 (output) */
  uint8_t reserved60[20];            /**< reserved */
  const char *fileName;              /**<  80: the band's file (output) */
  uint32_t imageType;                /**<  88: QIL_ImageType of the band's file (output) */
  uint8_t reserved92[12];            /**< reserved */
  void *mustBeNull;                  /**< 104: NULL (input) */
} QIL_BandDescriptor;

/** A node of the caller's band list, top band first; next NULL ends it. */
typedef struct QIL_BandNode {
  uint8_t reserved0[8];      /**< reserved */
  QIL_BandDescriptor *band;  /**<  8: the band */
  uint8_t reserved16[8];     /**< reserved */
  struct QIL_BandNode *next; /**< 24: the next band below, or NULL */
} QIL_BandNode;

/** CCITT G3 fax mode: three one-bit flags in bits 0 to 2, then a value; both go
 * unchanged to the translation library. */
typedef struct QIL_FaxMode {
  uint32_t flags; /**< bits 0 to 2: the three one-bit G3 flags */
  uint32_t value; /**< the mode's value */
} QIL_FaxMode;

/** JPEG tables of an output: custom flag, luminance and chrominance
 * quantisation tables, horizontal and vertical sampling factors. */
typedef struct QIL_JpegQuality {
  uint32_t custom;         /**< nonzero: the tables and factors below are used */
  uint8_t luminance[64];   /**< luminance quantisation table */
  uint8_t chrominance[64]; /**< chrominance quantisation table */
  int32_t hSampling[3];    /**< horizontal sampling factor of each component */
  int32_t vSampling[3];    /**< vertical sampling factor of each component */
} QIL_JpegQuality;

/** Page options of a PDF or PostScript output (lengths in points). */
typedef struct QIL_PdfOptions {
  int32_t rotation; /**< a multiple of 90 */
  /** \var QIL_PdfOptions::pageWidth
   * Page width in points. */
  /** \var QIL_PdfOptions::pageHeight
   * Page height in points. */
  double pageWidth, pageHeight;
  /** \var QIL_PdfOptions::xOffset
   * Horizontal offset of the image on the page, in points. */
  /** \var QIL_PdfOptions::yOffset
   * Vertical offset of the image on the page, in points. */
  double xOffset, yOffset;
  /** \var QIL_PdfOptions::xScale
   * Horizontal scale of the image (above 0). */
  /** \var QIL_PdfOptions::yScale
   * Vertical scale of the image (above 0). */
  double xScale, yScale;
} QIL_PdfOptions;

/** Encryption of a PDF output; the passwords stay the caller's until the
 * output is closed. */
typedef struct QIL_PdfEncryption {
  uint32_t enabled;             /**< nonzero: the output is encrypted */
  const uint8_t *ownerPassword; /**< owner password bytes */
  uint32_t ownerPasswordLength; /**< length of ownerPassword */
  const uint8_t *userPassword;  /**< user password bytes */
  uint32_t userPasswordLength;  /**< length of userPassword */
  uint32_t keyLength;           /**< 40 or 128 */
  uint32_t extra;               /**< not read */
} QIL_PdfEncryption;

/** @} */
#endif
