/* Quarter-turn rotation stage: a caller's rotation job, and the one the
 * readers and the output set-up insert to honour an image's orientation. */
#ifndef QIL_GEOMETRY_ROTATE_H
#define QIL_GEOMETRY_ROTATE_H

#include "core/qil_job.h"

struct RotateParams;

/* Row function of the rotate job; the drivers recognise the job by it. */
rowCDT *QIL_rotateGetRow(Job *job);

/* Links a rotate job right after `after` that turns its image upright by its
 * orientation (90, 180 or 270). Returns 0 or -1. */
int QIL_insertRotateJob(ProcessADT *process, Job *after);

#endif
