/* Memory-buffer input and output: their slots, by which the drivers
 * recognise them. */
#ifndef QIL_IO_BUFFER_IO_H
#define QIL_IO_BUFFER_IO_H

#include "core/qil_job.h"

ImageAttributes *QIL_bufferInGetAttribute(ProcessADT *process, Job *job);
rowCDT *QIL_readBufferRow(Job *job);

ImageAttributes *QIL_bufferOutGetAttribute(ProcessADT *process, Job *job);
rowCDT *QIL_writeBufferRow(Job *job);

/* An encoded buffer output whose run failed hands nothing over: whatever
 * the translation library put into the caller's slots is freed and the
 * slots are cleared (no buffer, length 0). Raw buffers, written in place
 * during the run, are left as they are. */
struct IOParams;
void QIL_withdrawEncodedBuffer(IOParams *params);

#endif
