/* Quarter-turn rotation stage: a caller's rotation job, and the one the
 * readers and the output set-up insert to honour an image's orientation. */
#ifndef QIL_GEOMETRY_ROTATE_H
#define QIL_GEOMETRY_ROTATE_H

#include "core/qil_job.h"

/* Params record of a rotate job, shared with the two shear jobs of the
 * small-angle rotation. Rotate jobs use rotateInMemory, angle, alignment,
 * the two counters, imageBuf and tagBuf (and the strips after them); the
 * other fields belong to the shears. */
struct RotateParams {
  uint32_t rotateInMemory; /* 0: the JPEG source delivers turned rows */
  double angle;            /* rotate: 90, 180 or 270 clockwise; shears: -15..15 */
  uint32_t alignment;      /* byte alignment of turned 1- and 16-bit rows */
  uint32_t h;
  uint32_t rowsPulled;
  uint32_t rowsDelivered;
  int32_t shift;
  uint32_t jumpIndex;
  uint32_t *jumpTable;
  uint32_t *coeffTable;
  uint32_t nvals;
  uint32_t fill[6];
  uint8_t *mask0, *mask1, *mask2;
  uint8_t **dataStrip;
  uint8_t *imageBuf; /* the whole upstream image (1-bit: then the turned one) */
  uint8_t *tagBuf;   /* its tag plane, one byte a pixel */
  /* Rotate: a strip of turned rows gathered from imageBuf and tagBuf a
   * tile at a time, so that the buffer is walked in cache-sized blocks. */
  uint8_t *stripData;
  uint8_t *stripTag;
  uint32_t stripFirst;
  uint32_t stripRows;
  uint32_t bitmapTurned; /* 1 bit: imageBuf now holds the turned block */
  /* Vertical shear: the window slot the first column reads, chosen so that
   * the centre column keeps its rows. */
  int32_t firstSlot;
};

/* Row function of the rotate job; the drivers recognise the job by it. */
rowCDT *QIL_rotateGetRow(Job *job);
ImageAttributes *QIL_rotateGetAttribute(ProcessADT *process, Job *job);
int QIL_destroyRotateParams(void *params);

/* Links a rotate job right after `after` that turns its image upright by its
 * orientation (90, 180 or 270). Returns 0 or -1. */
int QIL_insertRotateJob(ProcessADT *process, Job *after);

/* Registers the rotate job as the upright turn that readers and outputs
 * insert (io/upright_turn.h). */
void qil_registerUprightRotation();

/* Appends a job with a filled RotateParams record and the given row
 * functions (its params are released by QIL_destroyRotateParams); NULL on
 * failure. fill holds nvals caller values (clamped to 0..65535), or is
 * NULL. */
Job *initRotate(ProcessADT *process, double angle, uint32_t alignment, const int32_t *fill, uint32_t nvals,
                QIL_GetRowFn getRow, QIL_GetAttributeFn getAttribute);
void initRotateParams(RotateParams *params, double angle, uint32_t alignment, const int32_t *fill,
                      uint32_t nvals);

#endif
