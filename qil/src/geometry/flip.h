/* Left-right and top-bottom mirrors. */
#ifndef QIL_GEOMETRY_FLIP_H
#define QIL_GEOMETRY_FLIP_H

#include "core/qil_job.h"

/* Params of the top-bottom mirror, which holds the whole image. */
struct VerticalFlipParams {
  uint32_t rowsPulled;
  uint32_t rowsDelivered;
  uint8_t *imageBuf; /* upstream rows, last one first */
  uint8_t *tagBuf;   /* their tag planes, when the first row has one */
};

rowCDT *horizontalFlipGetRow(Job *job);

/* Links a left-right mirror right after `after`, whose attributes are set:
 * the second half of standing a mirrored image upright. 0 or -1. */
int QIL_insertMirrorJob(ProcessADT *process, Job *after);
rowCDT *verticalFlipGetRow(Job *job);
int QIL_destroyVerticalFlipParams(void *params);

#endif
