/* Pulling past the upstream's last row. */
#include "core/pull_past_end.h"

#include <stdlib.h>

// Pulls once and hands on whatever the upstream answers, failures included. Only when that is the
// end value and last is a real row does it build a new row; last itself is just read, so it can be
// repeated again.
rowCDT *QIL_pullRowRepeatingLast(Job *job, const rowCDT *last, uint32_t bytes, uint32_t tagBytes) {
  rowCDT *row = QIL_pullRow(job);
  if (row != QIL_END_OF_IMAGE || !qil_isRow(last)) return row;
  rowCDT *copy = qil_newRowCopy(last->data, bytes);
  if (copy == nullptr) return nullptr;
  if (last->tag != nullptr) {
    copy->tag = qil_dupBytes(last->tag, tagBytes);
    if (copy->tag == nullptr) {
      QIL_LOG("Can't malloc %d bytes for rowCDT tag buffer\n", static_cast<int>(tagBytes));
      qil_freeRow(copy);
      return nullptr;
    }
  }
  return copy;
}
