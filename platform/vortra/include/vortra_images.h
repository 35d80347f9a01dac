/** \file
 * libvortra, reading side: the images of a document, their samples and
 * their stored data. Included by vortra.h. */
#ifndef VORTRA_IMAGES_H
#define VORTRA_IMAGES_H
/** \addtogroup pdf
 * @{ */

#ifdef __cplusplus
extern "C" {
#endif

/** Colour codes of PdfImageInfo.colorCode. A 1-channel space whose Decode
 * array runs from 1 to 0 has the "inverted" code (0 is white). */
#define PDF_COLOR_UNKNOWN 0       /**< a colour space not listed here */
#define PDF_COLOR_GRAY_INVERTED 2 /**< DeviceGray, Decode [1 0] */
#define PDF_COLOR_GRAY 3          /**< DeviceGray */
#define PDF_COLOR_CALGRAY_INV 4   /**< CalGray, Decode [1 0] */
#define PDF_COLOR_CALGRAY 5       /**< CalGray */
#define PDF_COLOR_RGB 6           /**< DeviceRGB */
#define PDF_COLOR_CALRGB 7        /**< CalRGB */
#define PDF_COLOR_CMYK 8          /**< DeviceCMYK */
#define PDF_COLOR_LAB 9           /**< Lab */
#define PDF_COLOR_INDEXED 10      /**< Indexed */
#define PDF_COLOR_SEPARATION 11   /**< Separation */
#define PDF_COLOR_DEVICEN 12      /**< DeviceN */
#define PDF_COLOR_ICC_GRAY 14     /**< ICCBased, 1 component */
#define PDF_COLOR_ICC_RGB 15      /**< ICCBased, 3 components */
#define PDF_COLOR_ICC_CMYK 16     /**< ICCBased, 4 components */

/** Coding of an image's data once the general filters (Flate, LZW,
 * ASCIIHex, ASCII85, RunLength) are removed. */
#define PDF_CODING_SAMPLES 0 /**< plain samples */
#define PDF_CODING_DCT 1     /**< DCTDecode (JPEG) */
#define PDF_CODING_CCITT 2   /**< CCITTFaxDecode */
#define PDF_CODING_JPX 3     /**< JPXDecode (JPEG 2000) */
#define PDF_CODING_JBIG2 4   /**< JBIG2Decode */

struct PdfImageSource; /**< the library's own part of a record */

/** One image of the list PDFGetImagesInfo returns: 176 bytes, owned by the
 * library and read only (the list of a document read before is handed to
 * every caller that asks for it again). Texts are PDF syntax as the
 * document gives them (inline image abbreviations written out), or NULL
 * when the entry is absent. */
typedef struct PdfImageInfo {
  uint32_t rows;                 /**< 0: rows of the image */
  uint32_t columns;              /**< 4: pixels of a row */
  uint32_t bitsPerComponent;     /**< 8: bits per sample */
  uint32_t channels;             /**< 12: components of the colour space */
  uint32_t pageIndex;            /**< 16: the page that draws it, 0-based */
  uint32_t isInline;             /**< 20: 1 for an inline image */
  int32_t objectNumber;          /**< 24: of an image XObject, else 0 */
  int32_t generation;            /**< 28: generation of objectNumber */
  const char *colorSpace;        /**< 32: colour space text; NULL when none */
  uint32_t coding;               /**< 40: PDF_CODING_* */
  uint32_t reserved0;            /**< 44: reserved */
  const char *decode;            /**< 48: Decode array text */
  const char *filter;            /**< 56: Filter text */
  const char *decodeParms;       /**< 64: DecodeParms of the last filter */
  struct PdfImageSource *source; /**< 72: the library's access to the data */
  uint8_t reserved1[24];         /**< 80: reserved */
  uint32_t colorCode;            /**< 104: PDF_COLOR_* */
  uint32_t reserved2;            /**< 108: reserved */
  const uint8_t *iccProfile;     /**< 112: ICC-based codes */
  uint32_t iccLength;            /**< 120: bytes of iccProfile */
  uint8_t reserved3[44];         /**< 124: reserved */
  struct PdfImageInfo *next;     /**< 168: NULL at the end */
} PdfImageInfo;

/** Parameters of a CCITTFaxDecode filter. `given` tells which entries the
 * document wrote; absent entries hold the PDF defaults (K 0, Columns 1728,
 * Rows 0, the flags 0 except EndOfBlock 1). */
#define PDF_FAX_COLUMNS_GIVEN 0x01u    /**< Columns */
#define PDF_FAX_K_GIVEN 0x02u          /**< K */
#define PDF_FAX_ROWS_GIVEN 0x04u       /**< Rows */
#define PDF_FAX_BLACKIS1_GIVEN 0x08u   /**< BlackIs1 */
#define PDF_FAX_BYTEALIGN_GIVEN 0x10u  /**< EncodedByteAlign */
#define PDF_FAX_ENDOFLINE_GIVEN 0x20u  /**< EndOfLine */
#define PDF_FAX_ENDOFBLOCK_GIVEN 0x40u /**< EndOfBlock */
/** The parameters of a CCITTFaxDecode filter (PDFParseFaxDecodeParmsString). */
typedef struct PdfFaxParams {
  uint32_t given;            /**< 0: PDF_FAX_*_GIVEN bits */
  int32_t columns;           /**< 4: pixels of a row */
  int32_t k;                 /**< 8: < 0 G4, 0 G3 one-dimensional, > 0 G3 mixed */
  int32_t rows;              /**< 12: 0 when unknown */
  uint32_t blackIs1;         /**< 16: 1-bits are black */
  uint32_t encodedByteAlign; /**< 20: rows start on byte boundaries */
  uint32_t endOfLine;        /**< 24: end-of-line codes are present */
  uint32_t endOfBlock;       /**< 28: the data ends with an end-of-block code */
} PdfFaxParams;

/** @{ */
/** The images that the pages draw, in page order and, on a page, in the order
 * its contents draw them (inline images and images inside forms included;
 * stencil masks, soft masks and explicit masks left out). count receives
 * their number. The number of images (0 or more), or -1 when the document
 * cannot be read. A stream is read from its start, its position kept. The
 * list of a file by path is kept for the next call on the same file while
 * the file stays unchanged, so that a caller may ask for it once per image.
 * \param context the library context
 * \param path path of the document
 * \param count receives the number of images
 * \param list receives the list, which PDFFreeImagesInfo frees
 * \return the number of images, or -1 when the document cannot be read */
VORTRA_API int32_t PDFGetImagesInfo(PDFContext *context, const char *path, uint32_t *count,
                                    PdfImageInfo **list);
/** PDFGetImagesInfo on a document open on a stream.
 * \param context the library context
 * \param stream stream open on the document
 * \param count receives the number of images
 * \param list receives the list, which PDFFreeImagesInfo frees
 * \return the number of images, or -1 when the document cannot be read */
VORTRA_API int32_t PDFGetImagesInfoFILE(PDFContext *context, FILE *stream, uint32_t *count,
                                        PdfImageInfo **list);
/** Frees a list PDFGetImagesInfo returned.
 * \param context the library context
 * \param list the list */
VORTRA_API void PDFFreeImagesInfo(PDFContext *context, PdfImageInfo *list);
/** @} */

/** The fax parameters of a CCITT image record. 0, or -1 when the image is
 * not CCITT data or its parameters cannot be read.
 * \param context the library context
 * \param image a CCITT image record
 * \param params receives the fax parameters
 * \return 0 on success, -1 on failure */
VORTRA_API int32_t PDFParseFaxDecodeParmsString(PDFContext *context, const PdfImageInfo *image,
                                                PdfFaxParams *params);

/** The program that decodes JBIG2 data ("<program> -e -o <out.pbm> [globals]
 * <data>" writing a PBM file). length counts the terminating zero. Without
 * one, JBIG2 images fail to decode. 0 or -1.
 * \param context the library context
 * \param path path of the program
 * \param length bytes of path with its terminating zero
 * \return 0 on success, -1 on failure */
VORTRA_API int32_t PDFSetJBIG2Executable(PDFContext *context, const char *path, uint32_t length);

/** The largest image, in bytes of samples, that the reading side decodes
 * whole in memory (1 GiB unless set; never above 2 GiB). Images stored with
 * Flate alone are read row by row and not bounded so; a larger image fails
 * with a message naming both sizes. 0 or -1 (bytes 0).
 * \param context the library context
 * \param bytes the bound
 * \return 0 on success, -1 on failure */
VORTRA_API int32_t PDFSetImageMemoryLimit(PDFContext *context, uint64_t bytes);

/** A reader of the image's samples in a document opened for reading: rows of
 * ceil(columns x channels x bits / 8) bytes, top row first, as the filters
 * and the image's own coding give them with the image's Decode array
 * applied (as ...ByBlocks below; no colour conversion). Decoding stops at the image's size. An image
 * whose only filter is Flate is inflated as its rows are read, and data
 * that ends early fails the read that meets its end; any other image is
 * decoded whole here (within PDFSetImageMemoryLimit's bound), and data that
 * ends early fails the reader. NULL on failure. The reader needs neither
 * the image list nor the document's other objects once made.
 * \param context the library context
 * \param document the document opened for reading
 * \param image the image's record
 * \return the new reader, or NULL on failure */
VORTRA_API PullReader *PDFReader_Create(PDFContext *context, int32_t document, const PdfImageInfo *image);

/** @{ */
/** Push the image into writer (its write slot, then its finish slot):
 * ...ByBlocks the samples the reader gives with the image's Decode array
 * applied (a sample then means what the colour space's default range says:
 * an inverted gray image comes out as plain gray); ...ByBlocksCP the stored data
 * with only the general filters removed for DCT and CCITT images (a JPEG
 * stream, headerless fax data), the samples for every other image; to a
 * writer of this library made for Flate data as it is stored (encoding 3,
 * compression 4), the stored data of an image whose one filter is
 * FlateDecode without parameters.
 * 0, or -1.
 * \param context the library context
 * \param document the document opened for reading
 * \param image the image's record
 * \param writer receives the image
 * \return 0 on success, -1 on failure */
VORTRA_API int32_t PDFExtractImageByBlocks(PDFContext *context, int32_t document, const PdfImageInfo *image,
                                           PushWriter *writer);
VORTRA_API int32_t PDFExtractImageByBlocksCP(PDFContext *context, int32_t document, const PdfImageInfo *image,
                                             PushWriter *writer);
/** @} */

#ifdef __cplusplus
}
static_assert(sizeof(PdfImageInfo) == 176, "PdfImageInfo layout");
static_assert(offsetof(PdfImageInfo, colorSpace) == 32, "image colour space");
static_assert(offsetof(PdfImageInfo, decode) == 48, "image decode");
static_assert(offsetof(PdfImageInfo, filter) == 56, "image filter");
static_assert(offsetof(PdfImageInfo, colorCode) == 104, "image colour code");
static_assert(offsetof(PdfImageInfo, iccProfile) == 112, "image icc");
static_assert(offsetof(PdfImageInfo, iccLength) == 120, "image icc length");
static_assert(offsetof(PdfImageInfo, next) == 168, "image next");
static_assert(sizeof(PdfFaxParams) == 32, "PdfFaxParams layout");
#endif

/** @} */
#endif
