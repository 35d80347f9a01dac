/* Separation input, banded (tiled) input and output: the row functions by
 * which the drivers recognise them, their other slots, and the layout of the
 * caller's band records. */
#ifndef QIL_IO_TILED_IO_H
#define QIL_IO_TILED_IO_H

#include <stddef.h>

#include "core/qil_job.h"

/* The caller builds the band records byte for byte: every field the library
 * reads stands at a fixed offset, with no padding of the compiler's. */
static_assert(offsetof(QIL_BandNode, band) == 8, "band list node layout");
static_assert(offsetof(QIL_BandNode, next) == 24, "band list node layout");
static_assert(offsetof(QIL_BandDescriptor, height) == 8, "band descriptor layout");
static_assert(offsetof(QIL_BandDescriptor, width) == 12, "band descriptor layout");
static_assert(offsetof(QIL_BandDescriptor, userPointer) == 40, "band descriptor layout");
static_assert(offsetof(QIL_BandDescriptor, readFunction) == 48, "band descriptor layout");
static_assert(offsetof(QIL_BandDescriptor, mustBeZero) == 56, "band descriptor layout");
static_assert(offsetof(QIL_BandDescriptor, fileName) == 80, "band descriptor layout");
static_assert(offsetof(QIL_BandDescriptor, imageType) == 88, "band descriptor layout");
static_assert(offsetof(QIL_BandDescriptor, mustBeNull) == 104, "band descriptor layout");
static_assert(sizeof(QIL_BandDescriptor) == 112 && sizeof(QIL_BandNode) == 32, "band record sizes");

/* Separations merged into one image. */
rowCDT *separationGetRow(Job *job);
ImageAttributes *QIL_separationGetAttribute(ProcessADT *process, Job *job);
int QIL_destroySeparationParams(void *params);

/* Page to extract from every separation file of a separation input; 0 or
 * -1 (page above 1 when a file is not a TIFF or PDF). */
int QIL_separationSetPage(Job *job, uint32_t page);

/* Tiled input. */
rowCDT *tiledImageInGetRow(Job *job);
ImageAttributes *tiledImageInGetAttribute(ProcessADT *process, Job *job);

/* Tiled output. */
rowCDT *QIL_writeTiledRow(Job *job);
ImageAttributes *QIL_tiledImageOutGetAttribute(ProcessADT *process, Job *job);
/* Opens the current band (skipping bands of no rows): its raw file, or its
 * translation record. 0, or -1 with neither left open. */
int QIL_tiledImageOutInitialize(Job *job);

/* Whether the band list starting at first ends (Floyd's cycle test), so
 * that walking it terminates; `who` names the caller in the message. */
bool QIL_bandListEnds(const QIL_BandNode *first, const char *who);

#endif
