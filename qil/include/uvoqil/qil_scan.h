/** \file
 * Scan enhancement of scanned pages. */
#ifndef UVOQIL_QIL_SCAN_H
#define UVOQIL_QIL_SCAN_H
/** \addtogroup scan
 * @{ */

#include "qil_types.h"

/** The tag plane along the enhancement chain: one byte a pixel beside each
 * row's samples. After halftone detection and the gray tag a tag byte holds
 * the luminance class in bits 6-7 (0 dark, 1 mid-dark, 2 mid-light,
 * 3 light), the halftone score 0..15 in bits 2-5 and, for pixels darker
 * than the middle threshold, the neutrality in bits 0-1 (2 neutral,
 * 1 near-neutral, 0 coloured). After the grayness classification it holds
 * the 5-bit gray in bits 3-7 and the text class 0..7 in bits 0-2. */
/** Shift of the luminance class (bits 6-7). */
#define QIL_TAG_LUMINANCE_CLASS_SHIFT 6
/** Shift of the halftone score (bits 2-5). */
#define QIL_TAG_HALFTONE_SCORE_SHIFT 2
/** Mask of the halftone score. */
#define QIL_TAG_HALFTONE_SCORE_MASK 0x3C
/** Mask of the neutrality (bits 0-1). */
#define QIL_TAG_NEUTRALITY_MASK 0x03
/** Mask of the 5-bit gray (bits 3-7). */
#define QIL_TAG_GRAY5_MASK 0xF8
/** Mask of the text class (bits 0-2). */
#define QIL_TAG_TEXT_CLASS_MASK 0x07

/** Values of the text/picture/background map the segmentation leaves in the
 * tag plane. */
typedef enum QIL_MapValue {
  QIL_MapText = 0,        /**< text pixel */
  QIL_MapUndecided = 32,  /**< a dark pixel not yet decided */
  QIL_MapPicture = 128,   /**< picture or halftone area */
  QIL_MapBackground = 255 /**< background */
} QIL_MapValue;
/** Options of QIL_setEnhanceScannedImage(16), passed by address (may be
 * NULL). */
typedef struct QIL_enhanceScannedImageOptions {
  uint64_t reserved;       /**< not read */
  double contrast;         /**< with flag bit 21 and no callerLut: contrast of the tone table, 0 none */
  const void *callerLut;   /**< with flag bit 21: 256 8-bit (65536 16-bit) entries */
  uint32_t callerLutType;  /**< 0, or 3: one composite table a channel */
  int32_t backgroundLevel; /**< with flag bit 22: background removal level, negative none */
} QIL_enhanceScannedImageOptions;

/** Flag bits of QIL_setEnhanceScannedImage(16). Bits 0 and 1 both clear
 * ask for the weaker text enhancement; bit 30 corrects the line delay of
 * RGB scanners; bit 31 must be clear. */
/** Bit 21: the tone table comes from the options (callerLut or contrast). */
#define QIL_ENHANCE_TONE_FROM_OPTIONS (1u << 21)
/** Bit 22: find and remove the background at the options' backgroundLevel. */
#define QIL_ENHANCE_FIND_BACKGROUND (1u << 22)
/** Bit 30: correct the line delay of RGB scanners. */
#define QIL_ENHANCE_LINE_DELAY (1u << 30)

/** Appends the text-enhancement chain for a page scanned at 400 or 600 dpi
 * (x and y equal) and enhanced to 600 dpi, tuned by an optional parameters
 * file of whitespace-separated integers (20 for 400 dpi, 28 for 600 dpi).
 * mode 0..3 (others are taken as 0). The input must be set first. 0 or -1;
 * after -1 destroy the process record.
 * \param process the process record, its input set
 * \param paramsPath parameters file, or NULL for the built-in values
 * \param inXdpi horizontal scan resolution, 400 or 600
 * \param inYdpi vertical scan resolution, equal to inXdpi
 * \param outXdpi horizontal resolution after enhancement, 600
 * \param outYdpi vertical resolution after enhancement, 600
 * \param mode 0 to 3
 * \return 0 on success, -1 on error */
QIL_API int QIL_setEnhance(ProcessADT *process, const char *paramsPath, uint32_t inXdpi, uint32_t inYdpi,
                           uint32_t outXdpi, uint32_t outYdpi, int32_t mode);

/** @{ */
/** Appends the full enhancement chain for an 8-bit (16-bit) scan at dpi
 * that text enhancement brings to outDpi: optional background finding,
 * conversion from the scanner profile (path, NULL for sRGB) into linear
 * sRGB, segmentation tags, cascade sharpening, text enhancement (mode -1..3)
 * and a composite tone table ending in the sRGB curve. The reserved
 * arguments are not read. 0 or -1; after -1 destroy the process record.
 * \param process the process record, its input set
 * \param reserved1 not read
 * \param dpi scan resolution
 * \param reserved2 not read
 * \param outDpi resolution after text enhancement
 * \param reserved3 not read
 * \param inputProfile path of the scanner profile, or NULL for sRGB
 * \param reserved4 not read
 * \param reserved5 not read
 * \param flags QIL_ENHANCE_ flag bits
 * \param mode text enhancement, -1 to 3
 * \param options further options, or NULL
 * \return 0 on success, -1 on error */
QIL_API int QIL_setEnhanceScannedImage(ProcessADT *process, uint32_t reserved1, uint32_t dpi,
                                       uint32_t reserved2, uint32_t outDpi, uint32_t reserved3,
                                       const char *inputProfile, const void *reserved4, const void *reserved5,
                                       uint32_t flags, int32_t mode,
                                       const QIL_enhanceScannedImageOptions *options);
QIL_API int QIL_setEnhanceScannedImage16(ProcessADT *process, uint32_t reserved1, uint32_t dpi,
                                         uint32_t reserved2, uint32_t outDpi, uint32_t reserved3,
                                         const char *inputProfile, const void *reserved4,
                                         const void *reserved5, uint32_t flags, int32_t mode,
                                         const QIL_enhanceScannedImageOptions *options);
/** @} */

/** The one-call segmentation: a scanned page described here, read through
 * a QIL_ReadFunction. */
typedef struct QIL_scanImageInfo {
  /** \var QIL_scanImageInfo::width
   * Pixels of a row. */
  /** \var QIL_scanImageInfo::height
   * Rows of the page. */
  int32_t width, height;
  int32_t channels;      /**< 1 or 3 */
  int32_t bitsPerSample; /**< 8 or 16 */
  int32_t colorOrder;    /**< 0..2, 2: channels in the reverse order of the profile's; 0 for gray */
  int32_t reserved;      /**< must be 0 */
  /** \var QIL_scanImageInfo::xdpi
   * Horizontal resolution: 300, 400 or 600. */
  int32_t xdpi, ydpi; /**< vertical resolution, equal to xdpi */
} QIL_scanImageInfo;

/** Options of the one-call scan enhancement (brightness, contrast, text mode and background). */
typedef struct QIL_scanEnhanceOptions {
  int32_t brightness;      /**< -100..100 */
  int32_t contrast;        /**< -100..100 */
  int32_t textMode;        /**< 0..5 */
  int32_t backgroundLevel; /**< 0 none, n: background found at level n - 1 (1..10) */
  uint8_t reserved[16];    /**< not read */
} QIL_scanEnhanceOptions;

/** A caller's buffer for one product, and the product's resolution. */
typedef struct QIL_scanOutputBuffer {
  uint8_t *buffer; /**< the caller's buffer */
  int32_t size;    /**< its size in bytes */
  /** \var QIL_scanOutputBuffer::ydpi
   * Vertical resolution of the product. */
  /** \var QIL_scanOutputBuffer::xdpi
   * Horizontal resolution of the product. */
  int32_t xdpi, ydpi;
} QIL_scanOutputBuffer;

/** Fills the enhanced image (at most 300 dpi, the input's channels and
 * depth, rows packed), the 1-bit text layer (300, 400 or 600 dpi, at most
 * the input's; rows of (cols + 7) / 8 bytes, 1 = text) and the map (one
 * byte a pixel at the enhanced resolution: QIL_MapText, QIL_MapPicture,
 * QIL_MapBackground). reserved is not read; outputProfile must be NULL.
 * 0 or -1.
 * \param info the scanned page
 * \param readContext handed to readFunction with every call
 * \param readFunction hands out the page's rows
 * \param reserved not read
 * \param inputProfile path of the scanner profile
 * \param outputProfile NULL
 * \param options brightness, contrast, text mode and background
 * \param enhanced receives the enhanced image
 * \param text receives the 1-bit text layer
 * \param map receives the text/picture/background map
 * \return 0 on success, -1 on error */
QIL_API int QIL_segmentAndEnhanceScannedImage(QIL_scanImageInfo info, void *readContext,
                                              QIL_ReadFunction readFunction, void *reserved,
                                              const char *inputProfile, const char *outputProfile,
                                              QIL_scanEnhanceOptions options, QIL_scanOutputBuffer enhanced,
                                              QIL_scanOutputBuffer text, QIL_scanOutputBuffer map);

/** Removes small isolated black specks from a 1-bit image; rows of other
 * depths pass unchanged. mode 0: blob removal of 8-connected components of
 * up to level + 1 pixels (2 x level - 9 above level 10) that the library
 * sees whole (images of 32 columns or fewer pass unchanged; rows of more
 * than 65536 columns fail at the first row); mode 1: cells of 4 x 4 pixels
 * holding a few black pixels in a white 28 x 28 neighbourhood are whitened
 * (images of fewer than 28 rows pass unchanged). level 0..20: 0 removes
 * nothing. Returns 0, or -1 for a missing process record, a mode other than
 * 0 and 1, a level above 20 or a failed allocation.
 * \param process the process record
 * \param mode 0 blob removal, 1 cell whitening
 * \param level 0 to 20; 0 removes nothing
 * \return 0 on success, -1 on error */
QIL_API int QIL_setDespeckle(ProcessADT *process, int32_t mode, uint32_t level);

/** @} */
#endif
