/* Estimating a background colour from the border of a window of rows.
 *
 * Blocks about a hundredth of an inch on a side slide one pixel at a time
 * along the four sides; their mean colours are grouped into clusters within
 * a tolerance, and the clusters about as large as the largest are averaged.
 * Block sums come from strips of column (and row) sums slid along each
 * side, so every pixel of the border is added a bounded number of times
 * whatever the block size. */
#include <stdlib.h>

#include <algorithm>
#include <vector>

#include "core/held_image.h"
#include "geometry/auto_fill.h"

uint32_t countFillColorClusters(const uint32_t *mean, FillColorCluster *table, uint32_t channels,
                                uint32_t entries, uint32_t depth, uint32_t capacity) {
  const int64_t tolerance = depth == 16 ? 2570 : 10;
  int32_t grew = 0;
  bool exact = false;
  uint32_t smallest = 0;
  for (uint32_t e = 0; e < entries; ++e) {
    bool within = true, equal = true;
    for (uint32_t c = 0; c < channels; ++c) {
      const int64_t v = table[e].value[c], m = mean[c];
      if (m < v - tolerance || m > v + tolerance) {
        within = false;
        break;
      }
      equal = equal && v == m;
    }
    if (within) {
      ++table[e].count;
      ++grew;
      exact = exact || equal;
    }
    if (table[e].count < table[smallest].count) smallest = e;
  }
  if (exact || capacity == 0) return entries;
  /* A full table gives up its smallest cluster for the new one. */
  const uint32_t slot = entries < capacity ? entries++ : smallest;
  table[slot].count = 1 + grew;
  for (uint32_t c = 0; c < channels; ++c) table[slot].value[c] = mean[c];
  return entries;
}

namespace {

uint32_t blockSide(uint32_t dpi, uint32_t limit) {
  const uint64_t side = std::max<uint64_t>(2, (static_cast<uint64_t>(dpi) + 50) / 100);
  return static_cast<uint32_t>(std::min<uint64_t>(side, limit));
}

template <typename Sample>
struct BorderWindow {
  const uint8_t *const *rows;
  uint32_t channels, n;  // samples a pixel, channels estimated

  uint64_t at(uint32_t y, uint32_t x, uint32_t c) const {
    return reinterpret_cast<const Sample *>(rows[y])[static_cast<size_t>(x) * channels + c];
  }
  /* Per column x of first..first+width-1 and channel: the sum over rows
   * y0..y0+height-1. */
  std::vector<uint64_t> columnSums(uint32_t y0, uint32_t height, uint32_t first, uint32_t width) const {
    std::vector<uint64_t> s(static_cast<size_t>(width) * n, 0);
    for (uint32_t y = y0; y < y0 + height; ++y)
      for (uint32_t x = 0; x < width; ++x)
        for (uint32_t c = 0; c < n; ++c) s[static_cast<size_t>(x) * n + c] += at(y, first + x, c);
    return s;
  }
  /* Per row of 0..rowCount-1 and channel: the sum over columns
   * x0..x0+width-1. */
  std::vector<uint64_t> rowSums(uint32_t rowCount, uint32_t x0, uint32_t width) const {
    std::vector<uint64_t> s(static_cast<size_t>(rowCount) * n, 0);
    for (uint32_t y = 0; y < rowCount; ++y)
      for (uint32_t x = x0; x < x0 + width; ++x)
        for (uint32_t c = 0; c < n; ++c) s[static_cast<size_t>(y) * n + c] += at(y, x, c);
    return s;
  }
};

/* A running sum over `len` consecutive entries of a strip of sums (n
 * channels an entry), slid one entry at a time. */
struct SlidingSum {
  const std::vector<uint64_t> &strip;
  uint32_t n, len;
  uint64_t sum[6] = {};
  size_t start = 0;

  SlidingSum(const std::vector<uint64_t> &s, uint32_t channels, uint32_t length, size_t from)
      : strip(s), n(channels), len(length), start(from) {
    for (size_t i = from; i < from + length; ++i)
      for (uint32_t c = 0; c < n; ++c) sum[c] += strip[i * n + c];
  }
  void mean(double area, uint32_t *out) const {
    for (uint32_t c = 0; c < n; ++c) out[c] = static_cast<uint32_t>(static_cast<double>(sum[c]) / area + 0.5);
  }
  void advance() {
    for (uint32_t c = 0; c < n; ++c) sum[c] += strip[(start + len) * n + c] - strip[start * n + c];
    ++start;
  }
};

/* The averaged colour of the clusters within 2 % of the largest, or the
 * largest alone when none exceeds the threshold. */
void dominantColour(const FillColorCluster *table, uint32_t entries, uint32_t n, uint32_t *values) {
  uint32_t largest = 0;
  for (uint32_t e = 1; e < entries; ++e)
    if (table[e].count > table[largest].count) largest = e;
  const auto threshold = static_cast<int32_t>(0.98 * table[largest].count + 0.5);
  uint64_t sums[6] = {};
  uint32_t taken = 0;
  for (uint32_t e = 0; e < entries; ++e) {
    if (table[e].count <= threshold) continue;
    ++taken;
    for (uint32_t c = 0; c < n; ++c) sums[c] += table[e].value[c];
  }
  for (uint32_t c = 0; c < n; ++c)
    values[c] =
        taken ? static_cast<uint32_t>(static_cast<double>(sums[c]) / taken + 0.5) : table[largest].value[c];
}

template <typename Sample>
int estimateContone(const uint8_t *const *rows, uint32_t R, uint32_t channels, uint32_t xdpi, uint32_t ydpi,
                    uint32_t first, uint32_t last, uint32_t *values, uint32_t nEstimate, uint32_t depth) {
  const uint32_t n = std::min<uint32_t>(nEstimate, 6);
  if (R == 0 || last < first || n == 0) return 0;
  const uint32_t W = last - first + 1;
  const uint32_t bw = blockSide(xdpi, W), bh = blockSide(ydpi, R);
  const uint32_t alongX = W - bw + 1;
  const uint32_t alongY = R > bh + 1 ? R - bh - 1 : 0;
  const uint64_t blocks = 2ull * alongX + 2ull * alongY;
  const uint32_t capacity = static_cast<uint32_t>(std::min<uint64_t>(blocks, kMaxFillColorClusters));
  const uint64_t tableBytes = static_cast<uint64_t>(capacity) * sizeof(FillColorCluster);
  auto *table = static_cast<FillColorCluster *>(malloc(tableBytes));
  if (table == nullptr) {
    QIL_LOG("estimateFillValueContone: can't malloc %d bytes forhist\n", qil_logBytes(tableBytes));
    return -1;
  }
  const BorderWindow<Sample> win{rows, channels, n};
  const double area = static_cast<double>(bw) * bh;
  const uint32_t depthBits = depth;
  uint32_t entries = 0, mean[6];
  /* Slides a pair of opposite border windows along their edges, counting
   * each window's mean colour. */
  auto countAlong = [&](SlidingSum &a, SlidingSum &b, uint32_t steps) {
    for (uint32_t i = 0; i < steps; ++i) {
      if (i) a.advance(), b.advance();
      a.mean(area, mean);
      entries = countFillColorClusters(mean, table, n, entries, depthBits, capacity);
      b.mean(area, mean);
      entries = countFillColorClusters(mean, table, n, entries, depthBits, capacity);
    }
  };
  {
    const std::vector<uint64_t> top = win.columnSums(0, bh, first, W),
                                bottom = win.columnSums(R - bh, bh, first, W);
    SlidingSum t(top, n, bw, 0), b(bottom, n, bw, 0);
    countAlong(t, b, alongX);
  }
  if (alongY) {
    const std::vector<uint64_t> left = win.rowSums(R, first, bw), right = win.rowSums(R, last - bw + 1, bw);
    SlidingSum l(left, n, bh, 1), r(right, n, bh, 1);
    countAlong(l, r, alongY);
  }
  dominantColour(table, entries, n, values);
  if (depth == 8)
    for (uint32_t c = 0; c < n; ++c) values[c] &= 0xFF;
  free(table);
  return 0;
}

}  // namespace

int estimateFillValueContone(const uint8_t *const *rows, uint32_t rowCount, uint32_t cols, uint32_t channels,
                             uint32_t xdpi, uint32_t ydpi, uint32_t first, uint32_t last, uint32_t *values,
                             uint32_t nEstimate) {
  if (cols == 0) return 0;
  return estimateContone<uint8_t>(rows, rowCount, channels, xdpi, ydpi, first, std::min(last, cols - 1),
                                  values, nEstimate, 8);
}

int estimateFillValueContone16(const uint8_t *const *rows, uint32_t rowCount, uint32_t cols,
                               uint32_t channels, uint32_t xdpi, uint32_t ydpi, uint32_t first, uint32_t last,
                               uint32_t *values, uint32_t nEstimate) {
  if (cols == 0) return 0;
  return estimateContone<uint16_t>(rows, rowCount, channels, xdpi, ydpi, first, std::min(last, cols - 1),
                                   values, nEstimate, 16);
}

uint32_t estimateFillValueBW(const uint8_t *const *rows, uint32_t rowCount, uint32_t cols, uint32_t first,
                             uint32_t last) {
  if (rowCount == 0 || cols == 0) return 0;
  last = std::min(last, cols - 1);
  if (last < first) return 0;
  auto bit = [&](uint32_t y, uint32_t x) -> uint64_t { return (rows[y][x / 8] >> (7 - x % 8)) & 1u; };
  uint64_t set = 0;
  for (uint32_t x = first; x <= last; ++x) set += bit(0, x) + bit(rowCount - 1, x);
  for (uint32_t y = 1; y + 1 < rowCount; ++y) set += bit(y, first) + bit(y, last);
  const uint64_t half = static_cast<uint64_t>(last - first) + (rowCount - 1);
  return set >= half ? 1u : 0u;
}
