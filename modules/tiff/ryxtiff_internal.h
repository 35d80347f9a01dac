// TIFF module: what the reader (ryxtiff_read.cpp), the writer
// (ryxtiff_write.cpp), the JPEG strip encoder (ryxtiff_jpeg.cpp), the
// headerless CCITT wrapper (ryxtiff_fax.cpp), the bare-stream page copy
// (ryxtiff_bare.cpp), the byte streams libtiff works
// on (ryxtiff_stream.cpp) and the exports (ryxtiff.cpp) share.
//
// handle holds a TiffReader while a page is read (states ryxINITEDREAD and
// ryxREADINGLINES) or a TiffWriter while rows are written (ryxWRITINGLINES).
#ifndef RYXTIFF_INTERNAL_H
#define RYXTIFF_INTERNAL_H

#include <stdint.h>
#include <tiffio.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ryx_info.h"
#include "ryx_module_assert.h"

#define RYX_ASSERT(expression) RYX_MODULE_ASSERT(expression, "ryxtiff")

// Largest block of decoded samples the reader holds at once (one strip or
// one row of tiles). A header that needs more is refused before anything is
// allocated.
constexpr uint64_t kTiffMaxBand = uint64_t(1) << 30;
// Strips larger than this are read a row at a time where the coding allows.
constexpr uint64_t kTiffRowByRowStrip = uint64_t(4) << 20;

// A seekable byte stream libtiff reads and writes through: a memory block
// (the caller's, read only, or one of our own that grows) or a FILE* whose
// byte 0 of the TIFF sits at base.
class TiffStream {
 public:
  explicit TiffStream(ryx_info *info) : info_(info) {}
  void borrow(const uint8_t *bytes, uint64_t size);
  void own(std::vector<uint8_t> bytes);
  void useFile(FILE *fp, int64_t base);
  // Makes libtiff see the directory at offset as the file's first one (the
  // link to it in the header reads as offset), so that a page whose
  // directory is known is opened without walking the chain to it. False
  // (nothing changed) when the header is not a TIFF one or does not link to
  // first as the file's first directory.
  bool startAtDirectory(uint64_t first, uint64_t offset);
  // Every byte reads as stored again (once libtiff has opened the file).
  void readAsStored() { firstLinkBytes_ = 0; }
  // From now on the bytes at `at` read as `bytes` (the source stays as it
  // is): a directory entry that cannot be right is read as the one the
  // page's data shows.
  void presentAs(uint64_t at, std::vector<uint8_t> bytes) { presented_.push_back({at, std::move(bytes)}); }
  bool presentsChanges() const { return !presented_.empty(); }
  // Reads the bytes another stream reads (its file or memory, and what it
  // presents changed), from a position of its own.
  void shareSource(const TiffStream &other);

  // libtiff's client procedures.
  tmsize_t read(void *dest, tmsize_t count);
  tmsize_t write(const void *src, tmsize_t count);
  toff_t seek(toff_t offset, int whence);
  toff_t size();

  // Hands over the bytes of a memory stream we own.
  std::vector<uint8_t> release();
  // The bytes of a memory stream.
  const uint8_t *bytes() const { return view_; }
  uint64_t length() const { return file_ ? 0 : length_; }
  ryx_info *record() const { return info_; }
  // Errors libtiff reported on this stream: a decoder that recovers from
  // bad data still reports it, and the row then fails.
  void countError() { ++errors_; }
  uint64_t errors() const { return errors_; }
  // From now on writes are dropped (and reported as done): a page that
  // failed is closed without libtiff writing its directory and strip
  // tables after the data, so an earlier file or page stays as it was.
  void discardWrites() { discard_ = true; }
  // From now on a file stream leaves the file as it is and holds what is
  // written in memory (and reads it back from there), until commitHeld: a
  // page appended to a file the caller gave is written whole or not at all
  // over the file's earlier bytes. A file added to where it is (its staging
  // keeps its old length, uvo_AppendIsKept) takes what lies past its old end
  // at once, and only the writes within it are held.
  void holdWrites();
  // Writes what was held: first what lies past the file's old end, and
  // only once that is all written and flushed, the few bytes within it (the
  // earlier directory's link to the new one), after handing their range to
  // the staging of a file added to where it is (uvo_AppendSaveBytes), which
  // puts them back if the output fails later. False when a write or the
  // flush fails, or those bytes cannot be kept; the file's earlier bytes are
  // then as they were, unless a write within them failed part-way.
  bool commitHeld();

 private:
  ryx_info *info_;
  std::vector<uint8_t> block_;     // our own bytes (growing when written)
  const uint8_t *view_ = nullptr;  // the bytes read: block_ or the caller's
  uint64_t length_ = 0;
  bool writable_ = false;
  FILE *file_ = nullptr;
  int64_t base_ = 0;
  uint64_t pos_ = 0;
  // The file is positioned only when it does not already stand where the
  // next read or write goes, in the same direction: libtiff reads and writes
  // strips one after another, and a seek per strip would cost system calls
  // (and, after a write, a read-back of the stdio buffer) on every row. The
  // file's end is kept once known and moved by our writes, for libtiff
  // asks for it before every strip it appends.
  enum class Direction { none, reading, writing };
  Direction direction_ = Direction::none;
  bool endKnown_ = false;
  uint64_t end_ = 0;
  bool placeFile(Direction direction);
  uint8_t firstLink_[8] = {};                      // the header's link to the first directory as read
  uint64_t firstLinkAt_ = 0, firstLinkBytes_ = 0;  // where it is; 0 bytes: as stored
  uint64_t errors_ = 0;
  bool discard_ = false;
  // Writes held for a file: those past its old end (heldFrom_) and, in
  // order, those within it.
  struct Patch {
    uint64_t at;
    std::vector<uint8_t> bytes;
  };
  std::vector<Patch> presented_;
  bool holding_ = false;
  bool tailInFile_ = false;  // what lies past heldFrom_ goes to the file, not to tail_
  uint64_t heldFrom_ = 0;
  std::vector<uint8_t> tail_;
  std::vector<Patch> patches_;
  tmsize_t holdWrite(const uint8_t *src, uint64_t count);
  tmsize_t fileWrite(const void *src, tmsize_t count);
  void readHeld(uint64_t from, uint8_t *dest, uint64_t count);
  // Copies into dest (the bytes from offset from on, n of them) what the
  // patches hold for them, later patches over earlier ones.
  static void overlay(const std::vector<Patch> &patches, uint64_t from, uint64_t n, uint8_t *dest);
};

// libtiff open on a stream of its own (the reader's, the writer's, or one
// plane's of a planar page), closed with it.
struct TiffOnStream {
  explicit TiffOnStream(ryx_info *info) : stream(info) {}
  ~TiffOnStream() {
    if (tif) TIFFClose(tif);
  }
  TiffOnStream(const TiffOnStream &) = delete;
  TiffOnStream &operator=(const TiffOnStream &) = delete;
  TiffStream stream;
  TIFF *tif = nullptr;
};

// Sets a page's tags in turn and keeps whether every one was taken. libtiff
// refuses a tag it cannot store (a failed allocation, or a compression whose
// codec state cannot be made); once one is refused the rest are skipped, and
// the page must not be written: it would not be the page asked for, and a
// codec without its state crashes when used.
class TiffTags {
 public:
  explicit TiffTags(TIFF *tif) : tif_(tif) {}
  template <typename... Values>
  void set(uint32_t tag, Values... values) {
    if (ok_) ok_ = TIFFSetField(tif_, tag, values...) != 0;
  }
  bool ok() const { return ok_; }

 private:
  TIFF *tif_;
  bool ok_ = true;
};

// What a page keeps of the EXIF block of the caller's metadata: texts of
// its first directory as the page's tags, and where its EXIF and GPS
// directories were written (0: none).
struct TiffExif {
  std::vector<std::pair<uint32_t, std::string>> texts;
  uint64_t exifOffset = 0, gpsOffset = 0;
};
// Writes the EXIF and GPS directories of an EXIF block to a TIFF opened for
// writing before any tag of its page is set, and sets its page up again. A
// block libtiff cannot read whole is kept as far as it is read, with a
// warning. False (after ryxError) only when the page cannot be started.
bool tiffWriteExifBlock(ryx_info *info, TIFF *tif, const uint8_t *block, size_t length, TiffExif &exif);
// The same for the EXIF block of the record's metadata, if any.
bool tiffWriteExif(ryx_info *info, TIFF *tif, TiffExif &exif);
// The page's tags of what tiffWriteExif kept.
void tiffSetExifTags(const TiffExif &exif, TiffTags &tags);
// The EXIF block of a page read (its texts and its EXIF and GPS
// directories, as a JPEG's EXIF segment holds them) added to the record's
// metadata, where the page has an EXIF or GPS directory.
void tiffReadExif(ryx_info *info, TIFF *tif);
// That block of the current page read; false when the page has none (or
// one too large, with a warning).
bool tiffExifBlock(ryx_info *info, TIFF *tif, std::string &block);

// Opens libtiff on a stream with the record's message handlers: errors go
// to ryxError, warnings to ryxWarning, unless `handler` takes both (with
// `user`). mode as for TIFFOpen. NULL on failure (after a message).
TIFF *tiffOpenStream(TiffStream &stream, const char *mode, TIFFErrorHandlerExtR handler = nullptr,
                     void *user = nullptr);

// Every byte of the record's source after srcoffset (file), of its buffer,
// or of its read function until it ends. False after a message.
bool tiffLoadSource(ryx_info *info, std::vector<uint8_t> &bytes);
// Connects a stream to the record's source without copying where it can
// (a file or a buffer).
bool tiffConnectSource(ryx_info *info, TiffStream &stream);
// Hands finished bytes to the record's destination kind (function, bounded
// buffer, work block for ryxBUFFER, or the file at destoffset).
bool tiffDeliver(ryx_info *info, const uint8_t *bytes, uint64_t size);
// A piece of the output written to a file destination at offset at past
// its start, and the file cut back to its start (a stream abandoned).
bool tiffDeliverPiece(ryx_info *info, uint64_t at, const uint8_t *bytes, uint64_t size);
void tiffCutDestination(ryx_info *info);
// A memory destination takes a block of its record's allocator as its data
// (size bytes); false, with the error set, when it cannot.
bool tiffAdoptBlock(ryx_info *info, uint8_t *block, uint64_t size);

// A copy of text (or size bytes) in a block of the record's allocator.
char *tiffCopyText(ryx_info *info, const char *text);
uint8_t *tiffCopyBytes(ryx_info *info, const void *bytes, uint64_t size);

// ---- reading --------------------------------------------------------------

// Opens the reader on a TIFF (whole pages) or on an in-memory TIFF wrapped
// around a headerless CCITT stream, and describes the current page in the
// record. 1 on success.
int tiffReaderGetInfo(ryx_info *info, int32_t format);
int32_t tiffReaderNextBytes(ryx_info *info, uint8_t *bytes, int32_t size);
int tiffReaderToFrame(ryx_info *info, int32_t format);
void tiffEndReader(ryx_info *info);
// Reads the record's current page through as the reader would, without
// delivering rows or changing the record's description: 1 every strip or
// tile lies inside the file and decodes cleanly, 2 it decodes only as read
// otherwise than stored (a RowsPerStrip that cannot be right), 0 refused
// (an error says why).
int tiffCheckPage(ryx_info *info);
// libtiff's handle on the page a reader has described and not yet read
// rows of; NULL otherwise.
TIFF *tiffReaderPage(ryx_info *info);

// The directory offsets of the record's source file (one per page) as an
// earlier record found them; false when the file is not known as it is now.
bool tiffKeptPages(const ryx_info *info, std::vector<uint64_t> &offsets);
// Walks the directory chain of the source file stream reads and keeps the
// offsets for the records that follow, when the walk finds the pages
// libtiff counted.
void tiffKeepPages(const ryx_info *info, TiffStream &stream, uint64_t pages);
// The directory offsets of the TIFF (at byte 0 of file fp, read through
// stream) a page is to be appended to: as kept, or walked now; false when
// the chain does not end in a readable last directory.
bool tiffAppendingPages(FILE *fp, TiffStream &stream, std::vector<uint64_t> &offsets);
// Keeps the directory offsets of the file once a page is written into it:
// offsets are the pages it had before (none for a new file), and the page
// written is the one the last of them (or the header) now links to.
void tiffKeepAppendedPage(FILE *fp, TiffStream &stream, std::vector<uint64_t> offsets);

// ---- writing --------------------------------------------------------------

int32_t tiffWriterRow(ryx_info *info, int32_t format, const uint8_t *bytes, int32_t size);
// Finishes the output (the last strip, the directory, the delivery) and
// frees the writer; errors are reported and fail the last row write.
void tiffEndWriter(ryx_info *info);
// Writes the source's current page to the destination without decoding it:
// its tags and its compressed strips or tiles as they are. 1 copied, 0 failed
// (after a message), -1 a page that must be decoded instead.
int tiffCopyPage(ryx_info *source, ryx_info *dest);

// What the markers of a JPEG stream say: geometry, components with their
// sampling factors, and whether three components are YCbCr. A TIFF strip
// cannot hold a stream of another coding than sequential Huffman, of other
// than 8 bits, of other than gray or three components, or with unreadable
// markers.
struct JpegStreamLayout {
  uint32_t width = 0, height = 0, components = 0, precision = 0;
  uint32_t h[4] = {0, 0, 0, 0}, v[4] = {0, 0, 0, 0};
  bool ycbcr = false;
  // Where the stream's first EXIF block, XMP packet and comment lie in it
  // (lengths 0: none).
  size_t exifAt = 0, exifLength = 0, xmpAt = 0, xmpLength = 0, commentAt = 0, commentLength = 0;
};
// The layout from the markers before the first scan: 1 a stream a TIFF
// strip holds as it is, 0 one it cannot hold, -1 bytes that end before the
// first scan.
int jpegStreamLayout(const uint8_t *bytes, size_t size, JpegStreamLayout &layout);

// The JPEG stream of source written into dest's TIFF as the one strip of a
// JPEG-compressed page, with its own tables: 1 written, 0 failed, -1 a
// stream the TIFF cannot hold as it is (the rows are to be coded again).
int tiffWrapJpegStream(ryx_info *source, ryx_info *dest);
// Writes the source's current page to a bare JPEG or G4 destination as the
// stream its stored data makes: the JPEG strips joined with their tables,
// or the single G4 strip. 1 copied, 0 failed (after a message), -1 a page
// that must be decoded instead.
int tiffCopyBareStream(ryx_info *source, ryx_info *dest);

// ---- headerless CCITT -----------------------------------------------------

// An in-memory TIFF of one page holding the CCITT stream of the source as
// its single strip, with the geometry and fax mode the caller set.
bool faxWrapSource(ryx_info *info, int32_t format, std::vector<uint8_t> &tiff);
// The single strip of an in-memory one-page TIFF, the bare CCITT stream.
bool faxStripOf(ryx_info *info, const uint8_t *tiff, uint64_t size, std::vector<uint8_t> &strip);
// The TIFF options word of a fax mode (2-D coding, uncompressed mode,
// byte-aligned EOLs share the T4 option bits).
uint32_t faxT4Options(const ryx_faxmode &mode);

// ---- JPEG strips ----------------------------------------------------------

// Encodes rows rows of 8-bit samples (1 or 3 channels) as one complete JPEG
// stream with the record's quantisation tables or quality; three channels
// take the luminance sampling factors h by v (chroma 1 by 1). False after a
// message.
bool jpegEncodeStrip(ryx_info *info, const uint8_t *rows, uint32_t width, uint32_t rows_count, int channels,
                     int h, int v, std::vector<uint8_t> &out);
// Horizontal and vertical sampling of the chroma planes as the TIFF
// YCbCrSubsampling tag records it (the luminance factors of the record,
// 2 by 2 by default).
void jpegSubsampling(const ryx_info *info, uint16_t &horizontal, uint16_t &vertical);

#endif
