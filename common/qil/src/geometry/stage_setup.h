/* Appending a geometry stage: the job first, then its params record. */
#ifndef QIL_GEOMETRY_STAGE_SETUP_H
#define QIL_GEOMETRY_STAGE_SETUP_H

#include <stddef.h>

#include "core/qil_job.h"

/* Appends a job at the tail and gives it a zeroed params record of
 * paramsBytes bytes and the three slots (a NULL slot stays as QIL_initJob
 * left it). When the record cannot be had, logs "<who>: can't malloc %d
 * bytes forparams" and returns NULL; the job then stays appended without
 * row functions and is freed with the process record. */
Job *qil_appendStageJob(ProcessADT *process, const char *who, size_t paramsBytes,
                        QIL_GetRowFn getRow, QIL_GetAttributeFn getAttribute,
                        QIL_DestroyParamsFn destroyParams);

#endif
