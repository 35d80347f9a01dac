/* File input and output: the row functions by which the drivers recognise
 * a file input or output job. */
#ifndef QIL_IO_FILE_IO_H
#define QIL_IO_FILE_IO_H

#include "core/qil_job.h"

rowCDT *QIL_readFileRow(Job *job);
rowCDT *QIL_writeFileRow(Job *job);

/* Set-up of a file output (by name or stream). */
ImageAttributes *QIL_fileOutGetAttribute(ProcessADT *process, Job *job);

#endif
