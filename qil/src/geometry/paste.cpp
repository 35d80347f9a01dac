/* Paste: a second process record's image laid over this streamline's image.
 * The pasted streamline stays sealed while the paste job exists, so that it
 * is neither extended by its owner nor run on its own; the set-up unseals
 * it only to append the conversions that bring it to this image's channel
 * count, depth and polarity. Rows are changed in place as they pass. */
#include "geometry/paste.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "core/stage_kit.h"
#include "geometry/rotate.h"
#include "uvoqil.h"

namespace {

/* The attributes of the pasted streamline's last job, which the paste
 * pulls from. Asking may insert a rotate job behind a TIFF input with an
 * orientation tag; the tail then is that job. */
ImageAttributes *pastedAttributes(ProcessADT *pasted) {
  Job *last = pasted->tail;
  if (!QIL_CHECK(last != nullptr && last->GetAttribute != nullptr)) return nullptr;
  return last->GetAttribute(pasted, last);
}

/* Appends to the (unsealed) pasted streamline the jobs that give its rows
 * the main image's channel count and depth, and for a 1-bit main image its
 * polarity. */
bool appendMatchingConversions(ProcessADT *pasted, const ImageAttributes &main, const ImageAttributes &in) {
  uint32_t depth = in.bitsPerSample;
  const int32_t level = depth == 16 ? 32896 : 128;
  if (main.channels == 1 && in.channels == 3) {
    if (QIL_setRGBtoGray(pasted) != 0) return false;
  } else if (main.channels == 3 && in.channels == 1) {
    if (depth == 1) {
      if (QIL_setBWtoGray(pasted) != 0) return false;
      depth = 8;
    }
    if (QIL_setGraytoRGB(pasted) != 0) return false;
  } else if (main.channels == in.channels) {
    if (main.bitsPerSample != 1 && depth == 1) {
      if (QIL_setBWtoGray(pasted) != 0) return false;
      depth = 8;
    }
  } else {
    QIL_LOG(
        "QIL_pasteGetAttribute: ERROR - the images to be pasted together have incompatible number of "
        "channels = %d and %d\n",
        (int)main.channels, (int)in.channels);
    return false;
  }
  /* Every pair ends at the main image's depth: a gray image of 16 bits
   * turned into RGB for an 8-bit RGB image is brought to 8 bits too. */
  if (main.bitsPerSample == 1) {
    if (depth != 1) return QIL_setThreshold(pasted, level, main.whiteIsZero) == 0;
  } else if (depth != main.bitsPerSample) {
    return QIL_setBitDepth(pasted, (int32_t)main.bitsPerSample) == 0;
  }
  return true;
}

/* Rows of both images must be long enough for the samples the copy
 * touches. */
bool rowsHoldTheirPixels(const ImageAttributes &a) {
  return uint64_t(a.bytesPerRow) >= (uint64_t(a.cols) * a.channels * a.bitsPerSample + 7) / 8;
}

bool setUpPasted(PasteParams *p, const ImageAttributes &main) {
  ProcessADT *pasted = p->pasted;
  if (!p->conversionsAppended) {
    ImageAttributes *in = pastedAttributes(pasted);
    if (in == nullptr) return false;
    const ImageAttributes before = *in;
    /* Resealed on every path, also when an append fails. */
    QIL_setSealed(pasted, false);
    const bool appended = appendMatchingConversions(pasted, main, before);
    QIL_setSealed(pasted, true);
    /* Appended once: a set-up asked again after a failure checks what the
     * streamline gives instead of appending a second time. */
    p->conversionsAppended = 1;
    if (!appended) return false;
  }
  ImageAttributes *out = pastedAttributes(pasted);
  if (out == nullptr) return false;
  if (out->channels != main.channels || out->bitsPerSample != main.bitsPerSample ||
      !rowsHoldTheirPixels(*out) || !rowsHoldTheirPixels(main)) {
    QIL_LOG(
        "QIL_pasteGetAttribute: ERROR - the pasted image has %d channels of %d bits after its conversions, "
        "the image %d channels of %d bits\n",
        (int)out->channels, (int)out->bitsPerSample, (int)main.channels, (int)main.bitsPerSample);
    return false;
  }
  p->pastedCols = out->cols;
  p->pastedRows = out->rows;
  p->invert = (out->whiteIsZero != 0) != (main.whiteIsZero != 0);
  return true;
}

/* The next row of the pasted image, or NULL when there is none (a row
 * without pixel data is freed and refused). */
rowCDT *pullPastedRow(PasteParams *p) {
  Job *last = p->pasted->tail;
  if (!QIL_CHECK(last != nullptr && last->GetRow != nullptr)) return nullptr;
  rowCDT *row = last->GetRow(last);
  if (qil_isRow(row) && (row->data != nullptr || p->pastedCols == 0)) return row;
  if (qil_isRow(row)) qil_freeRow(row);
  if (row != nullptr) QIL_LOG("QIL_pasteGetRow: ERROR - the pasted image ended before its last row\n");
  return nullptr;
}

void copySamples(uint8_t *dst, const uint8_t *src, uint64_t bytes, uint32_t bits, bool invert) {
  if (!invert) {
    memcpy(dst, src, bytes);
  } else if (bits == 8) {
    for (uint64_t i = 0; i < bytes; ++i) dst[i] = uint8_t(255 - src[i]);
  } else {
    for (uint64_t i = 0; i + 1 < bytes; i += 2) {
      uint16_t v;
      memcpy(&v, src + i, 2);
      v = uint16_t(65535 - v);
      memcpy(dst + i, &v, 2);
    }
  }
}

/* Lays pasted pixels [first, last) over main pixels from column + first on;
 * false when the main row's tag plane cannot be made. */
bool overlay(const PasteParams *p, const ImageAttributes &a, rowCDT *row, const rowCDT *pastedRow,
             int64_t first, int64_t last) {
  const uint64_t to = uint64_t(p->column + first), n = uint64_t(last - first);
  if (a.bitsPerSample == 1) {
    const uint64_t pastedBytes = (uint64_t(p->pastedCols) + 7) / 8;
    qil_copyBitSpan(row->data, to, pastedRow->data, pastedBytes, uint64_t(first), n, p->invert != 0);
  } else {
    const uint64_t pixelBytes = uint64_t(a.channels) * (a.bitsPerSample / 8);
    copySamples(row->data + to * pixelBytes, pastedRow->data + uint64_t(first) * pixelBytes, n * pixelBytes,
                a.bitsPerSample, p->invert != 0);
  }
  if (pastedRow->tag != nullptr) {
    if (row->tag == nullptr) {
      row->tag = static_cast<uint8_t *>(calloc(a.cols, 1));
      if (row->tag == nullptr) {
        QIL_LOG("QIL_pasteGetRow: unable to calloc %d bytes for row->tag\n", (int)a.cols);
        return false;
      }
    }
    memcpy(row->tag + to, pastedRow->tag + first, n);
  } else if (row->tag != nullptr) {
    memset(row->tag + to, 0, n);
  }
  return true;
}

}  // namespace

void qil_copyBitSpan(uint8_t *dst, uint64_t dstBit, const uint8_t *src, uint64_t srcBytes, uint64_t srcBit,
                     uint64_t n, bool invert) {
  if (n == 0) return;
  const uint64_t end = dstBit + n;
  const int64_t delta = int64_t(srcBit) - int64_t(dstBit);
  auto srcByte = [&](int64_t i) -> unsigned { return i >= 0 && uint64_t(i) < srcBytes ? src[i] : 0u; };
  for (uint64_t k = dstBit / 8; k <= (end - 1) / 8; ++k) {
    /* The eight source bits that land on destination byte k start at
     * source bit s; whole bytes when the two spans are byte-aligned,
     * otherwise two source bytes shifted together. */
    const int64_t s = int64_t(8 * k) + delta;
    const int64_t q = s >= 0 ? s / 8 : -((-s + 7) / 8);
    const unsigned r = unsigned(s - 8 * q);
    unsigned v = ((((srcByte(q) << 8) | srcByte(q + 1)) << r) >> 8) & 0xFFu;
    if (invert) v = ~v & 0xFFu;
    unsigned mask = 0xFFu;
    if (8 * k < dstBit) mask &= 0xFFu >> (dstBit - 8 * k);
    if (8 * k + 8 > end) mask &= (0xFFu << (8 * k + 8 - end)) & 0xFFu;
    dst[k] = uint8_t((dst[k] & ~mask) | (v & mask));
  }
}

int QIL_setPaste(ProcessADT *process, ProcessADT *pasted, int32_t column, int32_t row) {
  if (!QIL_CHECK(process != nullptr && pasted != nullptr)) return -1;
  if (pasted == process) {
    QIL_LOG("QIL_setPaste: ERROR - an image cannot be pasted into itself\n");
    return -1;
  }
  if (!QIL_streamlineStartsWithInput(pasted, "setPaste")) return -1;
  if (QIL_isSealed(pasted)) {
    QIL_LOG("QIL_setPaste: ERROR - the image to be pasted is already pasted\n");
    return -1;
  }
  if (QIL_isFinalJob(pasted->tail)) {
    QIL_LOG("QIL_setPaste: ERROR - the image to be pasted must not have an output\n");
    return -1;
  }
  if (!qil_canAppendStage(process)) return -1;
  auto *p = qil_newStageParams<PasteParams>("setPaste");
  if (p == nullptr) return -1;
  p->pasted = pasted;
  p->column = column;
  p->row = row;
  if (qil_appendStage(process, p, QIL_pasteGetRow, QIL_pasteGetAttribute, QIL_destroyPlainParams) == nullptr)
    return -1;
  QIL_setSealed(pasted, true);
  QIL_LOG("setPaste() ok\n");
  return 0;
}

ImageAttributes *QIL_pasteGetAttribute(ProcessADT *process, Job *job) {
  if (!QIL_CHECK(job != nullptr && job->params != nullptr)) return nullptr;
  auto *p = static_cast<PasteParams *>(job->params);
  return qil_deriveAttributes(process, job, [&](ImageAttributes &main) { return setUpPasted(p, main); });
}

rowCDT *QIL_pasteGetRow(Job *job) {
  if (!QIL_CHECK(job != nullptr && job->params != nullptr && job->attributesSet)) return nullptr;
  auto *p = static_cast<PasteParams *>(job->params);
  const int64_t top = p->row, bottom = top + int64_t(p->pastedRows);
  /* Pasted rows above the image are dropped first, but only when the
   * pasted image reaches into the image at all. */
  const int64_t above = top < 0 && bottom > 0 ? -top : 0;
  while (p->pastedSkipped < above) {
    rowCDT *dropped = pullPastedRow(p);
    if (dropped == nullptr) return nullptr;
    qil_freeRow(dropped);
    ++p->pastedSkipped;
  }
  rowCDT *row = QIL_pullRow(job);
  if (!qil_isRow(row)) return row;
  if (p->mainRow >= top && p->mainRow < bottom) {
    rowCDT *pastedRow = pullPastedRow(p);
    if (pastedRow == nullptr) {
      qil_freeRow(row);
      return nullptr;
    }
    const ImageAttributes &a = job->attributes;
    const int64_t first = std::max<int64_t>(0, -int64_t(p->column));
    const int64_t last = std::min<int64_t>(p->pastedCols, int64_t(a.cols) - p->column);
    const bool ok = first >= last || overlay(p, a, row, pastedRow, first, last);
    qil_freeRow(pastedRow);
    if (!ok) {
      qil_freeRow(row);
      return nullptr;
    }
  }
  ++p->mainRow;
  return row;
}
