/* Tiled input: an image the caller holds as a list of horizontal bands,
 * stacked from top to bottom, each read row by row through its own read
 * function. The band cursor only moves forward. */
#include <stdlib.h>
#include <string.h>

#include "core/stage_kit.h"
#include "io/raw_layout.h"
#include "io/tiled_io.h"

namespace {

struct TiledInParams {
  const QIL_BandNode *first;
  const QIL_BandNode *current;
  uint32_t rowsInBand; /* rows read from the current band */
  uint32_t bandBytes;  /* bytes a band's read function fills for one row */
};

/* Every band of the list is described, readable and as wide as the image. */
bool bandsUsable(const QIL_BandNode *first, uint32_t cols) {
  if (!QIL_bandListEnds(first, "QIL_setTiledImageIn")) return false;
  uint32_t n = 0;
  for (const QIL_BandNode *node = first; node != nullptr; node = node->next, ++n) {
    const QIL_BandDescriptor *band = node->band;
    if (!QIL_CHECK(band != nullptr && band->readFunction != nullptr)) return false;
    QIL_CHECK(band->mustBeNull == nullptr);
    if (band->width != cols) {
      QIL_LOG("QIL_setTiledImageIn: ERROR - band %d is %d pixels wide, the image %d\n", (int)n,
              (int)band->width, (int)cols);
      return false;
    }
  }
  return true;
}

}  // namespace

bool QIL_bandListEnds(const QIL_BandNode *first, const char *who) {
  const QIL_BandNode *slow = first, *fast = first;
  while (fast != nullptr && fast->next != nullptr) {
    slow = slow->next;
    fast = fast->next->next;
    if (slow == fast) {
      QIL_LOG("%s: ERROR - the band list does not end\n", who);
      return false;
    }
  }
  return true;
}

QIL_API int QIL_setTiledImageIn(ProcessADT *process, const QIL_BandNode *firstBand, uint32_t rows,
                                uint32_t cols, uint32_t channels, uint32_t byteAlignment,
                                uint32_t bitsPerSample, uint32_t whiteIsZero) {
  if (!QIL_CHECK(process != nullptr)) return -1;
  /* The bands head the streamline. */
  if (!QIL_CHECK(process->head == nullptr)) return -1;
  if (!QIL_CHECK(firstBand != nullptr)) return -1;
  if (!QIL_CHECK(rows > 0 && cols > 0)) return -1;
  /* Rows are sized from channels and depth: refused outside the pipeline's
   * range (8 bits is what bands hold; 1 and 16 are read as raw rows are). */
  if (!QIL_CHECK(channels >= 1 && channels <= 6)) return -1;
  QIL_CHECK(bitsPerSample == 8);
  if (bitsPerSample != 1 && bitsPerSample != 8 && bitsPerSample != 16) return -1;
  if (bitsPerSample == 1 && channels > 1) {
    QIL_LOG("QIL_setTiledImageIn: for 1-bit input, we only support B&W but not color images\n");
    return -1;
  }
  uint64_t rowBytes = 0;
  if (!QIL_rawRowBytes("QIL_setTiledImageIn", cols, channels, byteAlignment, bitsPerSample, &rowBytes))
    return -1;
  if (!bandsUsable(firstBand, cols)) return -1;
  if (!qil_canAppendStage(process)) return -1;

  TiledInParams *params = qil_newStageParams<TiledInParams>("setTiledImageIn");
  if (params == nullptr) return -1;
  params->first = firstBand;
  params->current = firstBand;
  params->bandBytes = qil_bytesPerRow(cols, channels, bitsPerSample);
  Job *job =
      qil_appendInput(process, params, tiledImageInGetRow, tiledImageInGetAttribute, QIL_destroyPlainParams);
  if (job == nullptr) return -1;
  QIL_setRawAttributes(job->attributes, rows, cols, channels, bitsPerSample, (uint32_t)rowBytes, whiteIsZero);
  return 0;
}

ImageAttributes *tiledImageInGetAttribute(ProcessADT *, Job *job) {
  if (!QIL_CHECK(job != nullptr)) return nullptr;
  job->attributesSet = 1;
  return &job->attributes;
}

rowCDT *tiledImageInGetRow(Job *job) {
  TiledInParams *params = job != nullptr ? (TiledInParams *)job->params : nullptr;
  if (!QIL_CHECK(params != nullptr)) return nullptr;
  while (params->current != nullptr && params->rowsInBand >= params->current->band->height) {
    params->current = params->current->next;
    params->rowsInBand = 0;
  }
  if (params->current == nullptr) {
    QIL_LOG("tiledImageInGetRow: ERROR - the bands hold no more rows\n");
    return nullptr;
  }
  const QIL_BandDescriptor *band = params->current->band;
  rowCDT *row = qil_newRow(job->attributes.bytesPerRow);
  if (row == nullptr) return nullptr;
  /* Alignment bytes past the band's row are zero. */
  if (job->attributes.bytesPerRow > params->bandBytes)
    memset(row->data + params->bandBytes, 0, job->attributes.bytesPerRow - params->bandBytes);
  if (band->readFunction(band->userPointer, row->data, (int32_t)params->bandBytes) <= 0) {
    QIL_LOG("tiledImageInGetRow: ERROR - reading row %d of a band\n", (int)params->rowsInBand);
    qil_freeRow(row);
    return nullptr;
  }
  params->rowsInBand++;
  return row;
}
