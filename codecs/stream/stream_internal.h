// What the parts of the stream-buffer library share: the allocator of a
// stream, error reports, the dispatch table and the steps that move a
// stream into a temporary file.
#ifndef RYX_STREAM_INTERNAL_H
#define RYX_STREAM_INTERNAL_H

#include <stdint.h>

#include "filter_memory.h"
#include "ryx_stream.h"

namespace ryxstream {

// A stream never holds more bytes than a signed 32-bit result can report.
constexpr uint64_t kStreamLimit = INT32_MAX;
// Bytes asked of a read function at a time.
constexpr int32_t kPiece = 4096;

// The allocator of a record: its own functions when all three are given,
// else the C heap.
ryxfilter::Allocator memoryOf(const ryx_info *e);
// The allocator a stream was made with.
ryxfilter::Allocator streamMemory(const StreamBuffer *h);

// Logs text, ": " and the description of errno.
void report(const char *text);

// One row of the dispatch table.
struct KindRow {
  int32_t (*write)(ryx_info *, StreamBuffer *, const void *, int32_t);
  int32_t (*read)(ryx_info *, StreamBuffer *, void *, int32_t);
  int32_t (*seek)(StreamBuffer *, uint32_t, int32_t);
  int32_t (*discardData)(ryx_info *, StreamBuffer *);
  int32_t (*close)(ryx_info *, StreamBuffer *);
  int32_t (*dataIsPresent)(StreamBuffer *, uint32_t, uint32_t);
  int32_t (*size)(StreamBuffer *);
};

// The row of the stream's kind, NULL for a kind no stream has.
const KindRow *kindRow(const StreamBuffer *h);

bool isRingKind(const StreamBuffer *h);
bool isFileKind(const StreamBuffer *h);
// Bytes held in the ring of a ring kind.
uint32_t ringHeld(const StreamBuffer *h);
// First stream offset held and the offset just past the data.
uint64_t firstHeld(const StreamBuffer *h);
uint64_t dataEnd(const StreamBuffer *h);

// Opens a new temporary file for appending and reading; *name receives its
// path, allocated with mem. False after a report.
bool openTempFile(const ryxfilter::Allocator &mem, FILE **file, char **name);
// Makes the stream a temporary-file stream (kind 2) over file, whose first
// length bytes are its data from baseOffset on.
void holdInTempFile(StreamBuffer *h, FILE *file, char *name, uint32_t length);
// Gives a stream without a store a temporary file (kind 2).
bool attachTempFile(StreamBuffer *h);
// Moves the bytes held in the ring, then count more bytes of data, into a
// new temporary file and frees the ring (kind 2, baseOffset kept). On
// failure the stream is as it was and the file is gone.
bool ringToFile(StreamBuffer *h, const void *data, uint32_t count);
// Reads the rest of a function source in pieces of kPiece bytes and appends
// them through the stream's write; sets complete at the end. 1, or -1 after
// reporting errorText for a failed read (or silently for a failed append).
int32_t readSourceToEnd(StreamBuffer *h, const char *errorText);

// Enters start..end in the pending list, merging it with the ranges it
// overlaps. False when no node can be allocated.
bool enterPendingRange(StreamBuffer *h, uint32_t start, uint32_t end);
// Removes the pending ranges that reach the first byte held, calling drop
// with the bytes to drop from the front for each one that covers it; the
// total dropped.
int32_t dropPendingFront(StreamBuffer *h, void (*drop)(StreamBuffer *, uint32_t));
// Frees every pending range.
void releasePending(StreamBuffer *h);
// Frees the file name, the pending ranges and the record.
void releaseRecord(StreamBuffer *h);

}  // namespace ryxstream

#endif
