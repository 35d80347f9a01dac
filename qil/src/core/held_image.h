/* The whole upstream image, held by the stages that need every row before
 * they can hand out their first one (quarter turns, the vertical flip). */
#ifndef QIL_GEOMETRY_HELD_IMAGE_H
#define QIL_GEOMETRY_HELD_IMAGE_H

#include "core/qil_job.h"

enum class HoldResult { Held, Ended, Failed };

/* Takes the upstream rows not yet taken (*rowsPulled counts them) into
 * *imageBuf, R slots of the upstream's bytes per row, and, when the first
 * row carries a tag plane, into *tagBuf, R slots of a byte a column (zeroed,
 * so a later row without tag plane leaves its slot 0). Upstream row i goes
 * to slot R-1-i when the buffer is bottom-up, else to slot i. The end value
 * from upstream repeats the last row taken; before any row it gives Ended.
 * `first`, when given, is an upstream row already pulled. `stage` names the
 * stage in the allocation messages. The buffers belong to the caller's
 * params record, also after a failure. */
HoldResult qil_holdUpstreamImage(Job *job, const char *stage, bool dataBottomUp, bool tagBottomUp,
                                 uint32_t *rowsPulled, uint8_t **imageBuf, uint8_t **tagBuf, rowCDT *first);

/* A row requested past the end: a new copy of job's lastRowData (bytes
 * bytes) without tag plane; the end value when no row was handed out. */
rowCDT *qil_repeatLastRow(Job *job, uint32_t bytes);

/* Keeps a copy of the data of the last row handed out as job's lastRowData;
 * false (logged) when the copy cannot be made. */
bool qil_keepLastRow(Job *job, const rowCDT *row, uint32_t bytes);

/* A byte count for a "%d" allocation message: counts above what an int
 * holds are shown as the largest int. */
int qil_logBytes(uint64_t bytes);

#endif
