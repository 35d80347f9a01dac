/* The two run drivers (QIL_doProcess, QIL_getNextScanLines) and the image
 * queries at either end of the streamline. */
#include <stdlib.h>
#include <string.h>

#include "core/qil_job.h"
#include "geometry/rotate.h"
#include "io/io_params.h"
#include "io/ryx_adapters.h"
#include "shortcut/shortcut.h"

namespace {

bool runShortcuts(ProcessADT *process, bool logged) {
  if (logged) QIL_PROGRESS("QIL_doProcess: QIL_tryConvertImageNoDecompress.");
  if (QIL_tryConvertImageNoDecompress(process) < 0) return false;
  if (logged) QIL_PROGRESS("QIL_doProcess: QIL_tryJpegRotateNoDecompress.");
  return QIL_tryJpegRotateNoDecompress(process) >= 0;
}

bool isRotateJob(const Job *job) { return job != nullptr && job->GetRow == QIL_rotateGetRow; }

/* The shape a streamline must have before QIL_doProcess runs it; logs the
 * first fault. */
bool runnableShape(const ProcessADT *process) {
  if (process->head == nullptr || process->tail == nullptr) {
    QIL_LOG("doProcess: no valid streamline to work on\n");
    return false;
  }
  if (!QIL_isInputJob(process->head)) {
    QIL_LOG(
        "doProcess: streamline must start with setFileNameIn()/setBufferIn()/setDataIn() after "
        "createProcessADT()\n");
    return false;
  }
  const Job *tail = process->tail;
  /* A rotate job at the tail is checked below: the lossless JPEG rotation
   * may have served the output through it. */
  if (tail != process->head && !QIL_isFinalJob(tail) && !isRotateJob(tail)) {
    QIL_LOG(
        "QIL_doProcess: must have setFileNameOut()/setFileNameAppend()/setBufferOut/setDataOut() before "
        "doProcess()\n");
    return false;
  }
  if (tail == process->head && !process->servedWithoutDecoding) {
    QIL_LOG("QIL_doProcess: a pipeline can't just have input but no output\n");
    return false;
  }
  const IOParams *in = QIL_ioParamsOf(process->head);
  if (isRotateJob(tail) && (!process->jpegRotatedLosslessly || in == nullptr || in->type != QIL_ImageJpeg)) {
    QIL_LOG("QIL_doProcess: a pipeline can't just have input, processing, but no output\n");
    return false;
  }
  return true;
}

void logRunSettings(const ProcessADT *process) {
  const Job *head = process->head, *tail = process->tail;
  const IOParams *in = QIL_ioParamsOf(head);
  const IOParams *out = QIL_ioParamsOf(tail);
  /* Only input and output jobs carry IOParams; the tail may be the null
   * output or a rotate job, whose params are other records. */
  if (in != nullptr && out != nullptr)
    QIL_PROGRESS("Input: type=%d rawType=%d  Output: type=%d rawType=%d compressType=%d encodeType=%d\n",
                 (int)in->type, (int)in->inRawType, (int)out->type, (int)out->outRawType,
                 (int)out->compressType, (int)out->encodeType);
  QIL_PROGRESS("Input: rows=%d cols=%d  Output: rows=%d cols=%d\n", (int)head->attributes.rows,
               (int)head->attributes.cols, (int)tail->attributes.rows, (int)tail->attributes.cols);
}

void cleanUpFailedRun(const ProcessADT *process) {
  const IOParams *out = QIL_ioParamsOf(process->tail);
  if (out != nullptr && out->info != nullptr) QIL_ryxFreeBmpPendingStrip(out->info);
}

bool progressRow(uint32_t r) { return r == 0 || r == 1 || r == 10 || r == 100 || r % 1000 == 0; }

}  // namespace

QIL_API int QIL_doProcess(ProcessADT *process) {
  QIL_RyxMessagesOnReturn reasons(process);
  if (!QIL_CHECK(process != nullptr)) return -1;
  if (!runnableShape(process)) return -1;
  if (QIL_isSealed(process)) {
    QIL_LOG("QIL_doProcess: WARNING - doProcess not required. No actions performed\n");
    return 0;
  }
  /* A record runs once: after its outputs were served or its rows pulled,
   * a second run would find its readers at their end and its writers done.
   * A run whose set-up failed has done neither and may be tried again. */
  if (process->runStarted) {
    QIL_LOG(
        "QIL_doProcess: ERROR - the streamline has already been run. Make a new process record for another "
        "run\n");
    return -1;
  }
  if (!runShortcuts(process, true)) return -1;
  if (process->servedWithoutDecoding || process->jpegRotatedLosslessly) process->runStarted = 1;
  Job *head = process->head;
  if (head->next == nullptr || (isRotateJob(head->next) && head->next->next == nullptr)) {
    QIL_PROGRESS("Processing finished\n");
    return 0;
  }
  Job *tail = process->tail;
  if (tail->GetAttribute == nullptr) return -1;
  ImageAttributes *a = tail->GetAttribute(process, tail);
  if (a == nullptr) return -1;
  QIL_PROGRESS("Attributes set\n");
  logRunSettings(process);
  if (a->cols == 0 || a->rows == 0) return 0;
  process->runStarted = 1;
  for (uint32_t r = 0; r < a->rows; ++r) {
    rowCDT *row = tail->GetRow(tail);
    if (row == nullptr) {
      cleanUpFailedRun(process);
      return -1;
    }
    if (progressRow(r)) QIL_PROGRESS("row %d done\n", (int)r);
    if (r == a->rows - 1) QIL_PROGRESS("Last row, %d, is done\n", (int)r);
    if (row == QIL_END_OF_IMAGE) break;
  }
  QIL_PROGRESS("Processing finished\n");
  return 0;
}

namespace {

/* First call of QIL_getNextScanLines: appends the sink and sets the
 * streamline up. Returns 1 when rows can be delivered, 0 when there are
 * none, -1 on failure; the state records the outcome so that later calls
 * neither append a second sink nor pull through an empty slot. */
int startScanLines(ProcessADT *process) {
  if (!QIL_streamlineStartsWithInput(process, "getNextScanLines")) return -1;
  if (QIL_isSealed(process)) {
    QIL_LOG("QIL_getNextScanLines: WARNING - getNextScanLines not required. No actions performed\n");
    return 0;
  }
  Job *sink = QIL_addJob(process);
  if (sink == nullptr) return -1;
  process->scanLineSink = sink;
  process->scanLineState = QIL_SCANLINES_FAILED;
  uint32_t *delivered = (uint32_t *)calloc(1, sizeof(uint32_t));
  if (delivered == nullptr) {
    QIL_LOG("getNextScanLines: can't malloc %d bytes forparams\n", (int)sizeof(uint32_t));
    return -1;
  }
  sink->params = delivered;
  sink->destroyParams = QIL_destroyPlainParams;
  /* The sink answers attribute queries with its upstream image; it has no
   * row function of its own, so QIL_doProcess never accepts it. */
  sink->GetAttribute = passThroughGetAttribute;
  process->runStarted = 1;
  /* Rows are pulled one by one: no whole-file shortcut serves an output on
   * this path, so an output before the sink is written from the rows that
   * pass it, as QIL_doProcess would write it without the shortcut. */
  ImageAttributes *a = QIL_upstreamAttributes(process, sink);
  if (a == nullptr) return -1;
  QIL_PROGRESS("Attributes set\n");
  if (a->cols == 0 || a->rows == 0) {
    process->scanLineState = QIL_SCANLINES_FINISHED;
    return 0;
  }
  process->scanLineState = QIL_SCANLINES_RUNNING;
  QIL_PROGRESS("getNextScanLines initialized\n");
  return 1;
}

}  // namespace

QIL_API int QIL_getNextScanLines(ProcessADT *process, uint8_t *buffer, uint32_t unused, uint32_t count) {
  QIL_RyxMessagesOnReturn reasons(process);
  if (!QIL_CHECK(process != nullptr)) return -1;
  switch (process->scanLineState) {
    case QIL_SCANLINES_NOT_STARTED: {
      int started = startScanLines(process);
      if (started <= 0) return started;
      break;
    }
    case QIL_SCANLINES_RUNNING:
      break;
    case QIL_SCANLINES_FINISHED:
      return 0;
    default:
      return -1;
  }
  Job *sink = process->scanLineSink;
  ImageAttributes *a = QIL_upstreamAttributes(process, sink);
  if (a == nullptr) return -1;
  uint32_t *delivered = (uint32_t *)sink->params;
  QIL_CHECK(*delivered <= a->rows);
  uint32_t left = *delivered < a->rows ? a->rows - *delivered : 0;
  uint32_t n = count < left ? count : left;
  if (n > 0 && !QIL_CHECK(buffer != nullptr)) return -1;
  /* Rows are handed out at the last job's bytes per row, padding included
   * (a raw input's or a quarter turn's alignment of 1- and 16-bit rows):
   * the caller's buffer holds count rows of that size. */
  const uint32_t rowBytes = a->bytesPerRow;
  uint32_t copied = 0;
  for (; copied < n; ++copied) {
    rowCDT *row = QIL_pullRow(sink);
    if (row == nullptr) {
      process->scanLineState = QIL_SCANLINES_FAILED;
      return -1;
    }
    if (row == QIL_END_OF_IMAGE) {
      process->scanLineState = QIL_SCANLINES_FINISHED;
      break;
    }
    if (row != QIL_ROW_CONSUMED && row->data != nullptr) memcpy(buffer, row->data, rowBytes);
    buffer += rowBytes;
    ++*delivered;
    qil_freeRow(row);
  }
  if (*delivered >= a->rows) process->scanLineState = QIL_SCANLINES_FINISHED;
  return (int)copied;
}

namespace {

void storeInfo(const ImageAttributes *a, uint32_t *rows, uint32_t *cols, uint32_t *channels, uint32_t *bits,
               uint32_t *whiteIsZero) {
  if (rows) *rows = a->rows;
  if (cols) *cols = a->cols;
  if (channels) *channels = a->channels;
  if (bits) *bits = a->bitsPerSample;
  if (whiteIsZero) *whiteIsZero = a->whiteIsZero;
}

/* The last job's attributes, after the whole-file shortcuts. */
ImageAttributes *outputAttributes(ProcessADT *process, const char *who) {
  if (!QIL_streamlineStartsWithInput(process, who)) return nullptr;
  if (!runShortcuts(process, false)) return nullptr;
  Job *tail = process->tail;
  if (!QIL_CHECK(tail->GetAttribute != nullptr)) return nullptr;
  return tail->GetAttribute(process, tail);
}

}  // namespace

QIL_API int QIL_getImageInfoIn(ProcessADT *process, uint32_t *rows, uint32_t *cols, uint32_t *channels,
                               uint32_t *bitsPerSample, uint32_t *whiteIsZero) {
  QIL_RyxMessagesOnReturn reasons(process);
  if (!QIL_CHECK(process != nullptr)) return -1;
  if (!QIL_streamlineStartsWithInput(process, "getImageInfoIn")) return -1;
  Job *head = process->head;
  ImageAttributes *a = head->GetAttribute(process, head);
  if (a == nullptr) return -1;
  storeInfo(a, rows, cols, channels, bitsPerSample, whiteIsZero);
  return 0;
}

QIL_API int QIL_getImageInfoOut(ProcessADT *process, uint32_t *rows, uint32_t *cols, uint32_t *channels,
                                uint32_t *bitsPerSample, uint32_t *whiteIsZero) {
  QIL_RyxMessagesOnReturn reasons(process);
  if (!QIL_CHECK(process != nullptr)) return -1;
  ImageAttributes *a = outputAttributes(process, "getImageInfoOut");
  if (a == nullptr) return -1;
  storeInfo(a, rows, cols, channels, bitsPerSample, whiteIsZero);
  return 0;
}

QIL_API int QIL_getImageResolution(ProcessADT *process, uint32_t *xdpi, uint32_t *ydpi) {
  QIL_RyxMessagesOnReturn reasons(process);
  if (!QIL_CHECK(process != nullptr)) return -1;
  ImageAttributes *a = outputAttributes(process, "getImageInfoOut");
  if (a == nullptr) return -1;
  if (xdpi) *xdpi = a->xdpi;
  if (ydpi) *ydpi = a->ydpi;
  return 0;
}

QIL_API int QIL_setImageResolution(ProcessADT *process, int32_t xdpi, int32_t ydpi) {
  if (!QIL_CHECK(process != nullptr)) return -1;
  if (!QIL_CHECK(process->tail != nullptr)) return -1;
  if (xdpi <= 0 || ydpi <= 0) {
    QIL_WARN("QIL_setImageResolution: Resolution not set because one or both dimensions has zero dpi\n");
    return 0;
  }
  process->tail->attributes.xdpi = (uint32_t)xdpi;
  process->tail->attributes.ydpi = (uint32_t)ydpi;
  return 0;
}
