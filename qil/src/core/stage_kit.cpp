/* Appending stages with their params records. */
#include "core/stage_kit.h"

#include <stdlib.h>

#include <new>

#include "core/memory_limit.h"

void *qil_newStageParams(const char *who, size_t bytes) {
  void *params = calloc(1, bytes);
  if (params == nullptr) QIL_LOG("%s: can't malloc %d bytes forparams\n", who, static_cast<int>(bytes));
  return params;
}

namespace {

/* A record whose job could not be appended. */
void releaseParams(void *params, QIL_DestroyParamsFn destroyParams) {
  if (params == nullptr) return;
  if (destroyParams != nullptr)
    destroyParams(params);
  else
    free(params);
}

/* Every job but an input follows an input: a stage or an output made the
 * first job would be taken for the head, and the real input refused. */
bool followsAnInput(const ProcessADT *process) {
  if (process == nullptr || process->head != nullptr) return true;
  QIL_LOG(
      "QIL_addJob: ERROR - the streamline has no input; an input is the first call on a new process "
      "record\n");
  return false;
}

Job *appendJob(ProcessADT *process, void *params, QIL_GetRowFn getRow, QIL_GetAttributeFn getAttribute,
               QIL_DestroyParamsFn destroyParams) {
  Job *job = QIL_addJob(process);
  if (job == nullptr) {
    releaseParams(params, destroyParams);
    return nullptr;
  }
  job->params = params;
  if (getRow) job->GetRow = getRow;
  if (getAttribute) job->GetAttribute = getAttribute;
  if (destroyParams) job->destroyParams = destroyParams;
  return job;
}

}  // namespace

Job *qil_appendStage(ProcessADT *process, void *params, QIL_GetRowFn getRow, QIL_GetAttributeFn getAttribute,
                     QIL_DestroyParamsFn destroyParams) {
  if (!followsAnInput(process)) {
    releaseParams(params, destroyParams);
    return nullptr;
  }
  return appendJob(process, params, getRow, getAttribute, destroyParams);
}

Job *qil_insertJobAfter(ProcessADT *process, Job *after, const ImageAttributes &attributes, const char *who) {
  Job *job = new (std::nothrow) Job();
  if (job == nullptr) {
    QIL_LOG("%s: can't malloc %d bytes forjob\n", who, static_cast<int>(sizeof(Job)));
    return nullptr;
  }
  /* In a sealed streamline the head's previous link stays empty, so that
   * walks from the tail still end at the head. */
  job->prev = after;
  job->next = after->next;
  if (process->tail == after)
    process->tail = job;
  else if (after->next != nullptr)
    after->next->prev = job;
  after->next = job;
  QIL_initJob(job);
  job->attributes = attributes;
  job->attributesSet = 1;
  return job;
}

namespace {

/* An input's or output's GetAttribute is where its codecs are made (a
 * translation record, a PDF context), which take the bound in force: it
 * runs inside the record's bound scope, whichever public call or set-up
 * asks for it first. */
ImageAttributes *setUpInRecordScope(ProcessADT *process, Job *job) {
  QIL_RecordScope bound(process);
  return job->setUp(process, job);
}

Job *appendInRole(QIL_JobRole role, ProcessADT *process, void *params, QIL_GetRowFn getRow,
                  QIL_GetAttributeFn getAttribute, QIL_DestroyParamsFn destroyParams) {
  /* A streamline has one input, its head: a second one would silently
   * take the first one's place. (The separation input is made of one file
   * input a colorant and the job that merges them.) */
  if (role == QIL_RoleInput && process != nullptr && process->head != nullptr &&
      !process->appendingSeparations) {
    QIL_LOG(
        "QIL_addJob: ERROR - the streamline already has an input; an input is the first call on a new "
        "process record\n");
    releaseParams(params, destroyParams);
    return nullptr;
  }
  Job *job = role == QIL_RoleInput ? appendJob(process, params, getRow, getAttribute, destroyParams)
                                   : qil_appendStage(process, params, getRow, getAttribute, destroyParams);
  if (job == nullptr) return nullptr;
  job->role = role;
  if (getAttribute != nullptr) {
    job->setUp = getAttribute;
    job->GetAttribute = setUpInRecordScope;
  }
  return job;
}

}  // namespace

Job *qil_appendInput(ProcessADT *process, void *params, QIL_GetRowFn getRow, QIL_GetAttributeFn getAttribute,
                     QIL_DestroyParamsFn destroyParams) {
  return appendInRole(QIL_RoleInput, process, params, getRow, getAttribute, destroyParams);
}

Job *qil_appendOutput(ProcessADT *process, void *params, QIL_GetRowFn getRow, QIL_GetAttributeFn getAttribute,
                      QIL_DestroyParamsFn destroyParams) {
  return appendInRole(QIL_RoleOutput, process, params, getRow, getAttribute, destroyParams);
}

Job *qil_appendZeroedStage(ProcessADT *process, const char *who, size_t paramsBytes, QIL_GetRowFn getRow,
                           QIL_GetAttributeFn getAttribute, QIL_DestroyParamsFn destroyParams) {
  if (!qil_canAppendStage(process) || !followsAnInput(process)) return nullptr;
  void *params = qil_newStageParams(who, paramsBytes);
  if (params == nullptr) return nullptr;
  return qil_appendStage(process, params, getRow, getAttribute, destroyParams);
}

Job *qil_appendPlainStage(ProcessADT *process, QIL_GetRowFn getRow, QIL_GetAttributeFn getAttribute) {
  if (!qil_canAppendStage(process) || !followsAnInput(process)) return nullptr;
  Job *job = QIL_addJob(process);
  if (job == nullptr) return nullptr;
  job->GetRow = getRow;
  job->GetAttribute = getAttribute;
  job->destroyParams = QIL_destroyPlainParams;
  return job;
}

rowCDT *qil_pullCountedRow(Job *job, uint32_t *rowsDone) {
  if (*rowsDone >= job->attributes.rows) return QIL_END_OF_IMAGE;
  rowCDT *row = QIL_pullRow(job);
  if (qil_isRow(row)) ++*rowsDone;
  return row;
}
