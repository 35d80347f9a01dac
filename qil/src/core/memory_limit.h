/* The bound of what the library, or a decoder it drives, holds whole: an
 * image, a tile, a strip, a band or a set of coefficients. A record's own
 * bound (QIL_setRecordImageMemoryLimit) holds while one of its calls runs on
 * this thread; elsewhere the process-wide default (QIL_setImageMemoryLimit,
 * the converter's --memory-limit) holds, else 1 GiB. */
#ifndef QIL_CORE_MEMORY_LIMIT_H
#define QIL_CORE_MEMORY_LIMIT_H

#include <stdint.h>

#include "uvoqil.h"

/* What holds where no caller set a bound. */
constexpr uint64_t QIL_DEFAULT_IMAGE_MEMORY_LIMIT = uint64_t(1) << 30;

/* The bound in force on this thread. */
uint64_t qil_imageMemoryLimit();

/* Makes a record's bound the one in force on this thread for the scope's
 * life; scopes nest (a paste runs a second record inside the first). */
class QIL_RecordScope {
 public:
  explicit QIL_RecordScope(const ProcessADT *process);
  ~QIL_RecordScope();
  QIL_RecordScope(const QIL_RecordScope &) = delete;
  QIL_RecordScope &operator=(const QIL_RecordScope &) = delete;

 private:
  const ProcessADT *previous_;
};

#endif
