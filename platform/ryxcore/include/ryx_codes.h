/** \file
 * ryx_codes.h: every code shared by libryxcore, its format modules and
 * libuvoqil: format codes, colour-space codes, raw layout codes, source and
 * destination kinds, module states, and the smaller code sets of the client
 * calls. Plain C, no dependencies. */
#ifndef RYX_CODES_H
#define RYX_CODES_H
/** \addtogroup translation
 * @{ */

#include <stdint.h>

/** Version of libryxcore. A client passes the version it was built for to
 * _ryxCreateInfo; the library accepts the same major number with an older
 * minor number, or the same minor number with a micro number not above its
 * own. */
#define RYX_VERSION_MAJOR 1
/** Minor version of libryxcore. */
#define RYX_VERSION_MINOR 33
/** Micro version of libryxcore. */
#define RYX_VERSION_MICRO 5

/** @} */
/** \addtogroup modules
 * @{ */
/** \name Versions of the format modules
 * Versions of the format modules (major, minor, micro), by the word of their
 * version test ryxGet<V>Version: what each module serves and what libryxcore
 * asks of it when it loads the module.
 * @{ */
/** ASCII85 filter module. */
#define RYX_MODULE_VERSION_Asc85 1, 0, 4
/** BMP module. */
#define RYX_MODULE_VERSION_Bmp 1, 0, 6
/** bzip2 filter module. */
#define RYX_MODULE_VERSION_Bzip2 1, 0, 7
/** Camera-raw module. */
#define RYX_MODULE_VERSION_Dcraw 1, 0, 6
/** Flate filter module. */
#define RYX_MODULE_VERSION_Flate 1, 0, 15
/** JBIG module. */
#define RYX_MODULE_VERSION_Jbig 1, 0, 3
/** JBIG2 module. */
#define RYX_MODULE_VERSION_JBIG2 1, 2, 3
/** JPEG 2000 module. */
#define RYX_MODULE_VERSION_Jp2 1, 0, 0
/** JPEG module. */
#define RYX_MODULE_VERSION_Jpeg 1, 0, 0
/** LZW filter module. */
#define RYX_MODULE_VERSION_Lzw 1, 1, 0
/** PNG module. */
#define RYX_MODULE_VERSION_Png 1, 0, 8
/** PSD module. */
#define RYX_MODULE_VERSION_Psd 1, 2, 1
/** Run-length filter module. */
#define RYX_MODULE_VERSION_Rle 1, 1, 6
/** TIFF module. */
#define RYX_MODULE_VERSION_Tiff 1, 1, 13
/** JPEG XR module. */
#define RYX_MODULE_VERSION_Wmp 1, 0, 11
/** @} */

/** @} */
/** \addtogroup translation
 * @{ */

/** Format codes (srctype, desttype). The same code names a source and a
 * destination. Which module serves which code is the dispatch table in
 * libryxcore. */
enum {
  ryxRAW = 1,       /**< raw rows, handled by libryxcore itself */
  ryxJPEG = 3,      /**< JPEG (libryxjpeg) */
  ryxTIFF = 4,      /**< TIFF, one or more pages (libryxtiff) */
  ryxG4 = 5,        /**< CCITT G4 stream without header (libryxtiff) */
  ryxG4ASC85 = 6,   /**< G4 stream written as ASCII85 text (destination only) */
  ryxJPEGASC85 = 7, /**< JPEG written as ASCII85 text (destination only) */
  ryxBMP = 8,       /**< BMP (libryxbmp) */
  ryxASC85 = 9,     /**< ASCII85 filter (libryxasc) */
  ryxLZW = 11,      /**< LZW stream (libryxlzw) */
  ryxJP2 = 13,      /**< JPEG 2000 file format (libryxjp2) */
  ryxFLATE = 14,    /**< Flate stream, optional predictor (libryxflate) */
  ryxPSD = 15,      /**< PSD (libryxpsd, source only) */
  ryxJ2K = 16,      /**< bare JPEG 2000 code stream (libryxjp2) */
  ryxPNG = 19,      /**< PNG (libryxpng) */
  ryxDCRAW = 20,    /**< camera raw (libryxdcraw, source only) */
  ryxRLE = 21,      /**< run-length stream (libryxrle) */
  ryxG3 = 22,       /**< CCITT G3 fax stream without header (libryxtiff) */
  ryxPSB = 24,      /**< PSB (libryxpsd, source only) */
  ryxWMP = 25,      /**< JPEG XR (libryxwmp) */
  ryxBZIP2 = 26,    /**< bzip2 stream (libryxbzip2) */
  ryxJBIG = 27,     /**< JBIG (libryxjbig) */
  ryxJBIG2 = 28     /**< JBIG2 (libryxjbig2, source only) */
};

/** Source kinds (src) and destination kinds (dest). ryxBOUNDEDBUFFER is a
 * destination kind only. */
enum {
  ryxFILE = 1,          /**< srcfp at srcoffset / destfp at destoffset */
  ryxFUNCTION = 2,      /**< srcfn with srcfnptr / destfn with destfnptr */
  ryxBOUNDEDBUFFER = 3, /**< the caller's buffer destbuffer of destbuffersize bytes */
  ryxBUFFER = 4         /**< srcbuffer of srcsize bytes / a block the library makes */
};

/** Module states (state). Code 1 is not used. */
enum {
  ryxDEFAULTSTATE = 0, /**< idle */
  ryxINITEDREAD = 2,   /**< the header has been read by GetInfo */
  ryxREADINGLINES = 3,
  ryxWRITINGLINES = 4
};

/** ryx_colorspace: colour space of a source, written to srccolorspace by
 * GetInfo. */
typedef enum ryx_colorspace {
  ryxCSOTHER = 10,
  ryxCSBILEVELBLACK1 = 11, /**< 1 bit, 1 is black */
  ryxCSBILEVELBLACK0 = 12, /**< 1 bit, 0 is black */
  ryxCSGRAYWHITE0 = 13,    /**< gray, 0 is white */
  ryxCSGRAY = 14,
  ryxCSRGB = 17,
  ryxCSPALETTE = 19,      /**< rows are delivered as RGB */
  ryxCSMULTICHANNEL = 21, /**< every channel counts as an alpha channel */
  ryxCSOTHER3 = 22,       /**< another three-channel space */
  ryxCSOTHER4 = 23,       /**< another four-channel space */
  ryxCSLAB = 24,
  ryxCSDUOTONE = 27,
  ryxCSCMYK = 28
} ryx_colorspace;

/** ryx_rawcolorspace: layout of raw rows (rawcolorspace, fbufcolorspace).
 * A row holds width x channels samples in pixel order; 1-bit rows pack eight
 * samples a byte, the first in the most significant bit. */
typedef enum ryx_rawcolorspace {
  ryxRAWBILEVEL = 1,           /**< one 1-bit channel */
  ryxRAWGRAY = 2,              /**< one 8- or 16-bit channel */
  ryxRAWGRAYALPHA = 3,         /**< gray and one alpha channel */
  ryxRAWCMYK1 = 4,             /**< four 1-bit channels */
  ryxRAWCMYK = 5,              /**< four 8- or 16-bit channels */
  ryxRAWMULTICHANNEL = 6,      /**< rawchannels channels */
  ryxRAWRGBALPHA = 7,          /**< RGB and one alpha channel */
  ryxRAWRGB = 8,               /**< three channels */
  ryxRAWCMYKALPHA = 9,         /**< CMYK and one alpha channel */
  ryxRAWNONE = 10,             /**< not representable as raw rows */
  ryxRAWMULTICHANNELALPHA = 31 /**< rawchannels channels, the last alpha */
} ryx_rawcolorspace;

/** Kinds of a stream description handed to ryxStreamInit. */
enum {
  ryxSTREAMFILE = 2,  /**< a FILE*, read from its position at ryxStreamInit */
  ryxSTREAMMEMORY = 5 /**< a memory block of a given size */
};

/** Modes of a file destination opened by name (ryxSetDestinationFile2),
 * stored in destmode. An existing file added to is written where it is: a
 * writer that changes a byte before destoffset (a link to the new page, a
 * count in the first header) flushes its stream and hands the byte's range
 * to uvo_AppendSaveBytes (uvo_basics.h) first, so that a failure can put it
 * back. */
enum {
  ryxDESTNEW = 0,        /**< create or truncate */
  ryxDESTAPPEND = 1,     /**< add the image to an existing file (a new TIFF page) */
  ryxDESTCONCATENATE = 2 /**< add every page of the source to an existing file */
};

/** Orientation codes (srcorientation, destorientation; TIFF orientation tag
 * values). */
enum {
  ryxORIENTNORMAL = 1,
  ryxORIENT180 = 3,
  ryxORIENT90 = 6, /**< turned 90 degrees clockwise */
  ryxORIENT270 = 8
};

/** TIFF compression codes (ryxSetCompression, ryxGetSourceCompression). */
enum { ryxTIFFCOMPNONE = 1, ryxTIFFCOMPG3 = 3, ryxTIFFCOMPG4 = 4, ryxTIFFCOMPJPEG = 5 };

/** Sample order of a source (ryxGetSourceImageOrder). */
enum { ryxORDERINTERLEAVED = 1, ryxORDERPLANAR = 2 };

/** Verdicts of ryxCheckTranslate. */
enum {
  ryxTRANSLATEOK = 0,
  ryxTRANSLATEINVALID = 1,    /**< source or destination not set up */
  ryxTRANSLATEUNSUPPORTED = 2 /**< no reader or no writer for the formats */
};

/** Kinds of the messages in a record's message list (ryxGetMessage). 0 means
 * that there is no message. */
enum { ryxMSGNONE = 0, ryxMSGERROR = 1, ryxMSGWARNING = 2, ryxMSGINFO = 3 };

/** Predictors of LZW and Flate streams (srcpredictor, destpredictor). */
enum { ryxPREDICTNONE = 0, ryxPREDICTTIFF = 2, ryxPREDICTPNGFIRST = 10, ryxPREDICTPNGLAST = 15 };

/** Fax mode of a G3 source or destination: three one-bit flags and one value,
 * handed unchanged from the client to the module. */
typedef struct ryx_faxmode {
  uint32_t flags; /**< bit 0: 2-D coding; bit 1: uncompressed mode; bit 2: EOL byte-aligned */
  int32_t value;  /**< value of the mode, handed on unchanged */
} ryx_faxmode;

/** Kinds of metadata records (ryxAddMetadataRecord, ryxGetMetadataRecord). */
enum {
  ryxMETAEXIF = 1,    /**< an EXIF block (TIFF-structured, without the "Exif\0\0" prefix) */
  ryxMETAXMP = 2,     /**< an XMP packet */
  ryxMETAIPTC = 3,    /**< an IPTC block */
  ryxMETACOMMENT = 4, /**< a text comment */
  ryxMETAJPEGAPP = 5, /**< a JPEG APPn segment body; id is the marker (0xE0 to 0xEF) */
  ryxMETATIFFTAG = 6, /**< one TIFF tag; id is the tag, datatype its TIFF field type */
  ryxMETAICC = 7      /**< a whole ICC profile */
};

/** @} */
#endif
