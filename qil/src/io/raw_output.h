/* Steps every output set-up shares (taking the upstream image, turning it
 * upright when the output cannot record an orientation) and the raw row
 * layout of file, buffer and function outputs. */
#ifndef QIL_IO_RAW_OUTPUT_H
#define QIL_IO_RAW_OUTPUT_H

#include "core/qil_job.h"
#include "io/io_params.h"

/* Calls the upstream set-up, inserts a quarter-turn rotate job in front of
 * the output when the image carries an orientation that an output of this
 * type cannot record (anything but TIFF, PDF and PostScript), copies the
 * attributes of the job in front and keeps the output's own nonzero
 * resolution. Returns the output's attributes or NULL. */
ImageAttributes *QIL_outputTakeUpstream(ProcessADT *process, Job *job);

/* Raw row layout: outBytesPerRow, and at depth 1 the alignment (1, 2, 4 or
 * 8; anything else is replaced by 1 with a warning) and its pad block.
 * Returns 0 or -1. */
int QIL_rawOutputLayout(Job *job);

/* Writes one pipeline row as the output's raw layout: outBytesPerRow bytes
 * at dest. */
void QIL_packRawRow(const IOParams *params, const ImageAttributes *a, const uint8_t *row, uint8_t *dest);

/* Raw destination of file and function outputs: a block of outBytesPerRow
 * bytes in which each row is packed before it is written in one piece.
 * 0 or -1. */
int QIL_rawLineDestination(Job *job, IOParams *params);

/* The end of every writer's row: counts the row, then frees it and returns
 * the consumed marker when the writer is the last job, or hands it on
 * unchanged to the job that follows. */
rowCDT *QIL_outputRowDone(Job *job, IOParams *params, rowCDT *row);

#endif
