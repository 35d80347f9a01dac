/* Runs of pixels in packed 1-bit rows (eight pixels a byte, the first one
 * in the most significant bit), moved or set without touching the bits
 * around them. */
#ifndef QIL_GEOMETRY_BIT_RUNS_H
#define QIL_GEOMETRY_BIT_RUNS_H

#include <stdint.h>

/* Copies count pixels from src, starting at pixel srcBit, to dst, starting
 * at pixel dstBit. Whole bytes are moved when both starts fall on a byte;
 * otherwise each destination byte is assembled from two source bytes. Only
 * the source bytes that hold the run are read. dst may be src when dstBit
 * is at most srcBit (rows compacted in place). */
void copyBitRun(uint8_t *dst, uint64_t dstBit, const uint8_t *src, uint64_t srcBit, uint64_t count);

/* Sets count pixels from pixel first on to 1 (set) or 0, the partial bytes
 * at both ends by mask, the bytes between whole. */
void fillBitRun(uint8_t *row, uint64_t first, uint64_t count, bool set);

#endif
