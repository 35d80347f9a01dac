/* Set-up and row writing of encoded outputs through the translation
 * library. */
#ifndef QIL_IO_OUTPUT_SETUP_H
#define QIL_IO_OUTPUT_SETUP_H

#include "core/qil_job.h"
#include "io/io_params.h"

/* Creates the output's translation record and destination once the job's
 * attributes are known. Returns 0 or -1. */
int QIL_encodedOutputSetUp(ProcessADT *process, Job *job);

/* Hands one row to the output's translation record; nonzero on success. */
int QIL_writeEncodedRow(IOParams *params, const uint8_t *data, uint32_t bytes);

#endif
