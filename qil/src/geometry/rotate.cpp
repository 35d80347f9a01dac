/* Quarter-turn rotation stage. The job takes the whole upstream image on
 * its first row request and hands out the rows of the turned image:
 * - 8 and 16 bits: rows are held bottom-up for 90 and 180; a quarter turn
 *   gathers a strip of output rows at a time from the buffer in tiles, a
 *   half turn mirrors one held row;
 * - 1 bit: the held image is turned as a whole by the block kernels, then
 *   each output row is one row of the turned block;
 * - the tag plane, one byte a pixel, is turned with its pixels.
 * Behind a JPEG input the job may instead hand on rows the reader turned. */
#include "geometry/rotate.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <utility>

#include "geometry/bitmap_rotate.h"
#include "geometry/flip.h"
#include "core/held_image.h"
#include "core/pixel_ops.h"
#include "core/stage_kit.h"
#include "io/buffer_io.h"
#include "io/file_io.h"
#include "io/io_params.h"
#include "io/upright_turn.h"
#include "ryxcore.h"

namespace {

/* Output rows gathered per strip: with the 64 buffer rows a gather tile
 * walks, 64 x 64 pixel blocks, whose source lines stay in the first-level
 * cache while each is read for all the strip's rows (fewer misses than
 * strips of 32 rows for 8-bit RGB). */
constexpr uint32_t kStripRows = 64;

int roundedAngle(const RotateParams *p) { return static_cast<int>(lround(p->angle)); }

uint32_t pixelBytes(const ImageAttributes &a) { return a.channels * (a.bitsPerSample == 16 ? 2 : 1); }

/* Turns the attributes in place: rows and columns, and the two resolutions,
 * exchanged for a quarter turn; bytes per row of a turned row (8-bit rows
 * unaligned, others rounded up to the alignment, 0 taken as 1). False when
 * a turned row does not fit the record. */
bool turnAttributes(ImageAttributes *a, int angle, uint32_t alignment, const char *who) {
  if (angle % 180 != 0) {
    std::swap(a->rows, a->cols);
    std::swap(a->xdpi, a->ydpi);
  }
  const uint64_t bytes = a->bitsPerSample == 8 ? static_cast<uint64_t>(a->cols) * a->channels
                                               : qil_alignedRowBytes(a->cols, a->channels, a->bitsPerSample,
                                                                     alignment ? alignment : 1);
  if (!qil_fitsU32(bytes)) {
    QIL_LOG("%s: ERROR - turned rows of %u columns too long\n", who, a->cols);
    return false;
  }
  a->bytesPerRow = static_cast<uint32_t>(bytes);
  return true;
}

/* A caller's rotate job right behind a file or memory-buffer input: the
 * input learns the turn (its JPEG reader then delivers turned rows), and a
 * JPEG source is asked for turned rows, which this job then only hands on.
 * False after the message when the translation library refuses. */
bool offerTurnToReader(Job *up, RotateParams *p, int angle) {
  if (up->GetRow != QIL_readFileRow && up->GetRow != QIL_readBufferRow) return true;
  IOParams *io = static_cast<IOParams *>(up->params);
  if (io == nullptr) return true;
  if (io->type == QIL_ImageJpeg) {
    p->rotateInMemory = 0;
    if (ryxSetRotate(io->info, angle) == 0) {
      QIL_LOG("QIL_rotateGetAttribute: ERROR - ryxSetRotate failed\n");
      return false;
    }
  }
  io->jpegReadRotation = angle;
  return true;
}

void setRotateSlots(Job *job) {
  job->GetRow = QIL_rotateGetRow;
  job->GetAttribute = QIL_rotateGetAttribute;
  job->destroyParams = QIL_destroyRotateParams;
}

/* The held rows must hold the pixels the turn reads. */
bool heldRowsHoldPixels(const ImageAttributes &in, const ImageAttributes &out) {
  if (in.bitsPerSample == 1)
    return in.bytesPerRow >= (static_cast<uint64_t>(in.cols) + 7) / 8 &&
           out.bytesPerRow >= (static_cast<uint64_t>(out.cols) + 7) / 8;
  const uint64_t P = pixelBytes(in);
  return in.bytesPerRow >= in.cols * P && out.bytesPerRow >= out.cols * P;
}

/* 1 bit, first delivery: the held image turned as a whole into a zeroed
 * block that takes its place (C rounded up to 8 rows for a quarter turn,
 * the source's padding columns among them; R rows for a half turn). */
bool turnBitmap(RotateParams *p, const ImageAttributes &in, const ImageAttributes &out, int angle) {
  const uint64_t blockRows = angle == 180 ? in.rows : (static_cast<uint64_t>(in.cols) + 7) / 8 * 8;
  const uint64_t bytes = blockRows * out.bytesPerRow;
  void *block = bytes <= SIZE_MAX ? calloc(bytes ? static_cast<size_t>(bytes) : 1, 1) : nullptr;
  if (block == nullptr) {
    QIL_LOG("QIL_rotateGetRow: can't calloc %d bytes for newBuf\n", qil_logBytes(bytes));
    return false;
  }
  rotateBWBuffer(p->imageBuf, in.rows, in.cols, in.bytesPerRow, static_cast<uint8_t *>(block),
                 out.bytesPerRow, angle);
  free(p->imageBuf);
  p->imageBuf = static_cast<uint8_t *>(block);
  p->bitmapTurned = 1;
  return true;
}

/* Quarter turns: makes sure output row d lies in the current strip,
 * gathering the next strip from the held buffers when it does not. For 90
 * the buffer rows are bottom-up and output row d is buffer column d; for
 * 270 they are top-down and output row d is column C-1-d. */
bool fillStrip(RotateParams *p, const ImageAttributes &in, const ImageAttributes &out, int angle,
               uint32_t d) {
  if (p->stripRows && d >= p->stripFirst && d - p->stripFirst < p->stripRows) return true;
  const bool pixels = in.bitsPerSample != 1;
  const uint64_t dataBytes = static_cast<uint64_t>(kStripRows) * out.bytesPerRow;
  const uint64_t tagBytes = static_cast<uint64_t>(kStripRows) * out.cols;
  if (pixels && p->stripData == nullptr) {
    /* Zeroed once: the alignment padding of the strip rows stays 0. */
    p->stripData =
        static_cast<uint8_t *>(dataBytes <= SIZE_MAX ? calloc(dataBytes ? dataBytes : 1, 1) : nullptr);
    if (p->stripData == nullptr) {
      QIL_LOG("rotateGetRow: can't malloc %d bytes forstrip\n", qil_logBytes(dataBytes));
      return false;
    }
  }
  if (p->tagBuf && p->stripTag == nullptr) {
    p->stripTag = static_cast<uint8_t *>(tagBytes <= SIZE_MAX ? malloc(tagBytes ? tagBytes : 1) : nullptr);
    if (p->stripTag == nullptr) {
      QIL_LOG("rotateGetRow: can't malloc %d bytes forrow->tag\n", qil_logBytes(tagBytes));
      return false;
    }
  }
  const uint32_t count = std::min(kStripRows, out.rows - d);
  const bool fromRight = angle == 270;
  const uint32_t firstCol = fromRight ? in.cols - 1 - d : d;
  if (pixels)
    gatherColumns(p->imageBuf, in.bytesPerRow, in.rows, firstCol, fromRight, count, p->stripData,
                  out.bytesPerRow, pixelBytes(in));
  if (p->tagBuf)
    gatherColumns(p->tagBuf, in.cols, in.rows, firstCol, fromRight, count, p->stripTag, out.cols, 1);
  p->stripFirst = d;
  p->stripRows = count;
  return true;
}

/* Output row d of a half turn of 8- or 16-bit pixels, or of a tag plane:
 * held row d (bottom-up) mirrored; bytes after the pixels are zeroed. */
void mirrorHeldRow(const uint8_t *held, uint32_t cols, uint32_t pixel, uint8_t *row, uint32_t rowBytes) {
  const size_t used = static_cast<size_t>(cols) * pixel;
  memcpy(row, held, used);
  reversePixels(row, cols, pixel);
  memset(row + used, 0, rowBytes - used);
}

/* Fills row d of the turned image (data, and tag plane when one is held). */
bool turnedRow(RotateParams *p, const ImageAttributes &in, const ImageAttributes &out, int angle, uint32_t d,
               rowCDT *row) {
  const uint32_t b = out.bytesPerRow, c = out.cols;
  const bool quarter = angle != 180;
  if ((quarter && (in.bitsPerSample != 1 || p->tagBuf)) && !fillStrip(p, in, out, angle, d)) return false;
  const uint32_t s = d - p->stripFirst;
  if (in.bitsPerSample == 1) {
    /* 270: the turned block starts with the padding columns' rows. */
    const size_t first = angle == 270 ? (static_cast<size_t>(in.cols) + 7) / 8 * 8 - in.cols : 0;
    memcpy(row->data, p->imageBuf + (first + d) * b, b);
  } else if (quarter) {
    memcpy(row->data, p->stripData + static_cast<size_t>(s) * b, b);
  } else {
    mirrorHeldRow(p->imageBuf + static_cast<size_t>(d) * in.bytesPerRow, in.cols, pixelBytes(in), row->data,
                  b);
  }
  if (p->tagBuf == nullptr) return true;
  row->tag = static_cast<uint8_t *>(malloc(c ? c : 1));
  if (row->tag == nullptr) {
    QIL_LOG(quarter ? "rotateGetRow: can't malloc %d bytes forrow->tag\n"
                    : "rotateGetRow: can't malloc %d bytes forrow tag buffer\n",
            static_cast<int>(c));
    return false;
  }
  if (quarter)
    memcpy(row->tag, p->stripTag + static_cast<size_t>(s) * c, c);
  else
    mirrorHeldRow(p->tagBuf + static_cast<size_t>(d) * in.cols, in.cols, 1, row->tag, c);
  return true;
}

}  // namespace

void initRotateParams(RotateParams *p, double angle, uint32_t alignment, const int32_t *fill,
                      uint32_t nvals) {
  p->rotateInMemory = 1;
  p->angle = angle;
  p->alignment = alignment;
  p->rowsPulled = 0;
  p->rowsDelivered = 0;
  p->jumpTable = nullptr;
  p->coeffTable = nullptr;
  p->mask0 = p->mask1 = p->mask2 = nullptr;
  p->dataStrip = nullptr;
  p->imageBuf = nullptr;
  p->tagBuf = nullptr;
  p->stripData = nullptr;
  p->stripTag = nullptr;
  p->stripFirst = 0;
  p->stripRows = 0;
  p->bitmapTurned = 0;
  p->nvals = nvals;
  for (uint32_t i = 0; fill && i < std::min<uint32_t>(nvals, 6); ++i)
    p->fill[i] = static_cast<uint32_t>(std::clamp<int32_t>(fill[i], 0, 65535));
}

Job *initRotate(ProcessADT *process, double angle, uint32_t alignment, const int32_t *fill, uint32_t nvals,
                QIL_GetRowFn getRow, QIL_GetAttributeFn getAttribute) {
  if (!qil_canAppendStage(process)) return nullptr;
  auto *p = qil_newStageParams<RotateParams>("initRotate");
  if (p == nullptr) return nullptr;
  initRotateParams(p, angle, alignment, fill, nvals);
  return qil_appendStage(process, p, getRow, getAttribute, QIL_destroyRotateParams);
}

int QIL_destroyRotateParams(void *params) {
  RotateParams *p = static_cast<RotateParams *>(params);
  if (p == nullptr) return 0;
  free(p->jumpTable);
  free(p->coeffTable);
  free(p->mask0);
  free(p->mask1);
  free(p->mask2);
  free(p->dataStrip);
  free(p->imageBuf);
  free(p->tagBuf);
  free(p->stripData);
  free(p->stripTag);
  free(p);
  return 0;
}

int QIL_setRotate(ProcessADT *process, int32_t angle, uint32_t alignment) {
  if (!QIL_CHECK(process)) return -1;
  if (angle % 90 != 0) {
    QIL_LOG("QIL_setRotate: invalid rotation angle (%d degrees)\n", angle);
    return -1;
  }
  if (angle % 360 == 0) {
    QIL_LOG("setRotate() ok\n");
    return 0;
  }
  /* A clockwise quarter-turn count: -90 is 270, -270 and 450 are 90. */
  const int64_t a = angle;
  double turn = 270;
  if (a % 180 == 0)
    turn = 180;
  else if ((a > 0 && a % 360 == 90) || (a < 0 && (-a) % 360 == 270))
    turn = 90;
  if (initRotate(process, turn, alignment, nullptr, 0, QIL_rotateGetRow, QIL_rotateGetAttribute) == nullptr)
    return -1;
  QIL_LOG("setRotate() ok\n");
  return 0;
}

int QIL_insertRotateJob(ProcessADT *process, Job *after) {
  if (!QIL_CHECK(process && after)) return -1;
  if (!after->attributesSet) {
    QIL_LOG("QIL_insertRotateJob: ERROR - current image attributes not set\n");
    return -1;
  }
  const int32_t orientation = after->attributes.orientation;
  if (!QIL_CHECK(orientation == 90 || orientation == 180 || orientation == 270)) return -1;
  ImageAttributes turned = after->attributes;
  if (!turnAttributes(&turned, orientation, 1, "QIL_insertRotateJob")) return -1;
  turned.orientation = 0;

  /* The record first, so that a failure leaves no job without row
   * functions in the streamline. */
  RotateParams *p = static_cast<RotateParams *>(calloc(1, sizeof(RotateParams)));
  if (p == nullptr) {
    QIL_LOG("insertRotateJob: can't malloc %d bytes forrparams\n", static_cast<int>(sizeof(RotateParams)));
    return -1;
  }
  initRotateParams(p, orientation, 1, nullptr, 0);
  Job *job = qil_insertJobAfter(process, after, turned, "insertRotateJob");
  if (job == nullptr) {
    QIL_destroyRotateParams(p);
    return -1;
  }
  job->params = p;
  setRotateSlots(job);
  return 0;
}

ImageAttributes *QIL_rotateGetAttribute(ProcessADT *process, Job *job) {
  if (!QIL_CHECK(job && job->params)) return nullptr;
  if (job->attributesSet) return &job->attributes;
  const uint32_t xdpi = job->attributes.xdpi, ydpi = job->attributes.ydpi;
  Job *up = job->prev;
  if (!QIL_CHECK(up && up->GetAttribute)) return nullptr;
  ImageAttributes *in = up->GetAttribute(process, up);
  if (in == nullptr) return nullptr;
  /* A reader that stands its image upright links the turn and mirror in
   * front of this job as it reads its header: the rows come from them, and
   * the reader's turn is theirs to ask for. */
  if (job->prev != up) {
    up = job->prev;
    if (!QIL_CHECK(up && up->GetAttribute)) return nullptr;
    in = up->GetAttribute(process, up);
    if (in == nullptr) return nullptr;
  }
  RotateParams *p = static_cast<RotateParams *>(job->params);
  const int angle = roundedAngle(p);
  if (!offerTurnToReader(up, p, angle)) return nullptr;
  ImageAttributes turned = *in;
  if (!turnAttributes(&turned, angle, p->alignment, "QIL_rotateGetAttribute")) return nullptr;
  job->attributes = turned;
  if (xdpi) job->attributes.xdpi = xdpi;
  if (ydpi) job->attributes.ydpi = ydpi;
  job->attributesSet = 1;
  return &job->attributes;
}

rowCDT *QIL_rotateGetRow(Job *job) {
  if (!QIL_CHECK(job && job->params && job->prev && job->prev->GetRow)) return nullptr;
  RotateParams *p = static_cast<RotateParams *>(job->params);
  rowCDT *first = nullptr;
  if (!p->rotateInMemory) {
    /* The reader turns: hand its rows on. A reader that has to fall back
     * to unturned rows sets rotateInMemory during this pull; its row is
     * then the first one held. */
    rowCDT *row = job->prev->GetRow(job->prev);
    if (!p->rotateInMemory || !qil_isRow(row)) return row;
    first = row;
  }
  const ImageAttributes &in = job->prev->attributes;
  const ImageAttributes &out = job->attributes;
  const int angle = roundedAngle(p);
  if (!QIL_CHECK(heldRowsHoldPixels(in, out))) {
    if (first) qil_freeRow(first);
    return nullptr;
  }
  if (first && p->rowsPulled >= in.rows) {
    qil_freeRow(first);
    first = nullptr;
  }
  if (p->rowsPulled < in.rows) {
    const bool bottomUp = angle != 270;
    switch (qil_holdUpstreamImage(job, "rotateGetRow", bottomUp && in.bitsPerSample != 1, bottomUp,
                                  &p->rowsPulled, &p->imageBuf, &p->tagBuf, first)) {
      case HoldResult::Failed:
        return nullptr;
      case HoldResult::Ended:
        return QIL_END_OF_IMAGE;
      case HoldResult::Held:
        break;
    }
  }
  if (p->rowsDelivered >= out.rows) return qil_repeatLastRow(job, out.bytesPerRow);
  if (in.bitsPerSample == 1 && !p->bitmapTurned && !turnBitmap(p, in, out, angle)) return nullptr;

  rowCDT *row = qil_newRow(out.bytesPerRow);
  if (row == nullptr) return nullptr;
  if (!turnedRow(p, in, out, angle, p->rowsDelivered, row)) {
    qil_freeRow(row);
    return nullptr;
  }
  if (++p->rowsDelivered == out.rows && !qil_keepLastRow(job, row, out.bytesPerRow)) {
    qil_freeRow(row);
    return nullptr;
  }
  return row;
}

namespace {

uint32_t *rotateTurnsHeldImage(Job *job) {
  return job->GetRow == QIL_rotateGetRow && job->params != nullptr
             ? &static_cast<RotateParams *>(job->params)->rotateInMemory
             : nullptr;
}

const QIL_UprightTurn kUprightRotation = {QIL_insertRotateJob, rotateTurnsHeldImage, QIL_insertMirrorJob};

}  // namespace

void qil_registerUprightRotation() { qil_registerUprightTurn(&kUprightRotation); }
