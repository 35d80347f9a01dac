// The back-ends of the dispatch table: the memory ring (bytes the caller
// writes, and the window of a function source) and the file (read-only file
// or temporary file).
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>

#include "ryx_module_assert.h"
#include "uvo_basics.h"
#include "stream_internal.h"

namespace ryxstream {

namespace {

// Keeps a stream's bytes in a circular memory block or in a FILE and serves reads, writes, seeks
// and discards on them, using the offsets in the shared StreamBuffer record. Writes go to the ring
// until it has no room; ringToFile then moves the content to a temporary file and changes the
// kind, so later calls through the dispatch table reach the file functions. A function source
// fills its ring on demand and takes the same way out when a read falls outside the window.
const char kSource[] = "str_buffio";

uint8_t *ring(StreamBuffer *h) { return static_cast<uint8_t *>(h->store); }
FILE *file(StreamBuffer *h) { return static_cast<FILE *>(h->store); }

// The exported functions can be called without the dispatch table, so kind and store are confirmed
// before the store is cast. A bufSize of 0 would also break the modulo arithmetic below.
bool servesRing(const StreamBuffer *h) { return h && isRingKind(h) && h->store && h->bufSize > 0; }
bool servesFile(const StreamBuffer *h) { return h && isFileKind(h) && h->store; }

// Whether a read or write of count bytes at bytes can be served at all.
bool validTransfer(const void *bytes, int32_t count) { return count >= 0 && (bytes || count == 0); }

// Copies count bytes into the ring at offEnd, wrapping at the end of the
// block; the caller has checked that they fit.
void ringAppend(StreamBuffer *hStr, const uint8_t *data, uint32_t count) {
  // With bufSize 8, offEnd 6 and count 4, two bytes go to slots 6 and 7, two to slots 0 and 1, and
  // offEnd becomes 2.
  const uint32_t first = std::min(count, hStr->bufSize - hStr->offEnd);
  memcpy(ring(hStr) + hStr->offEnd, data, first);
  memcpy(ring(hStr), data + first, count - first);
  hStr->offEnd = static_cast<uint32_t>((uint64_t(hStr->offEnd) + count) % hStr->bufSize);
  RYX_MODULE_ASSERT(hStr->offEnd <= hStr->bufSize, kSource);
}

// Room left in the ring, which keeps one slot free.
uint32_t ringRoom(const StreamBuffer *h) { return h->bufSize - 1 - ringHeld(h); }

// Applies whence to the position; false for whence 2.
bool applyWhence(StreamBuffer *h, uint32_t offset, int32_t whence) {
  if (whence == 2) return false;
  if (whence == 0) h->position = offset;
  // offset is unsigned, so a step back relies on wrap-around modulo 2^32: from position 10, offset
  // 0xFFFFFFFC gives 6.
  if (whence == 1) h->position += offset;
  return true;
}

int32_t seekWithinData(StreamBuffer *h, uint32_t offset, int32_t whence) {
  if (!applyWhence(h, offset, whence)) return -1;
  // Only the upper end is clamped. A position before the first held byte is kept, and the
  // following read refuses it.
  h->position = static_cast<uint32_t>(std::min<uint64_t>(h->position, dataEnd(h)));
  return static_cast<int32_t>(h->position);
}

// end is inclusive: with bytes 100 to 149 held, dataEnd is 150, so 100..149 is present and
// 100..150 is not.
int32_t presence(const StreamBuffer *h, uint32_t start, uint32_t end) {
  return start >= firstHeld(h) && end < dataEnd(h) ? 1 : 0;
}

// size also counts bytes already discarded, so the limit applies to the total ever stored, not to
// what is held now.
bool fitsStream(const StreamBuffer *h, uint64_t count) { return h->size + count <= kStreamLimit; }

// Calls the read function for up to count bytes; a count above what was
// asked is an error.
int32_t pullSource(StreamBuffer *h, uint8_t *buffer, int32_t count) {
  if (!h->readFn) return -1;
  const int32_t got = h->readFn(buffer, count, h->readPtr);
  // errno is set here because the callers report the failure through strerror.
  if (got > count) {
    errno = EPROTO;
    return -1;
  }
  return got;
}

// Writes count bytes to the end of a file; false unless all were written.
bool appendToFile(FILE *f, const void *data, size_t count) {
  // Reads move the file position, and C requires a reposition between reading and writing on one
  // FILE. The flush brings a write error out now, before the caller updates its offsets.
  return fseeko(f, 0, SEEK_END) == 0 && fwrite(data, 1, count, f) == count && fflush(f) == 0;
}

// For a ring, baseOffset is the stream offset of the byte at offBegin, so both must advance
// together.
void dropRingFront(StreamBuffer *h, uint32_t count) {
  h->offBegin = static_cast<uint32_t>((uint64_t(h->offBegin) + count) % h->bufSize);
  h->baseOffset += count;
}

// The bytes stay in the file and file offset 0 still stands for baseOffset, so only offBegin
// moves; firstHeld adds the two.
void dropFileFront(StreamBuffer *h, uint32_t count) { h->offBegin += count; }

}  // namespace

bool ringToFile(StreamBuffer *h, const void *data, uint32_t count) {
  FILE *f = nullptr;
  char *name = nullptr;
  if (!openTempFile(streamMemory(h), &f, &name)) return false;
  const uint32_t held = ringHeld(h);
  // tail is the run from offBegin up to offEnd or the end of the block; the rest wrapped to the
  // front. With bufSize 8, offBegin 6 and offEnd 2, held is 4, tail is 2 and two bytes follow from
  // slot 0.
  const uint32_t tail = h->offEnd >= h->offBegin ? held : h->bufSize - h->offBegin;
  const bool written = appendToFile(f, ring(h) + h->offBegin, tail) &&
                       appendToFile(f, ring(h), held - tail) && (count == 0 || appendToFile(f, data, count));
  if (!written) {
    fclose(f);
    uvo_TempFileRemove(name);
    h->release(name);
    return false;
  }
  // The ring is freed only after the file has everything, which is what lets a failed move leave
  // the stream usable. size is left to the caller.
  h->release(h->store);
  holdInTempFile(h, f, name, held + count);
  return true;
}

int32_t readSourceToEnd(StreamBuffer *h, const char *errorText) {
  uint8_t piece[kPiece];
  for (;;) {
    const int32_t got = pullSource(h, piece, kPiece);
    if (got < 0) {
      report(errorText);
      return -1;
    }
    if (got == 0) break;
    // The kind is tested anew for each piece, because StreamBuffWrite may turn the stream into a
    // temporary-file stream when the ring overflows; the next piece must then go to
    // StreamFileWrite.
    const int32_t taken = h->kind == StreamKindFunction   ? StreamBuffWrite(nullptr, h, piece, got)
                          : h->kind == StreamKindTempFile ? StreamFileWrite(nullptr, h, piece, got)
                                                          : -1;
    if (taken != got) return -1;
  }
  h->complete = 1;
  return 1;
}

}  // namespace ryxstream

using namespace ryxstream;

extern "C" {

RYXSTREAM_API int32_t StreamBuffWrite(ryx_info *e, StreamBuffer *h, const void *data, int32_t count) {
  if (!servesRing(h) || !validTransfer(data, count)) return -1;
  if (count == 0) return 0;
  if (!fitsStream(h, uint32_t(count))) return -1;
  const uint32_t n = static_cast<uint32_t>(count);
  // The strict comparison keeps one slot free, since equal offsets mean an empty ring. With
  // bufSize 8 and 5 bytes held, 2 more fit, while 3 send the whole stream to a file.
  if (uint64_t(n) < uint64_t(h->bufSize) - ringHeld(h))
    ringAppend(h, static_cast<const uint8_t *>(data), n);
  else if (!ringToFile(h, data, n))
    return -1;
  h->size += n;
  return count;
}

RYXSTREAM_API int32_t StreamBuffRead(ryx_info *e, StreamBuffer *h, void *buffer, int32_t count) {
  if (!servesRing(h) || !validTransfer(buffer, count)) return -1;
  const uint32_t held = ringHeld(h);
  // A ring read is all or nothing: a request reaching past the held data fails instead of
  // returning a shorter count, unlike StreamFileRead.
  if (h->position < h->baseOffset || uint64_t(h->position) + uint32_t(count) > uint64_t(h->baseOffset) + held)
    return -1;
  if (count == 0 || held == 0) return 0;
  const uint32_t n = static_cast<uint32_t>(count);
  // With bufSize 8, offBegin 6 and a position one past baseOffset, at is 7; a read of 3 takes one
  // byte there and two from slot 0.
  const uint32_t at =
      static_cast<uint32_t>((uint64_t(h->offBegin) + (h->position - h->baseOffset)) % h->bufSize);
  const uint32_t first = std::min(n, h->bufSize - at);
  memcpy(buffer, ring(h) + at, first);
  memcpy(static_cast<uint8_t *>(buffer) + first, ring(h), n - first);
  h->position += n;
  return count;
}

RYXSTREAM_API int32_t StreamFileWrite(ryx_info *e, StreamBuffer *h, const void *data, int32_t count) {
  if (!servesFile(h) || h->kind == StreamKindReadFile || !validTransfer(data, count)) return -1;
  if (!fitsStream(h, uint32_t(count)) || uint64_t(h->offEnd) + uint32_t(count) > kStreamLimit) return -1;
  if (!appendToFile(file(h), data, size_t(count))) {
    clearerr(file(h));
    return -1;
  }
  h->offEnd += uint32_t(count);
  h->size += uint32_t(count);
  return count;
}

RYXSTREAM_API int32_t StreamFileRead(ryx_info *e, StreamBuffer *h, void *buffer, int32_t count) {
  if (!servesFile(h) || !validTransfer(buffer, count)) return -1;
  if (h->position < firstHeld(h)) return -1;
  const uint64_t end = dataEnd(h);
  // Reading at or past the end gives 0 rather than an error, which matters after a function source
  // with an unclamped position has moved to a file.
  if (count == 0 || h->offBegin == h->offEnd || h->position >= end) return 0;
  if (ftello(file(h)) < 0) {
    report("file position error");
    clearerr(file(h));
  }
  const size_t want = static_cast<size_t>(std::min<uint64_t>(uint32_t(count), end - h->position));
  // The seek is needed on each read because appends leave the FILE at its end. File offset 0
  // corresponds to baseOffset, which is nonzero if the ring had dropped bytes before the move.
  if (fseeko(file(h), off_t(h->position - h->baseOffset), SEEK_SET) != 0) return -1;
  const size_t got = fread(buffer, 1, want, file(h));
  if (got == 0 && ferror(file(h))) {
    clearerr(file(h));
    return -1;
  }
  clearerr(file(h));
  h->position += uint32_t(got);
  return static_cast<int32_t>(got);
}

// readSourceToEnd stores pulled bytes by calling StreamBuffWrite directly, so filling a function
// source does not pass through here.
RYXSTREAM_API int32_t StreamFuncWrite(ryx_info *e, StreamBuffer *h, const void *data, int32_t count) {
  report("This function should never be called");
  return 0;
}

RYXSTREAM_API int32_t StreamFuncRead(ryx_info *e, StreamBuffer *h, void *buffer, int32_t count) {
  if (!servesRing(h) || h->kind != StreamKindFunction || !h->readFn || !validTransfer(buffer, count))
    return -1;
  const uint64_t want = uint64_t(h->position) + uint32_t(count);
  if (h->position < h->baseOffset || want >= uint64_t(h->baseOffset) + h->bufSize) {
    // The request lies outside the ring's window: the whole source goes to
    // a temporary file and is served from there.
    if (!ringToFile(h, nullptr, 0)) return -1;
    // ringToFile has changed the kind, so the rest of the source is appended to the file and the
    // general read below dispatches to StreamFileRead.
    if (!h->complete && readSourceToEnd(h, "Error reading function source") < 0) return -1;
    return StreamBufferRead(e, h, buffer, count);
  }
  if (want > dataEnd(h)) {
    while (ringRoom(h) > 0) {
      // The read function needs one unbroken run, so a request stops at the end of the block and
      // the loop continues from slot 0. With bufSize 8, offBegin 3 and offEnd 6, room is 4 but the
      // first request is for 2.
      const uint32_t contiguous = std::min(ringRoom(h), h->bufSize - h->offEnd);
      const uint64_t ask = std::min<uint64_t>({contiguous, uint32_t(kPiece), kStreamLimit - h->size});
      if (ask == 0) break;
      const int32_t got = pullSource(h, ring(h) + h->offEnd, int32_t(ask));
      if (got < 0) {
        report("Error in reading from function");
        return -1;
      }
      if (got == 0) break;
      h->offEnd = (h->offEnd + uint32_t(got)) % h->bufSize;
      h->size += uint32_t(got);
    }
  }
  // If the source ended before want, the range check in StreamBuffRead turns this into -1.
  return StreamBuffRead(e, h, buffer, count);
}

RYXSTREAM_API int32_t StreamBuffSeek(StreamBuffer *h, uint32_t offset, int32_t whence) {
  if (!servesRing(h)) return -1;
  return seekWithinData(h, offset, whence);
}

RYXSTREAM_API int32_t StreamFileSeek(StreamBuffer *h, uint32_t offset, int32_t whence) {
  if (!servesFile(h)) return -1;
  return seekWithinData(h, offset, whence);
}

RYXSTREAM_API int32_t StreamFuncSeek(StreamBuffer *h, uint32_t offset, int32_t whence) {
  if (!servesRing(h)) return -1;
  if (!applyWhence(h, offset, whence)) return -1;
  // The position may lie beyond the bytes pulled so far; the next read fetches them or moves the
  // source to a file.
  return static_cast<int32_t>(h->position);
}

RYXSTREAM_API int32_t StreamBuffDiscardData(ryx_info *e, StreamBuffer *h) {
  if (!servesRing(h)) return -1;
  return dropPendingFront(h, dropRingFront);
}

RYXSTREAM_API int32_t StreamFileDiscardData(ryx_info *e, StreamBuffer *h) {
  if (!servesFile(h)) return -1;
  return dropPendingFront(h, dropFileFront);
}

RYXSTREAM_API int32_t StreamBuffClose(ryx_info *e, StreamBuffer *h) {
  // A missing store is accepted for records whose construction failed before they got one.
  if (!h || (h->store && !isRingKind(h))) return -1;
  if (h->store) h->release(h->store);
  releaseRecord(h);
  return 0;
}

RYXSTREAM_API int32_t StreamFileClose(ryx_info *e, StreamBuffer *h) {
  if (!h || (h->store && !isFileKind(h))) return -1;
  if (h->store) fclose(file(h));
  // A file opened by name also has a fileName, hence the kind test: only a temporary file is
  // deleted. This must precede releaseRecord, which frees the name.
  if (h->kind == StreamKindTempFile && h->fileName) uvo_TempFileRemove(h->fileName);
  releaseRecord(h);
  return 0;
}

RYXSTREAM_API int32_t StreamBuffDataIsPresent(StreamBuffer *h, uint32_t start, uint32_t end) {
  return servesRing(h) ? presence(h, start, end) : 0;
}

RYXSTREAM_API int32_t StreamFileDataIsPresent(StreamBuffer *h, uint32_t start, uint32_t end) {
  return servesFile(h) ? presence(h, start, end) : 0;
}

// Counts the bytes held now, so discarded ones are left out: 100 written and 30 dropped give 70.
RYXSTREAM_API int32_t StreamBuffSize(StreamBuffer *h) {
  return servesRing(h) ? static_cast<int32_t>(ringHeld(h)) : -1;
}

// Gives the offset just past the data, so bytes dropped from the front still count: 100 written
// and 30 dropped give 100.
RYXSTREAM_API int32_t StreamFileSize(StreamBuffer *h) {
  return servesFile(h) ? static_cast<int32_t>(dataEnd(h)) : -1;
}

}  // extern "C"
