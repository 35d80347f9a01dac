/* The translation library as libuvoqil uses it: releasing records,
 * the JPEG tables of an output, and the run driver's clean-up of a BMP
 * writer after a failed row. */
#ifndef QIL_IO_RYX_ADAPTERS_H
#define QIL_IO_RYX_ADAPTERS_H

#include "core/qil_job.h"

struct ryx_info;

/* Destroy the record whose address is given and clear it; an empty handle
 * is accepted. Destroying an output's record finishes its encoded data. */
void QIL_ryxReleaseInfo(ryx_info **info);
void QIL_ryxReleaseMetadata(void **metadata);

/* Frees the strip of rows a BMP writer gathered but has not written, with
 * the record's own free function, and clears it. */
void QIL_ryxFreeBmpPendingStrip(ryx_info *info);

/* Fills the JPEG tables of an output for a level from 0 to 10. */
void QIL_initJpegQuality(QIL_JpegQuality *quality, int level);

/* Records a quarter turn (clockwise degrees, any multiple of 90 or other
 * angle) in the destination's orientation tag; angles that are not a
 * quarter turn make no call. 0, or -1 when the library refuses. */
int setDestinationOrientation(ryx_info *info, int32_t degrees);

/* Hands the process's preserved metadata to an output record (JPEG and
 * TIFF carry it). 0 or -1. */
struct IOParams;
int QIL_ryxWriteMetadata(IOParams *params);

#endif
