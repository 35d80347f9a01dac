/* The despeckle stage: set-up checks, pass-through of other depths and of
 * images too small to judge, white rows past the end, the cell pass of
 * mode 1 and the rows mode 0 hands to the blob-removal library. */
#include <gtest/gtest.h>

#include <random>

#include "despeckle_support.h"
#include "log_capture.h"
#include "scan/despeckle.h"

namespace {

struct Pixel {
  uint32_t r, c;
};

Ink withPixels(uint32_t rows, uint32_t cols, const std::vector<Pixel> &pixels) {
  Ink ink(rows, cols);
  for (const Pixel &p : pixels) ink.at(p.r, p.c) = 1;
  return ink;
}

}  // namespace

TEST(Despeckle, SetUpChecks) {
  struct Case {
    bool withProcess;
    int32_t mode;
    uint32_t level;
    int rc;
  } cases[] = {{true, 0, 2, 0},   {true, 1, 20, 0},  {false, 0, 2, -1},         {true, 2, 2, -1},
               {true, -1, 2, -1}, {true, 0, 21, -1}, {true, 1, 4000000000u, -1}};
  for (const Case &c : cases) {
    LogCapture log;
    ProcessADT *process = QIL_createProcessADT();
    ASSERT_NE(process, nullptr);
    std::vector<uint8_t> data(4, 0);
    ASSERT_EQ(QIL_setBufferIn(process, data.data(), 4, 0, 4, 8, 1, 1, 1, 1, 0), 0);
    Job *before = process->tail;
    EXPECT_EQ(QIL_setDespeckle(c.withProcess ? process : nullptr, c.mode, c.level), c.rc)
        << c.mode << "/" << c.level;
    if (c.rc == 0) {
      EXPECT_TRUE(log.contains("setDespeckle() ok\n"));
      auto *params = static_cast<QIL_despeckleParams *>(process->tail->params);
      EXPECT_EQ(params->speckLimit, qil_despeckleSpeckLimit(c.level));
      EXPECT_EQ(process->tail->windowSize, c.mode == 1 ? 16u : 0u);
    } else {
      EXPECT_GE(log.assertions(), 1);
      EXPECT_EQ(process->tail, before); /* nothing appended */
    }
    QIL_destroyProcessADT(&process);
  }
  const uint32_t limits[][2] = {{0, 1}, {2, 3}, {10, 11}, {11, 13}, {20, 31}};
  for (const auto &l : limits) EXPECT_EQ(qil_despeckleSpeckLimit(l[0]), l[1]);
}

TEST(Despeckle, EightBitRowsPassUnchanged) {
  std::mt19937 rng(7);
  std::vector<uint8_t> in(40 * 50);
  for (uint8_t &b : in) b = static_cast<uint8_t>(rng());
  for (int32_t mode : {0, 1}) {
    std::vector<uint8_t> out;
    ASSERT_TRUE(despeckleBytes(in, 40, 50, 8, 0, mode, 20, out)) << mode;
    EXPECT_EQ(out, in) << mode;
  }
}

TEST(Despeckle, WhiteRowsPastTheEnd) {
  for (uint32_t cols : {70u, 20u})
    for (int32_t mode : {0, 1})
      for (uint32_t whiteIsZero : {0u, 1u}) {
        Ink ink = withPixels(30, cols, {{3, 3}, {29, cols - 1}});
        std::vector<uint8_t> data = pack(ink, whiteIsZero);
        ProcessADT *process = QIL_createProcessADT();
        ASSERT_EQ(QIL_setBufferIn(process, data.data(), (uint32_t)data.size(), 0, 30, cols, 1, 1, 1,
                                  whiteIsZero, 0),
                  0);
        ASSERT_EQ(QIL_setDespeckle(process, mode, 2), 0);
        ASSERT_EQ(QIL_getImageInfoOut(process, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
        Job *tail = process->tail;
        for (uint32_t r = 0; r < 33; ++r) {
          rowCDT *row = tail->GetRow(tail);
          ASSERT_TRUE(qil_isRow(row)) << mode << " row " << r;
          if (r >= 30) {
            for (uint32_t i = 0; i < (cols + 7) / 8; ++i)
              EXPECT_EQ(row->data[i], whiteIsZero ? 0x00 : 0xFF) << mode << " row " << r;
          }
          qil_freeRow(row);
        }
        QIL_destroyProcessADT(&process);
      }
}

TEST(Despeckle, CellPassRemovesSmallSpecksInsideItsRange) {
  /* 64 rows: groups 3..12 are judged, cells 3..20 (columns 12..83). */
  const std::vector<Pixel> removed = {{20, 30}, {36, 50}, {36, 51}, {47, 70}, {48, 71}};
  const std::vector<Pixel> kept = {
      {44, 30}, {44, 31}, {45, 30}, /* three pixels: not a speck at level 2 */
      {5, 30},                      /* first three groups */
      {61, 50},                     /* last three groups */
      {20, 4},  {30, 90},           /* first and last three cells */
  };
  std::vector<Pixel> all = removed;
  all.insert(all.end(), kept.begin(), kept.end());
  const Ink in = withPixels(64, 96, all), want = withPixels(64, 96, kept);
  for (uint32_t whiteIsZero : {0u, 1u}) {
    Ink out;
    ASSERT_TRUE(despeckleInk(in, whiteIsZero, 1, 2, out)) << whiteIsZero;
    EXPECT_EQ(out.px, want.px) << "polarity " << whiteIsZero;
    ASSERT_TRUE(despeckleInk(in, whiteIsZero, 1, 0, out));
    EXPECT_EQ(out.px, in.px) << "level 0, polarity " << whiteIsZero;
  }
  /* Fewer than 28 rows: never judged. */
  const Ink shortIn = withPixels(27, 96, {{20, 30}, {16, 50}});
  Ink out;
  ASSERT_TRUE(despeckleInk(shortIn, 1, 1, 2, out));
  EXPECT_EQ(out.px, shortIn.px);
}

TEST(Despeckle, CellPassSparesSpecksNearInk) {
  /* A dot two cells from a stroke: the ring is not white, and neither are
   * two quarters. */
  std::vector<Pixel> pixels = {{40, 40}};
  for (uint32_t r = 30; r < 56; ++r) pixels.push_back({r, 48}), pixels.push_back({r, 49});
  const Ink in = withPixels(72, 96, pixels);
  Ink out;
  ASSERT_TRUE(despeckleInk(in, 1, 1, 2, out));
  EXPECT_EQ(out.px, in.px);
}

TEST(Despeckle, BlobModeRemovesSpecksAtEveryWidth) {
  /* Widths around whole words: the row blocks are widened with white and the
   * padding bits (set black in the input here) are whitened, so specks on
   * the first and last column go like the others. */
  for (uint32_t cols : {33u, 45u, 64u, 100u, 130u})
    for (uint32_t whiteIsZero : {0u, 1u}) {
      const std::vector<Pixel> removed = {
          {4, 0},   {9, cols - 1}, {9, cols - 2}, {15, cols / 2}, {16, cols / 2 + 1},
          {25, 10}, {25, 11},      {25, 12}};
      const std::vector<Pixel> kept = {{20, cols - 1}, {21, cols - 1}, {22, cols - 1}, /* vertical triple */
                                       {30, 5},        {30, 6},        {31, 5},
                                       {31, 6}}; /* four pixels */
      std::vector<Pixel> all = removed;
      all.insert(all.end(), kept.begin(), kept.end());
      const Ink in = withPixels(36, cols, all), want = withPixels(36, cols, kept);
      Ink out;
      ASSERT_TRUE(despeckleInk(in, whiteIsZero, 0, 2, out, whiteIsZero ? 1 : 0)) << cols;
      EXPECT_EQ(out.px, want.px) << cols << " columns, polarity " << whiteIsZero;
    }
}

TEST(Despeckle, BlobModePassesWhatItCannotJudge) {
  struct Case {
    uint32_t rows, cols;
  } cases[] = {{20, 32}, {20, 8}, {2, 100}}; /* too narrow; shorter than the window of 3 rows */
  for (const Case &c : cases) {
    const Ink in = withPixels(c.rows, c.cols, {{1, 3}, {0, c.cols - 1}});
    Ink out;
    ASSERT_TRUE(despeckleInk(in, 1, 0, 2, out)) << c.cols;
    EXPECT_EQ(out.px, in.px) << c.rows << "x" << c.cols;
  }
}

TEST(Despeckle, BlobModeRefusesRowsTooWideForItsWindow) {
  LogCapture log;
  std::vector<uint8_t> in(3 * 8200, 0), out;
  EXPECT_FALSE(despeckleBytes(in, 3, 65600, 1, 1, 0, 2, out));
  EXPECT_TRUE(log.mentions("too wide for the despeckle window")) << log.all();
  /* The widest rows that fit still work. */
  std::vector<uint8_t> fits(3 * 8192, 0);
  fits[2 * 8192 + 100] = 0x10; /* a window of one row judges only the last row */
  EXPECT_TRUE(despeckleBytes(fits, 3, 65536, 1, 1, 0, 2, out));
  EXPECT_EQ(out, std::vector<uint8_t>(3 * 8192, 0));
}

TEST(Despeckle, CellPassJudgesTheTwoWhitestQuarters) {
  /* Level 10 (maxSpeck 5) on cell 6 of 14, its centre cell holding 4 black
   * pixels: with 5 or more black ring pixels the cell is judged on the black
   * pixels of its two whitest quarters. */
  struct Change {
    int row;
    int dx;
    uint32_t white;
  };
  struct Case {
    std::vector<Change> changes;
    uint32_t centreBlack;
    bool speck;
  } cases[] = {
      {{{0, 2, 0}, {1, 2, 12}}, 4, true},                                       /* one quarter dark */
      {{{0, 2, 0}, {1, 2, 12}, {0, -3, 0}, {1, -3, 12}, {5, -3, 0}}, 4, false}, /* three quarters */
      {{{0, 2, 0}, {1, 2, 12}, {0, -3, 15}, {5, -3, 15}}, 4, true},             /* two whitest: 1 black */
      {{{0, 2, 0}, {1, 2, 12}, {0, -3, 15}, {5, -3, 15}}, 1, false},            /* lo[2] is 1 */
      {{{0, 2, 13}}, 4, true},                                                  /* 3 black in the ring */
      {{{0, 2, 13}}, 8, false},                                                 /* hi[3] is 8 */
  };
  const uint32_t cells = 14, x = 6;
  for (const Case &c : cases) {
    std::vector<std::vector<uint32_t>> counts(7, std::vector<uint32_t>(cells, 16));
    counts[3][x] = 16 - c.centreBlack;
    for (const Change &ch : c.changes) counts[ch.row][x + ch.dx] = ch.white;
    uint32_t *cellRows[7];
    for (int i = 0; i < 7; ++i) cellRows[i] = counts[i].data();
    std::vector<std::vector<uint8_t>> rows(4, std::vector<uint8_t>(cells / 2, 0xA5));
    uint8_t *rowPtrs[4] = {rows[0].data(), rows[1].data(), rows[2].data(), rows[3].data()};
    despeckleHalftoneCells(rowPtrs, cellRows, cells, 10, 0);
    for (int r = 0; r < 4; ++r)
      for (uint32_t b = 0; b < cells / 2; ++b)
        EXPECT_EQ(rows[r][b], (c.speck && b == x / 2) ? 0x05 : 0xA5)
            << "case with " << c.changes.size() << " changes";
  }
}

TEST(Despeckle, RowsAlignedWiderThanTheirColumnsAreCleanedAlike) {
  /* A quarter turn with a row alignment of 3 bytes hands on rows of 61
   * columns in 9 bytes (8 would do); each mode must clean them as it cleans
   * the same turn packed tight, and keep their length. */
  const uint32_t rows = 61, cols = 40;
  const Ink ink =
      withPixels(rows, cols, {{3, 7}, {10, 20}, {11, 20}, {30, 0}, {60, 39}, {40, 12}, {41, 12}, {42, 12}});
  const std::vector<uint8_t> packed = pack(ink, 0);
  auto run = [&](uint32_t alignment, int32_t mode, std::vector<uint8_t> &out, uint32_t &bytesPerRow) {
    ProcessADT *process = QIL_createProcessADT();
    std::vector<uint8_t> input = packed;
    bool ok = QIL_setBufferIn(process, input.data(), static_cast<uint32_t>(input.size()), 0, rows, cols, 1, 1,
                              1, 0, 0) == 0 &&
              QIL_setRotate(process, 90, alignment) == 0 && QIL_setDespeckle(process, mode, 2) == 0;
    uint32_t r = 0, c = 0, ch = 0, b = 0;
    ok = ok && QIL_getImageInfoOut(process, &r, &c, &ch, &b, nullptr) == 0 && r == cols && c == rows;
    bytesPerRow = alignment == 1 ? (rows + 7) / 8 : 9;
    out.assign(static_cast<size_t>(bytesPerRow) * cols, 0);
    ok = ok && QIL_getNextScanLines(process, out.data(), 0, cols) == static_cast<int>(cols);
    QIL_destroyProcessADT(&process);
    return ok;
  };
  for (int32_t mode : {0, 1}) {
    std::vector<uint8_t> tight, wide;
    uint32_t tightBytes = 0, wideBytes = 0;
    ASSERT_TRUE(run(1, mode, tight, tightBytes)) << mode;
    ASSERT_TRUE(run(3, mode, wide, wideBytes)) << mode;
    for (uint32_t r = 0; r < cols; ++r)
      for (uint32_t c = 0; c < rows; ++c)
        ASSERT_EQ((tight[r * tightBytes + c / 8] >> (7 - c % 8)) & 1,
                  (wide[r * wideBytes + c / 8] >> (7 - c % 8)) & 1)
            << "mode " << mode << " row " << r << " column " << c;
  }
}
