/** \file
 * ryx_info.h: the translation record shared by libryxcore and its format
 * modules, the host services the modules call, the byte adaptors, the module
 * version test and the module contract (export names).
 *
 * The record's named fields sit at fixed byte offsets: modules are built
 * separately and rely on them. Fields marked "host" are libryxcore's own
 * settings, which our own modules (TIFF, JPEG, JPEG 2000) read as well; the
 * reserved gaps keep the offsets and must not be used. */
#ifndef RYX_INFO_H
#define RYX_INFO_H
/** \addtogroup translation
 * @{ */

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "ryx_codes.h"

#if defined(RYXCORE_BUILDING)
#define RYX_API __attribute__((visibility("default")))
#else
#define RYX_API
#endif

/* Every export of a format module is marked with RYX_MODULE_API and declared
 * extern "C" (see uvo_add_module, which defines RYX_BUILDING_MODULE). */
#if defined(RYX_BUILDING_MODULE)
#define RYX_MODULE_API __attribute__((visibility("default")))
#else
#define RYX_MODULE_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/** The translation record: one source, at most one destination, and the state of the modules working on them.
 */
typedef struct ryx_info ryx_info;
/** Metadata records a reader found or a writer stores (opaque; see ryxAddMetadataRecord). */
typedef struct ryx_metadata ryx_metadata;

/** @{ */
/** Allocator of a record. The sizes are those of the C heap functions, so
 * malloc, free and realloc can be passed as they are; modules never ask for
 * more than a u32 size. reallocfn leaves the old block valid on failure. */
typedef void *(*ryx_allocfn)(size_t size);
/** Frees a block of the record's allocator. */
typedef void (*ryx_freefn)(void *block);
/** Grows a block of the record's allocator. */
typedef void *(*ryx_reallocfn)(void *block, size_t size);
/** @} */

/** @{ */
/** Message handlers: first form (code, text), second form (code, text,
 * handlerptr). */
typedef void (*ryx_handlerfn)(int32_t code, const char *text);
typedef void (*ryx_handler2fn)(int32_t code, const char *text, void *handlerptr);
/** @} */

/** @{ */
/** Read function of a function source: fills up to size bytes, returns the
 * count, 0 at the end, negative on error. Write function of a function
 * destination: must return the size it was given. */
typedef int32_t (*ryx_readfn)(uint8_t *bytes, int32_t size, void *userptr);
typedef int32_t (*ryx_writefn)(const uint8_t *bytes, int32_t size, void *userptr);
/** @} */

/** The host's record of the modules a record has loaded. Byte 32 is a slot the
 * camera-raw module keeps the TIFF module's handle in; libryxcore closes a
 * handle left there when the record is destroyed. */
typedef struct ryx_modules {
  void *reader;     /**< host: library of the source format's module */
  void *writer;     /**< host: library of the destination format's module */
  void *reserved16; /**< reserved */
  void *reserved24; /**< reserved */
  void *tiffhandle; /**< 32: handle kept by the camera-raw module */
} ryx_modules;

struct ryx_host; /**< libryxcore's private state of a record */

/** The translation record. Each field's comment starts with its byte offset. */
struct ryx_info {
  int32_t srctype;            /**<    0 source format code */
  int32_t src;                /**<    4 source kind */
  int32_t srccolorspace;      /**<    8 ryx_colorspace of the source */
  uint8_t reserved12[4];      /**< reserved: keeps the offsets */
  char *srcfilename;          /**<   16 name of a file source */
  FILE *srcfp;                /**<   24 stream of a file source */
  int32_t srcoffset;          /**<   32 offset of the data in a file source */
  uint8_t reserved36[4];      /**< reserved: keeps the offsets */
  uint8_t *srcbuffer;         /**<   40 block of a buffer source */
  ryx_readfn srcfn;           /**<   48 read function of a function source */
  uint8_t reserved56[8];      /**< reserved: keeps the offsets */
  void *srcfnptr;             /**<   64 user pointer of srcfn */
  int32_t srcfnbufsize;       /**<   72 bytes asked of srcfn per call, 0 default */
  int32_t srcfnaux;           /**<   76 further value of a function source */
  uint32_t srcsize;           /**<   80 size of a buffer source */
  int32_t srcwidth;           /**<   84 pixels (also of raw rows given to a writer) */
  int32_t srcheight;          /**<   88 rows of the source */
  uint8_t reserved92[8];      /**< reserved: keeps the offsets */
  int32_t rawblackis1;        /**<  100 1-bits of raw rows are black */
  int32_t rawchannels;        /**<  104 channels of multichannel raw rows */
  int32_t srcbitspersample;   /**< 108 bits per sample of the source */
  int32_t srcchannels;        /**< 112 colour channels of the source */
  int32_t srcsamplesperpixel; /**<  116 alpha channels included */
  uint8_t reserved120[4];     /**< reserved: keeps the offsets */
  float srcxdpi;              /**< 124 horizontal resolution of the source, dots per inch */
  float srcydpi;              /**< 128 vertical resolution of the source, dots per inch */
  float srcresx;              /**<  132 horizontal resolution in the unit of srcresunit */
  float srcresy;              /**< 136 vertical resolution in the unit of srcresunit */
  int32_t srcresunit;       /**< 140 unit of srcresx and srcresy (TIFF code: 1 none, 2 inch, 3 centimetre) */
  uint8_t reserved144[48];  /**< reserved: keeps the offsets */
  int32_t srcimageinfo;     /**< 192 orientation code the JPEG XR reader found (0 normal) */
  uint8_t reserved196[4];   /**< reserved: keeps the offsets */
  uint8_t *srciccprofile;   /**<  200 ICC profile of the source, allocated with allocfn */
  int32_t srciccprofilelen; /**< 208 length of srciccprofile in bytes */
  uint8_t reserved212[28];  /**< reserved: keeps the offsets */
  char *dcrawexecutable;    /**< 240 camera-raw converter program, or NULL for the default */
  int32_t srcistemp;        /**< 248 srcfilename is a temporary file, removed when the record is destroyed */
  uint8_t reserved252[4];   /**< reserved: keeps the offsets */
  char *jbig2executable;    /**< 256 JBIG2 decoder program, or NULL for the default */
  int32_t rawcolorspace;    /**<  264 ryx_rawcolorspace of raw rows */
  int32_t desttype;         /**<  268 destination format code */
  int32_t dest;             /**<  272 destination kind */
  uint8_t reserved276[4];   /**< reserved: keeps the offsets */
  char *destfilename;       /**<  280 "dummyfile": the stream is not the module's to close */
  FILE *destfp;             /**< 288 stream of a file destination */
  int32_t destoffset;       /**< 296 where the module writes in destfp: 0, or the file's size for an append */
  uint8_t reserved300[4];   /**< reserved: keeps the offsets */
  void *destbuffer;         /**<  304 ryxBUFFER: uint8_t ** block slot; ryxBOUNDEDBUFFER: uint8_t * */
  ryx_writefn destfn;       /**< 312 write function of a function destination */
  void *destfnptr;          /**< 320 user pointer of destfn */
  int32_t destfnbufsize;    /**<  328 bytes per destfn call, 0 means 4096 */
  uint8_t reserved332[16];  /**< reserved: keeps the offsets */
  uint32_t destbuffersize;  /**<  348 capacity of a ryxBOUNDEDBUFFER destination */
  uint32_t *destdatasize;   /**<  352 the caller's size slot */
  uint8_t reserved360[16];  /**< reserved: keeps the offsets */
  int32_t destbitspersample;     /**<  376 16 keeps 16-bit samples */
  uint8_t reserved380[16];       /**< reserved: keeps the offsets */
  float destxdpi;                /**< 396 horizontal resolution to record, dots per inch */
  float destydpi;                /**< 400 vertical resolution to record, dots per inch */
  uint8_t reserved404[40];       /**< reserved: keeps the offsets */
  int32_t destqualityset;        /**< 444 nonzero: destquality was set by the client */
  float destquality;             /**< 448 quality level of a lossy destination */
  int32_t srcdecodeparms[4];     /**<  452 predictor, columns, colors, bits per component */
  uint8_t reserved468[4];        /**< reserved: keeps the offsets */
  uint8_t *buffer;               /**<  472 work buffer */
  uint8_t *curp;                 /**<  480 cursor in buffer (or in a bounded destination) */
  uint32_t buffersize;           /**< 488 bytes allocated for buffer */
  uint32_t datasize;             /**< 492 bytes of data in buffer */
  uint8_t reserved496[8];        /**< reserved: keeps the offsets */
  uint8_t *fbuffer;              /**<  504 frame buffer */
  uint8_t *fbufcurp;             /**< 512 cursor in fbuffer */
  uint32_t fbuffersize;          /**< 520 bytes allocated for fbuffer */
  uint32_t fbufdatasize;         /**< 524 bytes of data in fbuffer */
  int32_t fbufcolorspace;        /**<  528 ryx_rawcolorspace of the frame */
  int32_t fbufblackis1;          /**< 532 1-bits of the frame are black */
  int32_t fbufwidth;             /**< 536 pixels of a frame row */
  int32_t fbufheight;            /**< 540 rows of the frame */
  int32_t fbufbitspersample;     /**< 544 bits per sample of the frame */
  uint8_t reserved548[4];        /**< reserved: keeps the offsets */
  ryx_allocfn allocfn;           /**< 552 allocator of the record */
  ryx_freefn freefn;             /**< 560 frees what allocfn gave */
  ryx_reallocfn reallocfn;       /**< 568 grows what allocfn gave */
  ryx_handlerfn errorfn;         /**< 576 first-form error handler, or NULL */
  ryx_handlerfn warningfn;       /**< 584 first-form warning handler, or NULL */
  ryx_handlerfn messagefn;       /**< 592 first-form message handler, or NULL */
  ryx_handler2fn errorfn2;       /**< 600 second-form error handler */
  ryx_handler2fn warningfn2;     /**< 608 second-form warning handler */
  ryx_handler2fn messagefn2;     /**< 616 second-form message handler */
  void *handlerptr;              /**< 624 third argument of the second-form handlers */
  int32_t usehandlers2;          /**< 632 nonzero: messages go to the second-form handlers */
  uint8_t reserved636[68];       /**< reserved: keeps the offsets */
  void *handle;                  /**<  704 the module's codec state */
  uint64_t handleaux;            /**< 712 a further value of the module's codec state */
  void *handle2;                 /**< 720 a second codec object of the module (PNG: the info structure) */
  int32_t state;                 /**<  728 module state */
  int32_t linecount;             /**< 732 rows read or written so far */
  uint8_t reserved736[8];        /**< reserved: keeps the offsets */
  int32_t linesize;              /**<  744 bytes per row of an image module */
  uint8_t reserved748[8];        /**< reserved: keeps the offsets */
  int32_t passes;                /**< 756 interlace passes of a PNG source */
  uint8_t reserved760[160];      /**< reserved: keeps the offsets */
  int32_t src16bit;              /**< 920 a 16-bit PSD source is delivered with 16-bit samples */
  uint8_t reserved924[108];      /**< reserved: keeps the offsets */
  int32_t doingipdstransparency; /**< 1032 a PNG reader turns transparency into an alpha channel */
  int32_t savedkeepalpha;        /**< 1036 keepalpha as it was before the PNG reader changed it */
  uint8_t reserved1040[160];     /**< reserved: keeps the offsets */
  int32_t rowpadding;            /**< 1200 padding bytes after each BMP row */
  int32_t alphacount;            /**< 1204 alpha channels of the source */
  char **alphanames;             /**< 1208 names of the alpha channels, allocated with allocfn */
  void *alphainfo;               /**< 1216 display records of the alpha channels (PSD reader) */
  int32_t keepalpha;             /**< 1224 nonzero: alpha channels are kept, not dropped */
  int32_t srcpredictor;      /**< 1228 predictor of the source data (1 none, 2 horizontal, 10 to 15 PNG) */
  int32_t destpredictor;     /**< 1232 predictor the destination applies */
  uint8_t reserved1236[12];  /**< reserved: keeps the offsets */
  uint8_t fpflags;           /**< 1248 bit 0: destfp is the caller's; bit 1: srcfp is the caller's */
  uint8_t reserved1249[247]; /**< reserved: keeps the offsets */
  ryx_modules *modules;      /**< 1496 the modules the record has loaded */
  uint8_t reserved1504[368]; /**< reserved: keeps the offsets */
  int32_t striprows;         /**< 1872 BMP writer */
  int32_t stripfill;         /**< 1876 BMP writer: rows in the strip not yet written */
  int32_t rowswritten;       /**< 1880 BMP writer: rows already written */
  uint8_t reserved1884[4];   /**< reserved: keeps the offsets */
  union {                    /**< 1888 BMP writer's strip not yet written */
    uint8_t *stripbuffer;
    uint8_t *bmpPendingStrip;
  };

  /* ---- host settings from 1896 on: set by the client calls, read by the
   * modules that support them ---- */
  int32_t srcpagecount;             /**< pages of the source; GetInfo writes it (0 counts as 1) */
  int32_t srccurrentpage;           /**< 1-based page GetInfo and the reader work on */
  int32_t srcorientation;           /**< orientation code of the page, written by GetInfo */
  int32_t srcimageorder;            /**< ryxORDERINTERLEAVED or ryxORDERPLANAR, written by GetInfo */
  int32_t srccompression;           /**< TIFF compression code of the page, written by GetInfo */
  int32_t srcrotate;                /**< 0, 90, 180, 270: deliver rows turned clockwise (JPEG reader) */
  int32_t srctranspose;             /**< nonzero: a whole-file translation transposes the image (JPEG) */
  int32_t srcinverted;              /**< nonzero: the source stores every sample inverted and the reader
                                         delivers them turned back (Adobe CMYK JPEG); written by GetInfo */
  ryx_faxmode srcfaxmode;           /**< G3 source */
  int32_t keepimageconfig;          /**< keep the image's colour configuration when converting */
  int32_t extractpage;              /**< translate only this 1-based page, 0 for the current one */
  int32_t concatenate;              /**< translate every page, adding them to the destination */
  int32_t destmode;                 /**< ryxDESTNEW, ryxDESTAPPEND, ryxDESTCONCATENATE */
  int32_t destorientation;          /**< orientation code to record, 0 none */
  int32_t destcompression;          /**< TIFF compression code, 0 the writer's default */
  int32_t destt6options;            /**< TIFF T6 options of a G4 TIFF */
  ryx_faxmode destfaxmode;          /**< G3 destination */
  int32_t destsubsamplingcount;     /**< components with sampling factors set, 0 default */
  int32_t destsubsamplingh[4];      /**< horizontal JPEG sampling factor of each component */
  int32_t destsubsamplingv[4];      /**< vertical JPEG sampling factor of each component */
  uint32_t destqtableset;           /**< bit n set: destqtable[n] is given */
  int32_t destqtable[4][64];        /**< JPEG quantisation tables in the order given */
  char *srcdescription;             /**< text of the source, allocated with allocfn */
  ryx_metadata *srcmetadata;        /**< where GetInfo adds the source's metadata, or NULL */
  const ryx_metadata *destmetadata; /**< metadata a writer stores, or NULL */
  struct ryx_host *host;            /**< libryxcore's own state */
};

/* ---------------------------------------------------------------------
 * Host services: libryxcore functions the modules call.
 *
 * The modules link libryxcore and bind these by name. Another host may
 * provide them itself: a program that exports them (linked with
 * -rdynamic) is searched first, so a module it loads binds the program's
 * services and takes the rest from libryxcore (the memory bound, the
 * version test, the byte adaptors, the release of a page's attributes).
 * Those read no byte of a record past the contract's last field (1888):
 * libryxcore finds its own state of a record it made by the record's
 * address, and a record another host made (ending at that field, or
 * keeping its own data past it) gets their defaults. libryxcore's own
 * TIFF, JPEG and JPEG 2000 modules also read the host settings above, and
 * run on records libryxcore made.
 * ------------------------------------------------------------------- */

/** @{ */
/** Records an error (warning) text for the record; the text is copied.
 * \param info the record
 * \param text the error text */
RYX_API void ryxError(ryx_info *info, const char *text);
/** Records a warning text for the record; the text is copied.
 * \param info the record
 * \param text the warning text */
RYX_API void ryxWarning(ryx_info *info, const char *text);
/** @} */
/** Clears fbuffer, fbufcurp, fbuffersize and fbufdatasize without freeing.
 * \param info the record */
RYX_API void ryxResetFrameBuffer(ryx_info *info);
/** Clears buffer, curp, buffersize and datasize without freeing.
 * \param info the record */
RYX_API void ryxResetWorkBuffer(ryx_info *info);
/** Frees what a header read left for the page (srciccprofile, the alpha
 * names and srcdescription) with freefn and clears those fields, as
 * libryxcore does before each header read; for a module that reads the next
 * page's header itself.
 * \param info the record */
RYX_API void ryxReleasePageAttributes(ryx_info *info);

/** @{ */
/** Seekable byte stream over a FILE* (kind ryxSTREAMFILE, position 0 being
 * the stream's position at ryxStreamInit) or a memory block (ryxSTREAMMEMORY).
 * read returns the bytes read; seek (whence 0 start, 1 current, 2 end)
 * returns 0 on success. */
typedef struct ryx_streamdesc {
  int32_t kind;  /**< ryxSTREAMFILE or ryxSTREAMMEMORY */
  void *ptr;     /**< FILE* or the block */
  uint32_t size; /**< size of a memory block */
} ryx_streamdesc;
/** A stream made by ryxStreamInit: its read and seek functions and their first argument. */
typedef struct ryx_streamops {
  void *user; /**< first argument of read and seek */
  int32_t (*read)(void *user, void *dest,
                  int32_t count); /**< reads up to count bytes into dest; returns the bytes read */
  int32_t (*seek)(void *user, int64_t offset,
                  int32_t whence); /**< moves the position (whence 0 start, 1 current, 2 end); 0 on success */
} ryx_streamops;
/** Makes a seekable byte stream over a FILE* or a memory block.
 * \param info the record
 * \param desc what the stream reads
 * \return the stream, which ryxStreamEnd releases, or NULL on failure */
RYX_API ryx_streamops *ryxStreamInit(ryx_info *info, const ryx_streamdesc *desc);
/** Releases a stream of ryxStreamInit.
 * \param info the record
 * \param ops the stream */
RYX_API void ryxStreamEnd(ryx_info *info, ryx_streamops *ops);
/** @} */

/** Stores value in dest as 4 little-endian bytes.
 * \param dest receives 4 bytes
 * \param value the value */
RYX_API void ryxMake4ByteIntLittle(uint8_t *dest, uint32_t value);
/** Stores value in dest as 2 little-endian bytes.
 * \param dest receives 2 bytes
 * \param value the value */
RYX_API void ryxMake2ByteIntLittle(uint8_t *dest, uint16_t value);
/** Inverts every bit of the length bytes at bytes.
 * \param bytes the bytes to invert
 * \param length number of bytes */
RYX_API void ryxBitInvertBuffer(uint8_t *bytes, uint32_t length);

/** Pixels of a source row (after ryxGetImageInfo).
 * \param info the record
 * \return the width in pixels */
RYX_API int32_t ryxGetSourceWidth(ryx_info *info);
/** Rows of the source (after ryxGetImageInfo).
 * \param info the record
 * \return the height in rows */
RYX_API int32_t ryxGetSourceHeight(ryx_info *info);
/** @{ */
/** Re-point the record's source (camera-raw module), read its header and its
 * next row through the module of its format. Nonzero on success.
 * \param info the record
 * \param filename name of the file
 * \return nonzero on success, 0 on failure */
RYX_API int ryxSetSourceFile(ryx_info *info, const char *filename);
/** Re-points the record's source to a format (ryxJPEG, ryxTIFF, ...).
 * \param info the record
 * \param type format code
 * \return nonzero on success, 0 on failure */
RYX_API int ryxSetSourceType(ryx_info *info, int32_t type);
/** Reads the source's header through the module of its format.
 * \param info the record
 * \return nonzero on success, 0 on failure */
RYX_API int ryxGetImageInfo(ryx_info *info);
/** Reads the source's next rows through the module of its format: exactly size bytes or a failure.
 * \param info the record
 * \param bytes receives the rows
 * \param size bytes to read
 * \return nonzero on success, 0 on failure */
RYX_API int ryxReadNextScanLine(ryx_info *info, uint8_t *bytes, int32_t size);
/** @} */

/** @{ */
/** Loads lib<name>.so (a name without a slash; "ryxtiff", "libryxtiff" and
 * "libryxtiff.so" all work) from libryxcore's own directory; NULL when missing. flags are
 * dlopen flags, 0 meaning RTLD_NOW.
 * \param name the library's name, without a slash
 * \param flags dlopen flags, 0 for RTLD_NOW
 * \return the library's handle, or NULL when missing */
RYX_API void *dlopenwr(const char *name, int flags);
/** Looks up a symbol of a library loaded by dlopenwr.
 * \param handle the library's handle
 * \param name the symbol's name
 * \return the symbol's address, or NULL */
RYX_API void *dlsymwr(void *handle, const char *name);
/** @} */

/** @{ */
/** Metadata: a reader adds the records it finds to info->srcmetadata (when not
 * NULL); a writer reads info->destmetadata.
 * \param md the metadata record
 * \param kind kind of the entry
 * \param id id of the entry
 * \param datatype data type of the entry
 * \param data the entry's bytes (copied)
 * \param length bytes of data
 * \return nonzero on success, 0 on failure */
RYX_API int ryxAddMetadataRecord(ryx_metadata *md, int32_t kind, int32_t id, int32_t datatype,
                                 const void *data, uint32_t length);
/** Number of entries of a metadata record.
 * \param md the metadata record
 * \return the number of entries, 0 for NULL */
RYX_API int32_t ryxGetMetadataCount(const ryx_metadata *md);
/** One entry of a metadata record; the data stays the record's.
 * \param md the metadata record
 * \param index 0 to count - 1
 * \param kind receives the kind
 * \param id receives the id
 * \param datatype receives the data type
 * \param data receives the entry's bytes
 * \param length receives the length of data
 * \return 1 for an entry, 0 for a bad index */
RYX_API int ryxGetMetadataRecord(const ryx_metadata *md, int32_t index, int32_t *kind, int32_t *id,
                                 int32_t *datatype, const uint8_t **data, uint32_t *length);
/** @} */

/* ---------------------------------------------------------------------
 * Byte adaptors: (bytes, count, user pointer = the record) to a count, for
 * the filter modules' codecs.
 * ------------------------------------------------------------------- */
/** Copies up to count bytes from curp within buffer + datasize.
 * \param bytes receives the bytes
 * \param count bytes asked for
 * \param info the record
 * \return the bytes copied */
RYX_API int32_t readSourceBuffer(uint8_t *bytes, int32_t count, void *info);
/** fread of up to count bytes from srcfp.
 * \param bytes receives the bytes
 * \param count bytes asked for
 * \param info the record
 * \return the bytes read */
RYX_API int32_t readSourceFile(uint8_t *bytes, int32_t count, void *info);
/** Appends to the work buffer, growing it to datasize + count + 512 with
 * reallocfn when needed; 0 when growing fails (the buffer stays as it was).
 * \param bytes the bytes to append
 * \param count number of bytes
 * \param info the record
 * \return count, or 0 when growing fails */
RYX_API int32_t appendWorkBuffer(const uint8_t *bytes, int32_t count, void *info);
/** fwrite to destfp.
 * \param bytes the bytes to write
 * \param count number of bytes
 * \param info the record
 * \return the bytes written */
RYX_API int32_t writeDestFile(const uint8_t *bytes, int32_t count, void *info);
/** Copies what fits of count bytes at curp in destbuffer of destbuffersize
 * bytes, adds it to datasize and returns it.
 * \param bytes the bytes to write
 * \param count number of bytes
 * \param info the record
 * \return the bytes copied */
RYX_API int32_t writeBoundedBuffer(const uint8_t *bytes, int32_t count, void *info);

/** @} */
/** \addtogroup modules
 * @{ */

/* ---------------------------------------------------------------------
 * Module version test.
 *
 * Each module exports ryxGet<V>Version(ryx_info *, int32_t major,
 * int32_t minor, int32_t micro) and implements it by calling
 * ryxModuleVersionTest with its own description. The test accepts (1) when
 * major equals the module's major and either minor is below the module's
 * minor, or minor equals it and micro is at most the module's micro (signed
 * comparisons). Otherwise it reports one text through ryxError, "Major <V>
 * Version Mismatch: Incorrect major version." (major differs), "Minor <V>
 * Version Mismatch: Incorrect minor version." (minor above) or "Micro <V>
 * Version Mismatch: Incorrect micro version.", then for a module with the
 * long report five more: "\n", "Library version Major=%d Minor=%d Micro=%d\n",
 * "Caller expects Major=%d Minor=%d Micro=%d\n", "Module name: %s.so" with
 * the module's file name without ".so", and "\n"; and returns 0.
 * ------------------------------------------------------------------- */
/** A module's own description for ryxModuleVersionTest. */
typedef struct ryx_moduleversion {
  const char *word; /**< V, e.g. "Lzw" */
  /** \var ryx_moduleversion::major
   * Major version of the module. */
  /** \var ryx_moduleversion::minor
   * Minor version of the module. */
  int32_t major, minor, micro; /**< micro version of the module */
  int32_t longreport;          /**< nonzero: add the five report lines */
  const void *anchor;          /**< any address inside the module, for its file name */
} ryx_moduleversion;
/** Compares the version a caller asks for with the module's (rules above): 1 when accepted; 0, with the texts
 * reported through ryxError, when not.
 * \param info the record
 * \param module the module's description
 * \param major major version the caller asks for
 * \param minor minor version the caller asks for
 * \param micro micro version the caller asks for
 * \return 1 when accepted, 0 when not */
RYX_API int ryxModuleVersionTest(ryx_info *info, const ryx_moduleversion *module, int32_t major,
                                 int32_t minor, int32_t micro);

/* ---------------------------------------------------------------------
 * The module contract.
 *
 * Export names, FMT being the format word of the dispatch table:
 *   int ryx<FMT>GetInfo(ryx_info *)                        1 / 0
 *   int32_t ryx<FMT>ReadNextScanLine(ryx_info *, uint8_t *, int32_t size)
 *   int32_t ryx<FMT>WriteNextScanLine(ryx_info *, const uint8_t *, int32_t size)
 *   int ryx<FMT>ToFrameBuffer(ryx_info *)                  1 / 0
 *   int ryxFrameBufferTo<FMT>(ryx_info *)                  1 / 0
 *   void ryxDestroy<FMT>(ryx_info *)
 *   int ryxGet<V>Version(ryx_info *, int32_t major, int32_t minor, int32_t micro)
 *   int ryx<FMT>CopyPage(ryx_info *source, ryx_info *dest)  1 / 0 / -1
 *   int ryx<FMT>Transform(ryx_info *)                      1 / 0 / -1
 * A module exports those it supports; the version test is always there.
 *
 * Which module serves which format code, with its FMT and V words and the
 * version asked for, is the dispatch table in libryxcore (ryx_modules.cpp).
 * The ASCII85 destinations of G4 and JPEG chain the writer of 5 or 3 into
 * the ASCII85 writer; raw rows (code 1) are libryxcore's own.
 * A module is loaded from libryxcore's own directory the first time a
 * record needs it; its version test runs then, and a refusal or a missing
 * file fails the call that needed it with a message in the record.
 *
 * How libryxcore drives a module:
 * - Reading: ryxGetImageInfo calls GetInfo (a module without GetInfo relies
 *   on the geometry the client set) with a file source positioned at
 *   srcoffset. GetInfo reads page srccurrentpage (1-based) and writes the
 *   source attributes, srcpagecount and linesize; before each GetInfo in
 *   ryxDEFAULTSTATE, when it ends a reader and when the record is destroyed,
 *   libryxcore frees
 *   srciccprofile, alphanames (alphacount names and the array) and
 *   srcdescription with freefn, and empties srcmetadata. ryxReadNextScanLine calls
 *   ReadNextScanLine with the bytes still missing until the client's size is
 *   filled; a module without ReadNextScanLine is read through ToFrameBuffer,
 *   after which libryxcore takes the frame buffer over (described by
 *   fbufcolorspace, fbufwidth, fbufheight, fbufbitspersample, fbuffersize)
 *   and hands out its rows.
 *   ryxSetCurrentPage destroys a reader (ryxDestroy<FMT>), sets
 *   srccurrentpage and state ryxDEFAULTSTATE, and calls GetInfo again.
 * - Writing: the record's source is raw rows (srctype 1) described by
 *   rawcolorspace, srcwidth, srcheight, srcbitspersample, rawblackis1 and
 *   rawchannels. ryxWriteNextScanLine hands each row to WriteNextScanLine;
 *   after the srcheight-th row libryxcore calls ryxDestroy<FMT>, which must
 *   flush the encoder and finish the destination. An error reported during
 *   that call fails the row write.
 * - Whole-file translation between two records of the same format: when the
 *   source's module has CopyPage, the source's header has been read and no
 *   row taken, and the destination asks for the source's compression (or
 *   none) and for 16-bit samples where the source has them, libryxcore
 *   prepares the destination and hands both records to CopyPage, which
 *   writes the page without decoding it and returns 1, or 0 after an error,
 *   or -1 without a message when the page cannot be copied (the rows are
 *   then decoded and encoded as usual). libryxcore then finishes the
 *   destination as after the last row.
 * - Destinations: libryxcore opens a file by name ("w+b" new, "r+b" append),
 *   sets destfp, destoffset (0, or the file's size for an append) and
 *   destfilename; a module may close destfp and set it to NULL unless
 *   destfilename is "dummyfile" (a caller's stream). For ryxBUFFER,
 *   destbuffer and destdatasize are the caller's slots; a block the module
 *   leaves in buffer/datasize after Destroy is handed over by libryxcore. For
 *   ryxBOUNDEDBUFFER, libryxcore sets datasize to 0, curp to destbuffer and
 *   the size slot to destbuffersize before the first write.
 * - Turned translation: ryxTranslate from a format to the same format with
 *   srcrotate set first offers the whole file to the source module's
 *   Transform (JPEG: a lossless turn), with the destination prepared as for
 *   rows. 1: the destination holds the turned file; 0: failure; -1: the
 *   module cannot turn this file whole, and the rows are read turned and
 *   written instead (the module may have set the destination's coding
 *   fields for that). With srctranspose set (srcrotate 0) the Transform
 *   transposes the file instead: rows become columns, the first pixel stays
 *   first. No reader delivers transposed rows, so -1 fails the translation.
 * - Errors: every failure is reported with ryxError and the export returns
 *   0. The record's message list keeps every text.
 * ------------------------------------------------------------------- */
/** GetInfo export: reads the header of page srccurrentpage. 1 or 0. */
typedef int (*ryx_getinfo_export)(ryx_info *info);
/** ReadNextScanLine export: fills up to size bytes of rows and returns the count; 0 after an error. */
typedef int32_t (*ryx_readline_export)(ryx_info *info, uint8_t *bytes, int32_t size);
/** WriteNextScanLine export: encodes one row of size bytes; returns size, or 0 after an error. */
typedef int32_t (*ryx_writeline_export)(ryx_info *info, const uint8_t *bytes, int32_t size);
/** ToFrameBuffer export: decodes the whole page into the frame buffer. 1 or 0. */
typedef int (*ryx_toframe_export)(ryx_info *info);
/** FrameBufferTo export: encodes the frame buffer into the destination. 1 or 0. */
typedef int (*ryx_fromframe_export)(ryx_info *info);
/** Destroy export: ends the module's work on the record (a writer finishes the destination). */
typedef void (*ryx_destroy_export)(ryx_info *info);
/** Transform export: turns (srcrotate) or transposes (srctranspose) the whole file into the destination. 1,
 * 0, or -1 when it cannot. */
typedef int (*ryx_transform_export)(ryx_info *info);
/** Version export: the module's version test. */
typedef int (*ryx_version_export)(ryx_info *info, int32_t major, int32_t minor, int32_t micro);
/** CopyPage export: copies the source's page into the destination without decoding. 1, 0, or -1 when it
 * cannot. */
typedef int (*ryx_copypage_export)(ryx_info *source, ryx_info *dest);
/** QuickGetImageInfo export: says whether the source can be decoded, and its size and raw layout, without
 * decoding it. */
typedef int (*ryx_quickinfo_export)(ryx_info *info, int32_t *decodable, uint32_t *width, uint32_t *height,
                                    int32_t *rawcolorspace);
/** CheckStream export: reads the coded data of a file or buffer source to its end as the reader would,
 * without delivering rows, and leaves a file source where it stood. 1 it reads cleanly, 2 only past
 * damage the reader recovers from (warned of, not reported), 0 the reader refuses it (after ryxError). */
typedef int (*ryx_checkstream_export)(ryx_info *info);

#ifdef __cplusplus
}
#endif

/* The offsets checked at compile time (not part of the reference). */
/** \cond */
#ifdef __cplusplus
#define RYX_INFO_STATIC_ASSERT static_assert
#else
#define RYX_INFO_STATIC_ASSERT _Static_assert
#endif
#define RYX_INFO_AT(field, offset) \
  RYX_INFO_STATIC_ASSERT(offsetof(struct ryx_info, field) == (offset), "ryx_info." #field " offset")
RYX_INFO_AT(srctype, 0);
RYX_INFO_AT(src, 4);
RYX_INFO_AT(srccolorspace, 8);
RYX_INFO_AT(srcfilename, 16);
RYX_INFO_AT(srcfp, 24);
RYX_INFO_AT(srcoffset, 32);
RYX_INFO_AT(srcbuffer, 40);
RYX_INFO_AT(srcfn, 48);
RYX_INFO_AT(srcfnptr, 64);
RYX_INFO_AT(srcfnbufsize, 72);
RYX_INFO_AT(srcfnaux, 76);
RYX_INFO_AT(srcsize, 80);
RYX_INFO_AT(srcwidth, 84);
RYX_INFO_AT(srcheight, 88);
RYX_INFO_AT(rawblackis1, 100);
RYX_INFO_AT(rawchannels, 104);
RYX_INFO_AT(srcbitspersample, 108);
RYX_INFO_AT(srcchannels, 112);
RYX_INFO_AT(srcsamplesperpixel, 116);
RYX_INFO_AT(srcxdpi, 124);
RYX_INFO_AT(srcydpi, 128);
RYX_INFO_AT(srcresx, 132);
RYX_INFO_AT(srcresy, 136);
RYX_INFO_AT(srcresunit, 140);
RYX_INFO_AT(srcimageinfo, 192);
RYX_INFO_AT(srciccprofile, 200);
RYX_INFO_AT(srciccprofilelen, 208);
RYX_INFO_AT(dcrawexecutable, 240);
RYX_INFO_AT(srcistemp, 248);
RYX_INFO_AT(jbig2executable, 256);
RYX_INFO_AT(rawcolorspace, 264);
RYX_INFO_AT(desttype, 268);
RYX_INFO_AT(dest, 272);
RYX_INFO_AT(destfilename, 280);
RYX_INFO_AT(destfp, 288);
RYX_INFO_AT(destoffset, 296);
RYX_INFO_AT(destbuffer, 304);
RYX_INFO_AT(destfn, 312);
RYX_INFO_AT(destfnptr, 320);
RYX_INFO_AT(destfnbufsize, 328);
RYX_INFO_AT(destbuffersize, 348);
RYX_INFO_AT(destdatasize, 352);
RYX_INFO_AT(destbitspersample, 376);
RYX_INFO_AT(destxdpi, 396);
RYX_INFO_AT(destydpi, 400);
RYX_INFO_AT(destqualityset, 444);
RYX_INFO_AT(destquality, 448);
RYX_INFO_AT(srcdecodeparms, 452);
RYX_INFO_AT(buffer, 472);
RYX_INFO_AT(curp, 480);
RYX_INFO_AT(buffersize, 488);
RYX_INFO_AT(datasize, 492);
RYX_INFO_AT(fbuffer, 504);
RYX_INFO_AT(fbufcurp, 512);
RYX_INFO_AT(fbuffersize, 520);
RYX_INFO_AT(fbufdatasize, 524);
RYX_INFO_AT(fbufcolorspace, 528);
RYX_INFO_AT(fbufblackis1, 532);
RYX_INFO_AT(fbufwidth, 536);
RYX_INFO_AT(fbufheight, 540);
RYX_INFO_AT(fbufbitspersample, 544);
RYX_INFO_AT(allocfn, 552);
RYX_INFO_AT(freefn, 560);
RYX_INFO_AT(reallocfn, 568);
RYX_INFO_AT(errorfn, 576);
RYX_INFO_AT(warningfn, 584);
RYX_INFO_AT(messagefn, 592);
RYX_INFO_AT(errorfn2, 600);
RYX_INFO_AT(warningfn2, 608);
RYX_INFO_AT(messagefn2, 616);
RYX_INFO_AT(handlerptr, 624);
RYX_INFO_AT(usehandlers2, 632);
RYX_INFO_AT(handle, 704);
RYX_INFO_AT(handleaux, 712);
RYX_INFO_AT(handle2, 720);
RYX_INFO_AT(state, 728);
RYX_INFO_AT(linecount, 732);
RYX_INFO_AT(linesize, 744);
RYX_INFO_AT(passes, 756);
RYX_INFO_AT(src16bit, 920);
RYX_INFO_AT(doingipdstransparency, 1032);
RYX_INFO_AT(savedkeepalpha, 1036);
RYX_INFO_AT(rowpadding, 1200);
RYX_INFO_AT(alphacount, 1204);
RYX_INFO_AT(alphanames, 1208);
RYX_INFO_AT(alphainfo, 1216);
RYX_INFO_AT(keepalpha, 1224);
RYX_INFO_AT(srcpredictor, 1228);
RYX_INFO_AT(destpredictor, 1232);
RYX_INFO_AT(fpflags, 1248);
RYX_INFO_AT(modules, 1496);
RYX_INFO_AT(striprows, 1872);
RYX_INFO_AT(stripfill, 1876);
RYX_INFO_AT(rowswritten, 1880);
RYX_INFO_AT(stripbuffer, 1888);
RYX_INFO_AT(bmpPendingStrip, 1888);
RYX_INFO_AT(srcpagecount, 1896);
RYX_INFO_STATIC_ASSERT(offsetof(struct ryx_modules, tiffhandle) == 32, "ryx_modules.tiffhandle offset");
/** \endcond */
#undef RYX_INFO_AT

/** @} */
#endif
