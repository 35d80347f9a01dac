/* Tag planes of the rows in a scan-enhancement stage's window. */
#include "scan/scan_window.h"

#include <stdlib.h>
#include <string.h>

// Rows entering a stage's window get a tag plane here, with the fill chosen by whether the row
// lies above, inside or below the image. qil_padTaggedRows lets QIL_padRows advance the window,
// then calls qil_fillRowTag for the slots that are new. An existing plane is kept unless replace
// is set, and a missing one is allocated and filled in either case.
bool qil_fillRowTag(rowCDT *row, uint32_t cols, uint8_t value, bool replace, const char *who,
                    const char *tagName) {
  if (row->tag != nullptr && !replace) return true;
  if (row->tag == nullptr) {
    row->tag = static_cast<uint8_t *>(malloc(cols ? cols : 1));
    if (row->tag == nullptr) {
      QIL_LOG("%s: can't malloc %d bytes for%s\n", who, static_cast<int>(cols), tagName);
      return false;
    }
  }
  memset(row->tag, value, cols);
  return true;
}

rowCDT *qil_padTaggedRows(Job *job, uint32_t *rowsRead, int aboveFill, int belowFill, const char *who,
                          const char *tagName, bool copyAboveData) {
  const bool first = *rowsRead == 0;
  rowCDT *newest = QIL_padRows(job, rowsRead, copyAboveData ? 1 : 0, 0);
  if (!qil_isRow(newest)) return newest;
  const uint32_t n = job->windowSize, half = qil_windowCentre(job);
  const uint32_t cols = job->prev->attributes.cols, imageRows = job->prev->attributes.rows;
  // The first call fills the whole window, so all slots need a look; later calls bring in one row,
  // in the last slot.
  for (uint32_t i = first ? 0 : n - 1; i < n; ++i) {
    // With n = 5 and *rowsRead = 3, slot 2 holds row 3 - 1 - 2 = 0. Slots above the image come out
    // negative, hence the signed 64-bit type.
    rowCDT *row = job->rowWindow[i];
    /* Image row number of slot i: the newest slot holds row *rowsRead - 1. */
    const int64_t r = static_cast<int64_t>(*rowsRead) - 1 - (n - 1 - i);
    bool ok = true;
    if (first && i < half) {
      if (aboveFill != kKeepTag)
        ok = qil_fillRowTag(row, cols, static_cast<uint8_t>(aboveFill), true, who, tagName);
    } else if (r >= static_cast<int64_t>(imageRows)) {
      if (belowFill != kKeepTag)
        ok = qil_fillRowTag(row, cols, static_cast<uint8_t>(belowFill), true, who, tagName);
    } else {
      ok = qil_fillRowTag(row, cols, 0, false, who, tagName);
    }
    if (!ok) return nullptr;
  }
  return newest;
}
