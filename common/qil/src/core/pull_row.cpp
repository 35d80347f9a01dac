/* The shared pull of a stage that may ask its upstream for rows past the
 * end: the end value becomes a repeat of the last row taken. */
#include <stdlib.h>
#include <string.h>

#include "core/qil_job.h"

rowCDT *QIL_pullRow(Job *job, const uint8_t *lastData, uint32_t dataBytes, const uint8_t *lastTag,
                    uint32_t tagBytes) {
  if (!QIL_CHECK(job && job->prev && job->prev->GetRow)) return nullptr;
  rowCDT *row = job->prev->GetRow(job->prev);
  if (row != QIL_END_OF_IMAGE || lastData == nullptr) return row;
  rowCDT *copy = qil_newRow(dataBytes);
  if (copy == nullptr) return nullptr;
  if (dataBytes) memcpy(copy->data, lastData, dataBytes);
  if (lastTag != nullptr) {
    copy->tag = static_cast<uint8_t *>(malloc(tagBytes ? tagBytes : 1));
    if (copy->tag == nullptr) {
      QIL_LOG("QIL_pullRow: can't malloc %d bytes forrow tag\n", static_cast<int>(tagBytes));
      qil_freeRow(copy);
      return nullptr;
    }
    memcpy(copy->tag, lastTag, tagBytes);
  }
  return copy;
}
