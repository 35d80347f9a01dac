/* Quarter and half turns of packed 1-bit images through lookup tables. */
#include "geometry/bitmap_rotate.h"

#include <stddef.h>

#include <algorithm>

namespace {

/* Byte columns (and 8-row blocks) of one tile: 256 pixels. */
constexpr size_t kTileBytes = 32;

/* spread[n]: each set bit k of the nibble n on the top bit of byte k. */
constexpr uint32_t spreadNibble(unsigned n) {
  uint32_t w = 0;
  for (unsigned k = 0; k < 4; ++k)
    if (n & (1u << k)) w |= 1u << (8 * k + 7);
  return w;
}

/* perBit0[n]: each set bit k of the nibble n on bit 0 of byte 3-k. */
constexpr uint32_t perBit0Nibble(unsigned n) {
  uint32_t w = 0;
  for (unsigned k = 0; k < 4; ++k)
    if (n & (1u << k)) w |= 1u << (8 * (3 - k));
  return w;
}

/* The 270 tables move source row k's pixels to bit 7-k (pixel k) of each
 * destination byte; the 90 tables to bit k (pixel 7-k). */
BlockTurnTables makeBlockTables(bool ninety) {
  BlockTurnTables t{};
  for (unsigned k = 0; k < 8; ++k) {
    for (unsigned v = 0; v < 256; ++v) {
      if (ninety) {
        t.lo[k][v] = perBit0Nibble(v & 15) << k;
        t.hi[k][v] = perBit0Nibble(v >> 4) << k;
      } else {
        t.lo[k][v] = spreadNibble(v & 15) >> k;
        t.hi[k][v] = spreadNibble(v >> 4) >> k;
      }
    }
  }
  return t;
}

/* One 8x8 block. For 270 the low-nibble word holds destination rows 0-3
 * (least significant byte first) and the high-nibble word rows 4-7; for 90
 * the other way round. */
template <bool Ninety>
inline void turnBlock(const BlockTurnTables &t, const uint8_t *src, size_t srcStride, uint8_t *dst,
                      size_t dstStride) {
  uint32_t lo = 0, hi = 0;
  for (unsigned k = 0; k < 8; ++k) {
    const uint8_t v = src[k * srcStride];
    lo |= t.lo[k][v];
    hi |= t.hi[k][v];
  }
  const uint32_t top = Ninety ? hi : lo;
  const uint32_t bottom = Ninety ? lo : hi;
  for (unsigned j = 0; j < 4; ++j) {
    dst[j * dstStride] = static_cast<uint8_t>(top >> (8 * j));
    dst[(4 + j) * dstStride] = static_cast<uint8_t>(bottom >> (8 * j));
  }
}

inline bool pixelAt(const uint8_t *row, size_t x) { return (row[x >> 3] >> (7 - (x & 7))) & 1; }

}  // namespace

const BlockTurnTables &buildRotate90Tables() {
  static const BlockTurnTables tables = makeBlockTables(true);
  return tables;
}

const BlockTurnTables &buildRotate270Tables() {
  static const BlockTurnTables tables = makeBlockTables(false);
  return tables;
}

const uint32_t *buildBitReverseTable() {
  struct Table {
    uint32_t rev[256];
    Table() {
      for (unsigned v = 0; v < 256; ++v) {
        uint32_t r = 0;
        for (unsigned k = 0; k < 8; ++k)
          if (v & (1u << k)) r |= 1u << (7 - k);
        rev[v] = r;
      }
    }
  };
  static const Table table;
  return table.rev;
}

void buildShiftReverseTables(unsigned s, ShiftReverseTables *t) {
  for (unsigned v = 0; v < 256; ++v) {
    uint32_t a = 0, b = 0;
    for (unsigned k = 0; k < s; ++k)
      if (v & (1u << (7 - k))) a |= 1u << (8 - s + k);
    for (unsigned k = 0; k < 8 - s; ++k)
      if (v & (1u << (7 - s - k))) b |= 1u << k;
    t->a[v] = a;
    t->b[v] = b;
  }
}

namespace {

/* Quarter turn of a whole image. Block y (8 source rows) fills destination
 * byte y: for 90 the blocks are counted from the bottom, for 270 from the
 * top. Byte column x fills 8 destination rows: 8x.. for 90, C8-8-8x.. for
 * 270. Work goes band by band (32 blocks) and tile by tile (32 byte
 * columns). The rows short of a whole block (the top ones for 90, the
 * bottom ones for 270) are placed pixel by pixel into destination byte R/8. */
template <bool Ninety>
void turnQuarter(const uint8_t *src, uint32_t rows, uint32_t cols, size_t ss, uint8_t *dst, size_t ds) {
  if (rows == 0 || cols == 0) return;
  const BlockTurnTables &t = Ninety ? buildRotate90Tables() : buildRotate270Tables();
  const size_t byteCols = (static_cast<size_t>(cols) + 7) / 8;
  const size_t width8 = 8 * byteCols;
  const size_t blocks = rows / 8;
  const size_t m = rows % 8;
  auto blockRow = [&](size_t y) { return Ninety ? rows - 8 - 8 * y : 8 * y; };
  auto destRow = [&](size_t x) { return Ninety ? x : width8 - 1 - x; };
  for (size_t y0 = 0; y0 < blocks; y0 += kTileBytes) {
    const size_t y1 = std::min(y0 + kTileBytes, blocks);
    for (size_t x0 = 0; x0 < byteCols; x0 += kTileBytes) {
      const size_t x1 = std::min(x0 + kTileBytes, byteCols);
      for (size_t x = x0; x < x1; ++x) {
        uint8_t *d = dst + destRow(8 * x + (Ninety ? 0 : 7)) * ds;
        for (size_t y = y0; y < y1; ++y) turnBlock<Ninety>(t, src + blockRow(y) * ss + x, ss, d + y, ds);
      }
    }
  }
  if (m == 0) return;
  /* Pixel i of destination byte R/8 is source row (R mod 8)-1-i for 90 and
   * R-(R mod 8)+i for 270. */
  for (size_t x = 0; x < width8; ++x) {
    uint8_t out = 0;
    for (size_t i = 0; i < m; ++i) {
      const size_t y = Ninety ? m - 1 - i : rows - m + i;
      if (pixelAt(src + y * ss, x)) out |= static_cast<uint8_t>(0x80u >> i);
    }
    dst[destRow(x) * ds + blocks] |= out;
  }
}

}  // namespace

void rotateBWBuffer90(const uint8_t *src, uint32_t rows, uint32_t cols, uint32_t srcStride, uint8_t *dst,
                      uint32_t dstStride) {
  turnQuarter<true>(src, rows, cols, srcStride, dst, dstStride);
}

void rotateBWBuffer270(const uint8_t *src, uint32_t rows, uint32_t cols, uint32_t srcStride, uint8_t *dst,
                       uint32_t dstStride) {
  turnQuarter<false>(src, rows, cols, srcStride, dst, dstStride);
}

void rotateBWBuffer180(const uint8_t *src, uint32_t rows, uint32_t cols, uint32_t srcStride, uint8_t *dst,
                       uint32_t dstStride) {
  if (rows == 0 || cols == 0) return;
  const size_t ss = srcStride, ds = dstStride;
  const size_t n = (static_cast<size_t>(cols) + 7) / 8;
  const unsigned s = cols % 8;
  if (s == 0) {
    const uint32_t *rev = buildBitReverseTable();
    for (size_t y = 0; y < rows; ++y) {
      const uint8_t *in = src + y * ss;
      uint8_t *out = dst + (rows - 1 - y) * ds + n - 1;
      for (size_t k = 0; k < n; ++k) out[-static_cast<ptrdiff_t>(k)] = static_cast<uint8_t>(rev[in[k]]);
    }
    return;
  }
  /* Each source byte splits over two destination bytes: its first s pixels
   * end the one under the cursor, the rest start the one to its left. The
   * last source byte's padding bits are dropped. */
  ShiftReverseTables t;
  buildShiftReverseTables(s, &t);
  for (size_t y = 0; y < rows; ++y) {
    const uint8_t *in = src + y * ss;
    uint8_t *out = dst + (rows - 1 - y) * ds;
    for (size_t k = 0; k + 1 < n; ++k) {
      out[n - 1 - k] |= static_cast<uint8_t>(t.a[in[k]]);
      out[n - 2 - k] |= static_cast<uint8_t>(t.b[in[k]]);
    }
    out[0] |= static_cast<uint8_t>(t.a[in[n - 1]]);
  }
}

void rotateBWBuffer(const uint8_t *src, uint32_t rows, uint32_t cols, uint32_t srcStride, uint8_t *dst,
                    uint32_t dstStride, int angle) {
  switch (angle / 90) {
    case 1:
      rotateBWBuffer90(src, rows, cols, srcStride, dst, dstStride);
      break;
    case 2:
      rotateBWBuffer180(src, rows, cols, srcStride, dst, dstStride);
      break;
    case 3:
      rotateBWBuffer270(src, rows, cols, srcStride, dst, dstStride);
      break;
    default:
      break;
  }
}
