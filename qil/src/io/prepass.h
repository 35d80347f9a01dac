/* Pre-passes: a second process record that reads the same input as a main
 * streamline, so that an analysis stage can look at the image before the
 * main streamline is configured. The main input is left exactly where it
 * was: a stream is put back at its position, a memory buffer is read again,
 * and bytes taken from a caller's read function are kept and replayed to the
 * main input.
 *
 *   uint8_t *replay = nullptr; uint32_t replayLength = 0;
 *   ProcessADT *pre = QIL_detProcessSetup(process, &replay, &replayLength, 1.0, 0);
 *   ... append the analysis stage and setNullOut(pre), QIL_doProcess(pre) ...
 *   QIL_detProcessCleanup(process, &pre, &replay, replayLength);
 *
 * Clean-up is also the way out after a failed pre-pass run: it always puts
 * the main input back before it destroys the pre-pass record. */
#ifndef QIL_IO_PREPASS_H
#define QIL_IO_PREPASS_H

#include "core/qil_job.h"

/* The pre-pass record, with a clone of process's input reading the first
 * rows x fraction rows (at least one) of a raw or headerless input, the
 * whole image of an encoded one; 16-bit samples are asked of an encoded
 * input when want16 is nonzero. pAccumBuf and pbufsize (both empty) receive
 * the bytes a function input hands out during the pre-pass. NULL after the
 * message when the input cannot be read twice or the clone fails. */
ProcessADT *QIL_detProcessSetup(ProcessADT *process, uint8_t **pAccumBuf, uint32_t *pbufsize, double fraction,
                                int32_t want16);

/* QIL_detProcessSetup asking for 16-bit samples exactly when the
 * streamline built so far ends in them; NULL also when it cannot be
 * queried. */
ProcessADT *qil_prePassLikeOutput(ProcessADT *process, uint8_t **pAccumBuf, uint32_t *pbufsize,
                                  double fraction);

/* Puts the main input back (stream position, bytes to replay), frees or
 * hands over the accumulation buffer (clearing *pAccumBuf) and destroys the
 * pre-pass record (clearing *prePass). 0, or -1 when the stream cannot be
 * put back or the kept bytes were lost. */
int QIL_detProcessCleanup(ProcessADT *process, ProcessADT **prePass, uint8_t **pAccumBuf,
                          uint32_t accumulated);

#endif
