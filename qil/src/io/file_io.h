/* File input and output: the row functions by which the drivers recognise
 * a file input or output job, and the file input's shared core. */
#ifndef QIL_IO_FILE_IO_H
#define QIL_IO_FILE_IO_H

#include <stdio.h>

#include "core/qil_job.h"

rowCDT *QIL_readFileRow(Job *job);
rowCDT *QIL_writeFileRow(Job *job);

struct IOParams;

/* Puts a named output's temporary file in the place of its target once the
 * last row is written (closing a raw file first); true when there is none.
 * On failure the temporary file is removed. */
bool QIL_commitStagedOutput(IOParams *params);

/* The file a named output's writer opens: its temporary file while it is
 * staged, else its path. */
const char *QIL_outputName(const IOParams *params);

/* The side a whole-file copy writes: QIL_outputName of a named output,
 * else the output's stream. */
void *QIL_outputSide(IOParams *params);

/* Set-up of a file output (by name or stream). */
ImageAttributes *QIL_fileOutGetAttribute(ProcessADT *process, Job *job);

/* GetAttribute of the file input. */
ImageAttributes *QIL_readFileHeader(ProcessADT *process, Job *job);

/* Appends a file input reading stream (or, with none, the file the caller
 * names afterwards in the params' path) from startOffset. Refusals leave
 * the streamline as it was. 0 or -1. */
int QIL_setFileIn(ProcessADT *process, FILE *stream, uint32_t callerOwnsStream, uint32_t type, uint32_t rows,
                  uint32_t cols, uint32_t channels, uint32_t byteAlignment, uint32_t bitsPerSample,
                  uint32_t ink, int64_t startOffset);

#endif
