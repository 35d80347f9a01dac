/* What an image's ICC profile says about its channels. */
#include "core/icc_profile.h"

#include <new>

namespace {

// Packs four characters with the first in the top byte, so "GRAY" becomes 0x47524159. The array of
// 5 includes the terminator, and constexpr lets the results serve as case labels.
constexpr uint32_t signature(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 |
         uint32_t(uint8_t(s[3]));
}

/* The header is 128 bytes; the data colour space is at offset 16. */
constexpr uint32_t kHeaderBytes = 128;
constexpr uint32_t kColourSpaceOffset = 16;

}  // namespace

uint32_t qil_iccColourChannels(const uint8_t *profile, uint32_t length) {
  // The length check also guarantees that the four bytes at offset 16 can be read.
  if (profile == nullptr || length < kHeaderBytes) return 0;
  const uint8_t *p = profile + kColourSpaceOffset;
  // Built byte by byte, so neither the host's byte order nor the profile's alignment matters.
  const uint32_t space = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
  switch (space) {
    case signature("GRAY"):
      return 1;
    case signature("RGB "):
    case signature("Lab "):
    case signature("XYZ "):
    case signature("YCbr"):
    case signature("Luv "):
    case signature("Yxy "):
    case signature("HSV "):
    case signature("HLS "):
    case signature("CMY "):
      return 3;
    case signature("CMYK"):
      return 4;
    default:
      break;
  }
  /* "2CLR" to "9CLR", then "ACLR" to "FCLR". */
  if ((space & 0xFFFFFFu) == (signature("0CLR") & 0xFFFFFFu)) {
    // The mask above ignored the first character, which holds the count as a hexadecimal digit:
    // "6CLR" gives 6 and "CCLR" gives 12. Other first characters fall through to 0.
    const uint8_t digit = p[0];
    if (digit >= '2' && digit <= '9') return uint32_t(digit - '0');
    if (digit >= 'A' && digit <= 'F') return uint32_t(digit - 'A' + 10);
  }
  return 0;
}

// Lets go of the old block first, so a failed copy leaves the object empty. The bytes passed in
// must therefore not lie in a block that only this object holds. No bytes means an empty profile
// and success.
bool QIL_IccProfile::assign(const uint8_t *bytes, uint32_t length) {
  block_.reset();
  if (bytes == nullptr || length == 0) return true;
  try {
    block_ = std::make_shared<const std::vector<uint8_t>>(bytes, bytes + length);
  } catch (const std::bad_alloc &) {
    return false;
  }
  return true;
}

uint32_t qil_colourChannels(const ImageAttributes &a) {
  // The test keeps the unsigned subtraction from wrapping: 4 channels with 1 alpha give 3, while 1
  // channel with 1 alpha stays 1.
  return a.alphaCount < a.channels ? a.channels - a.alphaCount : a.channels;
}

bool qil_profileDescribes(const ImageAttributes &a, uint32_t channels) {
  return !a.iccProfile.empty() && qil_iccColourChannels(a.iccProfile.data(), a.iccProfile.size()) == channels;
}

void qil_dropProfile(ImageAttributes &a) { a.iccProfile.reset(); }

// Only the counts are compared. A CMYK profile on three colour channels is dropped (4 against 3),
// but a Lab profile on an RGB image stays, as both have 3.
void qil_dropUnfitProfile(ImageAttributes &a) {
  if (!a.iccProfile.empty() && !qil_profileDescribes(a, qil_colourChannels(a))) qil_dropProfile(a);
}
