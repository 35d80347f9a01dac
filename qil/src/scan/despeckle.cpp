/* The despeckle stage: set-up, row requests of both modes and the row
 * callback of the blob-removal library.
 *
 * Mode 0 hands rows to libdotsweep, which pulls them through
 * despeckleReadLine and writes each cleaned line into the buffer of the
 * oldest row it no longer needs. Row blocks are widened to whole 32-bit
 * words with white padding (and the bits past the last column whitened), so
 * that every byte of a row converts to and from the library's layout and the
 * library reads and writes whole words inside the block. Mode 1 keeps a
 * 16-row window and the white counts of seven 4-row groups of cells. */
#include "scan/despeckle.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "core/held_image.h"
#include "core/stage_kit.h"
#include "uvoqil.h"

namespace {

/* Rows of more columns than this do not fit the library's window. */
constexpr uint32_t kMaxBlobWindowPixels = 65535;
constexpr uint32_t kMaxBlobWindowRows = 10;

QIL_despeckleParams *paramsOf(Job *job) { return static_cast<QIL_despeckleParams *>(job->params); }

uint8_t whiteByte(const ImageAttributes &a) { return a.whiteIsZero ? 0x00 : 0xFF; }

/* A new row of `bytes` bytes, all white. */
rowCDT *newWhiteRow(const ImageAttributes &a, uint32_t bytes) {
  rowCDT *row = qil_newRow(bytes);
  if (row != nullptr && bytes != 0) memset(row->data, whiteByte(a), bytes);
  return row;
}

/* Each whole 32-bit word of the first `bytes` bytes: bytes reversed, so a
 * little-endian load sees the first pixel in the most significant bit, and
 * inverted when the image's black is the 0 bit. Its own inverse. */
void convertWords(uint8_t *data, uint32_t bytes, uint32_t invert) {
  const uint32_t flip = invert ? 0xFFFFFFFFu : 0u;
  for (uint32_t i = 0; i + 4 <= bytes; i += 4) {
    uint32_t w;
    memcpy(&w, data + i, 4);
    w = __builtin_bswap32(w) ^ flip;
    memcpy(data + i, &w, 4);
  }
}

/* Widens a pulled row's block to paddedBytes with white, whitening the
 * bits past the last column and any alignment bytes a row may carry. */
bool padRow(rowCDT *row, const ImageAttributes &a, uint32_t paddedBytes) {
  uint8_t *data = static_cast<uint8_t *>(realloc(row->data, paddedBytes));
  if (data == nullptr) {
    QIL_LOG("Can't malloc %d bytes for rowCDT data buffer\n", static_cast<int>(paddedBytes));
    return false;
  }
  row->data = data;
  const uint8_t white = whiteByte(a);
  const uint32_t usedBytes = (a.cols + 7) / 8; /* paddedBytes is never less */
  memset(data + usedBytes, white, paddedBytes - usedBytes);
  const uint32_t spare = usedBytes * 8 - a.cols; /* bits past the last column */
  if (spare != 0) {
    const uint8_t tail = static_cast<uint8_t>((1u << spare) - 1);
    uint8_t &last = data[usedBytes - 1];
    last = white ? static_cast<uint8_t>(last | tail) : static_cast<uint8_t>(last & ~tail);
  }
  return true;
}

/* Mode 0: the next cleaned row. */
rowCDT *blobRow(Job *job, QIL_despeckleParams *p) {
  const ImageAttributes &a = job->attributes;
  QIL_despeckleRowSource &src = p->source;
  if (p->rowsRead == 0) {
    if (initDespeckleNoHT(job) != 0) return nullptr;
    rowCDT *first = newWhiteRow(a, p->paddedBytes);
    if (first == nullptr) return nullptr;
    src.rowList[0] = first;
    src.rowCount = 1;
  }
  if (src.rowCount < 1 || src.rowList[0] == nullptr) return nullptr;
  if (blob_ProduceLine(&p->blobState, src.rowList[0]->data) < 0) {
    QIL_LOG("despeckleGetRow: error getting line %d from blob function\n", static_cast<int>(p->rowsRead));
    return nullptr;
  }
  rowCDT *out = src.rowList[0];
  if (src.convertWords) convertWords(out->data, p->paddedBytes, src.invert);
  memmove(src.rowList, src.rowList + 1, (p->rowListSize - 1) * sizeof(rowCDT *));
  src.rowList[p->rowListSize - 1] = nullptr;
  --src.rowCount;
  return out;
}

/* Mode 1: counts the four newest window rows ending at slot `last` into
 * cell array `group`. */
void countGroup(Job *job, QIL_despeckleParams *p, uint32_t last, uint32_t group) {
  uint8_t *rows[4];
  for (uint32_t i = 0; i < 4; ++i) rows[i] = job->rowWindow[last - 3 + i]->data;
  despeckleCellCounts(rows, p->grayBuf[group], 2 * job->attributes.bytesPerRow, p->source.invert);
}

/* Mode 1: the next upstream row, or a white row once the image is read. */
rowCDT *nextWindowRow(Job *job, QIL_despeckleParams *p) {
  if (p->rowsRead < job->prev->attributes.rows) return QIL_pullRow(job);
  return newWhiteRow(job->attributes, job->attributes.bytesPerRow);
}

bool fillCellWindow(Job *job, QIL_despeckleParams *p) {
  const uint64_t bytes = static_cast<uint64_t>(2) * job->attributes.bytesPerRow * sizeof(uint32_t);
  for (uint32_t i = 0; i < QIL_DESPECKLE_GROUPS; ++i) {
    p->grayBuf[i] =
        static_cast<uint32_t *>(calloc(std::max<uint64_t>(bytes / sizeof(uint32_t), 1), sizeof(uint32_t)));
    if (p->grayBuf[i] == nullptr) {
      QIL_LOG("despeckleGetRow: Can't calloc %d bytes for grayBuf[%d].\n", qil_logBytes(bytes),
              static_cast<int>(i));
      return false;
    }
  }
  p->source.invert = job->attributes.whiteIsZero == 0 ? 1 : 0;
  for (uint32_t slot = 0; slot < QIL_DESPECKLE_WINDOW; ++slot) {
    rowCDT *row = nextWindowRow(job, p);
    if (!qil_isRow(row)) return false;
    job->rowWindow[slot] = row;
    if (++p->rowsRead % 4 == 0) countGroup(job, p, slot, p->rowsRead / 4 - 1);
  }
  return true;
}

rowCDT *cellRow(Job *job, QIL_despeckleParams *p) {
  if (job->rowWindow == nullptr || job->windowSize < QIL_DESPECKLE_WINDOW) return nullptr;
  if (p->rowsRead == 0 && !fillCellWindow(job, p)) return nullptr;
  rowCDT **window = job->rowWindow;
  rowCDT *row = nextWindowRow(job, p);
  if (!qil_isRow(row)) return nullptr;
  const bool pulled = p->rowsRead < job->prev->attributes.rows;
  rowCDT *out = window[0];
  memmove(window, window + 1, (QIL_DESPECKLE_WINDOW - 1) * sizeof(rowCDT *));
  window[QIL_DESPECKLE_WINDOW - 1] = row;
  if (pulled && p->rowsRead % 4 == 3) {
    countGroup(job, p, QIL_DESPECKLE_WINDOW - 1,
               p->rowsRead < 28 ? p->rowsRead / 4 : QIL_DESPECKLE_GROUPS - 1);
    if (p->rowsRead >= 27) {
      uint8_t *rows[4] = {window[0]->data, window[1]->data, window[2]->data, window[3]->data};
      despeckleHalftoneCells(rows, p->grayBuf, 2 * job->attributes.bytesPerRow, p->level, p->source.invert);
      std::rotate(p->grayBuf, p->grayBuf + 1, p->grayBuf + QIL_DESPECKLE_GROUPS);
    }
  }
  return out;
}

}  // namespace

uint32_t qil_despeckleSpeckLimit(uint32_t level) { return level <= 10 ? level + 1 : 2 * level - 9; }

int32_t initDespeckleNoHT(Job *job) {
  QIL_despeckleParams *p = paramsOf(job);
  const ImageAttributes &a = job->attributes;
  /* Set up once: a set-up or a first line that failed stays failed. */
  if (p->source.rowList != nullptr || a.cols <= 32) return -1;
  const uint32_t words = (a.cols + 31) / 32;
  BlobState &blob = p->blobState;
  blob.rows = a.rows;
  blob.widthBound = (words - 1) * 32;
  blob.speckLimit = p->speckLimit;
  blob.windowRows = std::min({p->speckLimit, kMaxBlobWindowRows, kMaxBlobWindowPixels / blob.widthBound});
  if (blob.windowRows == 0) {
    QIL_LOG("initDespeckleNoHT: ERROR - rows of %u columns are too wide for the despeckle window\n", a.cols);
    return -1;
  }
  if (blob_Construct(&blob) != 0) {
    QIL_LOG("QIL_initDespeckleNoHT(): can't construct blob state struct\n");
    return -1;
  }
  blob.rowCallback = despeckleReadLine;
  blob.rowContext = &p->source;
  if (blob_StartBitonalBlobRemoval(&blob) != 0) {
    QIL_LOG("QIL_despeckleGetRow(): blob_StartBitonalBlobRemoval() failed\n");
    return -1;
  }
  p->source.job = job;
  p->rowListSize = blob.windowRows + 1;
  p->source.rowList = static_cast<rowCDT **>(calloc(p->rowListSize, sizeof(rowCDT *)));
  if (p->source.rowList == nullptr) {
    QIL_LOG("initDespeckleNoHT: can't malloc %d bytes forrowList\n",
            static_cast<int>(p->rowListSize * sizeof(rowCDT *)));
    p->rowListSize = 0;
    return -1;
  }
  p->source.rowCount = 0;
  p->source.invert = a.whiteIsZero == 0 ? 1 : 0;
  p->source.convertWords = 1;
  /* Whole words, and never shorter than the rows handed on: a row aligned
   * wider than its columns need keeps its length. */
  p->paddedBytes =
      static_cast<uint32_t>(std::max<uint64_t>(words * 4, (uint64_t(a.bytesPerRow) + 3) / 4 * 4));
  return 0;
}

int32_t despeckleReadLine(void *rowSource, uint8_t **rowData) {
  auto *src = static_cast<QIL_despeckleRowSource *>(rowSource);
  if (src == nullptr || rowData == nullptr || src->job == nullptr) return -1;
  Job *job = src->job;
  QIL_despeckleParams *p = paramsOf(job);
  /* The library may not read further ahead than its window: the list has no
   * room for more. */
  if (src->rowCount < 0 || static_cast<uint32_t>(src->rowCount) >= p->rowListSize) return -1;
  rowCDT *row = QIL_pullRow(job);
  if (!qil_isRow(row)) return -1;
  if (!padRow(row, job->attributes, p->paddedBytes)) {
    qil_freeRow(row);
    return -1;
  }
  if (src->convertWords) convertWords(row->data, p->paddedBytes, src->invert);
  src->rowList[src->rowCount++] = row;
  *rowData = row->data;
  return 0;
}

rowCDT *despeckleGetRow(Job *job) {
  if (!QIL_CHECK(job != nullptr && job->params != nullptr)) return nullptr;
  QIL_despeckleParams *p = paramsOf(job);
  const ImageAttributes &a = job->attributes;
  rowCDT *row;
  if (a.bitsPerSample != 1) {
    row = QIL_pullRow(job);
    if (!qil_isRow(row)) return row;
  } else if (p->rowsOut >= a.rows) {
    return newWhiteRow(a, a.bytesPerRow);
  } else if (p->mode == QIL_DESPECKLE_BLOBS && a.cols <= 32) {
    /* Too narrow for the library: unchanged. */
    row = QIL_pullRow(job);
    if (!qil_isRow(row)) return row == QIL_END_OF_IMAGE ? nullptr : row;
  } else {
    row = p->mode == QIL_DESPECKLE_BLOBS ? blobRow(job, p) : cellRow(job, p);
    if (row == nullptr) return nullptr;
  }
  ++p->rowsRead;
  ++p->rowsOut;
  return row;
}

int QIL_destroyDespeckleParams(void *params) {
  auto *p = static_cast<QIL_despeckleParams *>(params);
  if (p == nullptr) return 0;
  if (p->mode == QIL_DESPECKLE_BLOBS) blob_Destruct(&p->blobState);
  if (p->source.rowList != nullptr) {
    for (uint32_t i = 0; i < p->rowListSize; ++i) qil_freeRow(p->source.rowList[i]);
    free(p->source.rowList);
  }
  for (uint32_t *cells : p->grayBuf) free(cells);
  free(p);
  return 0;
}

int QIL_setDespeckle(ProcessADT *process, int32_t mode, uint32_t level) {
  const bool known = QIL_CHECK(process != nullptr) &
                     QIL_CHECK(mode == QIL_DESPECKLE_BLOBS || mode == QIL_DESPECKLE_CELLS) &
                     QIL_CHECK(level <= QIL_DESPECKLE_MAX_LEVEL);
  if (!known || !qil_canAppendStage(process)) return -1;
  auto *params = qil_newStageParams<QIL_despeckleParams>("setDespeckle");
  if (params == nullptr) return -1;
  params->mode = static_cast<uint32_t>(mode);
  params->level = level;
  params->speckLimit = qil_despeckleSpeckLimit(level);
  rowCDT **window = nullptr;
  if (mode == QIL_DESPECKLE_CELLS) {
    window = static_cast<rowCDT **>(calloc(QIL_DESPECKLE_WINDOW, sizeof(rowCDT *)));
    if (window == nullptr) {
      QIL_LOG("setDespeckle: can't malloc %d bytes forbufIn\n",
              static_cast<int>(QIL_DESPECKLE_WINDOW * sizeof(rowCDT *)));
      QIL_destroyDespeckleParams(params);
      return -1;
    }
  }
  Job *job =
      qil_appendStage(process, params, despeckleGetRow, passThroughGetAttribute, QIL_destroyDespeckleParams);
  if (job == nullptr) {
    free(window);
    return -1;
  }
  job->rowWindow = window;
  job->windowSize = window != nullptr ? QIL_DESPECKLE_WINDOW : 0;
  QIL_LOG("setDespeckle() ok\n");
  return 0;
}
