/* Threshold, halftone screens and the tag threshold. */
#include <gtest/gtest.h>

#include <random>

#include "colour/threshold.h"
#include "colour_pipeline.h"

namespace {

// Only the cols pixels are read, so padding bits at the end of the row never enter a comparison
// made with this.
std::vector<int> rowBits(const RawImage &im, uint32_t r) {
  std::vector<int> bits;
  for (uint32_t x = 0; x < im.cols; ++x) bits.push_back(im.bit(r, x));
  return bits;
}

// Two separate outcomes are checked: the setter itself has to return 0, and the failure has to
// come later, when the image is pulled. EXPECT is used because gtest's ASSERT macros need a
// function returning void.
bool runFails(const RawImage &in, const std::function<int(ProcessADT *)> &setup) {
  Pipeline pipe(in);
  EXPECT_EQ(setup(pipe.process()), 0);
  RawImage out;
  return !pipe.pull(out);
}

}  // namespace

// Level 128 with samples 128 and 129 on either side of the boundary: 128 is not above the level
// and gives 0, 129 gives 1. This holds where the input's whiteIsZero equals the requested
// polarity; where they differ, the bits are inverted.
TEST(Threshold, StrictlyGreaterAndPolarity) {
  RawImage in = makeImage8(1, 4, 1, [](uint32_t, uint32_t x) {
    return std::vector<uint8_t>{0, 128, 129, 255}[x];
  });
  struct Case {
    uint32_t inputWhiteIsZero, polarity;
    // Third case: input sense 0, polarity 1. Samples 0, 128, 129, 255 compare as 0, 0, 1, 1 and
    // come out inverted as 1, 1, 0, 0. The fourth case differs the other way round and gives the
    // same bits.
    std::vector<int> bits;
  } cases[] = {{0, 0, {0, 0, 1, 1}}, {1, 1, {0, 0, 1, 1}}, {0, 1, {1, 1, 0, 0}}, {1, 0, {1, 1, 0, 0}}};
  for (const Case &c : cases) {
    in.whiteIsZero = c.inputWhiteIsZero;
    Pipeline pipe(in);
    ASSERT_EQ(QIL_setThreshold(pipe.process(), 128, c.polarity), 0);
    RawImage out;
    ASSERT_TRUE(pipe.pull(out));
    EXPECT_EQ(out.bits, 1u);
    EXPECT_EQ(out.whiteIsZero, c.polarity);
    EXPECT_EQ(rowBits(out, 0), c.bits) << c.inputWhiteIsZero << " -> " << c.polarity;
  }
}

TEST(Threshold, PaddingBitsAndFullScaleLevels) {
  // Samples are 0, 28, 56 and so on up to 252. Ten columns need two bytes, which leaves six
  // padding bits in the second one.
  RawImage ten = makeImage8(1, 10, 1, [](uint32_t, uint32_t x) { return static_cast<uint8_t>(x * 28); });
  struct Case {
    int32_t level;
    uint32_t polarity;
    // Whole bytes are compared here, not pixels, because the padding is part of what is tested.
    // For level 100 the first sample above it is 112 at x = 4, so byte 0 is 00001111; byte 1 holds
    // two 1 pixels and six 1 padding bits, 0xFF.
    uint8_t byte0, byte1;
  } cases[] = {
      {255, 0, 0x00, 0x3F}, /* nothing above 255; the six bits past the end are 1 */
      {255, 1, 0xFF, 0xC0}, /* inverted: the padding becomes 0 */
      {100, 0, 0x0F, 0xFF}, /* 112 and up */
      {-1, 0, 0xFF, 0xFF},  /* out of range, stored as given */
  };
  for (const Case &c : cases) {
    Pipeline pipe(ten);
    ASSERT_EQ(QIL_setThreshold(pipe.process(), c.level, c.polarity), 0);
    RawImage out;
    ASSERT_TRUE(pipe.pull(out));
    // The size has to be settled before the two bytes are indexed.
    ASSERT_EQ(out.data.size(), 2u);
    EXPECT_EQ(out.data[0], c.byte0) << c.level << "/" << c.polarity;
    EXPECT_EQ(out.data[1], c.byte1) << c.level << "/" << c.polarity;
  }
  // The same limit at 16 bits: no sample can exceed 65535, so the three pixels are 0 and the five
  // padding bits are 1, binary 00011111 or 0x1F.
  RawImage full16 = makeImage16(1, 3, 1, [](uint32_t, uint32_t x) {
    return std::vector<uint16_t>{0, 40000, 65535}[x];
  });
  Pipeline pipe(full16);
  ASSERT_EQ(QIL_setThreshold(pipe.process(), 65535, 0), 0);
  RawImage out;
  ASSERT_TRUE(pipe.pull(out));
  EXPECT_EQ(out.data[0], 0x1F);
}

// 999, 1000 and 1001 differ only in their low byte, so comparing high bytes alone could not
// separate them. 65535 would read as -1 in a signed 16-bit comparison and wrongly give 0.
TEST(Threshold, SixteenBitSamples) {
  RawImage in = makeImage16(1, 4, 1, [](uint32_t, uint32_t x) {
    return std::vector<uint16_t>{999, 1000, 1001, 65535}[x];
  });
  Pipeline pipe(in);
  ASSERT_EQ(QIL_setThreshold(pipe.process(), 1000, 0), 0);
  RawImage out;
  ASSERT_TRUE(pipe.pull(out));
  EXPECT_EQ(rowBits(out, 0), (std::vector<int>{0, 0, 1, 1}));
}

/* Long rows run through the sixteen-pixel path; every pixel must match
 * the plain comparison. */
TEST(Threshold, WideRowsMatchPixelComparison) {
  // The fixed seed gives the same samples on every run, so a failure can be repeated.
  std::mt19937 rng(7);
  // Widths lie around multiples of sixteen: 15 has no full group, 16 is exactly one, 17 leaves one
  // pixel over, 63 is three groups and 15 more, 1001 is 62 groups and 9 more.
  for (uint32_t cols : {15u, 16u, 17u, 63u, 100u, 1001u}) {
    RawImage in = makeImage8(3, cols, 1, [&](uint32_t, uint32_t) { return static_cast<uint8_t>(rng()); });
    // Levels 127 and 128 sit where the top bit of a byte changes, which a signed byte comparison
    // would get wrong; 0 and 254 are near the ends of the range.
    for (int32_t level : {0, 1, 127, 128, 254}) {
      Pipeline pipe(in);
      ASSERT_EQ(QIL_setThreshold(pipe.process(), level, 0), 0);
      RawImage out;
      ASSERT_TRUE(pipe.pull(out));
      for (uint32_t r = 0; r < 3; ++r)
        for (uint32_t x = 0; x < cols; ++x)
          ASSERT_EQ(out.bit(r, x), in.row(r)[x] > level ? 1 : 0)
              << cols << " " << level << " " << r << "," << x;
    }
  }
}

TEST(Halftone, ScreenIsTiledAcrossAndDown) {
  /* Screen of 3 rows x 4 columns; thresholds chosen so that each pixel's
   * bit tells which screen value it met. */
  const uint8_t screen[12] = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120};
  // Neither size is a multiple of the screen: 37 is nine tiles of 4 plus one column, 7 is two
  // tiles of 3 plus one row, so cut-off tiles at the right and bottom are covered too.
  const uint32_t cols = 37, rows = 7;
  // The samples stay within 0 to 129, a range that reaches below the lowest screen value, 10, and
  // above the highest, 120.
  RawImage in = makeImage8(
      rows, cols, 1, [](uint32_t r, uint32_t x) { return static_cast<uint8_t>((r * 13 + x * 7) % 130); });
  Pipeline pipe(in);
  ASSERT_EQ(QIL_setHalftone(pipe.process(), 3, 4, screen, 0), 0);
  RawImage out;
  ASSERT_TRUE(pipe.pull(out));
  // Example: r = 4, x = 6 meets screen row 1, column 2, which is index 6 with value 70. The sample
  // is (52 + 42) % 130 = 94, above 70, so the bit is 1.
  for (uint32_t r = 0; r < rows; ++r)
    for (uint32_t x = 0; x < cols; ++x)
      EXPECT_EQ(out.bit(r, x), in.row(r)[x] > screen[(r % 3) * 4 + x % 4] ? 1 : 0) << r << "," << x;
}

// Even columns meet 1000 and odd ones 50000. So 1001 gives 1 in column 0 but 0 in column 1, and
// 50000 against 50000 gives 0 because equality is not above. The screen has one row, so both image
// rows give the same bits.
TEST(Halftone, SixteenBitScreen) {
  const uint16_t screen[2] = {1000, 50000};
  RawImage in = makeImage16(2, 4, 1, [](uint32_t, uint32_t x) {
    return std::vector<uint16_t>{1001, 1001, 50001, 50000}[x];
  });
  Pipeline pipe(in);
  ASSERT_EQ(QIL_setHalftone16(pipe.process(), 1, 2, screen, 0), 0);
  RawImage out;
  ASSERT_TRUE(pipe.pull(out));
  EXPECT_EQ(rowBits(out, 0), (std::vector<int>{1, 0, 1, 0}));
  EXPECT_EQ(rowBits(out, 1), (std::vector<int>{1, 0, 1, 0}));
}

// The setters accept these calls and return 0; the mismatch shows when the image is pulled. A
// screen must have the image's sample depth, and a threshold takes one channel: RGB is refused,
// and so is gray with a second channel.
TEST(Halftone, MismatchedImagesRefusedAtSetUp) {
  const uint8_t screen8[1] = {128};
  const uint16_t screen16[1] = {128};
  RawImage gray8 = makeImage8(1, 4, 1, [](uint32_t, uint32_t) { return 1; });
  RawImage gray16 = makeImage16(1, 4, 1, [](uint32_t, uint32_t) { return 1; });
  RawImage rgb = makeImage8(1, 4, 3, [](uint32_t, uint32_t) { return 1; });
  RawImage grayAlpha = makeImage8(1, 4, 2, [](uint32_t, uint32_t) { return 1; });
  EXPECT_TRUE(runFails(gray16, [&](ProcessADT *p) { return QIL_setHalftone(p, 1, 1, screen8, 0); }));
  EXPECT_TRUE(runFails(gray8, [&](ProcessADT *p) { return QIL_setHalftone16(p, 1, 1, screen16, 0); }));
  EXPECT_TRUE(runFails(rgb, [](ProcessADT *p) { return QIL_setThreshold(p, 128, 0); }));
  EXPECT_TRUE(runFails(grayAlpha, [](ProcessADT *p) { return QIL_setThreshold(p, 128, 0); }));
}

// Unlike a depth mismatch, these faults are visible in the arguments alone, so the setter itself
// returns -1.
TEST(Halftone, MissingOrEmptyScreenRefused) {
  const uint8_t screen[1] = {1};
  RawImage in = makeImage8(1, 4, 1, [](uint32_t, uint32_t) { return 1; });
  Pipeline pipe(in);
  // The tail is noted first: if it is still the same job after the refused calls, none of them
  // appended a stage.
  Job *before = pipe.tail();
  EXPECT_EQ(QIL_setHalftone(pipe.process(), 1, 1, nullptr, 0), -1);
  EXPECT_EQ(QIL_setHalftone(pipe.process(), 0, 1, screen, 0), -1);
  EXPECT_EQ(QIL_setHalftone16(pipe.process(), 1, 0, nullptr, 0), -1);
  EXPECT_EQ(pipe.tail(), before);
}

// The level of 128 plays no part for 1-bit samples: the bits pass as they are for polarity 0 and
// are inverted for polarity 1.
TEST(Threshold, OneBitInputOnlyChangesPolarity) {
  RawImage bits;
  bits.rows = 2, bits.cols = 12, bits.bits = 1, bits.whiteIsZero = 0;
  bits.data = {0xA5, 0x30, 0x0F, 0xF0};
  for (uint32_t polarity : {0u, 1u}) {
    Pipeline pipe(bits);
    ASSERT_EQ(QIL_setThreshold(pipe.process(), 128, polarity), 0);
    RawImage out;
    ASSERT_TRUE(pipe.pull(out));
    EXPECT_EQ(out.whiteIsZero, polarity);
    // Whole bytes are compared, so the four padding bits of each 12-column row are inverted as
    // well: 0x30 becomes 0xCF.
    for (size_t i = 0; i < bits.data.size(); ++i)
      EXPECT_EQ(out.data[i], polarity ? static_cast<uint8_t>(~bits.data[i]) : bits.data[i]);
  }
}

// With threshold 1, a tag of 0 or 1 packs as a 1 bit and a larger tag as 0, with padding bits 0.
// Tags 0, 1, 2, 200 therefore give 11000000, 0xC0. The bits are written over the start of the tag
// block itself, and the later bytes keep their old tags.
TEST(ThresholdTag, PacksTagPlaneAndKeepsSamples) {
  struct Case {
    std::vector<uint8_t> tags;
    std::vector<uint8_t> packed; /* the tag block after the stage */
  } cases[] = {
      {{0, 1, 2, 200}, {0xC0, 1, 2, 200}},
      /* Width 8: the byte after the packed byte is cleared. */
      {{1, 9, 0, 9, 9, 9, 9, 0}, {0xA1, 0, 0, 9, 9, 9, 9, 0}},
      {{5, 5, 5, 5, 5, 5, 5, 5, 0, 5}, {0x00, 0x80, 5, 5, 5, 5, 5, 5, 0, 5}},
  };
  for (const Case &c : cases) {
    const uint32_t cols = static_cast<uint32_t>(c.tags.size());
    RawImage in = makeImage8(1, cols, 1, [](uint32_t, uint32_t x) { return static_cast<uint8_t>(x + 40); });
    Pipeline pipe(in);
    // The tagger has to come before the threshold stage, which has nothing to pack without a tag
    // plane.
    appendTagger(pipe.process(), [&](uint32_t, uint32_t x) { return c.tags[x]; });
    ASSERT_EQ(setThresholdTag(pipe.process(), 1), 0);
    // Reading the rows directly gives access to the tag pointer beside the samples. An ASSERT
    // inside the lambda leaves only the lambda, which is enough to keep a null tag from being
    // read.
    ASSERT_TRUE(pullRowsDirect(pipe.process(), 1, [&](uint32_t, rowCDT *row) {
      ASSERT_NE(row->tag, nullptr);
      EXPECT_EQ(std::vector<uint8_t>(row->tag, row->tag + cols), c.packed);
      for (uint32_t x = 0; x < cols; ++x) EXPECT_EQ(row->data[x], x + 40);
    }));
    // Packing concerns the tags alone; the samples are still announced as 8 bits.
    EXPECT_EQ(pipe.tail()->attributes.bitsPerSample, 8u);
  }
}

// No tagger is placed in this pipeline, so the stage meets rows without a tag plane and has to let
// them through.
TEST(ThresholdTag, RowWithoutTagPassesUnchanged) {
  RawImage in = makeImage8(2, 6, 1, [](uint32_t r, uint32_t x) { return static_cast<uint8_t>(r + x); });
  Pipeline pipe(in);
  ASSERT_EQ(setThresholdTag(pipe.process(), 1), 0);
  RawImage out;
  ASSERT_TRUE(pipe.pull(out));
  EXPECT_EQ(out.data, in.data);
}

// After thresholding, the row no longer carries the tags the tagger gave it. The samples are 0,
// 30, up to 240; 120 at x = 4 is the first above 100, giving 0x0F. The ninth pixel is 1 and is
// followed by seven padding bits of 1, giving 0xFF.
TEST(Threshold, EightBitRowsDropTheirTagPlane) {
  RawImage in = makeImage8(1, 9, 1, [](uint32_t, uint32_t x) { return static_cast<uint8_t>(x * 30); });
  Pipeline pipe(in);
  appendTagger(pipe.process(), [](uint32_t, uint32_t) { return 7; });
  ASSERT_EQ(QIL_setThreshold(pipe.process(), 100, 0), 0);
  ASSERT_TRUE(pullRowsDirect(pipe.process(), 1, [](uint32_t, rowCDT *row) {
    EXPECT_EQ(row->tag, nullptr);
    EXPECT_EQ(row->data[0], 0x0F);
    EXPECT_EQ(row->data[1], 0xFF);
  }));
}
