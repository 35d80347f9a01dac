// The fields of an EXIF block the modules act on.
#include "exif_block.h"

namespace {

const uint16_t kOrientation = 0x0112;
const uint16_t kXResolution = 0x011A;
const uint16_t kYResolution = 0x011B;
const uint16_t kResolutionUnit = 0x0128;
// Field types as stored in an entry. find compares the type as well as the tag, so a field stored
// with an unexpected type counts as absent.
const uint16_t kAscii = 2;
const uint16_t kShort = 3;
const uint16_t kLong = 4;
const uint16_t kIfd = 13;
const uint16_t kRational = 5;

// The first image directory of a block: its byte order and entries.
struct Directory {
  // Borrowed from the caller, who must keep the block alive while the Directory is used.
  const uint8_t *block = nullptr;
  size_t length = 0;
  bool bigEndian = false;
  size_t entries = 0;  // offset of the first entry
  uint16_t count = 0;

  // Neither reader checks bounds: the caller must have shown that the bytes lie within length.
  uint16_t u16(size_t at) const {
    return bigEndian ? uint16_t(block[at] << 8 | block[at + 1]) : uint16_t(block[at + 1] << 8 | block[at]);
  }
  uint32_t u32(size_t at) const {
    // Each byte is widened to uint32_t before the large shifts, since a high byte shifted by 24 as
    // an int could run into the sign bit.
    return bigEndian ? uint32_t(block[at]) << 24 | uint32_t(block[at + 1]) << 16 |
                           uint32_t(block[at + 2]) << 8 | block[at + 3]
                     : uint32_t(block[at + 3]) << 24 | uint32_t(block[at + 2]) << 16 |
                           uint32_t(block[at + 1]) << 8 | block[at];
  }

  bool open(const uint8_t *b, size_t n) {
    block = b;
    length = n;
    if (b == nullptr || n < 8) return false;
    if (b[0] == 'I' && b[1] == 'I')
      bigEndian = false;
    else if (b[0] == 'M' && b[1] == 'M')
      bigEndian = true;
    else
      return false;
    // The byte order has to be settled before this, as u16 depends on it: 2A 00 is 42 only in an
    // II block, 00 2A only in an MM block.
    if (u16(2) != 42) return false;
    const uint32_t first = u32(4);
    // The directory may not overlap the 8-byte header, and its 2-byte count must fit. The sum is
    // 64-bit so that an offset near the 32-bit maximum cannot wrap past the test.
    if (first < 8 || uint64_t(first) + 2 > n) return false;
    count = u16(first);
    entries = first + 2;
    // A directory that is cut short keeps its whole entries. With n 100, entries at 10 and a
    // stated count of 20, (100 - 10) / 12 leaves 7. find relies on this to read entries without
    // further checks.
    if (uint64_t(entries) + uint64_t(count) * 12 > n) count = uint16_t((n - entries) / 12);
    return true;
  }

  // Offset of the entry of `tag` with `type` and a count of 1 (any count
  // when `single` is false), or 0.
  size_t find(uint16_t tag, uint16_t type, bool single = true) const {
    for (uint16_t i = 0; i < count; ++i) {
      // An entry is 12 bytes: tag at 0, type at 2, count at 4, and the value or its offset at 8.
      // If a tag is repeated, the first match wins.
      const size_t at = entries + size_t(i) * 12;
      if (u16(at) == tag && u16(at + 2) == type && (!single || u32(at + 4) == 1)) return at;
    }
    // Zero cannot be mistaken for an entry, because open puts the first one at offset 10 or later.
    return 0;
  }

  // The rational an entry points at, or 0 when it is out of the block.
  double rational(size_t entry) const {
    // A rational takes 8 bytes, too many for the 4-byte value field, so that field holds an offset
    // into the block.
    const uint32_t at = u32(entry + 8);
    if (uint64_t(at) + 8 > length) return 0;
    const uint32_t numerator = u32(at), denominator = u32(at + 4);
    return denominator != 0 ? double(numerator) / denominator : 0;
  }
};

}  // namespace

int exifOrientation(const uint8_t *block, size_t length) {
  Directory d;
  if (!d.open(block, length)) return 0;
  const size_t entry = d.find(kOrientation, kShort);
  if (entry == 0) return 0;
  const uint16_t code = d.u16(entry + 8);
  return code >= 1 && code <= 8 ? code : 0;
}

void exifSetOrientation(uint8_t *block, size_t length, uint16_t code) {
  Directory d;
  if (!d.open(block, length)) return;
  const size_t entry = d.find(kOrientation, kShort);
  if (entry == 0) return;
  // A short sits in the first two bytes of the value field in either byte order. Code 6 is stored
  // as 00 06 in an MM block and 06 00 in an II block. The code is not range-checked here;
  // exifOrientation reads anything outside 1 to 8 as 0.
  block[entry + 8] = uint8_t(d.bigEndian ? code >> 8 : code & 0xFF);
  block[entry + 9] = uint8_t(d.bigEndian ? code & 0xFF : code >> 8);
}

bool exifResolution(const uint8_t *block, size_t length, float *xdpi, float *ydpi) {
  Directory d;
  if (!d.open(block, length)) return false;
  const size_t xEntry = d.find(kXResolution, kRational), yEntry = d.find(kYResolution, kRational);
  if (xEntry == 0 && yEntry == 0) return false;
  const size_t unitEntry = d.find(kResolutionUnit, kShort);
  const uint16_t unit = unitEntry != 0 ? d.u16(unitEntry + 8) : 2;  // inches unless stated
  // Unit 3 is centimetres, so 100 per centimetre becomes 254 per inch. Any other unit gives a
  // factor of 0, which the tests below turn into no resolution.
  const double perInch = unit == 2 ? 1.0 : unit == 3 ? 2.54 : 0.0;
  double x = xEntry != 0 ? d.rational(xEntry) * perInch : 0,
         y = yEntry != 0 ? d.rational(yEntry) * perInch : 0;
  if (x <= 0 || x > 1e6) x = 0;
  if (y <= 0 || y > 1e6) y = 0;
  // One usable axis is enough and also stands in for the other. On false the outputs are left
  // untouched.
  if (x == 0 && y == 0) return false;
  *xdpi = float(x > 0 ? x : y);
  *ydpi = float(y > 0 ? y : x);
  return true;
}

bool exifText(const uint8_t *block, size_t length, uint16_t tag, std::string *text) {
  Directory d;
  if (!d.open(block, length)) return false;
  const size_t entry = d.find(tag, kAscii, false);
  if (entry == 0) return false;
  const uint32_t count = d.u32(entry + 4);
  // Up to four bytes stand in the entry itself, more where it points.
  const uint64_t at = count <= 4 ? entry + 8 : d.u32(entry + 8);
  // at is 64-bit, so adding count cannot wrap around the length test.
  if (count == 0 || at + count > length) return false;
  const char *chars = reinterpret_cast<const char *>(block + at);
  // The text ends at its first zero or at count, whichever comes first, so a field without a
  // closing zero is still read within its bounds.
  size_t size = 0;
  while (size < count && chars[size] != 0) ++size;
  if (size == 0) return false;
  text->assign(chars, size);
  return true;
}

uint32_t exifSubDirectory(const uint8_t *block, size_t length, uint16_t tag) {
  Directory d;
  if (!d.open(block, length)) return 0;
  size_t entry = d.find(tag, kLong);
  if (entry == 0) entry = d.find(tag, kIfd);
  if (entry == 0) return 0;
  const uint32_t at = d.u32(entry + 8);
  // Only the start and the 2-byte entry count are known to fit; whoever reads that directory must
  // still check its entries.
  return at >= 8 && uint64_t(at) + 2 <= length ? at : 0;
}
