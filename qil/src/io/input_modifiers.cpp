/* Modifiers of the input job just appended (bit depth, fax mode, predictor,
 * page, JBIG2 decoder path) and the process-wide settings every input made
 * afterwards takes over (camera-raw converter, kept alpha channels,
 * preserved metadata). */
#include <stdlib.h>
#include <string.h>

#include "io/buffer_io.h"
#include "io/formats.h"
#include "io/file_io.h"
#include "io/function_io.h"
#include "io/io_params.h"
#include "io/ryx_adapters.h"
#include "io/tiled_io.h"

namespace {

/* The input's params when the streamline holds only a file, buffer or
 * function input; NULL after the message otherwise. */
IOParams *soleInput(ProcessADT *process, const char *message) {
  Job *head = process->head;
  const bool alone = head != nullptr && head == process->tail &&
                     (head->GetRow == QIL_readFileRow || head->GetRow == QIL_readBufferRow ||
                      head->GetRow == QIL_readFunctionRow);
  IOParams *params = alone ? QIL_ioParamsOf(head) : nullptr;
  if (params == nullptr) QIL_LOG("%s", message);
  return params;
}

const char *const kPositionMessage =
    "QIL_setFaxModeIn: should be specified immediately after specifying the source.\n";

}  // namespace

QIL_API int QIL_setBitDepthIn(ProcessADT *process, uint32_t bits) {
  if (!QIL_CHECK(process != nullptr)) return -1;
  QIL_CHECK(bits == 16);
  IOParams *params = soleInput(process, kPositionMessage);
  if (params == nullptr) {
    /* The message above is the fax mode's own, which this call shares. */
    QIL_LOG("QIL_setBitDepthIn: ERROR - should be specified immediately after specifying the source\n");
    return -1;
  }
  Job *job = process->head;
  /* Only 16 bits can be asked for; raw and compressed raw rows keep the
   * depth the caller described, since their row size was worked out from
   * it: 16 bits are served where the caller described 16. */
  const bool served = bits == 16 && (qil_formatHas(params->type, QIL_Format::HeaderGivesDepth) ||
                                     (qil_hasRawRows(params->type) && job->attributes.bitsPerSample == 16));
  if (!served) {
    QIL_LOG("QIL_setBitDepthIn: ERROR - %u-bit samples cannot be delivered for input type %u\n", bits,
            params->type);
    return -1;
  }
  job->attributes.bitsPerSample = bits;
  return 0;
}

QIL_API int QIL_setFaxModeIn(ProcessADT *process, QIL_FaxMode mode) {
  if (!QIL_CHECK(process != nullptr)) return -1;
  IOParams *params = soleInput(process, kPositionMessage);
  if (params == nullptr) return -1;
  params->faxMode.flags = mode.flags & 7u;
  params->faxMode.value = mode.value;
  return 0;
}

QIL_API int QIL_setPredictorIn(ProcessADT *process, int32_t predictor) {
  if (!QIL_CHECK(process != nullptr)) return -1;
  IOParams *params =
      soleInput(process, "QIL_sePredictorIn: should be specified immediately after specifying the source.\n");
  if (params == nullptr) return -1;
  if (!(predictor == 1 || predictor == 2 || (predictor >= 10 && predictor <= 15))) {
    QIL_LOG("QIL_sePredictorIn: invalid predictor value.\n");
    return -1;
  }
  params->predictor = predictor;
  return 0;
}

QIL_API int QIL_setImageToExtract(ProcessADT *process, uint32_t page) {
  if (!QIL_CHECK(process != nullptr)) return -1;
  if (page == 0) {
    QIL_LOG("QIL_setimageToExtract: ERROR - page number starts with 1\n");
    return -1;
  }
  Job *last = process->tail;
  const bool fileInput = last != nullptr && last->GetRow == QIL_readFileRow;
  const bool separationInput = last != nullptr && last->GetRow == separationGetRow;
  if (!fileInput && !separationInput) {
    QIL_LOG(
        "QIL_setimageToExtract: WARNING - function call has no effect.\nThis function should only be invoked "
        "right after a setFileNameIn() or setSeparationFileNamesIn function call\n");
    return 0;
  }
  if (separationInput) return QIL_separationSetPage(last, page);
  IOParams *params = QIL_ioParamsOf(last);
  if (!QIL_CHECK(params != nullptr)) return -1;
  if (page > 1 && !qil_formatHas(params->type, QIL_Format::ReadsPages)) {
    QIL_LOG(
        "QIL_setimageToExtract: ERROR - we don't support reading multiple images from the given input file "
        "format\n");
    return -1;
  }
  params->page = page;
  return 0;
}

QIL_API int QIL_setJbig2Path(ProcessADT *process, const char *path) {
  if (!QIL_CHECK(process != nullptr && path != nullptr)) return -1;
  Job *last = process->tail;
  /* Only the file input hands the path on (to the PDF library); any other
   * job's params are not an input's and are left alone. */
  IOParams *params = last != nullptr && last->GetRow == QIL_readFileRow ? QIL_ioParamsOf(last) : nullptr;
  if (params == nullptr) {
    QIL_LOG("QIL_setJbig2Path: ERROR - should be specified right after setFileNameIn()\n");
    return -1;
  }
  char *copy = QIL_strDup(path);
  if (copy == nullptr) {
    QIL_LOG("setJbig2Path: can't malloc %d bytes forparams\n", (int)(strlen(path) + 1));
    return -1;
  }
  free(params->jbig2Path);
  params->jbig2Path = copy;
  return 0;
}

QIL_API int QIL_setDCRawExecutable(ProcessADT *process, const char *path) {
  if (!QIL_CHECK(process != nullptr && path != nullptr)) return -1;
  char *copy = QIL_strDup(path);
  if (copy == nullptr) {
    QIL_LOG("QIL_setDCRawExecutable: ERROR - Unable to copy specified string.\n");
    return -1;
  }
  /* An input appended earlier holds the old path by reference and keeps
   * it; otherwise it is freed. */
  bool held = false;
  for (Job *job = process->head; job != nullptr && !held; job = job == process->tail ? nullptr : job->next) {
    IOParams *params = QIL_ioParamsOf(job);
    held = params != nullptr && params->rawConverterPath == process->rawConverterPath;
  }
  if (!held) free(process->rawConverterPath);
  process->rawConverterPath = copy;
  return 0;
}

QIL_API int QIL_setKeepAlphaChannels(ProcessADT *process) {
  if (!QIL_CHECK(process != nullptr)) return -1;
  if (process->head != nullptr) {
    QIL_WARN("QIL_setKeepAlphaChannels: should be specified immediately after ADT creation.\n");
    return 0;
  }
  process->keepAlpha = 1;
  return 0;
}

QIL_API int QIL_setPreserveMetadata(ProcessADT *process) {
  if (!QIL_CHECK(process != nullptr)) return -1;
  if (process->head != nullptr) {
    QIL_LOG("QIL_setPreserveMetadata: should be specified immediately after ADT creation.\n");
    return -1;
  }
  process->metadataSlot = &process->metadata;
  process->releaseMetadata = QIL_ryxReleaseMetadata;
  QIL_LOG("setPreserveMetadata() ok\n");
  return 0;
}
