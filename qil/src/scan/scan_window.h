/* The row window of the scan-enhancement stages: the core row window
 * (core/row_window.h), with the tag planes these stages expect on the rows
 * it makes up above and below the image. */
#ifndef QIL_SCAN_SCAN_WINDOW_H
#define QIL_SCAN_SCAN_WINDOW_H

#include "core/row_window.h"

/* A fill value that leaves a made-up row's tag plane as the window made it
 * (none above the image, a copy of the last row's below it). */
constexpr int kKeepTag = -1;

/* QIL_padRows without copies of the first row's planes above the image
 * (but with a copy of its data when copyAboveData is set), then every row
 * that entered the window gets a tag plane of a byte a column: rows above
 * the image all aboveFill, rows below it all belowFill (kKeepTag: left
 * alone), image rows that carry none all 0. A failed tag allocation logs
 * "<who>: can't malloc %d bytes for<tagName>". Returns what QIL_padRows
 * returns: the newest row, NULL on failure, the end value when the
 * upstream has no row at all. */
rowCDT *qil_padTaggedRows(Job *job, uint32_t *rowsRead, int aboveFill, int belowFill, const char *who,
                          const char *tagName, bool copyAboveData = false);

/* Gives row a tag plane of cols bytes of value, replacing the one it has
 * when replace is set; false after the allocation message. */
bool qil_fillRowTag(rowCDT *row, uint32_t cols, uint8_t value, bool replace, const char *who,
                    const char *tagName);

#endif
