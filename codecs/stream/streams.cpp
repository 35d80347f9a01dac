// Creation of streams, the caller's version test, the dispatch table and the
// general calls, which hand each operation to the row of the stream's kind.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>

#include "ryx_info.h"
#include "ryx_module_assert.h"
#include "uvo_basics.h"
#include "stream_internal.h"

namespace ryxstream {

namespace {

// Builds a StreamBuffer from a source description and routes the general calls by its kind.
// Creation tests the caller's version, then the description, allocates a zeroed record and gives
// it a file, a ring or a temporary file; a failure after that goes through the close function of
// whatever kind the record has reached. Later calls look the row up afresh, so a stream that moves
// from ring to file changes its behaviour without the caller noticing. The helpers at the end of
// the namespace turn the record's offsets into stream offsets for both kinds of store.
const char kSource[] = "streams";

// Shared by temporary and read-only files; the functions themselves check the kind where the two
// differ, as in writing and deleting.
const KindRow kFileRow = {StreamFileWrite, StreamFileRead,          StreamFileSeek, StreamFileDiscardData,
                          StreamFileClose, StreamFileDataIsPresent, StreamFileSize};

// One row per kind; no stream has kind 1.
const KindRow StreamKindTable[] = {
    {StreamBuffWrite, StreamBuffRead, StreamBuffSeek, StreamBuffDiscardData, StreamBuffClose,
     StreamBuffDataIsPresent, StreamBuffSize},
    kFileRow,
    kFileRow,
    kFileRow,
    {StreamFuncWrite, StreamFuncRead, StreamFuncSeek, StreamBuffDiscardData, StreamBuffClose,
     StreamBuffDataIsPresent, StreamBuffSize},
};

// The handler the caller chose for the version report, of either form.
struct VersionHandler {
  // The two Init calls fill in one of these and leave the other null, so send can test both
  // without knowing which form was given.
  StreamHandlerFn first;
  StreamHandler2Fn second;
  void *user;

  bool present() const { return first || second; }
  void send(const char *text) const {
    if (first) first(RYXSTREAM_VERSION_CODE, text);
    if (second) second(RYXSTREAM_VERSION_CODE, text, user);
  }
};

// The major number must match. An older minor is accepted whatever its micro, while an equal minor
// needs a micro no newer than the library's.
bool versionServed(int32_t major, int32_t minor, int32_t micro) {
  return major == RYXSTREAM_VERSION_MAJOR &&
         (minor < RYXSTREAM_VERSION_MINOR ||
          (minor == RYXSTREAM_VERSION_MINOR && micro <= RYXSTREAM_VERSION_MICRO));
}

void reportVersion(const VersionHandler &handler, int32_t major, int32_t minor, int32_t micro) {
  if (!handler.present()) return;
  handler.send("\n");
  constexpr size_t kLine = 1024;
  // The C heap is used because no stream, and so no stream allocator, exists yet. The buffer is
  // overwritten between sends and freed at the end, so a handler that keeps the text must copy it.
  char *line = static_cast<char *>(malloc(kLine));
  if (!line) return;
  snprintf(line, kLine, "Library version Major=%d Minor=%d Micro=%d\n", RYXSTREAM_VERSION_MAJOR,
           RYXSTREAM_VERSION_MINOR, RYXSTREAM_VERSION_MICRO);
  handler.send(line);
  snprintf(line, kLine, "Caller expects Major=%d Minor=%d Micro=%d\n", major, minor, micro);
  handler.send(line);
  snprintf(line, kLine, "Module name: %s.so", "libryxstream");
  handler.send(line);
  handler.send("\n");
  free(line);
}

// Frees a record whose construction failed, with whatever it holds.
StreamBuffer *abandon(StreamBuffer *h) {
  // A record that fails early still has kind 0 from zeroing, which selects the ring row; its close
  // accepts a missing store. Once a temporary file is attached, the kind selects the file row,
  // which closes and deletes it.
  const KindRow *row = kindRow(h);
  if (row) row->close(nullptr, h);
  return nullptr;
}

// A copy of text allocated with the stream's allocator.
char *copyText(const StreamBuffer *h, const char *text) {
  const size_t length = strlen(text) + 1;
  char *copy = static_cast<char *>(h->allocate(length));
  if (copy) memcpy(copy, text, length);
  return copy;
}

// A length the stream's 32-bit offsets and results can hold.
bool lengthFits(int64_t length) { return length >= 0 && uint64_t(length) <= kStreamLimit; }

bool openNamedFile(StreamBuffer *h, const char *name) {
  if (!name) {
    errno = EINVAL;
    report("Input file could not be opened");
    return false;
  }
  // The name is stored before the file is opened. On a later failure it stays in the record, and
  // abandon frees it through releaseRecord.
  h->fileName = copyText(h, name);
  if (!h->fileName) {
    report("Memory allocation error");
    return false;
  }
  // The length is taken from the file that was opened, so that it is the
  // length of what will be read.
  FILE *f = fopen(name, "rb");
  if (!f) {
    report("Input file could not be opened");
    return false;
  }
  struct stat info;
  int refusal = 0;
  // The refusal is kept in a variable and put into errno just before the report. Something other
  // than a regular file is refused because its st_size need not tell how much can be read.
  if (fstat(fileno(f), &info) != 0)
    refusal = errno;
  else if (!S_ISREG(info.st_mode))
    refusal = EINVAL;
  else if (!lengthFits(info.st_size))
    refusal = EFBIG;
  if (refusal) {
    errno = refusal;
    // Reporting comes before fclose, which could overwrite errno.
    report("Input file could not be opened");
    fclose(f);
    return false;
  }
  // Store and kind are set together at the end, because close refuses a store that does not match
  // its kind.
  h->store = f;
  h->kind = StreamKindReadFile;
  h->offEnd = h->size = static_cast<uint32_t>(info.st_size);
  h->complete = 1;
  return true;
}

// On success the stream owns f and StreamFileClose will close it; on failure it is not stored and
// stays with the caller. The position left by the seek to the end does no harm, since
// StreamFileRead seeks before it reads.
bool adoptOpenFile(StreamBuffer *h, FILE *f) {
  if (!f || fseeko(f, 0, SEEK_END) != 0) return false;
  const off_t length = ftello(f);
  if (length < 0 || !lengthFits(length)) return false;
  h->store = f;
  h->kind = StreamKindReadFile;
  h->offEnd = h->size = static_cast<uint32_t>(length);
  h->complete = 1;
  return true;
}

bool allocateRing(StreamBuffer *h, uint32_t size) {
  h->store = h->allocate(size);
  if (!h->store) {
    report("Memory allocation error");
    return false;
  }
  // bufSize is set only once the block exists. A ring of 16 bytes holds at most 15, because one
  // slot stays free.
  h->bufSize = size;
  return true;
}

StreamBuffer *createStream(ryx_info *einfo, const StreamSourceDesc *desc, const VersionHandler &handler,
                           int32_t major, int32_t minor, int32_t micro) {
  RYX_MODULE_ASSERT(einfo != NULL, kSource);
  // The version is tested before desc is looked at, so a caller with an unsupported version gets
  // the version report whatever its description contains.
  if (!versionServed(major, minor, micro)) {
    reportVersion(handler, major, minor, micro);
    return nullptr;
  }
  if (!desc || desc->kind < StreamSourceFileName || desc->kind > StreamSourceFunction ||
      (desc->kind == StreamSourceFunction && !desc->src.function.readFn)) {
    errno = EINVAL;
    report("Input not set.");
    return nullptr;
  }
  const ryxfilter::Allocator mem = memoryOf(einfo);
  StreamBuffer *h = static_cast<StreamBuffer *>(ryxfilter::allocateZeroed(mem, sizeof(StreamBuffer)));
  if (!h) {
    report("Memory allocation error");
    return nullptr;
  }
  // The functions are copied into the record so that later allocations and the final release use
  // the same allocator, even when a different ryx_info is passed to close.
  h->allocate = mem.allocate;
  h->release = mem.release;
  switch (desc->kind) {
    case StreamSourceFileName:
      if (!openNamedFile(h, desc->src.fileName)) return abandon(h);
      break;
    case StreamSourceOpenFile:
      if (!adoptOpenFile(h, desc->src.file)) return abandon(h);
      break;
    case StreamSourceWritten:
      h->kind = StreamKindRing;
      // Without a ring size the stream starts in a temporary file, and attachTempFile replaces the
      // kind set above.
      if (desc->src.written.ringSize > 0 ? !allocateRing(h, desc->src.written.ringSize) : !attachTempFile(h))
        return abandon(h);
      break;
    case StreamSourceFunction:
      h->kind = StreamKindFunction;
      h->readFn = desc->src.function.readFn;
      h->readPtr = desc->src.function.readPtr;
      // With a ring, nothing is read until the first read call or StreamBufferMakeComplete.
      // Without one, the whole source is copied to a temporary file here, so a read error makes
      // creation fail.
      if (desc->src.function.ringSize > 0) {
        if (!allocateRing(h, desc->src.function.ringSize)) return abandon(h);
      } else if (!attachTempFile(h) || readSourceToEnd(h, "Error reading function source") < 0) {
        return abandon(h);
      }
      break;
  }
  return h;
}

}  // namespace

ryxfilter::Allocator memoryOf(const ryx_info *e) {
  return e ? ryxfilter::allocatorOrStandard(e->allocfn, e->freefn, e->reallocfn)
           : ryxfilter::allocatorOrStandard(nullptr, nullptr, nullptr);
}

// The record keeps no reallocation function, so users of this allocator must do with allocate and
// release.
ryxfilter::Allocator streamMemory(const StreamBuffer *h) { return {h->allocate, h->release, nullptr}; }

void report(const char *text) {
  // The description comes from errno at the time of the call, so callers that detect a failure
  // themselves set errno first.
  _uvo_VariadicLog("codecs/stream/streams", 0, "<?>", UVO_LOG_ERROR, "%s: %s\n", text, strerror(errno));
}

const KindRow *kindRow(const StreamBuffer *h) {
  if (!h || h->kind < StreamKindRing || h->kind > StreamKindFunction) return nullptr;
  // The kind is used directly as the index, so the order of rows in the table must follow the
  // values of the kinds.
  return &StreamKindTable[h->kind];
}

bool isRingKind(const StreamBuffer *h) { return h->kind == StreamKindRing || h->kind == StreamKindFunction; }

bool isFileKind(const StreamBuffer *h) { return h->kind >= 1 && h->kind <= StreamKindReadFile; }

uint32_t ringHeld(const StreamBuffer *h) {
  // Equal offsets mean empty, never full. With bufSize 8, offBegin 6 and offEnd 2 the data wraps,
  // and 8 - 6 + 2 gives 4 bytes.
  return h->offEnd >= h->offBegin ? h->offEnd - h->offBegin : h->bufSize - h->offBegin + h->offEnd;
}

// A ring moves baseOffset when its front is dropped, whereas a file keeps it and moves offBegin.
uint64_t firstHeld(const StreamBuffer *h) {
  return isRingKind(h) ? h->baseOffset : uint64_t(h->baseOffset) + h->offBegin;
}

uint64_t dataEnd(const StreamBuffer *h) {
  // In a file offEnd already counts from file offset 0, so dropped bytes are not subtracted. The
  // sum is made in 64 bits to avoid wrapping.
  return uint64_t(h->baseOffset) + (isRingKind(h) ? ringHeld(h) : h->offEnd);
}

// The store must already be closed or freed, as it is not touched here. The record goes last
// because the release function is read from it.
void releaseRecord(StreamBuffer *h) {
  releasePending(h);
  if (h->fileName) h->release(h->fileName);
  h->release(h);
}

}  // namespace ryxstream

using namespace ryxstream;

extern "C" {

RYXSTREAM_API StreamBuffer *StreamBufferInit_(ryx_info *e, const StreamSourceDesc *desc,
                                              StreamHandlerFn handler, int32_t major, int32_t minor,
                                              int32_t micro) {
  return createStream(e, desc, VersionHandler{handler, nullptr, nullptr}, major, minor, micro);
}

RYXSTREAM_API StreamBuffer *StreamBufferInit2_(ryx_info *e, const StreamSourceDesc *desc,
                                               StreamHandler2Fn handler, void *user, int32_t major,
                                               int32_t minor, int32_t micro) {
  return createStream(e, desc, VersionHandler{nullptr, handler, user}, major, minor, micro);
}

RYXSTREAM_API int32_t StreamBufferRead(ryx_info *e, StreamBuffer *h, void *buffer, int32_t count) {
  const KindRow *row = kindRow(h);
  return row ? row->read(e, h, buffer, count) : -1;
}

RYXSTREAM_API int32_t StreamBufferWrite(ryx_info *e, StreamBuffer *h, const void *data, int32_t count) {
  const KindRow *row = kindRow(h);
  // A function source passes this test and reaches StreamFuncWrite, which reports and returns 0.
  if (!row || h->kind == StreamKindReadFile) return -1;
  return row->write(e, h, data, count);
}

RYXSTREAM_API int32_t StreamBufferSeek(StreamBuffer *h, uint32_t offset, int32_t whence) {
  const KindRow *row = kindRow(h);
  if (!row || whence == 2) return -1;
  return row->seek(h, offset, whence);
}

RYXSTREAM_API int32_t StreamBufferDiscardData(ryx_info *e, StreamBuffer *h, uint32_t start, uint32_t end) {
  const KindRow *row = kindRow(h);
  if (!row) return -1;
  if (end < h->baseOffset) return 0;
  // Both ends are inclusive. With bytes 100 to 149 held in a ring, a request for 90..200 becomes
  // 100..149.
  const uint64_t from = std::max<uint64_t>(start, h->baseOffset);
  const uint64_t past = dataEnd(h);
  // A range that is empty once clamped to the held data (including one
  // given the wrong way round) is no range at all.
  if (past == 0 || past - 1 < from) return 0;
  const uint64_t to = std::min<uint64_t>(end, past - 1);
  if (to < from) return 0;
  // The range is entered first and then applied: the row drops bytes only from the front, so a
  // range in the middle stays pending, and the result is 0 until earlier bytes are discarded too.
  if (!enterPendingRange(h, uint32_t(from), uint32_t(to))) return -1;
  return row->discardData(e, h);
}

RYXSTREAM_API int32_t StreamBufferDataIsPresent(StreamBuffer *h, uint32_t start, uint32_t end) {
  const KindRow *row = kindRow(h);
  return row ? row->dataIsPresent(h, start, end) : -1;
}

RYXSTREAM_API int32_t StreamBufferSize(StreamBuffer *h) {
  const KindRow *row = kindRow(h);
  return row ? row->size(h) : -1;
}

RYXSTREAM_API int32_t StreamBufferSourceSize(StreamBuffer *h) {
  // size grows while data arrives, so it is given out only once the stream is complete; 0 can thus
  // mean an empty source or an unfinished one.
  return h && h->complete ? static_cast<int32_t>(h->size) : 0;
}

RYXSTREAM_API void StreamBufferComplete(StreamBuffer *h) {
  // This sets a mark and nothing more: no bytes are fetched, and the write functions do not test
  // it. For a function source, StreamBufferMakeComplete then returns 1 without reading.
  if (h) h->complete = 1;
}

RYXSTREAM_API int32_t StreamBufferIsComplete(StreamBuffer *h) { return h && h->complete ? 1 : 0; }

RYXSTREAM_API int32_t StreamBufferMakeComplete(ryx_info *e, StreamBuffer *h) {
  if (!h) return 0;
  if (h->complete) return 1;
  if (h->kind != StreamKindFunction) return 0;
  // Draining the source can overflow the ring, in which case the stream is a temporary-file stream
  // afterwards. The result is 1 on success and -1 on failure, while 0 above means the stream
  // cannot be completed this way.
  return readSourceToEnd(h, "Error reading function source");
}

RYXSTREAM_API int32_t StreamBufferSetTempFile(ryx_info *e, StreamBuffer *h) {
  if (!h) return 0;
  if (!h->store) return attachTempFile(h) ? 1 : 0;
  // A memory ring keeps its bytes in the new file; a stream that reads a
  // function or already has a file is left as it is.
  if (h->kind == StreamKindRing && h->bufSize > 0) return ringToFile(h, nullptr, 0) ? 1 : 0;
  return 0;
}

RYXSTREAM_API int32_t StreamBufferClose(ryx_info *e, StreamBuffer *h) {
  const KindRow *row = kindRow(h);
  // The row's close frees the record itself, so h must not be used after a result of 0.
  return row ? row->close(e, h) : -1;
}

}  // extern "C"
