/* The change between 8 and 16 bits per sample. */
#ifndef QIL_GEOMETRY_BIT_DEPTH_H
#define QIL_GEOMETRY_BIT_DEPTH_H

#include "core/qil_job.h"

ImageAttributes *bitDepthGetAttribute(ProcessADT *process, Job *job);
rowCDT *bitDepth16to8GetRow(Job *job);
rowCDT *bitDepth8to16GetRow(Job *job);

#endif
