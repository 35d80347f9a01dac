/* Memory-buffer input and output: their slots, by which the drivers
 * recognise them. */
#ifndef QIL_IO_BUFFER_IO_H
#define QIL_IO_BUFFER_IO_H

#include "core/qil_job.h"

ImageAttributes *QIL_bufferInGetAttribute(ProcessADT *process, Job *job);
rowCDT *QIL_readBufferRow(Job *job);

ImageAttributes *QIL_bufferOutGetAttribute(ProcessADT *process, Job *job);
rowCDT *QIL_writeBufferRow(Job *job);

#endif
