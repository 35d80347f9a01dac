// Crop and translation below the C interface: tag planes follow their
// pixels, the input is not read where the page shows none of it, and an
// input that ends early fails the row.
#include <gtest/gtest.h>

#include <vector>

#include "core/qil_job.h"
#include "fake_upstream.h"
#include "geometry/bit_runs.h"
#include "geometry/display.h"
#include "uvoqil.h"

using namespace geomtest;

namespace {

using Line = FakeLine;

TEST(Crop, KeepsTheTagBytesOfTheKeptColumns) {
  Line l;
  fillRandom(l.src, 6, 10, 2, 8, 20, true, 4);
  ASSERT_EQ(QIL_setCrop(l.p, 3, 2, 7, 4), 0);
  Job *job = l.setUp();
  EXPECT_EQ(job->attributes.cols, 5u);
  EXPECT_EQ(job->attributes.rows, 3u);
  EXPECT_EQ(job->attributes.bytesPerRow, 10u);
  auto rows = pullRows(job, 4);
  for (uint32_t y = 0; y < 3; ++y) {
    ASSERT_TRUE(qil_isRow(rows[y]));
    ASSERT_NE(rows[y]->tag, nullptr);
    const auto &in = l.src.rows[y + 2];
    const auto &tag = l.src.tags[y + 2];
    EXPECT_EQ(std::vector<uint8_t>(rows[y]->data, rows[y]->data + 10),
              std::vector<uint8_t>(in.begin() + 6, in.begin() + 16));
    EXPECT_EQ(std::vector<uint8_t>(rows[y]->tag, rows[y]->tag + 5),
              std::vector<uint8_t>(tag.begin() + 3, tag.begin() + 8));
  }
  EXPECT_EQ(rows[3], QIL_END_OF_IMAGE);
  // The rows below the window are never asked for.
  EXPECT_EQ(l.src.pulled, 5u);
  freeRows(rows);
}

TEST(Translate, TagBytesMoveWithTheirPixelsAndTheRestIsZero) {
  Line l;
  fillRandom(l.src, 3, 6, 1, 8, 6, true, 9);
  const int32_t bg = 200;
  ASSERT_EQ(QIL_setTranslate(l.p, 5, 0, 12, 4, &bg, 1), 0);
  Job *job = l.setUp();
  auto rows = pullRows(job, 5);
  for (uint32_t y = 0; y < 3; ++y) {
    ASSERT_TRUE(qil_isRow(rows[y]));
    ASSERT_NE(rows[y]->tag, nullptr);
    std::vector<uint8_t> wantTag(12, 0), wantData(12, 200);
    for (uint32_t x = 0; x < 6; ++x) {
      wantTag[5 + x] = l.src.tags[y][x];
      wantData[5 + x] = l.src.rows[y][x];
    }
    EXPECT_EQ(std::vector<uint8_t>(rows[y]->tag, rows[y]->tag + 12), wantTag);
    EXPECT_EQ(std::vector<uint8_t>(rows[y]->data, rows[y]->data + 12), wantData);
  }
  // Below the image: background without a tag plane; then the end.
  ASSERT_TRUE(qil_isRow(rows[3]));
  EXPECT_EQ(rows[3]->tag, nullptr);
  EXPECT_EQ(rows[4], QIL_END_OF_IMAGE);
  freeRows(rows);
}

// Where the page shows no part of the image, no input row is read: beside
// the page either way, or shifted up by the image's height or more.
TEST(Translate, PagesWithoutTheImageReadNoInput) {
  struct {
    int32_t xshift, yshift;
  } shifts[] = {{13, 0}, {-6, 0}, {-40, 2}, {0, -4}, {1, -100}, {0, 9}};
  for (const auto &s : shifts) {
    Line l;
    fillRandom(l.src, 4, 6, 3, 16, 36, false, 1);
    const int32_t bg[3] = {1, 2, 3};
    ASSERT_EQ(QIL_setTranslate(l.p, s.xshift, s.yshift, 12, 9, bg, 3), 0);
    Job *job = l.setUp();
    auto rows = pullRows(job, 9);
    for (rowCDT *r : rows) {
      ASSERT_TRUE(qil_isRow(r));
      auto *v = reinterpret_cast<const uint16_t *>(r->data);
      for (uint32_t i = 0; i < 36; ++i) ASSERT_EQ(v[i], bg[i % 3]) << s.xshift << "," << s.yshift;
    }
    EXPECT_EQ(l.src.pulled, 0u) << s.xshift << "," << s.yshift;
    freeRows(rows);
  }
}

TEST(Translate, AnInputEndingEarlyFailsTheRow) {
  Line l;
  fillRandom(l.src, 5, 4, 1, 8, 4, false, 2);
  l.src.endAfter = 2;
  const int32_t bg = 0;
  ASSERT_EQ(QIL_setTranslate(l.p, 0, -1, 4, 5, &bg, 1), 0);
  Job *job = l.setUp();
  rowCDT *first = job->GetRow(job);
  ASSERT_TRUE(qil_isRow(first));
  EXPECT_EQ(first->data[0], l.src.rows[1][0]);
  qil_freeRow(first);
  EXPECT_EQ(job->GetRow(job), nullptr);
}

// Bit runs against a pixel-by-pixel model, for every start and length
// across three bytes.
TEST(BitRuns, CopyAndFillTouchOnlyTheirPixels) {
  auto bit = [](const std::vector<uint8_t> &r, uint32_t x) { return (r[x / 8] >> (7 - x % 8)) & 1; };
  const std::vector<uint8_t> src = {0xA7, 0x3C, 0x96, 0x5B};
  for (uint32_t from = 0; from < 16; ++from)
    for (uint32_t to = 0; to < 16; ++to)
      for (uint32_t count = 0; count + std::max(from, to) <= 32; count += 3) {
        std::vector<uint8_t> dst = {0x0F, 0xF0, 0x33, 0xCC}, want = dst;
        for (uint32_t i = 0; i < count; ++i) {
          const uint8_t m = uint8_t(0x80 >> ((to + i) % 8));
          want[(to + i) / 8] = bit(src, from + i) ? (want[(to + i) / 8] | m) : (want[(to + i) / 8] & ~m);
        }
        copyBitRun(dst.data(), to, src.data(), from, count);
        ASSERT_EQ(dst, want) << from << "->" << to << " x" << count;
      }
  for (uint32_t first = 0; first < 24; ++first)
    for (uint32_t count = 0; first + count <= 32; ++count)
      for (bool set : {false, true}) {
        std::vector<uint8_t> row = {0x5A, 0xC3, 0x0F, 0x81}, want = row;
        for (uint32_t i = first; i < first + count; ++i) {
          const uint8_t m = uint8_t(0x80 >> (i % 8));
          want[i / 8] = set ? (want[i / 8] | m) : (want[i / 8] & ~m);
        }
        fillBitRun(row.data(), first, count, set);
        ASSERT_EQ(row, want) << first << " x" << count;
      }
}

}  // namespace
