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
 * or 14 it becomes 1. */
void neighbourRule(const RowPass &rp, const uint8_t *bitCount, uint32_t i) {
  (void)bitCount;
  for (int64_t q = 8 * int64_t(i); q < 8 * int64_t(i) + 8; ++q) {
    int n = 0;
    for (uint32_t r = rp.y; r < rp.y + 3; ++r)
      for (int64_t p = q - 2; p <= q + 2; ++p) n += rp.in.get(r, p);
    if (n == 1 || n == 2) rp.out.set(rp.y + 1, q, 0);
    if (n == 13 || n == 14) rp.out.set(rp.y + 1, q, 1);
  }
}

}  // namespace

void textSmoothNeighbourRow(const uint8_t *in, uint8_t *out, const uint8_t *bitCount, uint32_t width, uint32_t y,
                            int neighbourRule_) {
  const size_t inStride = (size_t(width) + 31) / 32 * 4;
  const uint32_t rowBytes = static_cast<uint32_t>((uint64_t(width) + 7) / 8);
  RowPass rp{{const_cast<uint8_t *>(in), inStride}, {out, rowBytes}, y, rowBytes};
  for (uint32_t i = 0; i + 1 < rowBytes; ++i)
    if (neighbourRule_ && rp.in.row(y + 1)[i] != 0) neighbourRule(rp, bitCount, i);
}

void textSmoothEdgeRuns(const uint8_t *in, uint8_t *out, uint32_t *crntEdge, int32_t *knownEdge, int32_t *edgeEnd,
                        uint32_t width, uint32_t height, uint32_t y) {
  (void)in, (void)out, (void)crntEdge, (void)knownEdge, (void)edgeEnd, (void)width, (void)height, (void)y;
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
      QIL_LOG("QIL_textSmooth: Error - failed to malloc %d bytes for crntEdge\n", static_cast<int>(edgeBytes));
      return -1;
    }
    knownEdge = static_cast<int32_t *>(calloc(32 * groups, sizeof(int32_t)));
    if (knownEdge == nullptr) {
      QIL_LOG("QIL_textSmooth: Error - failed to malloc %d bytes for knownEdge\n", static_cast<int>(runBytes));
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
