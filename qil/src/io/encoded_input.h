/* Inputs read through the translation library, shared by the file input
 * and the memory-buffer input: the header set-up, the read-ahead window of
 * rows and the first row of a JPEG asked for turned rows. */
#ifndef QIL_IO_ENCODED_INPUT_H
#define QIL_IO_ENCODED_INPUT_H

#include "core/qil_job.h"
#include "io/io_params.h"

/* Rows read ahead and handed out unchanged. */
#define QIL_READ_AHEAD 8

/* Set-up of an encoded buffer input: fills the job's attributes from the
 * image's header. Returns the job's attributes, those of a rotate job it
 * inserted behind itself, or NULL. */
ImageAttributes *QIL_bufferInEncodedGetAttribute(ProcessADT *process, Job *job);

/* Next row of an encoded buffer input. */
rowCDT *QIL_readEncodedBufferRow(Job *job);

/* Creates the translation record of a file, stream or buffer input and
 * fills the job's attributes from it (who names the calling slot in the
 * log). Returns the job's attributes, those of the rotate job inserted for
 * a turned TIFF, or NULL. Does not mark the job set unless it inserted a
 * rotate job. */
ImageAttributes *QIL_setUpEncodedInput(ProcessADT *process, Job *job, const char *who);

/* Reads one row of bytes bytes into data; true on success. */
typedef bool (*QIL_RowReader)(Job *job, uint8_t *data, uint32_t bytes, uint32_t rowNumber);

/* Next row of an input through its read-ahead window: the first JPEG row
 * (turned or not), windows of up to QIL_READ_AHEAD rows read with reader,
 * then copies of the last row. */
rowCDT *QIL_readAheadRow(Job *job, QIL_RowReader reader, const char *who);

/* Fills the first row of a JPEG source whose rows were asked for turned,
 * falling back to unturned rows turned by the rotate job. 0 or -1. */
int QIL_tryRotateJpegRead(Job *job, rowCDT *row, uint32_t kind, uint32_t *stillRotated);

#endif
