/* Moving and setting pixel runs of packed 1-bit rows. */
#include "geometry/bit_runs.h"

#include <string.h>

#include <algorithm>

namespace {

/* The eight pixels from pixel `bit` on, reading no byte at or past
 * srcEnd. */
inline uint8_t eightPixels(const uint8_t *src, uint64_t bit, uint64_t srcEnd) {
  // For bit 11, i is 1 and s is 3: the low five bits of byte 1 move up and the top three bits of
  // byte 2 fill in below.
  const uint64_t i = bit >> 3;
  const unsigned s = static_cast<unsigned>(bit & 7);
  if (s == 0) return src[i];
  // Beyond the end zeros stand in; they lie outside the run, and the caller's mask drops them.
  const unsigned next = i + 1 < srcEnd ? src[i + 1] : 0u;
  return static_cast<uint8_t>((src[i] << s) | (next >> (8 - s)));
}

/* The bits of a byte from bit position off (0 = most significant) on,
 * n of them. */
inline uint8_t spanMask(unsigned off, unsigned n) {
  // Needs off + n <= 8, or the shift count would be negative. With off 2 and n 3, 0x3F & 0xF8
  // gives 0x38.
  return static_cast<uint8_t>((0xFFu >> off) & (0xFFu << (8 - off - n)));
}

}  // namespace

void copyBitRun(uint8_t *dst, uint64_t dstBit, const uint8_t *src, uint64_t srcBit, uint64_t count) {
  if (count == 0) return;
  if (((dstBit | srcBit) & 7) == 0) {
    const uint64_t whole = count >> 3;
    memmove(dst + (dstBit >> 3), src + (srcBit >> 3), whole);
    const unsigned rest = static_cast<unsigned>(count & 7);
    if (rest != 0) {
      // Merges the last partial byte: a count of 20 moves two bytes and then four pixels under
      // mask 0xF0.
      uint8_t &d = dst[(dstBit >> 3) + whole];
      const uint8_t m = spanMask(0, rest);
      d = static_cast<uint8_t>((d & ~m) | (src[(srcBit >> 3) + whole] & m));
    }
    return;
  }
  // One past the last byte holding the run: srcBit 5 and count 6 give 2, so bytes 0 and 1 may be
  // read.
  const uint64_t srcEnd = (srcBit + count + 7) >> 3;
  uint64_t d = dstBit, s = srcBit, left = count;
  while (left != 0) {
    // Each pass stops at a destination byte boundary, so dstBit 5 and count 12 go as 3, 8 and 1
    // pixels.
    const unsigned off = static_cast<unsigned>(d & 7);
    const unsigned n = static_cast<unsigned>(std::min<uint64_t>(8 - off, left));
    const uint8_t m = spanMask(off, n);
    uint8_t &out = dst[d >> 3];
    out = static_cast<uint8_t>((out & ~m) | ((eightPixels(src, s, srcEnd) >> off) & m));
    d += n;
    s += n;
    left -= n;
  }
}

void fillBitRun(uint8_t *row, uint64_t first, uint64_t count, bool set) {
  while (count != 0) {
    const unsigned off = static_cast<unsigned>(first & 7);
    // Once first reaches a byte boundary, whole bytes go in one memset: first 6 and count 20
    // become 2 pixels by mask, 16 by memset and 2 by mask.
    if (off == 0 && count >= 8) {
      const uint64_t whole = count >> 3;
      memset(row + (first >> 3), set ? 0xFF : 0x00, whole);
      first += whole * 8;
      count -= whole * 8;
      continue;
    }
    const unsigned n = static_cast<unsigned>(std::min<uint64_t>(8 - off, count));
    const uint8_t m = spanMask(off, n);
    uint8_t &b = row[first >> 3];
    b = static_cast<uint8_t>(set ? (b | m) : (b & ~m));
    first += n;
    count -= n;
  }
}
