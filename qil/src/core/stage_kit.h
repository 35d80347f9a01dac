/* The stage kit: how every stage joins a streamline. A stage builds its
 * params record completely first and then appends its job with that record
 * and its slots, so that a set-up failing part-way leaves no job behind
 * without row functions. Stages that need the whole upstream image or the
 * last row again use held_image.h; whole-pixel moves are in pixel_ops.h. */
#ifndef QIL_CORE_STAGE_KIT_H
#define QIL_CORE_STAGE_KIT_H

#include <stddef.h>

#include "core/icc_profile.h"
#include "core/qil_job.h"

/* A zeroed params record of `bytes` bytes for the stage `who`; NULL after
 * logging "<who>: can't malloc %d bytes forparams". */
void *qil_newStageParams(const char *who, size_t bytes);

template <typename Params>
Params *qil_newStageParams(const char *who) {
  return static_cast<Params *>(qil_newStageParams(who, sizeof(Params)));
}

/* Appends a job at the tail that owns `params` (NULL for a stage without a
 * record) and has the three slots (a NULL slot stays as QIL_initJob left
 * it). When no job can be appended (a
 * sealed streamline, no memory), the record is released with destroyParams
 * (free when that is NULL) and NULL is returned. */
Job *qil_appendStage(ProcessADT *process, void *params, QIL_GetRowFn getRow, QIL_GetAttributeFn getAttribute,
                     QIL_DestroyParamsFn destroyParams);

/* qil_appendStage for the inputs and outputs, which the job list records
 * in that role: an input may head a streamline, an output may end one. An
 * input is refused (NULL, logged, the record released) when the streamline
 * already has jobs. Their getAttribute, which makes their decoders and
 * encoders, runs with the record's own memory bound in force whatever call
 * asks for it (the job's GetAttribute is the kit's, which calls it). */
Job *qil_appendInput(ProcessADT *process, void *params, QIL_GetRowFn getRow, QIL_GetAttributeFn getAttribute,
                     QIL_DestroyParamsFn destroyParams);
Job *qil_appendOutput(ProcessADT *process, void *params, QIL_GetRowFn getRow, QIL_GetAttributeFn getAttribute,
                      QIL_DestroyParamsFn destroyParams);

/* Both steps for a stage whose record starts zeroed: a new record of
 * paramsBytes bytes appended at once. The caller fills the record through
 * job->params before the first row is asked for. */
Job *qil_appendZeroedStage(ProcessADT *process, const char *who, size_t paramsBytes, QIL_GetRowFn getRow,
                           QIL_GetAttributeFn getAttribute, QIL_DestroyParamsFn destroyParams);

/* Appends a stage that needs no params record (destroyParams stays the
 * plain one). NULL when no job can be appended. */
Job *qil_appendPlainStage(ProcessADT *process, QIL_GetRowFn getRow, QIL_GetAttributeFn getAttribute);

/* A new job (from malloc, initialised, its attributes `attributes`, set)
 * linked right behind `after`, for the jobs the input layer inserts once
 * an input's header is read; NULL after the message. Behind the tail the
 * new job becomes the tail and takes over the tail's next link as it is:
 * empty, or, in a sealed streamline, the link back to the head. */
Job *qil_insertJobAfter(ProcessADT *process, Job *after, const ImageAttributes &attributes, const char *who);

/* The pull of a stage that stops after the image's last row: the end
 * value 1, without pulling, once *rowsDone has reached the job's row count;
 * otherwise the upstream row, counted in *rowsDone when it is one. */
rowCDT *qil_pullCountedRow(Job *job, uint32_t *rowsDone);

/* The usual GetAttribute of a stage: the first time, copy the upstream
 * job's attributes, let derive(attributes) adapt them (false refuses the
 * set-up: NULL, after derive's message), drop a profile that no longer
 * describes the colour channels, then put the job's own nonzero
 * resolution back over them; later calls return the stored attributes. */
template <typename Derive>
ImageAttributes *qil_deriveAttributes(ProcessADT *process, Job *job, Derive derive) {
  if (job->attributesSet) return &job->attributes;
  const uint32_t xdpi = job->attributes.xdpi, ydpi = job->attributes.ydpi;
  ImageAttributes *up = QIL_upstreamAttributes(process, job);
  if (up == nullptr) return nullptr;
  ImageAttributes a = *up;
  if (!derive(a)) return nullptr;
  qil_dropUnfitProfile(a);
  if (xdpi != 0) a.xdpi = xdpi;
  if (ydpi != 0) a.ydpi = ydpi;
  job->attributes = a;
  job->attributesSet = 1;
  return &job->attributes;
}

#endif
