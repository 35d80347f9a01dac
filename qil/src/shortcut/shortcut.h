/* Whole-file shortcuts tried before a streamline is set up. Each serves the
 * output jobs it can without decoding, unlinks and destroys them, and
 * returns 0 (also when it served nothing) or -1 on failure. */
#ifndef QIL_SHORTCUT_SHORTCUT_H
#define QIL_SHORTCUT_SHORTCUT_H

#include "core/qil_job.h"

int QIL_tryConvertImageNoDecompress(ProcessADT *process);
int QIL_tryJpegRotateNoDecompress(ProcessADT *process);

#endif
