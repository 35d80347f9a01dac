/* The quarter-turn job that stands an image upright by its orientation.
 * Readers and the output set-up insert it, but the rotate stage lives in
 * geometry/, which registers its functions here once, before the first
 * process record is made (run/ sees to that). */
#ifndef QIL_IO_UPRIGHT_TURN_H
#define QIL_IO_UPRIGHT_TURN_H

#include <stdint.h>

#include "core/qil_job.h"

struct QIL_UprightTurn {
  /* Links a rotate job right after `after` that turns its image upright by
   * its orientation. 0 or -1. */
  int (*insert)(ProcessADT *process, Job *after);
  /* The flag of a rotate job that says it turns a held image rather than
   * receiving turned rows; NULL when job is no rotate job. */
  uint32_t *(*turnsHeldImage)(Job *job);
  /* Links a left-right mirror right after `after`, for the orientations
   * that mirror the image. 0 or -1. */
  int (*insertMirror)(ProcessADT *process, Job *after);
};

/* Registers the functions (kept, not copied). Safe from any thread. */
void qil_registerUprightTurn(const QIL_UprightTurn *turn);

/* The registered insert; -1 (reported) when nothing is registered. */
int qil_insertUprightTurn(ProcessADT *process, Job *after);

/* The registered mirror insert; -1 (reported) when nothing is registered. */
int qil_insertUprightMirror(ProcessADT *process, Job *after);

/* The registered flag look-up; NULL when nothing is registered. */
uint32_t *qil_turnsHeldImage(Job *job);

#endif
