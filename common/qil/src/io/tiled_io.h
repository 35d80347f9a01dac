/* Separation input, banded (tiled) input and output: the row functions by
 * which the drivers recognise them. */
#ifndef QIL_IO_TILED_IO_H
#define QIL_IO_TILED_IO_H

#include "core/qil_job.h"

rowCDT *separationGetRow(Job *job);
rowCDT *tiledImageInGetRow(Job *job);
rowCDT *QIL_writeTiledRow(Job *job);

/* Page to extract from every separation file of a separation input; 0 or
 * -1 (page above 1 when a file is not a TIFF or PDF). */
int QIL_separationSetPage(Job *job, uint32_t page);

#endif
