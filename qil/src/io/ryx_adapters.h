/* The translation library as libuvoqil uses it: image types to format
 * codes, reader records pointed at an input, image information turned into
 * job attributes, metadata carried from input to output, orientation and
 * raw-code helpers, the JPEG tables of an output, and record release. */
#ifndef QIL_IO_RYX_ADAPTERS_H
#define QIL_IO_RYX_ADAPTERS_H

#include "core/memory_limit.h"
#include "core/qil_job.h"
#include "io/io_params.h"

struct ryx_info;

/* Translation-library format code of an image type, or 0 when the library
 * does not read or write it (types 9 to 13 and unknown codes). */
int32_t QIL_ryxFormatCode(uint32_t type);

/* A new reader record. source is a file name (kind 1), a memory block of
 * size bytes (kind 0), an open stream positioned at offset from its start
 * (kind 3), or a ryx_readfn called with userPointer and size as chunk size
 * (any other kind). NULL on failure, logged. */
ryx_info *QIL_ryxSetUp(const void *source, uint32_t size, void *userPointer, uint32_t type, uint32_t kind,
                       const char *converterPath, uint64_t offset, uint32_t keepAlpha);

/* Fills attributes from a record whose source is set. The description, the
 * alpha names and the ICC profile are copies the attributes own: the
 * profile and the description are freed with the head job (or by
 * QIL_freeAttributesCopies), the alpha names live in one block stored in
 * *alphaNamesSlot. With a plan whose rule is not AsDelivered, the
 * attributes describe the rows as the plan turns them, and the plan says
 * how. 0 or -1. */
int QIL_ryxGetImageInfo(ryx_info *info, ImageAttributes *attributes, char ***alphaNamesSlot,
                        QIL_ChannelPlan *plan = nullptr);

/* Reads the next row of an input's record into data (bytes bytes, as the
 * attributes describe it), turned by the input's channel plan. False on
 * failure, with the library's messages logged. */
bool QIL_ryxReadPlannedRow(IOParams *params, const ImageAttributes &attributes, uint8_t *data,
                           uint32_t bytes);

/* Attributes of page (1-based) of a file, stream or block, without a
 * pipeline. Free what it leaves in the attributes with
 * QIL_freeAttributesCopies. 0 or -1. */
int QIL_ryxPeekImageInfo(const void *source, uint32_t size, uint32_t type, uint32_t page, uint32_t kind,
                         ImageAttributes *attributes, const char *converterPath, uint64_t offset,
                         uint32_t keepAlpha, int32_t *orientationCode = nullptr);

/* Whether a coded input can be handed on as it is stored: its data reads
 * cleanly to its end as the input's reader would read it (Sound); or it
 * reads only past damage the reader recovers from with a warning, or it
 * cannot be read twice (Damaged: decoding serves it, and gives the
 * warnings); or the reader refuses it (Refused: decoding would fail on it
 * the same way, so the conversion fails at once). */
enum class QIL_StreamVerdict { Sound, Damaged, Refused };
/* Reads a JPEG input (a file by name, a caller's stream, which is left
 * where it stood, or a block of size bytes; the data starts at offset)
 * through to its end as the file reader would, without delivering rows,
 * and says what it found. Only a refusal is logged, with the reader's
 * reasons; the decoding that serves a damaged stream gives its own
 * warnings. Other types are Sound when they have no check. */
QIL_StreamVerdict QIL_ryxCheckStream(const void *source, uint32_t size, uint32_t type, uint32_t kind,
                                     uint64_t offset, const char *converterPath);
/* Whether a JPEG file (kind 1) or block (kind 0) stores its samples
 * inverted, as Adobe's CMYK files do and as the JPEG reader undoes: data
 * passed on as stored must say so. false when the header cannot be read
 * (logged). */
bool QIL_ryxJpegStoredInverted(const void *source, uint32_t size, uint32_t kind, uint64_t offset);
/* Frees the profile and the description attributes own and clears them. */
void QIL_freeAttributesCopies(ImageAttributes *attributes);

/* Whether a metadata record of this kind and id holds an ICC profile. */
bool QIL_isProfileRecord(int32_t kind, int32_t id);

/* The process's metadata into the params' translation record. */
int QIL_ryxReadMetadata(IOParams *params);
/* The same for any reader record of an image of `type` whose header is
 * not read yet: the records are collected into *metadataSlot (the
 * process's) when it is. Metadata the slot already holds is kept. */
int QIL_ryxReadMetadataInto(ryx_info *info, uint32_t type, void **metadataSlot);

/* Library orientation code (TIFF and EXIF codes 1 to 8) to the clockwise
 * degrees that stand the image upright: 6, 3, 8 to 90, 180, 270; the
 * mirrored codes 5, 4, 7 to the same turns, 2 to none, each followed by a
 * left-right mirror. */
int32_t QIL_degreesOfOrientation(int32_t code);
/* Whether the code's image must also be mirrored left to right (2, 4, 5,
 * 7). */
bool QIL_orientationMirrors(int32_t code);

/* Raw layout code of rows of channels samples at bits bits; 0 or -1. */
int rawColorSpaceCode(uint32_t channels, uint32_t bitsPerSample, int32_t *code);

/* Logs the errors and warnings the record holds (what the format module or
 * its codec library said, such as why a file is refused) as
 * "ryxcore error: TEXT" or "ryxcore warning: TEXT", and clears them, so
 * that each is logged once. */
void QIL_ryxLogMessages(ryx_info *info);

/* QIL_ryxLogMessages for the record of every input and output job of the
 * streamline. The public calls that set up or run a streamline call it
 * before they return, so that the reason for a failure is in the log when
 * the caller gets the failure, not only when the record is destroyed. */
void QIL_ryxLogStreamlineMessages(ProcessADT *process);

/* Calls QIL_ryxLogStreamlineMessages when it goes out of scope: one at the
 * top of a public call covers every way the call returns. For the call's
 * duration the record's memory bound is in force (for what its stages hold
 * and the records the call makes itself); an input's or output's set-up
 * holds it on its own (core/stage_kit.h), whichever call asks for it. */
struct QIL_RyxMessagesOnReturn {
  ProcessADT *process;
  QIL_RecordScope bound;
  explicit QIL_RyxMessagesOnReturn(ProcessADT *p) : process(p), bound(p) {}
  ~QIL_RyxMessagesOnReturn() { QIL_ryxLogStreamlineMessages(process); }
  QIL_RyxMessagesOnReturn(const QIL_RyxMessagesOnReturn &) = delete;
  QIL_RyxMessagesOnReturn &operator=(const QIL_RyxMessagesOnReturn &) = delete;
};

/* Destroy the record whose address is given and clear it, after logging
 * what it still holds; an empty handle is accepted. Destroying an output's
 * record finishes its encoded data. */
void QIL_ryxReleaseInfo(ryx_info **info);
void QIL_ryxReleaseMetadata(void **metadata);

/* Frees the strip of rows a BMP writer gathered but has not written, with
 * the record's own free function, and clears it. */
void QIL_ryxFreeBmpPendingStrip(ryx_info *info);

/* Fills the JPEG tables of an output for a level from 0 to 10 (higher levels
 * take the tables of level 10). */
void QIL_initJpegQuality(QIL_JpegQuality *quality, int level);

/* Records a quarter turn (clockwise degrees, any multiple of 90 or other
 * angle) in the destination's orientation tag; angles that are not a
 * quarter turn make no call. 0, or -1 when the library refuses. */
int setDestinationOrientation(ryx_info *info, int32_t degrees);

/* Hands an output record what its type keeps (the format table's metadata
 * and keeps columns): the records of the process's preserved metadata and
 * the ICC profile of the image that reaches the output (`attributes`),
 * when it describes the image's colour channels. A profile among the
 * preserved records is the input's and is not written: the image's may
 * differ after a colour stage. 0 or -1. */
struct IOParams;
int QIL_ryxWriteMetadata(IOParams *params, const ImageAttributes &attributes);

/* The same for any record that writes an image of `type`, with the
 * process's metadata slot (NULL when metadata is not preserved); the
 * records handed over are kept in *owned (released first, and to be
 * released with QIL_ryxReleaseMetadata after the record). */
int QIL_ryxHandOnMetadata(ryx_info *info, uint32_t type, void **metadataSlot,
                          const ImageAttributes &attributes, void **owned);

#endif
