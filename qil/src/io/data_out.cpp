/* Caller-function output: raw rows one whole row a call, encoded JPEG, G4
 * and JPEG 2000 streams in pieces of the caller's chunk size. */
#include "io/function_io.h"
#include "io/formats.h"
#include "core/stage_kit.h"
#include "io/io_params.h"
#include "io/output_setup.h"
#include "io/raw_output.h"

QIL_API int QIL_setDataOut(ProcessADT *process, void *userPointer, QIL_WriteFunction writeFunction,
                           uint32_t type, uint32_t byteAlignment, uint32_t chunkSize) {
  if (!QIL_CHECK(process != nullptr)) return -1;
  /* Without a write function, or for a type no function output writes, the
   * run could only fail when it starts. */
  if (!QIL_CHECK(writeFunction != nullptr)) return -1;
  if (!QIL_CHECK(qil_writesTo(type, QIL_OutFunction))) {
    QIL_LOG("QIL_setDataOut: ERROR - output type %u cannot be written through a function\n", type);
    return -1;
  }
  QIL_CHECK(chunkSize != 0);
  IOParams *params = qil_canAppendStage(process) ? QIL_newOutputParams(process, "setDataOut") : nullptr;
  if (params == nullptr) return -1;
  params->kind = QIL_IOFunction;
  params->type = type;
  params->byteAlignment = byteAlignment;
  params->userPointer = userPointer;
  params->writeFunction = writeFunction;
  params->chunkSize = chunkSize;
  if (qil_appendOutput(process, params, QIL_writeFunctionRow, QIL_dataOutGetAttribute, QIL_destroyIOParams) ==
      nullptr)
    return -1;
  QIL_LOG("setDataOut() ok\n");
  return 0;
}

ImageAttributes *QIL_dataOutGetAttribute(ProcessADT *process, Job *job) {
  IOParams *params = QIL_ioParamsOf(job);
  if (!QIL_CHECK(params != nullptr && params->kind == QIL_IOFunction)) return nullptr;
  if (job->attributesSet) return &job->attributes;
  /* Without a write function or a destination the library can feed, no
   * row could ever be delivered: refuse before anything is set up. */
  if (params->writeFunction == nullptr || !qil_writesTo(params->type, QIL_OutFunction)) {
    QIL_LOG("QIL_dataOutGetAttribute: ERROR - output type %d cannot be written through a function\n",
            (int)params->type);
    return nullptr;
  }
  return QIL_outputGetAttribute(process, job, QIL_rawLineDestination);
}
