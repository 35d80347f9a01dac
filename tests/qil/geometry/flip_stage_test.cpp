// Flips and the bit-depth change below the C interface: 1-bit rows, whole
// pixels, tag planes and rows past the end.
#include <gtest/gtest.h>

#include <vector>

#include "core/qil_job.h"
#include "fake_upstream.h"
#include "geometry/bit_depth.h"
#include "geometry/flip.h"
#include "uvoqil.h"

using namespace geomtest;

namespace {

// These tests put one stage behind a fake upstream job and pull rows from it directly, which shows
// tag planes, padding bits and rows past the end. The source must be filled before the stage is
// set up, because set-up reads the upstream attributes and may choose the row function from them.
// After that, GetRow on the returned tail job delivers rows that the test has to free.
struct Line : FakeLine {
  // Appends one stage with its set-up call and sets it up.
  Job *append(int (*setUpCall)(ProcessADT *)) {
    EXPECT_EQ(setUpCall(p), 0);
    return setUp();
  }
};

void oneRow(FakeUpstream &f, uint32_t cols, uint32_t channels, uint32_t bits, std::vector<uint8_t> data,
            uint32_t whiteIsZero = 0) {
  // Must come first: it resets the attributes and fills the row with noise, so the given bytes and
  // whiteIsZero would be lost if set earlier.
  fillRandom(f, 1, cols, channels, bits, uint32_t(data.size()), false, 0);
  f.rows[0] = std::move(data);
  f.attrs.whiteIsZero = whiteIsZero;
}

TEST(HorizontalFlip, BitRowsMirrorWithWhiteAfterTheLastPixel) {
  // 10 pixels 1100100111, then padding bits.
  const std::vector<uint8_t> row = {0xC9, 0xC0};
  for (uint32_t whiteIsZero : {0u, 1u}) {
    Line l;
    oneRow(l.src, 10, 1, 1, row, whiteIsZero);
    Job *job = l.append(QIL_setHorizontalFlip);
    rowCDT *r = job->GetRow(job);
    // Mirrored: 1110010011, followed by six white bits.
    EXPECT_EQ(r->data[0], 0xE4);
    // The last two pixels, 11, fill the top bits, and the six bits after them take the white
    // value: 11000000 when white is 0, 11111111 when it is 1.
    EXPECT_EQ(r->data[1], whiteIsZero ? 0xC0 : 0xFF);
    qil_freeRow(r);
  }
  Line l;
  // Sixteen pixels end on a byte border, so nothing is padded: 0001001011110000 reads backwards as
  // 0000111101001000.
  oneRow(l.src, 16, 1, 1, {0x12, 0xF0});
  Job *job = l.append(QIL_setHorizontalFlip);
  rowCDT *r = job->GetRow(job);
  EXPECT_EQ(r->data[0], 0x0F);
  EXPECT_EQ(r->data[1], 0x48);
  qil_freeRow(r);
}

TEST(HorizontalFlip, RgbPixelsMoveWholeAndTheMiddleStays) {
  Line l;
  oneRow(l.src, 5, 3, 8, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15});
  Job *job = l.append(QIL_setHorizontalFlip);
  rowCDT *r = job->GetRow(job);
  EXPECT_EQ(std::vector<uint8_t>(r->data, r->data + 15),
            (std::vector<uint8_t>{13, 14, 15, 10, 11, 12, 7, 8, 9, 4, 5, 6, 1, 2, 3}));
  qil_freeRow(r);
}

// The tag plane tells what each pixel is, so it is mirrored with them.
TEST(HorizontalFlip, TagPlaneMovesWithThePixels) {
  Line l;
  fillRandom(l.src, 2, 6, 1, 16, 12, true, 3);
  Job *job = l.append(QIL_setHorizontalFlip);
  auto rows = pullRows(job, 2);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 6; ++x) {
      // Tags take one byte a pixel and samples two, so the same mirrored pixel 5 - x is found at
      // different offsets.
      EXPECT_EQ(rows[y]->tag[x], l.src.tags[y][5 - x]);
      EXPECT_EQ(0, memcmp(rows[y]->data + 2 * x, l.src.rows[y].data() + 2 * (5 - x), 2));
    }
  freeRows(rows);
}

TEST(VerticalFlip, LastRowFirstWithTagsThenCopiesWithout) {
  Line l;
  fillRandom(l.src, 4, 3, 2, 8, 6, true, 4);
  Job *job = l.append(QIL_setVerticalFlip);
  // Asks for two rows more than the four the source holds; the surplus ones repeat the last row
  // delivered, which is source row 0.
  auto rows = pullRows(job, 6);
  for (int y = 0; y < 4; ++y) {
    EXPECT_EQ(std::vector<uint8_t>(rows[y]->data, rows[y]->data + 6), l.src.rows[3 - y]);
    ASSERT_NE(rows[y]->tag, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(rows[y]->tag, rows[y]->tag + 3), l.src.tags[3 - y]);
  }
  for (int y = 4; y < 6; ++y) {
    EXPECT_EQ(std::vector<uint8_t>(rows[y]->data, rows[y]->data + 6), l.src.rows[0]);
    EXPECT_EQ(rows[y]->tag, nullptr);
  }
  freeRows(rows);
}

TEST(BitDepth, EightToSixteenDropsTheTagPlaneSixteenToEightKeepsIt) {
  Line up;
  fillRandom(up.src, 1, 2, 1, 8, 2, true, 5);
  up.src.rows[0] = {1, 255};
  ASSERT_EQ(QIL_setBitDepth(up.p, 16), 0);
  Job *job = up.setUp();
  // Set-up picks the conversion function, so GetRow is meaningful only after setUp.
  EXPECT_EQ(job->GetRow, bitDepth8to16GetRow);
  EXPECT_EQ(job->attributes.bytesPerRow, 4u);
  rowCDT *r = job->GetRow(job);
  uint16_t v[2];
  memcpy(v, r->data, 4);
  // Widening multiplies by 257, which maps 255 exactly to 65535.
  EXPECT_EQ(v[0], 257);
  EXPECT_EQ(v[1], 65535);
  EXPECT_EQ(r->tag, nullptr);
  qil_freeRow(r);

  Line down;
  fillRandom(down.src, 1, 4, 1, 16, 8, true, 6);
  // Values around the rounding points of v / 257: 128 gives 0.498 and becomes 0, 129 gives 0.502
  // and becomes 1, and 32767 gives 127.498 and becomes 127. Keeping just the high byte would turn
  // 129 into 0.
  const uint16_t in[4] = {65535, 32767, 128, 129};
  memcpy(down.src.rows[0].data(), in, 8);
  ASSERT_EQ(QIL_setBitDepth(down.p, 8), 0);
  job = down.setUp();
  EXPECT_EQ(job->GetRow, bitDepth16to8GetRow);
  EXPECT_EQ(job->attributes.bitsPerSample, 8u);
  r = job->GetRow(job);
  EXPECT_EQ(std::vector<uint8_t>(r->data, r->data + 4), (std::vector<uint8_t>{255, 127, 0, 1}));
  ASSERT_NE(r->tag, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(r->tag, r->tag + 4), down.src.tags[0]);
  qil_freeRow(r);
}

// 16-bit rows aligned by the reader become plain 8-bit rows of one byte a
// sample.
TEST(BitDepth, AlignedSixteenBitRowsBecomeUnalignedEightBitRows) {
  Line l;
  fillRandom(l.src, 1, 3, 1, 16, 8, false, 7);
  ASSERT_EQ(QIL_setBitDepth(l.p, 8), 0);
  Job *job = l.setUp();
  // The 8 input bytes are 6 of samples and 2 of padding; halving the row length would give 4
  // instead of 3.
  EXPECT_EQ(job->attributes.bytesPerRow, 3u);
}

TEST(BitDepth, SameDepthOrBitmapPassesThrough) {
  // The last pair asks for depth 4, which the setter accepts and the stage then ignores.
  for (auto [bits, depth] : {std::pair{8u, 8}, {1u, 16}, {16u, 16}, {8u, 4}}) {
    Line l;
    // With eight one-channel pixels, a row has as many bytes as a sample has bits.
    fillRandom(l.src, 1, 8, 1, bits, bits == 1 ? 1 : bits, false, 8);
    ASSERT_EQ(QIL_setBitDepth(l.p, depth), 0);
    Job *job = l.setUp();
    EXPECT_EQ(job->GetRow, passThroughGetRow);
    EXPECT_EQ(job->attributes.bitsPerSample, bits);
  }
}

}  // namespace
