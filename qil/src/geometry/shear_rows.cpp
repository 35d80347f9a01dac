/* Row kernels of the small-angle rotation: the step positions of a
 * quantised 1-bit slope, whole-pixel shifts of packed 1-bit rows and
 * fractional shifts of 8- and 16-bit rows. */
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "geometry/small_rotate.h"

namespace {

constexpr double kPi = 3.141592653589;

}  // namespace

uint32_t *calcJumpTable(double angle, int32_t length, double *slope) {
  const double t = tan(angle * kPi / 180.0);
  const int32_t steps = static_cast<int32_t>(fabs(t) * 300.0 + 0.5);
  if (length < 0) length = 0;
  double s = 0.0;
  int32_t period = 0, alt = 0, k = 1;
  if (steps > 0) {
    period = static_cast<int32_t>(300.0 / steps + 0.50000001);
    int32_t rem = 300 - steps * period;
    if (rem < 0) {
      alt = period - 1;
      rem = -rem;
    } else if (rem > 0) {
      alt = period + 1;
    }
    k = rem == 0 ? 1 : static_cast<int32_t>(static_cast<double>(steps) / rem + 0.50000001) - 1;
    if (k < 1) k = 1;
    s = static_cast<double>(k + (alt != 0 ? 1 : 0)) / (static_cast<double>(period) * k + alt);
  }
  /* The positions, the last one the first at or past the length. */
  auto forEachPosition = [&](auto &&take) {
    uint64_t position = 0;
    int32_t inGroup = 0;
    do {
      if (alt != 0 && inGroup == k) {
        position += alt;
        inGroup = 0;
      } else {
        position += period;
        ++inGroup;
      }
      take(position);
    } while (position < static_cast<uint64_t>(length));
  };
  uint64_t needed = 1;
  if (steps > 0) {
    needed = 0;
    forEachPosition([&](uint64_t) { ++needed; });
  }
  const uint64_t entries =
      std::max<uint64_t>(static_cast<uint64_t>(static_cast<double>(length) * s) + 2, needed);
  const uint64_t bytes = entries * sizeof(uint32_t);
  uint32_t *table = static_cast<uint32_t *>(calloc(static_cast<size_t>(entries), sizeof(uint32_t)));
  if (table == nullptr) {
    QIL_LOG("calcJumpTable: can't calloc %d bytes for jumpTable\n", static_cast<int>(bytes));
    return nullptr;
  }
  if (steps == 0) {
    /* No step anywhere: the first position already lies past the length. */
    table[0] = static_cast<uint32_t>(length);
  } else {
    uint64_t i = 0;
    forEachPosition([&](uint64_t position) { table[i++] = static_cast<uint32_t>(position); });
  }
  if (slope != nullptr) *slope = s;
  return table;
}

void shearRowBW(uint8_t *row, uint32_t cols, int32_t shift, bool fillZero) {
  const uint32_t n = (cols + 7) / 8;
  const uint8_t fb = fillZero ? 0x00 : 0xFF;
  const uint64_t a = shift < 0 ? -static_cast<int64_t>(shift) : shift;
  if (a >= cols) {
    memset(row, fb, n);
    return;
  }
  const uint32_t b = static_cast<uint32_t>(a % 8), B = static_cast<uint32_t>(a / 8);
  if (shift < 0) {
    if (cols % 8 != 0) {
      const uint8_t tail = static_cast<uint8_t>(0xFF >> (cols % 8));
      row[n - 1] = static_cast<uint8_t>((row[n - 1] & ~tail) | (fb & tail));
    }
    uint32_t j = 0;
    for (; j + B < n; ++j) {
      if (b == 0) {
        row[j] = row[j + B];
        continue;
      }
      const uint8_t next = j + B + 1 < n ? row[j + B + 1] : fb;
      row[j] = static_cast<uint8_t>((row[j + B] << b) | (next >> (8 - b)));
    }
    for (; j < n; ++j) row[j] = fb;
    return;
  }
  if (b == 0) {
    for (uint32_t j = n; j-- > B;) row[j] = row[j - B];
  } else {
    for (uint32_t j = n - 1; j > B; --j)
      row[j] = static_cast<uint8_t>((row[j - B] >> b) | (row[j - B - 1] << (8 - b)));
    row[B] = static_cast<uint8_t>((row[0] >> b) | (fb << (8 - b)));
  }
  for (uint32_t j = 0; j < B; ++j) row[j] = fb;
}

namespace {

/* The fractional shift of one row of samples T (8 or 16 bits): the source
 * position of output pixel x is x - offset, blended between its two
 * neighbours with 16.16 weights in 64-bit arithmetic. The walk runs against
 * the shift, so the row can be written in place. */
template <typename T>
void shearRow(T *row, uint32_t cols, uint32_t n, const uint32_t *fill, double offset) {
  const T mask = static_cast<T>(~T(0));
  auto putFill = [&](uint64_t x) {
    for (uint32_t c = 0; c < n; ++c) row[x * n + c] = static_cast<T>(fill[c] & mask);
  };
  const double fl = floor(offset);
  if (!(fabs(fl) < static_cast<double>(cols))) {
    for (uint64_t x = 0; x < cols; ++x) putFill(x);
    return;
  }
  const int64_t i = static_cast<int64_t>(fl);
  const uint64_t f = static_cast<uint64_t>((offset - fl) * 65536.0 + 0.5), w = 65536 - f;
  auto blend = [&](uint64_t out, uint64_t a, uint64_t b) {
    for (uint32_t c = 0; c < n; ++c)
      row[out * n + c] = static_cast<T>((row[a * n + c] * f + row[b * n + c] * w + 32768) >> 16);
  };
  auto copy = [&](uint64_t out, uint64_t src) {
    for (uint32_t c = 0; c < n; ++c) row[out * n + c] = row[src * n + c];
  };
  if (i >= 0) {
    const uint64_t s = static_cast<uint64_t>(i);
    for (uint64_t x = cols - 1; x > s; --x) blend(x, x - s - 1, x - s);
    copy(s, 0);
    for (uint64_t x = 0; x < s; ++x) putFill(x);
  } else {
    const uint64_t m = static_cast<uint64_t>(-i);
    uint64_t x = 0;
    for (; x + m - 1 < cols - 1; ++x) blend(x, x + m - 1, x + m);
    /* The last pixel reaches one output pixel further only when the offset
     * has a fraction; a whole offset leaves fill right after it. */
    if (f != 0) copy(x++, cols - 1);
    for (; x < cols; ++x) putFill(x);
  }
}

}  // namespace

int shearRowContone(uint8_t *row, uint32_t cols, uint32_t channels, const uint32_t *fill, double offset) {
  if (cols != 0) shearRow(row, cols, channels, fill, offset);
  return 0;
}

int shearRowContone16(uint16_t *row, uint32_t cols, uint32_t channels, const uint32_t *fill, double offset) {
  if (cols != 0) shearRow(row, cols, channels, fill, offset);
  return 0;
}
