// The EXIF fields the JPEG and TIFF modules read and rewrite, on blocks made here in
// both byte orders, and on damaged blocks, which read as blocks without the
// field and are left as they are.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exif_block.h"

namespace {

struct Entry {
  uint16_t tag, type;
  uint32_t count, value;
};

/* A block with one image directory of `entries`, then the rationals'
 * numerators and denominators at the offsets the entries give. */
std::vector<uint8_t> block(bool bigEndian, const std::vector<Entry> &entries,
                           const std::vector<uint32_t> &tail = {}) {
  std::vector<uint8_t> b;
  auto u16 = [&](uint16_t v) {
    if (bigEndian)
      b.insert(b.end(), {uint8_t(v >> 8), uint8_t(v)});
    else
      b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)});
  };
  auto u32 = [&](uint32_t v) {
    if (bigEndian)
      b.insert(b.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
    else
      b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
  };
  b.push_back(bigEndian ? 'M' : 'I');
  b.push_back(bigEndian ? 'M' : 'I');
  u16(42);
  u32(8);
  u16(uint16_t(entries.size()));
  for (const Entry &e : entries) {
    u16(e.tag);
    u16(e.type);
    u32(e.count);
    if (e.type == 3) {
      u16(uint16_t(e.value));
      u16(0);
    } else {
      u32(e.value);
    }
  }
  u32(0);
  for (uint32_t v : tail) u32(v);
  return b;
}

/* Offset of the first value after a directory of n entries. */
uint32_t tailAt(size_t n) { return uint32_t(8 + 2 + 12 * n + 4); }

TEST(ExifBlock, OrientationIsReadAndRewrittenInEitherByteOrder) {
  for (bool bigEndian : {false, true}) {
    std::vector<uint8_t> b = block(bigEndian, {{0x010F, 2, 4, 0}, {0x0112, 3, 1, 6}});
    EXPECT_EQ(exifOrientation(b.data(), b.size()), 6);
    exifSetOrientation(b.data(), b.size(), 1);
    EXPECT_EQ(exifOrientation(b.data(), b.size()), 1);
    /* A block without the field stays without it. */
    std::vector<uint8_t> none = block(bigEndian, {{0x010F, 2, 4, 0}});
    const std::vector<uint8_t> before = none;
    EXPECT_EQ(exifOrientation(none.data(), none.size()), 0);
    exifSetOrientation(none.data(), none.size(), 1);
    EXPECT_EQ(none, before);
  }
  std::vector<uint8_t> outOfRange = block(false, {{0x0112, 3, 1, 9}});
  EXPECT_EQ(exifOrientation(outOfRange.data(), outOfRange.size()), 0);
}

TEST(ExifBlock, ResolutionIsReadInInchesUnlessNoUnitIsStated) {
  const uint32_t at = tailAt(3);
  struct {
    uint16_t unit;
    float dpi; /* 0: none */
  } cases[] = {{2, 72.0f}, {3, 182.88f}, {1, 0.0f}};
  for (const auto &c : cases) {
    std::vector<uint8_t> b =
        block(true, {{0x011A, 5, 1, at}, {0x011B, 5, 1, at + 8}, {0x0128, 3, 1, c.unit}}, {72, 1, 72, 1});
    float x = 0, y = 0;
    EXPECT_EQ(exifResolution(b.data(), b.size(), &x, &y), c.dpi != 0) << c.unit;
    if (c.dpi != 0) {
      EXPECT_NEAR(x, c.dpi, 0.01) << c.unit;
      EXPECT_NEAR(y, c.dpi, 0.01) << c.unit;
    }
  }
  /* Without a unit, inches; one axis stands for both. */
  std::vector<uint8_t> one = block(false, {{0x011A, 5, 1, tailAt(1)}}, {300, 1});
  float x = 0, y = 0;
  ASSERT_TRUE(exifResolution(one.data(), one.size(), &x, &y));
  EXPECT_EQ(x, 300.0f);
  EXPECT_EQ(y, 300.0f);
}

TEST(ExifBlock, DamagedBlocksReadAsBlocksWithoutTheField) {
  const std::vector<uint8_t> good = block(false, {{0x0112, 3, 1, 8}, {0x011A, 5, 1, tailAt(2)}}, {96, 1});
  float x = 0, y = 0;
  for (size_t cut = 0; cut < good.size(); ++cut) {
    std::vector<uint8_t> b(good.begin(), good.begin() + long(cut));
    const int o = exifOrientation(b.data(), b.size());
    EXPECT_TRUE(o == 0 || o == 8) << cut;
    exifResolution(b.data(), b.size(), &x, &y);
    exifSetOrientation(b.data(), b.size(), 1);
  }
  std::vector<uint8_t> b = good;
  b[4] = 0xFF; /* the directory far beyond the block */
  EXPECT_EQ(exifOrientation(b.data(), b.size()), 0);
  b = good;
  b[8] = 0xFF; /* more entries than the block holds */
  EXPECT_EQ(exifOrientation(b.data(), b.size()), 8);
  b = good;
  b[2] = 0; /* no TIFF header */
  EXPECT_EQ(exifOrientation(b.data(), b.size()), 0);
  std::vector<uint8_t> farRational = block(false, {{0x011A, 5, 1, 0xFFFFFFF0u}});
  EXPECT_FALSE(exifResolution(farRational.data(), farRational.size(), &x, &y));
  EXPECT_EQ(exifOrientation(nullptr, 0), 0);
}

TEST(ExifBlock, TextsAndSubDirectoriesAreFoundWithinTheBlockOnly) {
  for (bool bigEndian : {false, true}) {
    const uint32_t at = tailAt(3);
    std::vector<uint8_t> b = block(bigEndian, {{0x010F, 2, 9, at}, {0x0110, 2, 3, 0}, {0x8769, 4, 1, 8}});
    const char make[] = "Acme Co\0";
    b.insert(b.end(), make, make + 9);
    /* An inline text: "X1" and its zero in the entry's value. */
    const size_t model = 8 + 2 + 12 + 8;
    b[model] = 'X', b[model + 1] = '1', b[model + 2] = 0, b[model + 3] = 0;
    std::string text;
    ASSERT_TRUE(exifText(b.data(), b.size(), 0x010F, &text)) << bigEndian;
    EXPECT_EQ(text, "Acme Co");
    ASSERT_TRUE(exifText(b.data(), b.size(), 0x0110, &text)) << bigEndian;
    EXPECT_EQ(text, "X1");
    EXPECT_FALSE(exifText(b.data(), b.size(), 0x0131, &text));
    EXPECT_EQ(exifSubDirectory(b.data(), b.size(), 0x8769), 8u);
    EXPECT_EQ(exifSubDirectory(b.data(), b.size(), 0x8825), 0u);
    /* Cut before the text ends, or pointing past the end: none. */
    std::vector<uint8_t> cut(b.begin(), b.end() - 3);
    EXPECT_FALSE(exifText(cut.data(), cut.size(), 0x010F, &text));
    std::vector<uint8_t> far = block(bigEndian, {{0x8825, 4, 1, 0xFFFFFF00u}});
    EXPECT_EQ(exifSubDirectory(far.data(), far.size(), 0x8825), 0u);
  }
}

}  // namespace
