/* The sliding row window of the neighbourhood stages. Rows move through
 * the window as records; pixel data is copied only for the replicated rows
 * above and below the image. */
#include "core/row_window.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "core/stage_kit.h"

Job *qil_appendWindowedStage(ProcessADT *process, const char *who, void *params, uint32_t kernelRows,
                             QIL_GetRowFn getRow, QIL_GetAttributeFn getAttribute,
                             QIL_DestroyParamsFn destroyParams) {
  if (params == nullptr) return nullptr;
  const uint32_t slots = std::max<uint32_t>(kernelRows, 2);
  auto **window = static_cast<rowCDT **>(calloc(slots, sizeof(rowCDT *)));
  if (window == nullptr) {
    QIL_LOG("%s: can't malloc %d bytes forbufIn\n", who, static_cast<int>(slots * sizeof(rowCDT *)));
    if (destroyParams != nullptr)
      destroyParams(params);
    else
      free(params);
    return nullptr;
  }
  Job *job = qil_appendStage(process, params, getRow, getAttribute, destroyParams);
  if (job == nullptr) {
    free(window);
    return nullptr;
  }
  job->rowWindow = window;
  job->windowSize = slots;
  return job;
}

namespace {

/* A new row record holding copies of the planes of src that are asked for
 * (and present); NULL after the message naming what failed. */
rowCDT *copyRow(const rowCDT *src, bool data, bool tag, uint32_t bytesPerRow, uint32_t cols,
                const char *recordName) {
  auto *row = static_cast<rowCDT *>(calloc(1, sizeof(rowCDT)));
  if (row == nullptr) {
    QIL_LOG("QIL_padRows: can't malloc %d bytes for%s\n", static_cast<int>(sizeof(rowCDT)), recordName);
    return nullptr;
  }
  if (data && src->data != nullptr) {
    row->data = qil_dupBytes(src->data, bytesPerRow);
    if (row->data == nullptr) {
      QIL_LOG("QIL_padRows: can't malloc %d bytes fordata\n", static_cast<int>(bytesPerRow));
      free(row);
      return nullptr;
    }
  }
  if (tag && src->tag != nullptr) {
    row->tag = qil_dupBytes(src->tag, cols);
    if (row->tag == nullptr) {
      QIL_LOG("QIL_padRows: can't malloc %d bytes fortag\n", static_cast<int>(cols));
      qil_freeRow(row);
      return nullptr;
    }
  }
  return row;
}

enum class Fill { Ok, Failed, NoRows };

/* Fills slot i with the next upstream row while rows remain, else (or when
 * the upstream ends early) with a copy of the row above it. */
Fill fillSlot(Job *job, uint32_t i, uint32_t *rowsRead) {
  const ImageAttributes &up = job->prev->attributes;
  rowCDT *row = nullptr;
  if (*rowsRead < up.rows) {
    row = QIL_pullRow(job);
    if (row == nullptr) return Fill::Failed;
    if (row == QIL_ROW_CONSUMED) {
      QIL_LOG("QIL_padRows: ERROR - the job before has no rows to hand on\n");
      return Fill::Failed;
    }
  }
  if (*rowsRead < UINT32_MAX) ++*rowsRead;
  if (!qil_isRow(row)) {
    const rowCDT *above = i > 0 ? job->rowWindow[i - 1] : nullptr;
    if (above == nullptr) return Fill::NoRows;
    row = copyRow(above, true, true, up.bytesPerRow, up.cols, "bufIn[last]");
    if (row == nullptr) return Fill::Failed;
  }
  job->rowWindow[i] = row;
  return Fill::Ok;
}

}  // namespace

rowCDT *QIL_padRows(Job *job, uint32_t *rowsRead, int copyData, int copyTag) {
  if (!QIL_CHECK(job != nullptr && job->prev != nullptr && rowsRead != nullptr)) return nullptr;
  if (!QIL_CHECK(job->rowWindow != nullptr && job->windowSize >= 2)) return nullptr;
  const uint32_t n = job->windowSize, half = n / 2;
  const ImageAttributes &up = job->prev->attributes;
  const bool first = *rowsRead == 0;
  if (first) {
    for (uint32_t i = half; i + 1 < n; ++i) {
      Fill f = fillSlot(job, i, rowsRead);
      if (f != Fill::Ok) return f == Fill::NoRows ? QIL_END_OF_IMAGE : nullptr;
    }
  }
  Fill f = fillSlot(job, n - 1, rowsRead);
  if (f != Fill::Ok) return f == Fill::NoRows ? QIL_END_OF_IMAGE : nullptr;
  if (first) {
    /* The first image row stands in every slot above the centre. */
    for (uint32_t i = 0; i < half; ++i) {
      job->rowWindow[i] =
          copyRow(job->rowWindow[half], copyData != 0, copyTag != 0, up.bytesPerRow, up.cols, "bufIn[i]");
      if (job->rowWindow[i] == nullptr) return nullptr;
    }
  }
  return job->rowWindow[n - 1];
}

void qil_slideWindow(Job *job) {
  if (job->rowWindow == nullptr || job->windowSize == 0) return;
  qil_freeRow(job->rowWindow[0]);
  memmove(job->rowWindow, job->rowWindow + 1, (job->windowSize - 1) * sizeof(rowCDT *));
  job->rowWindow[job->windowSize - 1] = nullptr;
}
