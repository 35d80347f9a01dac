/* Text-buffer output: a tee that stores each contone row that passes it as a
 * packed 1-bit row (1 = dark, text) in a caller's buffer, by a fixed
 * threshold or by error diffusion after a contrast curve. */
#ifndef QIL_SCAN_TEXT_BUFFER_OUT_H
#define QIL_SCAN_TEXT_BUFFER_OUT_H

#include "colour/error_diffuse.h"
#include "core/qil_job.h"

struct QIL_textBufferOutParams {
  QIL_errorDiffuseParams *edParams; /* owned; only with diffusion */
  int32_t diffuse;                  /* nonzero: error diffusion; 0: fixed threshold */
  uint8_t *scratch;                 /* one row of gray values, then of packed bits */
  uint8_t *cursor;                  /* where the next packed row goes */
  uint8_t contrastLut[256];         /* applied before diffusion */
  uint32_t bufferSize;
  uint32_t byteAlignment;
  uint32_t outBytesPerRow;
  uint32_t rowsDone;
};

/* Appends the output. The buffer stays the caller's and must hold
 * outBytesPerRow x rows bytes; an alignment of 0 is taken as 1. */
int setTextBufferOut(ProcessADT *process, uint8_t *buffer, uint32_t size, uint32_t byteAlignment,
                     int32_t diffuse);

ImageAttributes *QIL_textBufferOutGetAttribute(ProcessADT *process, Job *job);
rowCDT *QIL_writeTextBufferRow(Job *job);
int QIL_destroyTextBufferOutParams(void *params);

#endif
