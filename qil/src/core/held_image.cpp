/* Whole-image buffering of the stages that turn or flip an image. */
#include "core/held_image.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>

// Clamps instead of casting, since a larger count could print as a negative number: 3000000000 is
// shown as 2147483647.
int qil_logBytes(uint64_t bytes) {
  return bytes > static_cast<uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(bytes);
}

namespace {

/* R x slot bytes, checked against the address space; NULL after the
 * stage's message when it cannot be had. */
uint8_t *allocSlots(const char *stage, const char *what, uint32_t rows, uint32_t slotBytes, bool zeroed) {
  // Widened before multiplying: 70000 rows of 70000 bytes make 4900000000, which 32 bits cannot
  // hold.
  const uint64_t bytes = static_cast<uint64_t>(rows) * slotBytes;
  void *block = nullptr;
  if (bytes <= SIZE_MAX) {
    // Asks for at least one byte, because malloc(0) may return NULL and would look like a failure.
    const size_t n = bytes ? static_cast<size_t>(bytes) : 1;
    block = zeroed ? calloc(n, 1) : malloc(n);
  }
  if (block == nullptr) QIL_LOG("%s: can't malloc %d bytes for%s\n", stage, qil_logBytes(bytes), what);
  return static_cast<uint8_t *>(block);
}

}  // namespace

// Can be called again with the same counter and buffers: it goes on at row *rowsPulled and keeps
// what is already stored.
HoldResult qil_holdUpstreamImage(Job *job, const char *stage, bool dataBottomUp, bool tagBottomUp,
                                 uint32_t *rowsPulled, uint8_t **imageBuf, uint8_t **tagBuf, rowCDT *first) {
  const ImageAttributes &in = job->prev->attributes;
  const uint32_t R = in.rows, B = in.bytesPerRow, C = in.cols;
  // Reads *imageBuf at each call, so it works once the loop has allocated it. With R = 4 and
  // bottom-up order, row 0 goes to slot 3 and row 3 to slot 0.
  auto dataSlot = [&](uint32_t i) {
    return *imageBuf + static_cast<size_t>(dataBottomUp ? R - 1 - i : i) * B;
  };
  auto tagSlot = [&](uint32_t i) { return *tagBuf + static_cast<size_t>(tagBottomUp ? R - 1 - i : i) * C; };
  while (*rowsPulled < R) {
    const uint32_t i = *rowsPulled;
    rowCDT *row = first;
    // Cleared so that the row already pulled is used once and later rounds pull their own.
    first = nullptr;
    if (row == nullptr) row = QIL_pullRowRepeatingLast(job);
    if (row == nullptr) return HoldResult::Failed;
    if (row == QIL_END_OF_IMAGE) return HoldResult::Ended;
    if (*imageBuf == nullptr) {
      *imageBuf = allocSlots(stage, "imageBuf", R, B, false);
      // The first row decides: if it has no tag plane, no tag buffer is made and the tags of later
      // rows are not stored.
      if (*imageBuf && row->tag) *tagBuf = allocSlots(stage, "tagBuf", R, C, true);
      if (*imageBuf == nullptr || (row->tag && *tagBuf == nullptr)) {
        // The pulled row belongs to this function, so it is released on the failure path too.
        qil_freeRow(row);
        return HoldResult::Failed;
      }
    }
    if (B) memcpy(dataSlot(i), row->data, B);
    if (*tagBuf && row->tag) memcpy(tagSlot(i), row->tag, C);
    qil_freeRow(row);
    *rowsPulled = i + 1;
  }
  return HoldResult::Held;
}

rowCDT *qil_repeatLastRow(Job *job, uint32_t bytes) {
  // This reads the stage's own lastRowData, as set by qil_keepLastRow, not the upstream job's.
  if (job->lastRowData == nullptr) return QIL_END_OF_IMAGE;
  return qil_newRowCopy(job->lastRowData, bytes);
}

// Frees the old copy before making the new one, so the row size may differ between calls. After a
// failure lastRowData is NULL, and qil_repeatLastRow then gives the end value.
bool qil_keepLastRow(Job *job, const rowCDT *row, uint32_t bytes) {
  free(job->lastRowData);
  job->lastRowData = qil_dupBytes(row->data, bytes);
  if (job->lastRowData == nullptr) {
    QIL_LOG("readBufferRow: can't malloc %d bytes fordata buffer\n", static_cast<int>(bytes));
    return false;
  }
  return true;
}
