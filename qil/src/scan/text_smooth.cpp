/* Text smoothing of a whole 1-bit layer. The image is copied to the output
 * first; then, for every band of 13 rows, a horizontal pass changes the
 * band's second row and a vertical pass the rows around its middle. Both
 * passes read the unchanged input and the output as changed so far. */
#include "scan/text_smooth.h"

#include <stdlib.h>
#include <string.h>

#include "core/qil_job.h"

namespace {

constexpr uint32_t kBandRows = 13;
/* Rows of the window over which a vertical edge must hold. */
constexpr uint32_t kEdgeRows = 11;

/* Packed 1-bit rows, the first pixel of a byte in its most significant
 * bit. Pixels left of column 0 read as 0. */
struct Bits {
  uint8_t *base;
  size_t stride;

  uint8_t *row(uint32_t r) const { return base + r * stride; }
  int get(uint32_t r, int64_t p) const {
    if (p < 0) return 0;
    return (row(r)[p >> 3] >> (7 - (p & 7))) & 1;
  }
  void set(uint32_t r, int64_t p, int v) const {
    uint8_t &b = row(r)[p >> 3];
    const uint8_t mask = static_cast<uint8_t>(0x80 >> (p & 7));
    b = v ? (b | mask) : (b & ~mask);
  }
};

/* State of one horizontal pass: band start y, the row's bytes. */
struct RowPass {
  Bits in, out;
  uint32_t y;
  uint32_t rowBytes; /* bytes of an output row */

  int64_t rowPixels() const { return int64_t(rowBytes) * 8; }
  /* Output pixel (r, p), or `outside` for a pixel past the row's end. */
  int outAt(uint32_t r, int64_t p, int outside) const { return p < rowPixels() ? out.get(r, p) : outside; }
  void setOut(uint32_t r, int64_t p, int v) const {
    if (p >= 0 && p < rowPixels()) out.set(r, p, v);
  }
  int edge(int64_t p) const { return in.get(y, p) != in.get(y + 2, p); }
};

/* Isolated pixels of byte i of the middle row: a pixel with one or two 1s
 * among the 15 input pixels of its 3 x 5 neighbourhood becomes 0, with 13
 * or 14 it becomes 1. The counts come from 5-pixel slices of each row. */
void neighbourRule(const RowPass &rp, const uint8_t *bitCount, uint32_t i) {
  /* 24-bit windows of the previous, current and next byte of each row. */
  uint32_t window[3];
  for (uint32_t k = 0; k < 3; ++k) {
    const uint8_t *row = rp.in.row(rp.y + k);
    window[k] = (i > 0 ? uint32_t(row[i - 1]) << 16 : 0) | uint32_t(row[i]) << 8 | row[i + 1];
  }
  for (uint32_t bit = 0; bit < 8; ++bit) {
    /* Pixel 8i + bit sits at window bit 15 - bit; its slice spans two
     * pixels to each side. */
    const uint32_t shift = 13 - bit;
    int n = 0;
    for (uint32_t k = 0; k < 3; ++k) n += bitCount[(window[k] >> shift) & 31];
    const int64_t q = 8 * int64_t(i) + bit;
    if (n == 1 || n == 2) rp.out.set(rp.y + 1, q, 0);
    if (n == 13 || n == 14) rp.out.set(rp.y + 1, q, 1);
  }
}

/* Sets output pixels first .. last of the middle row to v when the output
 * rows above or below it hold v among them; whole bytes in one store. */
void setPartWhereRowsAroundHold(const RowPass &rp, int64_t first, int64_t last, int v) {
  bool holds = false;
  for (int64_t p = first; p <= last && !holds; ++p)
    holds = rp.out.get(rp.y, p) == v || rp.out.get(rp.y + 2, p) == v;
  if (!holds) return;
  if ((first & 7) == 0 && last == first + 7) {
    rp.out.row(rp.y + 1)[first >> 3] = v ? 0xFF : 0x00;
    return;
  }
  for (int64_t p = first; p <= last; ++p) rp.out.set(rp.y + 1, p, v);
}

/* Where a run that begins at s, with its first eleven pixels proven,
 * ends: while the two outer rows keep differing, up to the end of byte
 * i + 1, and from there on whole bytes while the outer rows stay opposite
 * and unchanged, then pixel by pixel in the byte where that stops. */
int64_t runEnd(const RowPass &rp, int64_t s, uint32_t i) {
  int64_t E = s + 10;
  const int64_t nextByteEnd = 8 * int64_t(i) + 15;
  while (E < nextByteEnd && rp.edge(E + 1)) ++E;
  if (E < nextByteEnd) return E;
  const uint8_t *top = rp.in.row(rp.y), *bottom = rp.in.row(rp.y + 2);
  for (uint32_t k = i + 2; k < rp.rowBytes; ++k) {
    if ((top[k] ^ bottom[k]) == 0xFF && top[k] == top[k - 1]) {
      E = 8 * int64_t(k) + 7;
      continue;
    }
    const int topValue = top[k - 1] & 1;
    while (E < 8 * int64_t(k) + 7 && rp.in.get(rp.y, E + 1) == topValue &&
           rp.in.get(rp.y + 2, E + 1) != topValue)
      ++E;
    break;
  }
  return E;
}

/* The run rule at byte i: a stretch of at least eleven pixels over which
 * the rows above and below the middle row differ is a horizontal stroke
 * edge; the middle row takes its majority value over the stretch where the
 * rows around agree. Returns the byte at which the pass goes on. */
uint32_t runRule(const RowPass &rp, uint32_t i) {
  const int64_t base = 8 * int64_t(i);
  int m = 0;
  for (; m < 8; ++m) {
    bool all = true;
    for (int64_t p = base - 3 + m; p <= base + 7 + m && all; ++p) all = rp.edge(p) != 0;
    if (all) break;
  }
  if (m == 8) return i + 1;
  const int64_t s = base - 3 + m;
  const int64_t E = runEnd(rp, s, i);
  const int64_t len = E - s - 1;
  int64_t ones = 0;
  for (int64_t p = s + 1; p < E; ++p) ones += rp.in.get(rp.y + 1, p);
  const int v = ones < len - ones ? 0 : 1;
  const uint32_t mid = rp.y + 1;

  /* The span, first without the run's first three pixels. */
  int64_t P = base + m, L = len - 4;
  if (rp.out.get(mid, s - 1) == v || rp.out.get(mid, s) == v || rp.out.get(mid, s + 1) == v) {
    if (m >= 3) {
      P = s, L += 3;
    } else {
      if (rp.out.get(rp.y, base - 1) == v || rp.out.get(rp.y + 2, base - 1) == v)
        for (int64_t p = s; p < base; ++p) rp.setOut(mid, p, v);
      P = base, L += m;
    }
  }
  const int64_t E2 = P + L - 1;
  int64_t b;
  if ((P >> 3) == (E2 >> 3)) {
    setPartWhereRowsAroundHold(rp, P, E2, v);
    b = P >> 3;
  } else {
    setPartWhereRowsAroundHold(rp, P, (P | 7), v);
    int64_t k = (P >> 3) + 1;
    for (; 8 * k + 7 <= E2; ++k) setPartWhereRowsAroundHold(rp, 8 * k, 8 * k + 7, v);
    if (8 * k <= E2) setPartWhereRowsAroundHold(rp, 8 * k, E2, v);
    b = k;
  }
  /* The right end follows when the row goes on with the run's value a
   * little further and the rows around hold it in byte b; pixels past
   * the row's last byte are neither read nor changed. */
  auto byteHolds = [&](uint32_t r) {
    if (b >= rp.rowBytes) return false;
    const uint8_t byte = rp.out.row(r)[b];
    return v == 0 ? byte != 0xFF : byte != 0;
  };
  const bool around = byteHolds(rp.y) || byteHolds(rp.y + 2);
  const int outside = 1 - v;
  if (v == 0) {
    if (around && (rp.outAt(mid, E2 + 2, outside) == 0 || rp.outAt(mid, E2 + 3, outside) == 0 ||
                   rp.outAt(mid, E2 + 4, outside) == 0))
      for (int64_t p = E2 + 1; p <= E2 + 3; ++p) rp.setOut(mid, p, 0);
  } else {
    if (around && (rp.outAt(mid, E2 + 3, outside) == 1 || rp.outAt(mid, E2 + 4, outside) == 1))
      for (int64_t p = E2 + 2; p <= E2 + 3; ++p) rp.setOut(mid, p, 1);
  }
  return E >= base + 15 ? static_cast<uint32_t>(E >> 3) : i + 1;
}

/* Reads four bytes as one word, the first pixel in the most significant
 * bit. */
inline uint32_t wordAt(const uint8_t *p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

/* Edge flags of the 32 columns of group g: columns whose left and right
 * neighbours are constant and opposite over one of the band's three
 * 11-row windows. */
uint32_t edgeFlags(const Bits &in, uint32_t groups, uint32_t g, uint32_t y) {
  uint32_t flags = 0;
  for (uint32_t w = y; w < y + 3; ++w) {
    /* AND and OR of the window's rows for the words g - 1, g, g + 1;
     * outside the row everything reads 0. */
    uint32_t andW[3] = {~0u, ~0u, ~0u}, orW[3] = {0, 0, 0};
    for (uint32_t r = w; r < w + kEdgeRows; ++r) {
      const uint8_t *row = in.row(r);
      for (int k = 0; k < 3; ++k) {
        const int64_t gg = int64_t(g) + k - 1;
        if (gg < 0 || gg >= int64_t(groups)) {
          andW[k] = 0;
          continue;
        }
        const uint32_t word = wordAt(row + 4 * gg);
        andW[k] &= word;
        orW[k] |= word;
      }
    }
    /* Column c - 1 brought to the bit of c, and column c + 1. */
    const uint32_t leftOnes = andW[1] >> 1 | andW[0] << 31, leftZeros = ~(orW[1] >> 1 | orW[0] << 31);
    const uint32_t rightOnes = andW[1] << 1 | andW[2] >> 31, rightZeros = ~(orW[1] << 1 | orW[2] >> 31);
    flags |= (leftOnes & rightZeros) | (leftZeros & rightOnes);
  }
  return flags;
}

}  // namespace

void textSmoothNeighbourRow(const uint8_t *in, uint8_t *out, const uint8_t *bitCount, uint32_t width,
                            uint32_t y, int neighbourRule_) {
  const size_t inStride = (size_t(width) + 31) / 32 * 4;
  const uint32_t rowBytes = static_cast<uint32_t>((uint64_t(width) + 7) / 8);
  RowPass rp{{const_cast<uint8_t *>(in), inStride}, {out, rowBytes}, y, rowBytes};
  for (uint32_t i = 0; i + 1 < rowBytes;) {
    if (neighbourRule_ && rp.in.row(y + 1)[i] != 0) neighbourRule(rp, bitCount, i);
    i = runRule(rp, i);
  }
}

void textSmoothEdgeRuns(const uint8_t *in, uint8_t *out, uint32_t *crntEdge, int32_t *knownEdge,
                        int32_t *edgeEnd, uint32_t width, uint32_t height, uint32_t y) {
  const uint32_t groups = static_cast<uint32_t>((uint64_t(width) + 31) / 32);
  const Bits src{const_cast<uint8_t *>(in), size_t(groups) * 4};
  const Bits dst{out, (size_t(width) + 7) / 8};
  crntEdge[0] = 0;
  for (uint32_t g = 0; g < groups; ++g) crntEdge[g + 1] = edgeFlags(src, groups, g, y);
  const uint32_t mid = y + 6;
  const int32_t band = static_cast<int32_t>(y);
  for (uint32_t g = 0; g + 1 < groups; ++g) {
    const uint32_t flags = crntEdge[g + 1];
    if (flags == 0) continue;
    uint8_t *midRow = dst.row(mid) + 4 * size_t(g);
    uint32_t V = wordAt(midRow);
    const int leftOfGroup = g > 0 ? midRow[-1] & 1 : 0, rightOfGroup = midRow[4] >> 7;
    for (uint32_t bit = 0; bit < 32; ++bit) {
      if (!(flags >> (31 - bit) & 1)) continue;
      const int64_t c = 32 * int64_t(g) + bit;
      const int left = bit > 0 ? (V >> (32 - bit)) & 1 : leftOfGroup;
      const int right = bit < 31 ? (V >> (30 - bit)) & 1 : rightOfGroup;
      const uint32_t mask = 1u << (31 - bit);
      int32_t &known = knownEdge[c];
      if (known == 0 || edgeEnd[c] < band) {
        int32_t ones = 0, len = 0;
        for (uint32_t r = y + 2; r <= y + 10; ++r) ones += src.get(r, c);
        const int rightAtEnd = src.get(y + 10, c + 1);
        for (uint32_t r = y + 11; r < height; ++r) {
          const int l = src.get(r, c - 1), rt = src.get(r, c + 1);
          if (!(rightAtEnd == 0 ? l == 1 && rt == 0 : l == 0 && rt == 1)) break;
          ++len;
          ones += src.get(r, c);
        }
        edgeEnd[c] = band + len;
        if (ones < len + 9 - ones) {
          known = 2;
          if (left == 0 || right == 0) {
            V &= ~mask;
            if (!(dst.get(y + 1, c) && dst.get(y + 2, c)))
              for (uint32_t r = y + 2; r <= y + 4; ++r) dst.set(r, c, 0);
            dst.set(y + 5, c, 0);
          }
        } else {
          known = 1;
          if (left == 1 || right == 1) {
            V |= mask;
            if (dst.get(y + 1, c) || dst.get(y + 2, c))
              for (uint32_t r = y + 2; r <= y + 4; ++r) dst.set(r, c, 1);
            dst.set(y + 5, c, 1);
          }
        }
        continue;
      }
      /* A run known from an earlier band; its last band also takes the
       * rows below the middle. */
      const int v = known == 2 ? 0 : 1;
      if (left != v && right != v) continue;
      V = v ? (V | mask) : (V & ~mask);
      if (band != edgeEnd[c]) continue;
      const int a = dst.get(y + 10, c), b = dst.get(y + 11, c);
      const bool tail = v == 0 ? !(a && b) : (a || b);
      if (tail)
        for (uint32_t r = y + 8; r <= y + 10; ++r) dst.set(r, c, v);
      dst.set(y + 7, c, v);
    }
    midRow[0] = static_cast<uint8_t>(V >> 24), midRow[1] = static_cast<uint8_t>(V >> 16);
    midRow[2] = static_cast<uint8_t>(V >> 8), midRow[3] = static_cast<uint8_t>(V);
  }
}

int32_t QIL_textSmooth(const uint8_t *in, uint32_t inSize, uint8_t *out, uint32_t outSize, uint32_t width,
                       uint32_t height) {
  if (in == nullptr || out == nullptr) {
    QIL_LOG("QIL_textSmooth: Error - invalid I/O buffers\n");
    return -1;
  }
  const uint64_t groups = (uint64_t(width) + 31) / 32;
  const uint64_t inStride = groups * 4, outStride = (uint64_t(width) + 7) / 8;
  if (inStride * height > inSize) {
    QIL_LOG("QIL_textSmooth: Error - input buffer too small\n");
    return -1;
  }
  if (outStride * height > outSize) {
    QIL_LOG("QIL_textSmooth: Error - output buffer too small\n");
    return -1;
  }
  /* The arrays are needed only when a band fits; their sizes are then
   * backed by the input, which holds at least 4 x groups x 13 bytes. */
  uint32_t *crntEdge = nullptr;
  int32_t *knownEdge = nullptr, *edgeEnd = nullptr;
  const bool bands = height >= kBandRows && width > 0;
  if (bands) {
    const uint64_t edgeBytes = (groups + 1) * sizeof(uint32_t), runBytes = 32 * groups * sizeof(int32_t);
    crntEdge = static_cast<uint32_t *>(calloc(groups + 1, sizeof(uint32_t)));
    if (crntEdge == nullptr) {
      QIL_LOG("QIL_textSmooth: Error - failed to malloc %d bytes for crntEdge\n",
              static_cast<int>(edgeBytes));
      return -1;
    }
    knownEdge = static_cast<int32_t *>(calloc(32 * groups, sizeof(int32_t)));
    if (knownEdge == nullptr) {
      QIL_LOG("QIL_textSmooth: Error - failed to malloc %d bytes for knownEdge\n",
              static_cast<int>(runBytes));
      free(crntEdge);
      return -1;
    }
    edgeEnd = static_cast<int32_t *>(calloc(32 * groups, sizeof(int32_t)));
    if (edgeEnd == nullptr) {
      QIL_LOG("QIL_textSmooth: Error - failed to malloc %d bytes for edgeEnd\n", static_cast<int>(runBytes));
      free(crntEdge);
      free(knownEdge);
      return -1;
    }
  }
  for (uint32_t r = 0; r < height; ++r) memcpy(out + r * outStride, in + r * inStride, outStride);
  if (bands) {
    uint8_t bitCount[256];
    for (int v = 0; v < 256; ++v) bitCount[v] = static_cast<uint8_t>(__builtin_popcount(v));
    for (uint32_t y = 0; y + kBandRows <= height; ++y) {
      textSmoothNeighbourRow(in, out, bitCount, width, y, 1);
      textSmoothEdgeRuns(in, out, crntEdge, knownEdge, edgeEnd, width, height, y);
    }
  }
  free(crntEdge);
  free(knownEdge);
  free(edgeEnd);
  return 0;
}
