/* Encoded images held in a caller's memory buffer, read through the
 * translation library. */
#ifndef QIL_IO_ENCODED_INPUT_H
#define QIL_IO_ENCODED_INPUT_H

#include "core/qil_job.h"

/* Set-up of an encoded buffer input: fills the job's attributes from the
 * image's header. Returns the job's attributes, those of a rotate job it
 * inserted behind itself, or NULL. */
ImageAttributes *QIL_bufferInEncodedGetAttribute(ProcessADT *process, Job *job);

/* Next row of an encoded buffer input. */
rowCDT *QIL_readEncodedBufferRow(Job *job);

#endif
