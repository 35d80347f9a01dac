// TIFF module: the byte streams libtiff works on, libtiff's messages routed
// to the record, loading a source and delivering finished bytes to a
// destination.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <new>

#include "ryxtiff_internal.h"
#include "uvo_basics.h"

namespace {

// Largest TIFF the module holds in memory or hands to a memory destination:
// the record's sizes are 32-bit.
constexpr uint64_t kMaxMemoryStream = UINT32_MAX;

// tiffOpenStream passes the TiffStream itself as libtiff's client handle, so the cast is valid in
// each of these callbacks. The stream must outlive the TIFF opened on it.
tmsize_t procRead(thandle_t h, void *dest, tmsize_t count) {
  return static_cast<TiffStream *>(h)->read(dest, count);
}
tmsize_t procWrite(thandle_t h, void *src, tmsize_t count) {
  return static_cast<TiffStream *>(h)->write(src, count);
}
toff_t procSeek(thandle_t h, toff_t offset, int whence) {
  return static_cast<TiffStream *>(h)->seek(offset, whence);
}
// Closes nothing: the stream belongs to the caller, which still needs it after TIFFClose, as when
// finishWriter commits or releases its bytes.
int procClose(thandle_t) { return 0; }
toff_t procSize(thandle_t h) { return static_cast<TiffStream *>(h)->size(); }
// Zero tells libtiff that the stream cannot be mapped, so it fetches its bytes through procRead,
// where the substituted bytes are laid over the stored ones.
int procMap(thandle_t, void **, toff_t *) { return 0; }
void procUnmap(thandle_t, void *, toff_t) {}

// libtiff's message as one text: "module: message".
void formatMessage(char (&text)[512], const char *module, const char *fmt, va_list ap) {
  int n = module && *module ? snprintf(text, sizeof text, "%s: ", module) : 0;
  // snprintf returns the length it wanted, so 512 or more means the prefix did not fit. The
  // message then starts at 0 and replaces it; otherwise text + n would lie outside the array and
  // the remaining size would wrap.
  if (n < 0 || n >= int(sizeof text)) n = 0;
  vsnprintf(text + n, sizeof text - size_t(n), fmt, ap);
}

// The user pointer must be the TiffStream, as tiffOpenStream sets it when no other handler is
// given. Returning 1 tells libtiff the message is dealt with, so its global handler is not called
// as well.
int reportError(TIFF *, void *user, const char *module, const char *fmt, va_list ap) {
  char text[512];
  formatMessage(text, module, fmt, ap);
  auto *stream = static_cast<TiffStream *>(user);
  stream->countError();
  ryxError(stream->record(), text);
  return 1;
}

// Warnings of the fax decoders ("Premature EOL", "Line length mismatch",
// "Premature EOF") mean a line was cut short or padded with invented
// pixels: they count as errors, so that the band they come from fails.
// Every other warning (unknown tags, odd metadata) loses nothing.
bool warningMeansDamage(const char *module) {
  // Only the first ten characters are compared, so longer names such as "Fax3DecodeRLE" match too.
  return module != nullptr &&
         (strncmp(module, "Fax3Decode", 10) == 0 || strncmp(module, "Fax4Decode", 10) == 0);
}

int reportWarning(TIFF *tif, void *user, const char *module, const char *fmt, va_list ap) {
  if (warningMeansDamage(module)) return reportError(tif, user, module, fmt, ap);
  char text[512];
  formatMessage(text, module, fmt, ap);
  ryxWarning(static_cast<TiffStream *>(user)->record(), text);
  return 1;
}

// Appends everything from srcoffset to the end of the file. An allocation failure is left to
// tiffLoadSource, which catches it.
bool readWholeFile(ryx_info *info, std::vector<uint8_t> &bytes) {
  if (fseeko(info->srcfp, info->srcoffset, SEEK_SET) != 0) {
    ryxError(info, "Unable to position the source file.");
    return false;
  }
  uint8_t chunk[65536];
  for (;;) {
    size_t got = fread(chunk, 1, sizeof chunk, info->srcfp);
    // fread gives 0 at the end of the file and after an error alike; ferror below the loop tells
    // them apart.
    if (got == 0) break;
    // Checked before the insert, so the vector never grows past what a 32-bit size can state.
    if (bytes.size() + got > kMaxMemoryStream) {
      ryxError(info, "The source is too large.");
      return false;
    }
    bytes.insert(bytes.end(), chunk, chunk + got);
  }
  if (ferror(info->srcfp)) {
    ryxError(info, "Unable to read the source file.");
    return false;
  }
  return true;
}

bool readWholeFunction(ryx_info *info, std::vector<uint8_t> &bytes) {
  // The caller's buffer size is used up to 1 MiB: 5000000 becomes 1048576, and zero or a negative
  // size becomes 4096.
  const int32_t ask = info->srcfnbufsize > 0 ? std::min(info->srcfnbufsize, 1 << 20) : 4096;
  std::vector<uint8_t> chunk(static_cast<size_t>(ask));
  for (;;) {
    int32_t got = info->srcfn(chunk.data(), ask, info->srcfnptr);
    if (got == 0) return true;
    // A count above ask must be refused as well as a negative one: the insert below would read
    // past the end of chunk.
    if (got < 0 || got > ask) {
      ryxError(info, "I/O error reading the source.");
      return false;
    }
    if (bytes.size() + size_t(got) > kMaxMemoryStream) {
      ryxError(info, "The source is too large.");
      return false;
    }
    bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + got);
  }
}

// Sends the bytes in order, in pieces: 10000 bytes with a 4096-byte buffer go as 4096, 4096 and
// 1808. A piece taken only in part counts as a failure, and with size 0 the function is not
// called.
bool deliverFunction(ryx_info *info, const uint8_t *bytes, uint64_t size) {
  const uint64_t chunk = info->destfnbufsize > 0 ? uint64_t(info->destfnbufsize) : 4096;
  for (uint64_t done = 0; done < size;) {
    int32_t part = int32_t(std::min(chunk, size - done));
    if (info->destfn(bytes + done, part, info->destfnptr) != part) {
      ryxError(info, "The destination function did not take the data.");
      return false;
    }
    done += uint64_t(part);
  }
  return true;
}

}  // namespace

// ---- TiffStream -------------------------------------------------------------

void TiffStream::borrow(const uint8_t *bytes, uint64_t size) {
  view_ = bytes;
  length_ = size;
  writable_ = false;
  pos_ = 0;
}

void TiffStream::own(std::vector<uint8_t> bytes) {
  block_ = std::move(bytes);
  // Taken after the move, since view_ must point into the storage block_ now holds.
  view_ = block_.data();
  length_ = block_.size();
  writable_ = true;
  pos_ = 0;
}

// Hands the block to the caller and resets the view, which would otherwise point into memory the
// stream no longer owns.
std::vector<uint8_t> TiffStream::release() {
  std::vector<uint8_t> bytes = std::move(block_);
  block_.clear();
  view_ = nullptr;
  length_ = 0;
  pos_ = 0;
  return bytes;
}

// Position 0 of the stream is byte base of the file. Clearing the direction makes the first access
// seek, and clearing endKnown_ makes size() measure this file.
void TiffStream::useFile(FILE *fp, int64_t base) {
  file_ = fp;
  base_ = base;
  pos_ = 0;
  direction_ = Direction::none;
  endKnown_ = false;
}

// C stdio needs a positioning call between reading and writing the same FILE, so a seek is skipped
// only if the direction is unchanged and the file already stands at the right byte. The ftello
// check also catches moves made elsewhere, such as by another stream sharing the file.
bool TiffStream::placeFile(Direction direction) {
  const off_t at = off_t(base_ + int64_t(pos_));
  if (direction_ == direction && ftello(file_) == at) return true;
  direction_ = Direction::none;
  if (fseeko(file_, at, SEEK_SET) != 0) return false;
  direction_ = direction;
  return true;
}

// Takes the bytes from held writes, the file or the memory block, then lays the substituted bytes
// over them. Fewer than count come back at the end of the data, and -1 means a negative count or a
// failed seek.
tmsize_t TiffStream::read(void *dest, tmsize_t count) {
  if (count < 0) return -1;
  const uint64_t from = pos_;
  uint64_t n = 0;
  if (file_ && holding_ && !tailInFile_) {
    const uint64_t end = heldFrom_ + tail_.size();
    // With heldFrom_ 1000 and 200 bytes in tail_, a read of 100 at 1150 is cut to 50. A position
    // beyond the end, which seek() allows, gives 0.
    n = pos_ < end ? std::min<uint64_t>(end - pos_, uint64_t(count)) : 0;
    readHeld(pos_, static_cast<uint8_t *>(dest), n);
  } else if (file_) {
    if (!placeFile(Direction::reading)) return -1;
    n = fread(dest, 1, size_t(count), file_);
    // A short read leaves the end-of-file flag set, which would end every
    // later read: the next read positions the file anew, which clears it.
    if (n < uint64_t(count)) direction_ = Direction::none;
  } else {
    uint64_t left = pos_ < length_ ? length_ - pos_ : 0;
    n = std::min<uint64_t>(left, uint64_t(count));
    if (n) memcpy(dest, view_ + pos_, size_t(n));
  }
  pos_ += n;
  // The header's link to the first directory, as startAtDirectory set it.
  for (uint64_t i = 0; i < firstLinkBytes_; ++i) {
    const uint64_t at = firstLinkAt_ + i;
    if (at >= from && at < from + n) static_cast<uint8_t *>(dest)[at - from] = firstLink_[i];
  }
  overlay(presented_, from, n, static_cast<uint8_t *>(dest));
  // The bytes held within the old end of a file whose new bytes went to it.
  if (tailInFile_ && holding_) overlay(patches_, from, n, static_cast<uint8_t *>(dest));
  return tmsize_t(n);
}

// Copies just the part each patch shares with the range read. For 50 bytes from 100 and a 20-byte
// patch at 140, lo is 140 and hi 150, so 10 bytes go to dest + 40. Patches apply in the order they
// were made, so a later one wins where two overlap.
void TiffStream::overlay(const std::vector<Patch> &patches, uint64_t from, uint64_t n, uint8_t *dest) {
  for (const Patch &p : patches) {
    const uint64_t lo = std::max(from, p.at), hi = std::min(from + n, p.at + p.bytes.size());
    if (lo < hi) memcpy(dest + (lo - from), p.bytes.data() + (lo - p.at), size_t(hi - lo));
  }
}

// Gives this stream its own position over the same source. A memory block is only borrowed, so the
// other stream must keep it unchanged for as long as this one is used.
void TiffStream::shareSource(const TiffStream &other) {
  if (other.file_) {
    useFile(other.file_, other.base_);
  } else {
    borrow(other.view_, other.length_);
  }
  presented_ = other.presented_;
}

// Makes read() show a header whose first-directory link is offset instead of first; the stored
// bytes stay as they are. On false no substitute is active and the header reads as stored.
bool TiffStream::startAtDirectory(uint64_t first, uint64_t offset) {
  // Any earlier substitute is dropped first, so the check below sees the stored link.
  firstLinkBytes_ = 0;
  uint8_t head[16] = {};
  seek(0, SEEK_SET);
  const tmsize_t got = read(head, 16);
  seek(0, SEEK_SET);  // libtiff reads the header from where the stream stands
  if (got < 8) return false;
  const bool little = head[0] == 'I' && head[1] == 'I';
  if (!little && !(head[0] == 'M' && head[1] == 'M')) return false;
  const unsigned version = little ? head[2] | head[3] << 8 : head[2] << 8 | head[3];
  if (version != 42 && version != 43) return false;
  // Classic TIFF (42) has a 4-byte link at byte 4, BigTIFF (43) an 8-byte link at byte 8.
  const uint64_t bytes = version == 43 ? 8 : 4, at = version == 43 ? 8 : 4;
  if (version == 43 && got < 16) return false;
  if (bytes == 4 && offset > UINT32_MAX) return false;
  uint64_t stored = 0;
  for (uint64_t i = 0; i < bytes; ++i) {
    // For a 4-byte link, byte 0 has shift 0 in little-endian order and 24 in big-endian: offset
    // 0x01020304 is stored as 04 03 02 01 or 01 02 03 04.
    const uint64_t shift = 8 * (little ? i : bytes - 1 - i);
    stored |= uint64_t(head[at + i]) << shift;
    firstLink_[i] = uint8_t(offset >> shift);
  }
  // A different stored link means the caller's page list does not describe this file, so its
  // offsets must not be used.
  if (stored != first) return false;
  firstLinkAt_ = at;
  firstLinkBytes_ = bytes;
  return true;
}

tmsize_t TiffStream::write(const void *src, tmsize_t count) {
  if (count < 0) return -1;
  // Tested before everything else: after discardWrites libtiff is told its writes succeeded while
  // nothing is stored.
  if (discard_) return count;
  if (file_ && holding_) return holdWrite(static_cast<const uint8_t *>(src), uint64_t(count));
  if (file_) return fileWrite(src, count);
  if (!writable_) return -1;
  uint64_t end = pos_ + uint64_t(count);
  if (end > kMaxMemoryStream) return -1;
  try {
    // The block only grows, and a gap left by seeking past its end is zero-filled: writing 5 bytes
    // at 20 to a 10-byte block makes it 25 long, with 10 to 19 zero.
    if (end > block_.size()) block_.resize(size_t(end));
  } catch (const std::bad_alloc &) {
    return -1;
  }
  memcpy(block_.data() + pos_, src, size_t(count));
  // The resize may have moved the storage, so the view is taken again.
  view_ = block_.data();
  length_ = block_.size();
  pos_ = end;
  return count;
}

// Writes at pos_ and advances by what was taken, which may be less than count. The known end is
// raised along with it, so size() need not seek again.
tmsize_t TiffStream::fileWrite(const void *src, tmsize_t count) {
  if (!placeFile(Direction::writing)) return -1;
  size_t put = fwrite(src, 1, size_t(count), file_);
  if (put < size_t(count)) direction_ = Direction::none;
  pos_ += put;
  if (endKnown_) end_ = std::max(end_, pos_);
  return tmsize_t(put);
}

toff_t TiffStream::seek(toff_t offset, int whence) {
  uint64_t from = whence == SEEK_CUR ? pos_ : whence == SEEK_END ? uint64_t(size()) : 0;
  // A negative offset arrives as a huge unsigned number, and the wrapping sum is still right: 100
  // plus -20 gives 80. A result below zero wraps to near 2^64 and fails the limit, leaving pos_
  // unchanged.
  uint64_t target = from + offset;
  if (target > (uint64_t(1) << 62)) return toff_t(-1);
  pos_ = target;
  return pos_;
}

toff_t TiffStream::size() {
  if (!file_) return length_;
  if (holding_ && !tailInFile_) return heldFrom_ + tail_.size();
  if (endKnown_) return end_;
  // Measuring moves the file position, so the next read or write has to seek. The end is then
  // remembered relative to base_: a file of 5000 bytes with base 4096 has size 904.
  direction_ = Direction::none;
  if (fseeko(file_, 0, SEEK_END) != 0) return 0;
  off_t end = ftello(file_);
  end_ = end > base_ ? uint64_t(end - base_) : 0;
  endKnown_ = true;
  return end_;
}

// Call it after useFile and before the first write. From here the old end, heldFrom_, divides the
// writes: bytes below it become patches, bytes from it on go to tail_ or straight to the file. A
// memory stream holds nothing.
void TiffStream::holdWrites() {
  // Cleared before size() is asked, which would otherwise answer from an earlier hold's tail
  // instead of the file.
  holding_ = false;
  heldFrom_ = file_ ? uint64_t(size()) : 0;
  tail_.clear();
  patches_.clear();
  holding_ = file_ != nullptr;
  // A file added to where it is takes the new bytes at once: its staging
  // cuts them off again when the page fails.
  tailInFile_ = holding_ && uvo_AppendIsKept(fileno(file_)) == 1;
}

// Splits a write at the old end: with heldFrom_ 1000, 30 bytes at 990 become a 10-byte patch and
// 20 bytes of new data. The 32-bit limit applies only to a tail kept in memory.
tmsize_t TiffStream::holdWrite(const uint8_t *src, uint64_t count) {
  const uint64_t start = pos_, end = pos_ + count;
  if (!tailInFile_ && end > heldFrom_ && end - heldFrom_ > kMaxMemoryStream) return -1;
  try {
    if (start < heldFrom_) {
      const uint64_t within = std::min(end, heldFrom_) - start;
      patches_.push_back({start, std::vector<uint8_t>(src, src + within)});
    }
    if (end > heldFrom_) {
      const uint64_t from = std::max(start, heldFrom_);
      if (tailInFile_) {
        // fileWrite writes at pos_, so the position first skips the part kept as a patch.
        pos_ = from;
        if (fileWrite(src + (from - start), tmsize_t(end - from)) != tmsize_t(end - from)) return -1;
      } else {
        if (end - heldFrom_ > tail_.size()) tail_.resize(size_t(end - heldFrom_));
        memcpy(tail_.data() + (from - heldFrom_), src + (from - start), size_t(end - from));
      }
    }
  } catch (const std::bad_alloc &) {
    return -1;
  }
  pos_ = end;
  return tmsize_t(count);
}

// The range must end within the held data, as the count read() computes ensures; the copy from
// tail_ does no check of its own.
void TiffStream::readHeld(uint64_t from, uint8_t *dest, uint64_t count) {
  const uint64_t end = from + count;
  if (from < heldFrom_) {
    const uint64_t within = std::min(end, heldFrom_) - from;
    size_t got = 0;
    direction_ = Direction::none;
    if (fseeko(file_, off_t(base_ + int64_t(from)), SEEK_SET) == 0)
      got = fread(dest, 1, size_t(within), file_);
    // Bytes the file does not yield become zeros, so that dest is filled completely.
    memset(dest + got, 0, size_t(within - got));
  }
  if (end > heldFrom_) {
    const uint64_t start = std::max(from, heldFrom_);
    memcpy(dest + (start - from), tail_.data() + (start - heldFrom_), size_t(end - start));
  }
  // Applied last, because the file still holds the old bytes at these places.
  overlay(patches_, from, count, dest);
}

// Writes the new bytes and flushes them before touching anything below the old end, so a failure
// up to there leaves the old contents as they were. Without a hold there is nothing to do.
bool TiffStream::commitHeld() {
  if (!holding_) return true;
  holding_ = false;
  direction_ = Direction::none;
  endKnown_ = false;
  const auto put = [this](uint64_t at, const std::vector<uint8_t> &bytes) {
    return fseeko(file_, off_t(base_ + int64_t(at)), SEEK_SET) == 0 &&
           fwrite(bytes.data(), 1, bytes.size(), file_) == bytes.size();
  };
  if ((!tailInFile_ && !put(heldFrom_, tail_)) || fflush(file_) != 0) return false;
  // A file added to where it is keeps the bytes the links change, so that
  // a failure (here or later) can put them back; bytes it cannot keep are
  // left as they are and the page fails.
  for (const Patch &p : patches_)
    if (uvo_AppendSaveBytes(fileno(file_), base_ + int64_t(p.at), int64_t(p.bytes.size())) != 0) return false;
  // Starts only once the old bytes of every patch have been saved, so no patch is written that
  // could not be undone.
  for (const Patch &p : patches_)
    if (!put(p.at, p.bytes)) return false;
  // Buffered data can still fail to reach the file, for instance on a full disk; the flush brings
  // that into the result.
  return fflush(file_) == 0;
}

// ---- opening, sources, destinations ---------------------------------------

TIFF *tiffOpenStream(TiffStream &stream, const char *mode, TIFFErrorHandlerExtR handler, void *user) {
  ryx_info *info = stream.record();
  TIFFOpenOptions *options = TIFFOpenOptionsAlloc();
  if (!options) {
    ryxError(info, "Memory allocation error.");
    return nullptr;
  }
  // A caller's handler receives both errors and warnings with its own user pointer. Without one
  // they go to the stream's record, and the errors are counted there.
  TIFFOpenOptionsSetErrorHandlerExtR(options, handler ? handler : reportError, handler ? user : &stream);
  TIFFOpenOptionsSetWarningHandlerExtR(options, handler ? handler : reportWarning, handler ? user : &stream);
  // Bounds any single allocation libtiff makes, so that a damaged size in a file cannot ask for
  // unlimited memory.
  TIFFOpenOptionsSetMaxSingleMemAlloc(options, tmsize_t(kTiffMaxBand));
  TIFF *tif = TIFFClientOpenExt("ryxtiff", mode, &stream, procRead, procWrite, procSeek, procClose, procSize,
                                procMap, procUnmap, options);
  // libtiff copies the options while opening, so they can be freed whether or not the open
  // succeeded.
  TIFFOpenOptionsFree(options);
  return tif;
}

bool tiffLoadSource(ryx_info *info, std::vector<uint8_t> &bytes) {
  try {
    // A source whose pointer is null leaves the switch and is reported like an unknown kind.
    switch (info->src) {
      case ryxFILE:
        if (!info->srcfp) break;
        return readWholeFile(info, bytes);
      case ryxBUFFER:
        if (!info->srcbuffer) break;
        bytes.assign(info->srcbuffer, info->srcbuffer + info->srcsize);
        return true;
      case ryxFUNCTION:
        if (!info->srcfn) break;
        return readWholeFunction(info, bytes);
      default:
        break;
    }
  } catch (const std::bad_alloc &) {
    ryxError(info, "Memory allocation error.");
    return false;
  }
  ryxError(info, "Unsupported source object");
  return false;
}

// Files and buffers are used in place and must stay valid while the stream is. A source function
// cannot seek, so its data is read whole into a block the stream owns.
bool tiffConnectSource(ryx_info *info, TiffStream &stream) {
  if (info->src == ryxFILE && info->srcfp) {
    stream.useFile(info->srcfp, info->srcoffset);
    return true;
  }
  if (info->src == ryxBUFFER && info->srcbuffer) {
    stream.borrow(info->srcbuffer, info->srcsize);
    return true;
  }
  std::vector<uint8_t> bytes;
  if (!tiffLoadSource(info, bytes)) return false;
  if (bytes.empty()) {
    ryxError(info, "The source is empty.");
    return false;
  }
  stream.own(std::move(bytes));
  return true;
}

// The position counts from destoffset: at 100 with destoffset 512 writes at byte 612.
bool tiffDeliverPiece(ryx_info *info, uint64_t at, const uint8_t *bytes, uint64_t size) {
  if (!info->destfp || fseeko(info->destfp, info->destoffset + off_t(at), SEEK_SET) != 0 ||
      fwrite(bytes, 1, size_t(size), info->destfp) != size_t(size)) {
    ryxError(info, "Unable to write to the destination file.");
    return false;
  }
  return true;
}

void tiffCutDestination(ryx_info *info) {
  // The flush comes first: bytes still buffered would otherwise be written after the cut and
  // lengthen the file again.
  if (info->destfp && fflush(info->destfp) == 0 && ftruncate(fileno(info->destfp), info->destoffset) == 0)
    fseeko(info->destfp, info->destoffset, SEEK_SET);
}

bool tiffDeliver(ryx_info *info, const uint8_t *bytes, uint64_t size) {
  switch (info->dest) {
    case ryxFILE:
      return tiffDeliverPiece(info, 0, bytes, size);
    case ryxFUNCTION:
      return deliverFunction(info, bytes, size);
    case ryxBOUNDEDBUFFER:
      // Checked before copying, so a result that does not fit leaves the buffer untouched.
      if (size > info->destbuffersize) {
        ryxError(info, "The destination buffer is too small.");
        return false;
      }
      memcpy(info->destbuffer, bytes, size_t(size));
      info->datasize = uint32_t(size);
      info->curp = static_cast<uint8_t *>(info->destbuffer) + size;
      *info->destdatasize = uint32_t(size);
      return true;
    case ryxBUFFER: {
      if (size > kMaxMemoryStream) {
        ryxError(info, "The output is too large for a memory destination.");
        return false;
      }
      uint8_t *block = tiffCopyBytes(info, bytes, size);
      if (!block) {
        ryxError(info, "Memory allocation error.");
        return false;
      }
      if (tiffAdoptBlock(info, block, size)) return true;
      // The block was not adopted, so it is still owned here and must be freed.
      info->freefn(block);
      return false;
    }
    default:
      ryxError(info, "Unsupported destination object");
      return false;
  }
}

char *tiffCopyText(ryx_info *info, const char *text) {
  // The added 1 copies the terminating zero, and keeps the size above 0 for an empty text.
  return reinterpret_cast<char *>(tiffCopyBytes(info, text, strlen(text) + 1));
}

// On true the record holds the block; on false it stays the caller's to free. The size check must
// come first, as the record's fields take only 32 bits.
bool tiffAdoptBlock(ryx_info *info, uint8_t *block, uint64_t size) {
  if (size > kMaxMemoryStream) {
    ryxError(info, "The output is too large for a memory destination.");
    return false;
  }
  info->buffer = block;
  info->curp = block + size;
  info->buffersize = info->datasize = uint32_t(size);
  return true;
}

// The block comes from the record's allocfn and is released with its freefn. Null stands for a
// failed allocation and also for a size of 0 or above 32 bits; reporting is left to the caller.
uint8_t *tiffCopyBytes(ryx_info *info, const void *bytes, uint64_t size) {
  if (size == 0 || size > UINT32_MAX) return nullptr;
  auto *block = static_cast<uint8_t *>(info->allocfn(size_t(size)));
  if (block) memcpy(block, bytes, size_t(size));
  return block;
}
