/* The cell pass of the despeckle stage (mode 1): the page is cut into cells
 * of 4 x 4 pixels; a cell holding a few black pixels inside a 7 x 7-cell
 * neighbourhood that is white, or white in two of its four quarters, is
 * whitened. The level chooses the size tables of what counts as a speck. */
#include "scan/despeckle.h"

#include <algorithm>

namespace {

/* Per level: specks are judged for up to maxSpeck black pixels in the
 * ring around the centre block; with d black ring pixels the centre block
 * must hold more than lo[d] and fewer than hi[d] black pixels. */
struct SpeckTable {
  int32_t maxSpeck;
  int32_t lo[28];
  int32_t hi[28];
};

const SpeckTable kSpeckTables[QIL_DESPECKLE_MAX_LEVEL + 1] = {
    {0, {}, {}},
    {1, {0}, {2}},
    {1, {0}, {3}},
    {1, {0}, {4}},
    {2, {0, 2}, {5, 4}},
    {2, {0, 2}, {6, 5}},
    {2, {0, 1}, {7, 7}},
    {3, {0, 1, 2}, {8, 8, 4}},
    {3, {0, 1, 1}, {9, 9, 7}},
    {4, {0, 1, 1, 2}, {10, 10, 10, 6}},
    {5, {0, 1, 1, 1, 2}, {11, 11, 11, 8, 7}},
    {6, {0, 0, 1, 1, 2, 3}, {12, 12, 12, 11, 9, 8}},
    {7, {0, 0, 1, 1, 2, 3, 4}, {13, 13, 13, 13, 12, 10, 9}},
    {8, {0, 0, 0, 1, 1, 2, 3, 4}, {14, 14, 14, 14, 14, 13, 11, 10}},
    {10, {0, 0, 0, 0, 1, 2, 2, 3, 4, 4}, {15, 15, 15, 15, 15, 15, 14, 13, 12, 12}},
    {12, {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 6, 6}, {16, 16, 16, 16, 16, 16, 16, 15, 15, 15, 14, 14}},
    {14,
     {0, 0, 0, 0, 0, 1, 1, 1, 2, 2, 3, 3, 6, 6},
     {17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 16, 16}},
    {17,
     {0, 0, 0, 0, 0, 0, 1, 1, 2, 2, 2, 2, 3, 3, 6, 6, 7},
     {19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19}},
    {20,
     {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 3, 3, 4, 7, 8, 8},
     {21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21}},
    {24,
     {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 2, 3, 3, 4, 5, 6, 7, 7},
     {23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23}},
    {28,
     {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 2, 3, 3, 4, 4},
     {26, 26, 26, 26, 26, 26, 26, 26, 26, 26, 26, 26, 26, 26,
      26, 26, 26, 26, 26, 26, 26, 26, 26, 26, 26, 26, 26, 26}},
};

/* White pixels (0 bits) of each nibble value. */
constexpr uint32_t kWhitePerNibble[16] = {4, 3, 3, 2, 3, 2, 2, 1, 3, 2, 2, 1, 2, 1, 1, 0};

constexpr int32_t kCentrePixels = 9 * 16;
constexpr int32_t kRingPixels = 40 * 16;
constexpr int32_t kQuarterPixels = 10 * 16;

}  // namespace

void despeckleCellCounts(uint8_t *const rows[4], uint32_t *counts, uint32_t cells, uint32_t invert) {
  for (uint32_t b = 0; 2 * b + 1 < cells; ++b) {
    uint32_t high = 0, low = 0;
    for (int r = 0; r < 4; ++r) {
      high += kWhitePerNibble[rows[r][b] >> 4];
      low += kWhitePerNibble[rows[r][b] & 0x0F];
    }
    counts[2 * b] = invert ? 16 - high : high;
    counts[2 * b + 1] = invert ? 16 - low : low;
  }
}

void despeckleHalftoneCells(uint8_t *const rows[4], uint32_t *const cellRows[QIL_DESPECKLE_GROUPS],
                            uint32_t cells, uint32_t level, uint32_t invert) {
  if (level > QIL_DESPECKLE_MAX_LEVEL || cells < 7) return;
  const SpeckTable &table = kSpeckTables[level];
  if (table.maxSpeck == 0) return;
  auto w = [cellRows](int r, uint32_t x) { return static_cast<int32_t>(cellRows[r][x]); };
  /* Column sums of the four blocks that cover the 7 x 7 window less its
   * centre cell, and of the centre block's rows. */
  auto top3 = [&](uint32_t j) { return w(0, j) + w(1, j) + w(2, j); };
  auto top4 = [&](uint32_t j) { return top3(j) + w(3, j); };
  auto bottom3 = [&](uint32_t j) { return w(4, j) + w(5, j) + w(6, j); };
  auto bottom4 = [&](uint32_t j) { return w(3, j) + bottom3(j); };
  auto middle3 = [&](uint32_t j) { return w(2, j) + w(3, j) + w(4, j); };
  /* At x = 3: blockB columns 0..3, blockA 4..6, blockC 0..2, blockD 3..6,
   * centre 2..4. */
  int32_t blockA = 0, blockB = 0, blockC = 0, blockD = 0, centre = 0;
  for (uint32_t j = 0; j <= 3; ++j) blockB += top3(j);
  for (uint32_t j = 4; j <= 6; ++j) blockA += top4(j);
  for (uint32_t j = 0; j <= 2; ++j) blockC += bottom4(j);
  for (uint32_t j = 3; j <= 6; ++j) blockD += bottom3(j);
  for (uint32_t j = 2; j <= 4; ++j) centre += middle3(j);
  for (uint32_t x = 3; x + 4 <= cells; ++x) {
    if (x > 3) {
      blockB += top3(x) - top3(x - 4);
      blockA += top4(x + 3) - top4(x);
      blockC += bottom4(x - 1) - bottom4(x - 4);
      blockD += bottom3(x + 3) - bottom3(x - 1);
      centre += middle3(x + 1) - middle3(x - 2);
    }
    if (w(3, x) >= 16) continue;
    const int32_t ringWhite = blockA + blockB + blockC + blockD - centre + w(3, x);
    const int32_t centreBlack = kCentrePixels - centre;
    const int32_t ringBlack = kRingPixels - ringWhite;
    int32_t index = -1;
    if (ringBlack < table.maxSpeck) {
      index = ringBlack;
    } else {
      int32_t quarters[4] = {blockA - w(2, x + 1) - w(3, x + 1), blockB - w(2, x - 1) - w(2, x),
                             blockC - w(3, x - 1) - w(4, x - 1), blockD - w(4, x) - w(4, x + 1)};
      std::sort(quarters, quarters + 4);
      const int32_t blackInWhitest = 2 * kQuarterPixels - (quarters[2] + quarters[3]);
      if (blackInWhitest < table.maxSpeck / 2) index = 2 * blackInWhitest;
    }
    if (index < 0 || !(table.lo[index] < centreBlack && centreBlack < table.hi[index])) continue;
    const uint8_t mask = (x & 1) ? 0x0F : 0xF0;
    for (int r = 0; r < 4; ++r) {
      uint8_t &byte = rows[r][x >> 1];
      byte = invert ? static_cast<uint8_t>(byte | mask) : static_cast<uint8_t>(byte & ~mask);
    }
  }
}
