/* The left-right mirror works on each row in place as it passes; the
 * top-bottom mirror holds the whole image and hands its rows out last
 * first. */
#include "geometry/flip.h"

#include <stdlib.h>
#include <string.h>

#include <utility>

#include "geometry/bitmap_rotate.h"
#include "core/held_image.h"
#include "core/pixel_ops.h"
#include "core/stage_kit.h"

namespace {

/* A 1-bit row of cols pixels mirrored in place through the bit-reversal
 * table. The row is first shifted right so that its last pixel ends a
 * byte, with white bits coming in at the front; after the byte reversal
 * those white bits follow the last pixel. */
void mirrorBitRow(uint8_t *row, uint32_t cols, bool whiteIsZero, const uint8_t *rev) {
  const uint32_t n = (cols + 7) / 8;
  const uint32_t r = cols % 8;
  if (r != 0) {
    const unsigned shift = 8 - r;
    for (uint32_t k = cols / 8; k >= 1; --k)
      row[k] = static_cast<uint8_t>((row[k] >> shift) | (row[k - 1] << r));
    const uint8_t white = whiteIsZero ? 0 : static_cast<uint8_t>(0xFFu << r);
    row[0] = static_cast<uint8_t>((row[0] >> shift) | white);
  }
  for (uint32_t i = 0, j = n - 1; i < j; ++i, --j) {
    const uint8_t a = rev[row[i]];
    row[i] = rev[row[j]];
    row[j] = a;
  }
  if (n % 2 == 1) row[n / 2] = rev[row[n / 2]];
}

}  // namespace

namespace {

/* The mirror's params: the bit-reversal table of 1-bit rows. */
uint8_t *newMirrorParams(const char *who) {
  auto *rev = static_cast<uint8_t *>(qil_newStageParams(who, 256));
  if (rev == nullptr) return nullptr;
  const uint32_t *table = buildBitReverseTable();
  for (unsigned v = 0; v < 256; ++v) rev[v] = static_cast<uint8_t>(table[v]);
  return rev;
}

}  // namespace

int QIL_insertMirrorJob(ProcessADT *process, Job *after) {
  if (!QIL_CHECK(process && after && after->attributesSet)) return -1;
  uint8_t *rev = newMirrorParams("insertMirrorJob");
  if (rev == nullptr) return -1;
  Job *job = qil_insertJobAfter(process, after, after->attributes, "insertMirrorJob");
  if (job == nullptr) {
    free(rev);
    return -1;
  }
  job->params = rev;
  job->GetRow = horizontalFlipGetRow;
  job->GetAttribute = passThroughGetAttribute;
  return 0;
}

int QIL_setHorizontalFlip(ProcessADT *process) {
  if (!QIL_CHECK(process)) return -1;
  if (!qil_canAppendStage(process)) return -1;
  uint8_t *rev = newMirrorParams("setHorizontalFlip");
  if (rev == nullptr) return -1;
  if (qil_appendStage(process, rev, horizontalFlipGetRow, passThroughGetAttribute, QIL_destroyPlainParams) ==
      nullptr)
    return -1;
  QIL_LOG("setHorizontalFlip() ok\n");
  return 0;
}

rowCDT *horizontalFlipGetRow(Job *job) {
  if (!QIL_CHECK(job && job->params)) return nullptr;
  rowCDT *row = passThroughGetRow(job);
  if (!qil_isRow(row)) return row;
  const ImageAttributes &a = job->attributes;
  if (a.cols == 0) return row;
  if (a.bitsPerSample == 1)
    mirrorBitRow(row->data, a.cols, a.whiteIsZero != 0, static_cast<const uint8_t *>(job->params));
  else
    reversePixels(row->data, a.cols, a.channels * (a.bitsPerSample == 8 ? 1 : 2));
  /* The tag plane describes the pixels, so it moves with them. */
  if (row->tag) reversePixels(row->tag, a.cols, 1);
  return row;
}

int QIL_setVerticalFlip(ProcessADT *process) {
  if (!QIL_CHECK(process)) return -1;
  if (qil_appendZeroedStage(process, "setVerticalFlip", sizeof(VerticalFlipParams), verticalFlipGetRow,
                            passThroughGetAttribute, QIL_destroyVerticalFlipParams) == nullptr)
    return -1;
  QIL_LOG("setVerticalFlip() ok\n");
  return 0;
}

int QIL_destroyVerticalFlipParams(void *params) {
  auto *p = static_cast<VerticalFlipParams *>(params);
  if (p == nullptr) return 0;
  free(p->imageBuf);
  free(p->tagBuf);
  free(p);
  return 0;
}

rowCDT *verticalFlipGetRow(Job *job) {
  if (!QIL_CHECK(job && job->params && job->prev)) return nullptr;
  auto *p = static_cast<VerticalFlipParams *>(job->params);
  const ImageAttributes &a = job->attributes;
  const uint32_t B = job->prev->attributes.bytesPerRow, C = job->prev->attributes.cols;
  switch (qil_holdUpstreamImage(job, "verticalFlipGetRow", true, true, &p->rowsPulled, &p->imageBuf,
                                &p->tagBuf, nullptr)) {
    case HoldResult::Failed:
      return nullptr;
    case HoldResult::Ended:
      return QIL_END_OF_IMAGE;
    case HoldResult::Held:
      break;
  }
  if (p->rowsDelivered >= a.rows) return qil_repeatLastRow(job, a.bytesPerRow);
  const size_t d = p->rowsDelivered;
  rowCDT *row = qil_newRow(a.bytesPerRow);
  if (row == nullptr) return nullptr;
  if (B) memcpy(row->data, p->imageBuf + d * B, B);
  if (p->tagBuf) {
    row->tag = static_cast<uint8_t *>(malloc(C ? C : 1));
    if (row->tag == nullptr) {
      QIL_LOG("verticalFlipGetRow: can't malloc %d bytes forrow tag buffer\n", static_cast<int>(C));
      qil_freeRow(row);
      return nullptr;
    }
    memcpy(row->tag, p->tagBuf + d * C, C);
  }
  if (++p->rowsDelivered == a.rows && !qil_keepLastRow(job, row, a.bytesPerRow)) {
    qil_freeRow(row);
    return nullptr;
  }
  return row;
}
