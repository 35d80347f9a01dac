/* Appending a geometry stage with its params record. */
#include "geometry/stage_setup.h"

#include <stdlib.h>

// Obtains the job before allocating its record, so NULL can mean that no job was added or that one
// stands without a record. On success the caller fills in job->params, whose fields all start as
// zero bytes.
Job *qil_appendStageJob(ProcessADT *process, const char *who, size_t paramsBytes,
                        QIL_GetRowFn getRow, QIL_GetAttributeFn getAttribute,
                        QIL_DestroyParamsFn destroyParams) {
  Job *job = QIL_addJob(process);
  if (job == nullptr) return nullptr;
  void *params = calloc(1, paramsBytes);
  if (params == nullptr) {
    QIL_LOG("%s: can't malloc %d bytes forparams\n", who, static_cast<int>(paramsBytes));
    return nullptr;
  }
  job->params = params;
  if (getRow) job->GetRow = getRow;
  if (getAttribute) job->GetAttribute = getAttribute;
  if (destroyParams) job->destroyParams = destroyParams;
  return job;
}
