/* Caller-function input and output: the row functions by which the drivers
 * recognise them. */
#ifndef QIL_IO_FUNCTION_IO_H
#define QIL_IO_FUNCTION_IO_H

#include "core/qil_job.h"

rowCDT *QIL_readFunctionRow(Job *job);
rowCDT *QIL_writeFunctionRow(Job *job);

/* Set-up of a caller-function output. */
ImageAttributes *QIL_dataOutGetAttribute(ProcessADT *process, Job *job);

/* The tag-plane output: hands each row's tag plane to a caller's function. */
rowCDT *QIL_writeTagFunctionRow(Job *job);

/* GetAttribute of the function input. */
ImageAttributes *QIL_dataInGetAttribute(ProcessADT *process, Job *job);

#endif
