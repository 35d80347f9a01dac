/* Separation input, banded (tiled) input and output: the row functions by
 * which the drivers recognise them. */
#ifndef QIL_IO_TILED_IO_H
#define QIL_IO_TILED_IO_H

#include "core/qil_job.h"

rowCDT *separationGetRow(Job *job);
rowCDT *tiledImageInGetRow(Job *job);
rowCDT *QIL_writeTiledRow(Job *job);

#endif
