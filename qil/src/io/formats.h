/* The format table: for every image type of the interface, what the library
 * and the converter need to know of it. Nothing else keeps a list of types:
 * type predicates, translation-library codes, the kinds a type can be read
 * from and written to, file extensions and signatures are all read here.
 * The table is plain data with no dependency on the rest of the library, so
 * the converter compiles it in as well. */
#ifndef QIL_IO_FORMATS_H
#define QIL_IO_FORMATS_H

#include <stddef.h>
#include <stdint.h>

#include "uvoqil/qil_types.h"

/* How the rows of a type reach the library. */
enum class QIL_FormatFamily : uint8_t {
  Raw,           /* headerless raw rows, geometry from the caller */
  CompressedRaw, /* raw rows in a filter stream, geometry from the caller */
  Fax,           /* headerless CCITT stream, 1-bit, geometry from the caller */
  Coded,         /* a file with a header, read and written by a format module */
  PdfLibrary     /* PDF and PostScript, served by the PDF library */
};

/* Where the white-is-zero flag of an input comes from once its header is
 * read. */
enum class QIL_InkRule : uint8_t {
  FromFile,           /* the file says */
  FromCaller,         /* the format has no say: the caller's flag */
  FromCallerInBuffer, /* the caller's flag in a memory buffer, else the file's */
  WhiteIsZero,        /* always 1 (fax streams) */
  BlackIsZero         /* always 0 */
};

/* What the whole-file shortcuts may do with a whole encoded file of a type
 * without decoding it. */
enum class QIL_WholeFile : uint8_t {
  None,       /* always decoded row by row */
  JpegStream, /* copied, rotated losslessly, wrapped into TIFF or PDF */
  G4Stream,   /* headerless G4 data: copied, wrapped into TIFF or PDF */
  TiffPages,  /* pages copied, extracted, appended, wrapped into PDF */
  PdfDocument /* images extracted and moved between documents */
};

/* How the rows a type's reader delivers become the pipeline's rows. */
enum class QIL_ChannelRule : uint8_t {
  AsDelivered,     /* rows pass as the reader delivers them */
  LayeredComposite /* the composite of a layered document: CMYK samples are
                    * stored as ink complements (0 is full ink) and every
                    * extra channel comes after the colours; the pipeline
                    * keeps at most one of them, as alpha */
};

/* How an output of the type records the image's resolution. An image that
 * states none is written at 600 dpi wherever one is recorded. */
enum class QIL_ResolutionOut : uint8_t {
  None,              /* not recorded */
  PerInch,           /* stated in the file, in dots per inch */
  PerMetre,          /* stated in the file, in pixels per metre */
  PerMetreWhenKnown, /* in pixels per metre, only when the image has a
                      * resolution: an image that states none is written
                      * without one */
  PageSize           /* the page is sized from it */
};

/* Kinds of input and output a type can be used with (bit masks). */
enum : uint8_t {
  QIL_InFile = 1,    /* a named file or a stream */
  QIL_InBuffer = 2,  /* a memory buffer */
  QIL_InFunction = 4 /* a caller's read function */
};
enum : uint8_t {
  QIL_OutFile = 1,     /* a named file or a stream */
  QIL_OutBuffer = 2,   /* a memory buffer the library makes */
  QIL_OutFunction = 4, /* a caller's write function */
  QIL_OutBand = 8      /* a band file of a tiled output */
};

/* What an output keeps of its input beside the pixels (bit mask). */
enum : uint8_t {
  QIL_KeepsIcc = 1,  /* the ICC profile of the colours */
  QIL_KeepsExif = 2, /* the EXIF block of a JPEG input, its orientation made upright */
  QIL_KeepsXmp = 4,  /* XMP packets and comments */
  QIL_KeepsPages = 8 /* every page of a multi-page input */
};

/* Sample depths of an output type (bit mask). */
enum : uint8_t { QIL_Depth1 = 1, QIL_Depth8 = 2, QIL_Depth16 = 4 };

struct QIL_FormatSignature {
  const char *bytes; /* at offset 0 */
  size_t length;
};

struct QIL_Format {
  /* What a type does beside its family, kinds and depths: bits of traits. */
  enum Trait : uint16_t {
    Appendable = 1 << 0,         /* pages can be appended to an existing file */
    ReadsPages = 1 << 1,         /* an input file holds several pages, any of which can be read */
    RecordsOrientation = 1 << 2, /* the output file records an orientation instead of turning rows */
    HeaderGivesDepth = 1 << 3,   /* the reader can deliver 16-bit samples the header announces */
    WritesSixteenBits = 1 << 4,  /* with outputDepths 0: 16-bit rows are written as 16-bit samples */
    Metadata = 1 << 5,           /* metadata records are read and written */
    KeepsAlpha = 1 << 6,         /* gray or RGB plus one alpha is written with its alpha */
    TakesAnyChannels = 1 << 7,   /* rows are written as they come, alpha and all */
    ReadsIcc = 1 << 8            /* an input's ICC profile is read (without Metadata: no other record) */
  };

  uint32_t type;    /* QIL_ImageType */
  const char *name; /* for messages */
  QIL_FormatFamily family;
  int32_t ryxCode;          /* the translation library's source and destination code; 0: none */
  int32_t ryxAscii85Code;   /* destination code of the same data as ASCII85 text; 0: none */
  uint8_t readFrom;         /* QIL_In* */
  uint8_t writeTo;          /* QIL_Out* */
  uint8_t outputDepths;     /* QIL_Depth*: depths the module writes; 0: any */
  const char *depthRefusal; /* message for a depth the module cannot write */
  uint16_t traits;          /* Trait bits */
  /* The compressions a caller may choose for the output (QIL_CompressBit of
   * each QIL_CompressType but Default); 0: the output has no choice. */
  uint8_t compressions;
  /* QIL_Keeps*: what an output of the type keeps of its input beside the
   * pixels; the rest is named in the converter's warning. */
  uint8_t keeps;
  int8_t cmykLayout;     /* ryx_rawcolorspace of four-channel rows; 0: no CMYK */
  int8_t cmykLayout1Bit; /* the same for 1-bit rows */
  /* ryx_rawcolorspace of CMYK plus one alpha channel; 0: the alpha of
   * such rows is dropped. */
  int8_t cmykAlphaLayout;
  QIL_InkRule ink;
  const char *extensions;            /* lower-case file extensions, space-separated, the usual first */
  QIL_FormatSignature signatures[4]; /* TIFF: classic and BigTIFF, each byte order */
  QIL_WholeFile wholeFile;           /* what the whole-file shortcuts may do with it */
  QIL_ChannelRule channelRule;
  /* Where a reader of the type finds the resolution, and in which unit; ""
   * when it finds none (the image then has the caller's, or none). */
  const char *resolutionIn;
  QIL_ResolutionOut resolutionOut;

  bool has(Trait trait) const { return (traits & trait) != 0; }
};

/* The bit of one QIL_CompressType in QIL_Format::compressions. */
constexpr uint8_t QIL_CompressBit(int compression) { return uint8_t(1u << compression); }

/* The row of a type; NULL for a number that names no type. */
const QIL_Format *qil_format(uint32_t type);

/* Every row, in type order: *count rows. */
const QIL_Format *qil_formats(size_t *count);

/* The type whose extension list holds `extension` (no dot, any case), or
 * -1. */
int32_t qil_formatFromExtension(const char *extension);

/* The type whose signature starts `head` (length bytes), or -1. */
int32_t qil_formatFromSignature(const uint8_t *head, size_t length);

/* Predicates on a type number; false for unknown numbers. */
bool qil_formatHas(uint32_t type, QIL_Format::Trait trait); /* e.g. QIL_Format::Appendable */
bool qil_isPdfLibraryType(uint32_t type);
bool qil_hasRawRows(uint32_t type); /* raw, compressed raw */
bool qil_isCompressedRaw(uint32_t type);
bool qil_takesCallerGeometry(uint32_t type); /* raw, compressed raw, fax */
bool qil_isHeaderless(uint32_t type);        /* compressed raw, fax */
bool qil_isFaxStream(uint32_t type);         /* headerless CCITT G3 or G4 */
bool qil_readsFrom(uint32_t type, uint8_t kinds);
bool qil_writesTo(uint32_t type, uint8_t kinds);
/* The shortcut role of a type; None for unknown numbers. */
QIL_WholeFile qil_wholeFileRole(uint32_t type);
/* Whether an output of the type stores 8-bit JPEG data of `channels`
 * colour channels (no alpha) as it is: a JPEG file and a PDF image hold
 * gray, RGB and CMYK data, a TIFF page's JPEG compression gray and RGB.
 * Data it does not hold is decoded and written in the output's own way. */
bool qil_storesJpegData(uint32_t type, uint32_t channels);

#endif
