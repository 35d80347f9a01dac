/* One call from a scanned page to its enhanced image, 1-bit text layer and
 * text/picture/background map, each written into a buffer of the caller. */
#include "scan/segment_enhance.h"

#include <string.h>

#include "core/qil_job.h"

int32_t QIL_callbackWriteBuffer(const uint8_t *data, int32_t count, void *context) {
  auto *out = static_cast<QIL_writeBufferContext *>(context);
  if (data == nullptr || out == nullptr || out->start == nullptr) {
    QIL_LOG("QIL_callbackWriteBuffer: ERROR - invalid output buffer\n");
    return -1;
  }
  /* The space left is measured from the bytes already written, so no
   * pointer past the buffer's end is ever formed. */
  const int64_t used = out->cursor - out->start;
  if (count < 0 || used < 0 || used > out->size || int64_t(count) > int64_t(out->size) - used) {
    QIL_LOG("QIL_callbackWriteBuffer: ERROR - output buffer overflow!\n");
    return -1;
  }
  memcpy(out->cursor, data, size_t(count));
  out->cursor += count;
  return count;
}
