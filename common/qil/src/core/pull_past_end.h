/* Pulling past the upstream's last row. Readers answer such a request with
 * a copy of their last row, but a stage may answer with the end value 1; a
 * consumer that needs a row there (a window below the last row, a second
 * output row) pulls through this helper, which repeats the last row. */
#ifndef QIL_CORE_PULL_PAST_END_H
#define QIL_CORE_PULL_PAST_END_H

#include "core/qil_job.h"

/* The upstream's next row; when it answers with the end value, a new copy of
 * last (bytes bytes of data and, when last has one, its tag plane of
 * tagBytes bytes) instead. NULL on failure, and the end value itself when
 * there is no last row to repeat. */
rowCDT *QIL_pullRowRepeatingLast(Job *job, const rowCDT *last, uint32_t bytes, uint32_t tagBytes);

#endif
