/* The built-in "Linear sRGB" profile, an ICC version 2 display profile laid
 * out byte by byte at compile time. */
#include "scan/linear_srgb_profile.h"

#include <array>

namespace {

using Bytes = std::array<uint8_t, kLinearSRGBProfileSize>;

// Writer places big-endian values at absolute byte offsets, and build() uses it to fill the
// header, then the tag table, then the tag data those entries point to. The array starts zeroed,
// so fields that are not written, reserved words and padding included, stay 0. The whole layout is
// evaluated at compile time, where an index past the array's end fails to compile.
struct Writer {
  Bytes b{};
  constexpr void u32(uint32_t at, uint32_t v) {
    b[at] = uint8_t(v >> 24), b[at + 1] = uint8_t(v >> 16), b[at + 2] = uint8_t(v >> 8),
    b[at + 3] = uint8_t(v);
  }
  constexpr void u16(uint32_t at, uint32_t v) { b[at] = uint8_t(v >> 8), b[at + 1] = uint8_t(v); }
  constexpr void text(uint32_t at, const char *s, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) b[at + i] = uint8_t(s[i]);
  }
  constexpr void sig(uint32_t at, const char *s) { text(at, s, 4); }
  constexpr void xyz(uint32_t at, uint32_t x, uint32_t y, uint32_t z) {
    sig(at, "XYZ "), u32(at + 8, x), u32(at + 12, y), u32(at + 16, z);
  }
  // A curve with a count of 1 holds a single gamma in 8.8 fixed point, so 0x0100 is 1.0. This
  // fills 14 bytes; the last 2 of the 16 listed in the table are padding.
  constexpr void gammaOne(uint32_t at) { sig(at, "curv"), u32(at + 8, 1), u16(at + 12, 0x0100); }
};

constexpr Bytes build() {
  Writer w;
  w.u32(0, kLinearSRGBProfileSize);
  w.sig(4, "Lino");
  w.u32(8, 0x02000000);
  w.sig(12, "mntr");
  w.sig(16, "RGB ");
  w.sig(20, "XYZ ");
  const uint32_t when[6] = {2002, 8, 28, 13, 57, 45};
  for (uint32_t i = 0; i < 6; ++i) w.u16(24 + 2 * i, when[i]);
  w.sig(36, "acsp");
  w.sig(40, "MSFT");
  w.sig(48, "UVO ");
  w.sig(52, "UVO ");
  w.u32(68, 0xF6D5), w.u32(72, 0x10000), w.u32(76, 0xD32C); /* D50 illuminant */
  w.sig(80, "UVO ");
  struct Entry {
    const char *sig;
    uint32_t offset, size;
  };
  // Data starts where the table ends, 132 + 12 * 10 = 252, and is kept on 4-byte boundaries: cprt
  // ends at 308 + 57 = 365, so desc starts at 368. The last tag ends at 568 + 20 = 588, the
  // profile size.
  const Entry tags[10] = {{"bTRC", 252, 16},  {"bXYZ", 268, 20}, {"bkpt", 288, 20}, {"cprt", 308, 57},
                          {"desc", 368, 128}, {"gTRC", 496, 16}, {"gXYZ", 512, 20}, {"rTRC", 532, 16},
                          {"rXYZ", 548, 20},  {"wtpt", 568, 20}};
  w.u32(128, 10);
  for (uint32_t i = 0; i < 10; ++i) {
    w.sig(132 + 12 * i, tags[i].sig);
    w.u32(136 + 12 * i, tags[i].offset);
    w.u32(140 + 12 * i, tags[i].size);
  }
  w.gammaOne(252);
  // XYZ numbers are 16.16 fixed point. The three colorants add up to the header's illuminant
  // within one unit: for X, 0x22AA + 0x63C1 + 0x706B = 0xF6D6 against 0xF6D5.
  w.xyz(268, 0x22AA, 0x0D59, 0xB7B3);
  w.xyz(288, 0, 0, 0);
  /* Notice: 48 characters and a terminating zero. */
  const char notice[] = "Copyright UVO. Linear-light sRGB working space..";
  static_assert(sizeof(notice) == 49, "the notice takes 48 characters");
  w.sig(308, "text");
  w.text(316, notice, 49);
  w.sig(368, "desc");
  w.u32(376, 12);
  w.text(380, "Linear sRGB", 12);
  w.u32(392, 0);  /* Unicode language */
  w.u32(396, 13); /* Unicode characters, the byte-order mark and the zero included */
  const char name[] = "Linear sRGB";
  w.u16(400, 0xFEFF);
  for (uint32_t i = 0; i < 11; ++i) w.u16(402 + 2 * i, uint8_t(name[i]));
  /* 424..425 the UTF-16 zero; ScriptCode code and count and 67 bytes stay 0 */
  w.gammaOne(496);
  w.xyz(512, 0x63C1, 0xB92C, 0x1823);
  w.gammaOne(532);
  w.xyz(548, 0x706B, 0x397A, 0x0356);
  w.xyz(568, 0xF351, 0x10000, 0x116CC);
  return w.b;
}

constexpr Bytes kProfile = build();

}  // namespace

const uint8_t *const linearSRGBProfile = kProfile.data();
