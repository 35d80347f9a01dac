/* Quarter and half turns of whole packed 1-bit images held in memory.
 *
 * Rows pack eight pixels a byte, the first pixel in the most significant bit.
 * A source of R rows and C columns holds ceil(C/8) pixel bytes a row at its
 * own stride. The destination, at its own stride, must be zeroed before the
 * call:
 * - 90 and 270: C rounded up to a multiple of 8 rows of ceil(R/8) pixel
 *   bytes. The source's padding columns become rows too: the last ones for
 *   90, the first ones for 270.
 * - 180: R rows of ceil(C/8) pixel bytes; bits after pixel C-1 stay 0.
 *
 * Quarter turns transpose 8x8-pixel blocks through lookup tables, tile by
 * tile (256x256 pixels); the half turn reverses bytes through tables. The
 * tables are process-wide, built on the first turn that needs them. */
#ifndef QIL_GEOMETRY_BITMAP_ROTATE_H
#define QIL_GEOMETRY_BITMAP_ROTATE_H

#include <stdint.h>

/* Turns clockwise by angle degrees: 90, 180 or 270; any other angle does
 * nothing. */
void rotateBWBuffer(const uint8_t *src, uint32_t rows, uint32_t cols, uint32_t srcStride, uint8_t *dst,
                    uint32_t dstStride, int angle);

/* Destination row x, pixel y is source row R-1-y, pixel x. */
void rotateBWBuffer90(const uint8_t *src, uint32_t rows, uint32_t cols, uint32_t srcStride, uint8_t *dst,
                      uint32_t dstStride);
/* Destination row R-1-y, pixel C-1-x is source row y, pixel x. */
void rotateBWBuffer180(const uint8_t *src, uint32_t rows, uint32_t cols, uint32_t srcStride, uint8_t *dst,
                       uint32_t dstStride);
/* Destination row C8-1-x, pixel y is source row y, pixel x (C8: C rounded up
 * to a multiple of 8). */
void rotateBWBuffer270(const uint8_t *src, uint32_t rows, uint32_t cols, uint32_t srcStride, uint8_t *dst,
                       uint32_t dstStride);

/* The block tables: for source row k of a block, lo[k] places the four low
 * bits of its byte and hi[k] the four high bits into a 32-bit word whose
 * bytes are four destination rows. */
struct BlockTurnTables {
  uint32_t lo[8][256];
  uint32_t hi[8][256];
};
const BlockTurnTables &buildRotate90Tables();
const BlockTurnTables &buildRotate270Tables();

/* Rev[v]: v with its eight bits in reverse order. */
const uint32_t *buildBitReverseTable();

/* The half-turn pair for a width of C = 8k + s columns, s in 1..7: a[v]
 * reverses the top s bits of v into the top s bits, b[v] the low 8-s bits
 * into the low bits. Each half turn builds its own pair. */
struct ShiftReverseTables {
  uint32_t a[256];
  uint32_t b[256];
};
void buildShiftReverseTables(unsigned s, ShiftReverseTables *tables);

#endif
