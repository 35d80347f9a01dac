/* What the filter modules (LZW, Flate, run-length, bzip2) share on the
 * ryx_info side: the predictor layouts, setting up sources and destinations
 * with the host's byte adaptors, handing a finished destination over, and
 * the frame buffer. */
#ifndef RYX_FILTER_MODULE_H
#define RYX_FILTER_MODULE_H

#include <stdint.h>

#include "filter_memory.h"
#include "ryx_info.h"
#include "ryx_module_assert.h" /* RYX_MODULE_ASSERT, for the host's preconditions */

namespace ryxfilter {

/* A byte function of the codecs: (bytes, count, user) to a count. */
typedef int32_t (*ByteFn)(uint8_t *bytes, int32_t count, void *user);

/* The record's destination function (destfn with destfnptr) called as a
 * byte function whose user pointer is the record. */
int32_t callDestinationFunction(uint8_t *bytes, int32_t count, void *record);

struct ByteChannel {
  ByteFn fn; /* NULL when the kind is not served */
  void *user;
};

/* The source kinds a filter module reads (file, buffer, function) and the
 * destination kinds it writes (file, buffer, bounded buffer, function). */
bool servesSource(const ryx_info *info);
bool servesDestination(const ryx_info *info);

/* The record's allocator, or the standard heap when a function is missing. */
Allocator recordAllocator(const ryx_info *info);

/* Colours and bits per component of a raw layout for a predictor: 1 with
 * them set, 0 for layout 0 (no predictor parameters), -1 after reporting
 * "Unsupported color space for flate source." for any other layout. */
int predictorLayout(ryx_info *info, int32_t layout, int32_t *colors, int32_t *bits);

/* Sets up a file, buffer or function source for reading from its start: a
 * file is measured (srcsize = its length after srcoffset) and positioned at
 * srcoffset; a buffer becomes the work buffer. fn is NULL for other kinds. */
ByteChannel setUpSource(ryx_info *info);

/* Clears the work buffer of a buffer source when reading ends (a whole-stream
 * read, or a line read that could not start): it points into the caller's
 * block, which is not the record's to free. keep() leaves it for the line
 * reads to come. */
class SourceBlockRelease {
 public:
  explicit SourceBlockRelease(ryx_info *info) : info_(info) {}
  ~SourceBlockRelease() {
    if (info_ && info_->src == ryxBUFFER) ryxResetWorkBuffer(info_);
  }
  void keep() { info_ = nullptr; }

 private:
  ryx_info *info_;
};

/* Sets up a file, buffer, bounded-buffer or function destination; a buffer
 * destination's slots are cleared. fn is NULL for other kinds. */
ByteChannel setUpDestination(ryx_info *info);

/* True when the destination stream is the caller's ("dummyfile"). */
bool keepsFileOpen(const ryx_info *info);

/* Finishes a destination after the stream has ended: a buffer's block goes
 * to the caller's slots, a bounded buffer's size slot is lowered to what was
 * written, a file is closed when closeFile is set and it is not the
 * caller's. false after reporting shrinkFailure when the block cannot be
 * shrunk (the block is then freed). */
bool finishDestination(ryx_info *info, bool closeFile,
                       const char *shrinkFailure = "Memory allocation error.");

/* Frees the work block of a buffer destination that failed. */
void discardWorkBlock(ryx_info *info);

/* A new frame buffer of capacity bytes (srcsize x 1.5 for the callers), at
 * least one byte allocated; false when it cannot be had. */
bool allocateFrame(ryx_info *info, uint64_t capacity);
/* Grows the frame to fbufdatasize + step bytes; false when it cannot. */
bool growFrame(ryx_info *info, uint32_t step);
/* Frees the frame buffer and clears its fields. */
void discardFrame(ryx_info *info);

}  // namespace ryxfilter

#endif
