/* Pre-pass sub-pipelines: a clone of the main input in a second process
 * record, and the hand-back of everything the clone shares with the main
 * input once the analysis has run. */
#include "io/prepass.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>

#include "io/buffer_io.h"
#include "io/file_io.h"
#include "io/formats.h"
#include "io/function_io.h"
#include "io/io_params.h"
#include "io/tiled_io.h"

namespace {

/* Rows the clone of a raw or headerless input reads: the fraction of the
 * image, truncated, but at least one row (an input of no rows is refused). */
uint32_t prePassRows(uint32_t rows, double fraction) {
  const double wanted = rows * fraction;
  if (!(wanted >= 1.0)) return rows != 0 ? 1 : 0;
  if (wanted >= rows) return rows;
  return (uint32_t)wanted;
}

/* The settings the caller gave the main input after naming it. */
bool copyInputSettings(const IOParams *main, IOParams *clone) {
  clone->page = main->page;
  clone->faxMode = main->faxMode;
  clone->predictor = main->predictor;
  clone->inRawType = main->inRawType;
  clone->keepAlpha = main->keepAlpha;
  clone->rawConverterPath = main->rawConverterPath; /* the main process record's, which outlives the clone */
  if (main->jbig2Path != nullptr) {
    clone->jbig2Path = QIL_strDup(main->jbig2Path);
    if (clone->jbig2Path == nullptr) {
      QIL_LOG("QIL_detProcessSetup: can't malloc %d bytes forjbig2Path\n",
              (int)(strlen(main->jbig2Path) + 1));
      return false;
    }
  }
  return true;
}

/* Moves what a function input reads next (kept bytes, then the caller's
 * chunk from its start) from one record to another, leaving the first
 * with nothing to read. */
void moveReplayState(IOParams *from, IOParams *to) {
  to->savedData = from->savedData;
  to->savedLength = from->savedLength;
  to->chunk = from->chunk;
  to->chunkLength = from->chunkLength;
  to->chunkCursor = nullptr;
  to->chunkLeft = 0;
  from->savedData = nullptr;
  from->savedLength = 0;
  from->chunk = nullptr;
  from->chunkLength = 0;
  from->chunkCursor = nullptr;
  from->chunkLeft = 0;
}

/* Appends to pre a clone of the file, buffer or function input head of the
 * main streamline. */
bool cloneInput(ProcessADT *pre, Job *head, uint8_t **pAccumBuf, uint32_t *pbufsize, double fraction,
                int32_t want16) {
  IOParams *main = QIL_ioParamsOf(head);
  if (!QIL_CHECK(main != nullptr)) return false;
  const ImageAttributes &a = head->attributes;
  const uint32_t rows = prePassRows(a.rows, fraction);
  const uint32_t depth = qil_takesCallerGeometry(main->type) ? a.bitsPerSample : 8;
  int rc;
  if (head->GetRow == QIL_readFileRow) {
    FILE *stream = main->kind == QIL_IOStream ? main->file : nullptr;
    if (stream != nullptr) {
      /* The clone reads the shared stream; clean-up puts it back here. */
      const off_t position = ftello(stream);
      if (position < 0) {
        QIL_LOG("QIL_detProcessSetup: unable to get fpos\n");
        return false;
      }
      main->savedPosition = (int64_t)position;
    }
    rc = QIL_setFileIn(pre, stream, 1, main->type, rows, a.cols, a.channels, main->byteAlignment, depth,
                       a.whiteIsZero, main->startOffset);
    if (rc == 0) memcpy(QIL_ioParamsOf(pre->tail)->path, main->path, sizeof main->path);
  } else if (head->GetRow == QIL_readBufferRow) {
    rc = QIL_setBufferIn(pre, main->buffer, main->bufferSize, main->type, rows, a.cols, a.channels,
                         main->byteAlignment, depth, a.whiteIsZero, 0);
  } else {
    if (pAccumBuf == nullptr || pbufsize == nullptr) {
      QIL_LOG("QIL_detProcessSetup: must supply non-NULL pAccumBuf and pbufsize with setDataIn()\n");
      return false;
    }
    rc = QIL_setDataIn(pre, main->userPointer, main->readFunction, main->type, rows, a.cols, a.channels,
                       main->byteAlignment, depth, a.whiteIsZero);
  }
  if (rc != 0) return false;
  IOParams *clone = QIL_ioParamsOf(pre->head);
  if (!QIL_CHECK(clone != nullptr) || !copyInputSettings(main, clone)) return false;
  if (want16 != 0 && !qil_takesCallerGeometry(main->type) && head->GetRow != QIL_readFunctionRow &&
      QIL_setBitDepthIn(pre, 16) != 0)
    return false;
  if (head->GetRow == QIL_readFunctionRow) {
    /* The clone reads what the main input would read next: the bytes kept
     * by an earlier pre-pass, then the caller's chunk from its start. It
     * holds them until clean-up hands them back, and keeps a copy of every
     * byte it takes. */
    moveReplayState(main, clone);
    *pbufsize = 0;
    clone->replaySlot = pAccumBuf;
    clone->replayLengthSlot = pbufsize;
    clone->replayCapacity = 0;
  }
  return true;
}

/* Hands the bytes of a function input back to the main input so that it
 * reads the same byte stream the clone read. */
bool handBackFunctionInput(IOParams *main, IOParams *clone, uint8_t **pAccumBuf, uint32_t accumulated) {
  uint8_t *kept = pAccumBuf != nullptr ? *pAccumBuf : nullptr;
  const uint32_t recorded = clone->replayLengthSlot != nullptr ? *clone->replayLengthSlot : 0;
  QIL_CHECK(accumulated == recorded);
  bool ok = true;
  if (clone->savedData != nullptr) {
    /* The clone did not get past the bytes an earlier pre-pass kept: they
     * and the chunk behind them are still the main input's next bytes. */
    free(kept);
    moveReplayState(clone, main);
  } else {
    /* Everything the clone took before its current chunk is kept; the
     * current chunk is read again from its start. */
    const uint32_t fromChunk = clone->chunkCursor != nullptr && clone->chunk != nullptr
                                   ? (uint32_t)(clone->chunkLength - clone->chunkLeft)
                                   : 0;
    if (fromChunk > recorded) {
      QIL_LOG("QIL_detProcessCleanup: ERROR - bytes read during the pre-pass were lost\n");
      ok = false;
    }
    const uint32_t keep = ok ? recorded - fromChunk : 0;
    if (keep == 0) {
      free(kept);
      kept = nullptr;
    }
    moveReplayState(clone, main);
    main->savedData = kept;
    main->savedLength = (int32_t)keep;
  }
  clone->replaySlot = nullptr;
  clone->replayLengthSlot = nullptr;
  if (pAccumBuf != nullptr) *pAccumBuf = nullptr;
  return ok;
}

}  // namespace

ProcessADT *QIL_detProcessSetup(ProcessADT *process, uint8_t **pAccumBuf, uint32_t *pbufsize, double fraction,
                                int32_t want16) {
  if (!QIL_CHECK(process != nullptr)) return nullptr;
  Job *head = process->head;
  if (head == nullptr || process->tail == nullptr) {
    QIL_LOG("detProcessSetup: no valid streamline to work on\n");
    return nullptr;
  }
  if (!QIL_isInputJob(head)) {
    QIL_LOG(
        "detProcessSetup: streamline must start with setFileNameIn()/setBufferIn()/setDataIn() after "
        "createProcessADT()\n");
    return nullptr;
  }
  if (head->GetRow == separationGetRow || head->GetRow == tiledImageInGetRow) {
    QIL_LOG("QIL_detProcessSetup: ERROR - separation and banded inputs cannot be read twice\n");
    return nullptr;
  }
  const IOParams *main = QIL_ioParamsOf(head);
  if (!QIL_CHECK(main != nullptr)) return nullptr;
  if (main->rowsDone != 0) {
    QIL_LOG("QIL_detProcessSetup: ERROR - the input has already handed out rows\n");
    return nullptr;
  }
  ProcessADT *pre = QIL_createProcessADT();
  if (pre == nullptr) return nullptr;
  pre->keepAlpha = process->keepAlpha;
  /* Its run is a call of its own record: the caller's record's bound holds
   * for it too. */
  pre->imageMemoryLimit = process->imageMemoryLimit;
  if (!cloneInput(pre, head, pAccumBuf, pbufsize, fraction, want16)) {
    QIL_destroyProcessADT(&pre);
    return nullptr;
  }
  return pre;
}

int QIL_detProcessCleanup(ProcessADT *process, ProcessADT **prePass, uint8_t **pAccumBuf,
                          uint32_t accumulated) {
  const bool records = QIL_CHECK(process != nullptr) & QIL_CHECK(prePass != nullptr && *prePass != nullptr);
  int rc = 0;
  if (records && process->head != nullptr) {
    Job *head = process->head;
    IOParams *main = QIL_ioParamsOf(head);
    IOParams *clone = QIL_ioParamsOf((*prePass)->head);
    if (main != nullptr && clone != nullptr && head->GetRow == QIL_readFunctionRow &&
        (*prePass)->head->GetRow == QIL_readFunctionRow) {
      if (!handBackFunctionInput(main, clone, pAccumBuf, accumulated)) rc = -1;
    }
  }
  /* The clone's reader lets go of a shared stream before it is put back. */
  if (prePass != nullptr) QIL_destroyProcessADT(prePass);
  if (pAccumBuf != nullptr && *pAccumBuf != nullptr) {
    free(*pAccumBuf);
    *pAccumBuf = nullptr;
  }
  if (records && process->head != nullptr && process->head->GetRow == QIL_readFileRow) {
    IOParams *main = QIL_ioParamsOf(process->head);
    if (main != nullptr && main->kind == QIL_IOStream && main->file != nullptr &&
        fseeko(main->file, (off_t)main->savedPosition, SEEK_SET) != 0) {
      QIL_LOG("QIL_detProcessCleanup: fseek error\n");
      rc = -1;
    }
  }
  return rc;
}

ProcessADT *qil_prePassLikeOutput(ProcessADT *process, uint8_t **pAccumBuf, uint32_t *pbufsize,
                                  double fraction) {
  uint32_t bits = 0;
  if (QIL_getImageInfoOut(process, nullptr, nullptr, nullptr, &bits, nullptr) != 0) return nullptr;
  return QIL_detProcessSetup(process, pAccumBuf, pbufsize, fraction, bits == 16 ? 1 : 0);
}
