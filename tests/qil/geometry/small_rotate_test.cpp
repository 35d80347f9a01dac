// The shears below the C interface: step tables, the row kernels against
// straightforward references, the set-up rules (angle range, job order,
// fill values), tag planes and repeated set-up.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "core/qil_job.h"
#include "fake_upstream.h"
#include "geometry/rotate.h"
#include "geometry/small_rotate.h"
#include "geometry_fixtures.h"
#include "log_capture.h"

using namespace geomtest;

namespace {

// Collects entries up to and including the first one at or past length. Nothing else ends the
// loop, so the table handed in must hold such an entry.
std::vector<uint32_t> tableUntil(const uint32_t *t, uint32_t length) {
  std::vector<uint32_t> v;
  for (size_t i = 0;; ++i) {
    v.push_back(t[i]);
    if (t[i] >= length) break;
  }
  return v;
}

TEST(CalcJumpTable, StepsOfTheQuantisedSlope) {
  // Starts at a value no slope can have, since slopes come back without a sign, so a call that
  // leaves it unwritten shows up below.
  double slope = -1;
  uint32_t *t = calcJumpTable(1.0, 200, &slope);
  ASSERT_NE(t, nullptr);
  // tan(1 degree) * 300 is about 5.24, which becomes 5 steps per 300 pixels, one every 60. The
  // walk stops at 240 because 180 is still inside the 200 pixels.
  EXPECT_EQ(tableUntil(t, 200), (std::vector<uint32_t>{60, 120, 180, 240}));
  EXPECT_EQ(t[4], 0u);  // five entries, the last one zeroed
  EXPECT_DOUBLE_EQ(slope, 1.0 / 60);
  free(t);

  // 15 degrees: 80 steps per 300 pixels, periods 4, 4, 4, 3 (slope 4/15).
  t = calcJumpTable(-15.0, 30, &slope);
  ASSERT_NE(t, nullptr);
  // Steps fall at multiples of 3.75 rounded up: 3.75, 7.5, 11.25 and 15 give 4, 8, 12 and 15, then
  // the pattern repeats. The angle is negative but the table and slope are those of +15; the
  // direction has to come from the caller.
  EXPECT_EQ(tableUntil(t, 30), (std::vector<uint32_t>{4, 8, 12, 15, 19, 23, 27, 30}));
  EXPECT_DOUBLE_EQ(slope, 4.0 / 15);
  free(t);

  // Below one step per 300 pixels: no step at all.
  t = calcJumpTable(0.05, 1000, &slope);
  ASSERT_NE(t, nullptr);
  // tan(0.05 degrees) * 300 is about 0.26, which becomes 0 steps. The first entry is then the
  // length itself, so no position inside the row is a step.
  EXPECT_EQ(t[0], 1000u);
  EXPECT_EQ(slope, 0.0);
  free(t);
}

TEST(CalcJumpTable, EveryPositionFitsTheTable) {
  // The table always ends with a position at or past the length.
  for (double angle = 0.1; angle <= 15.0; angle += 0.37)
    for (int32_t length : {1, 7, 299, 300, 301, 4099}) {
      // The slope is an optional result; null is passed when only the table is wanted. The lengths
      // sit below, on and just past one 300-pixel period, and far beyond it.
      uint32_t *t = calcJumpTable(angle, length, nullptr);
      ASSERT_NE(t, nullptr);
      EXPECT_GE(tableUntil(t, uint32_t(length)).back(), uint32_t(length));
      free(t);
    }
}

// Reference 1-bit shift, pixel by pixel.
std::vector<uint8_t> shiftBits(const std::vector<uint8_t> &row, uint32_t cols, int shift, bool fillZero) {
  // Starts all zero, so only one-bits are written and the unused bits after the last column stay
  // 0.
  std::vector<uint8_t> out(row.size(), 0);
  auto bit = [&](uint32_t x) { return (row[x / 8] >> (7 - x % 8)) & 1; };
  for (uint32_t x = 0; x < cols; ++x) {
    // A positive shift moves pixels to the right. The subtraction is signed and 64 bits wide
    // because x is unsigned and would wrap for sources left of the row.
    const int64_t src = int64_t(x) - shift;
    const int v = src >= 0 && src < cols ? bit(uint32_t(src)) : (fillZero ? 0 : 1);
    if (v) out[x / 8] |= uint8_t(0x80 >> (x % 8));
  }
  return out;
}

TEST(ShearRowBW, MatchesPixelShifts) {
  std::mt19937 gen(5);
  // Shifts run past the full width by more than a byte on both sides, so rows that end up entirely
  // fill are covered too. The cast comes before the minus because negating the unsigned cols would
  // wrap.
  for (uint32_t cols : {1u, 7u, 8u, 13u, 16u, 37u, 64u})
    for (int shift = -int(cols) - 9; shift <= int(cols) + 9; ++shift)
      for (bool fillZero : {true, false}) {
        std::vector<uint8_t> row((cols + 7) / 8);
        // The unused bits of the last byte are random as well, so a left shift that drags them in
        // as pixels fails the comparison.
        for (auto &b : row) b = uint8_t(gen());
        // The reference has to be taken first, because shearRowBW changes the row in place.
        const std::vector<uint8_t> want = shiftBits(row, cols, shift, fillZero);
        shearRowBW(row.data(), cols, shift, fillZero);
        // Only the real columns are compared; the padding bits of the last byte are left open.
        for (uint32_t x = 0; x < cols; ++x)
          ASSERT_EQ((row[x / 8] >> (7 - x % 8)) & 1, (want[x / 8] >> (7 - x % 8)) & 1)
              << cols << " columns, shift " << shift << ", pixel " << x;
      }
}

TEST(ShearRowBW, SixteenColumnsLeftByThree) {
  std::vector<uint8_t> row = {0xA5, 0x3C};
  shearRowBW(row.data(), 16, -3, true);
  // Pixels 3..15 (0 0101 0011 1100) become pixels 0..12; 13..15 are filled.
  EXPECT_EQ(row[0], 0x29);
  // 0xA53C shifted left by three is 0x29E0: the top three bits drop out and three zero fill bits
  // enter at the right.
  EXPECT_EQ(row[1], 0xE0);
}

// Reference contone shift in double precision: output x samples the source
// at x - offset between its neighbours, the edge pixel copied, fill outside;
// a whole-pixel offset of the width or more fills the row.
template <typename T>
std::vector<T> shiftSamples(const std::vector<T> &row, uint32_t cols, uint32_t n, const uint32_t *fill,
                            double offset) {
  std::vector<T> out(row.size());
  for (uint32_t x = 0; x < cols; ++x) {
    const double src = x - offset;
    for (uint32_t c = 0; c < n; ++c) {
      double v;
      // With 9 columns and offset 3.7, x = 2 has source -1.7 and is fill, x = 3 has -0.7 and
      // copies pixel 0, x = 4 has 0.3 and blends. The 1e-12 keeps a source of exactly -1 or cols
      // on the fill side despite rounding. As floor rounds down, offset -8.5 counts as 9 whole
      // pixels and fills the row, while +8.5 still leaves pixel 0 in the last column.
      if (std::fabs(std::floor(offset)) >= cols || src < -1 + 1e-12 || src > cols - 1e-12) {
        v = fill[c];
      } else if (src <= 0) {
        v = row[c];
      } else if (src >= cols - 1) {
        v = row[(cols - 1) * n + c];
      } else {
        const uint32_t l = uint32_t(floor(src));
        const double f = src - l;
        v = row[l * n + c] * (1 - f) + row[(l + 1) * n + c] * f;
      }
      out[x * n + c] = T(std::lround(v));
    }
  }
  return out;
}

template <typename T>
void checkContoneShifts(uint32_t maxValue) {
  std::mt19937 gen(9);
  // The values differ from channel to channel, so fill taken from the wrong channel is noticed.
  const uint32_t fill[6] = {maxValue, 1, 2, 3, 4, 5};
  for (uint32_t cols : {1u, 2u, 9u, 40u})
    for (uint32_t n : {1u, 3u})
      for (double offset : {0.0, 0.25, 2.0, 3.7, -0.5, -2.0, -5.3, double(cols) - 0.5, -double(cols) + 0.5,
                            double(cols), -double(cols) - 0.5}) {
        std::vector<T> row(cols * n);
        for (auto &v : row) v = T(gen() % (maxValue + 1));
        const std::vector<T> want = shiftSamples(row, cols, n, fill, offset);
        // Both branches are compiled for either sample type, hence the casts; only the one that
        // fits the type runs.
        if (sizeof(T) == 1)
          shearRowContone(reinterpret_cast<uint8_t *>(row.data()), cols, n, fill, offset);
        else
          shearRowContone16(reinterpret_cast<uint16_t *>(row.data()), cols, n, fill, offset);
        // One level of difference is allowed, as the kernels need not round exactly like the
        // double-precision reference.
        for (size_t i = 0; i < row.size(); ++i)
          ASSERT_NEAR(double(row[i]), double(want[i]), 1.0)
              << cols << " columns x " << n << ", offset " << offset << ", sample " << i;
      }
}

TEST(ShearRowContone, MatchesInterpolatedShifts) {
  checkContoneShifts<uint8_t>(255);
  checkContoneShifts<uint16_t>(65535);
}

TEST(ShearRowContone, WholeOffsetMovesPixelsUnchanged) {
  std::vector<uint8_t> row = {10, 20, 30, 40, 50, 60};
  const uint32_t fill[6] = {0x1FF, 0, 0, 0, 0, 0};  // 8-bit rows take the low byte
  shearRowContone(row.data(), 6, 1, fill, 2.0);
  EXPECT_EQ(row, (std::vector<uint8_t>{0xFF, 0xFF, 10, 20, 30, 40}));
}

TEST(ShearRowContone, SixteenBitBlendOfFullValuesStaysFull) {
  std::vector<uint16_t> row(8, 65535);
  const uint32_t fill[6] = {65535, 0, 0, 0, 0, 0};
  // Row and fill are both full, so any other result means the two blend weights do not add up to
  // one or their sum overflowed.
  shearRowContone16(row.data(), 8, 1, fill, 0.4999);
  for (uint16_t v : row) EXPECT_EQ(v, 65535);
}

// The fake job works on src through a pointer, so tests can fill src after construction. The
// destructor body destroys the streamline before the member src goes away.
struct Streamline {
  ProcessADT *p = QIL_createProcessADT();
  FakeUpstream src;
  Streamline() { addFake(p, &src); }
  ~Streamline() { QIL_destroyProcessADT(&p); }
  // Follows next until null, so it suits only a streamline that is not sealed into a ring.
  std::vector<Job *> jobsAfterHead() const {
    std::vector<Job *> v;
    for (Job *j = p->head->next; j; j = j->next) v.push_back(j);
    return v;
  }
};

// A positive angle puts the horizontal shear first, a negative one the vertical. Zero and angles
// beyond 15 degrees add no job yet still return 0; only the latter log a message, and exactly 15
// is accepted.
TEST(SmallRotateSetUp, AngleRangeAndJobOrder) {
  struct Case {
    double angle;
    size_t jobs;
    bool horizontalFirst;
  } cases[] = {{15.0, 2, true}, {-15.0, 2, false},   {0.5, 2, true},      {-0.5, 2, false},
               {0.0, 0, false}, {15.0001, 0, false}, {-15.0001, 0, false}};
  for (const Case &c : cases) {
    Streamline s;
    LogCapture log;
    EXPECT_EQ(QIL_setSmallRotate(s.p, c.angle), 0) << c.angle;
    const auto jobs = s.jobsAfterHead();
    ASSERT_EQ(jobs.size(), c.jobs) << c.angle;
    if (c.jobs == 2) {
      EXPECT_EQ(jobs[0]->GetRow == horizontalShearGetRow, c.horizontalFirst) << c.angle;
      EXPECT_EQ(jobs[1]->GetRow == verticalShearGetRow, c.horizontalFirst) << c.angle;
      EXPECT_EQ(jobs[0]->destroyParams, QIL_destroyRotateParams);
    }
    EXPECT_EQ(log.contains("QIL_setSmallRotateAndFill: rotation angle out of range [-15..15]- do nothing\n"),
              std::fabs(c.angle) > 15)
        << log.all();
  }
}

struct FillCase {
  uint32_t bits, channels, whiteIsZero;
  std::vector<int32_t> fill;
  uint32_t want;  // every uncovered sample
};

// Without caller's values the fill is white: full scale, or 0 when whiteIsZero is set. Caller's
// values are clamped to the sample range, so -4 becomes 0 and 70000 becomes 65535.
TEST(SmallRotateFill, WhiteOrTheCallersValues) {
  const FillCase cases[] = {
      {8, 3, 0, {}, 255},          {16, 1, 0, {}, 65535},      {8, 1, 1, {}, 0}, {8, 3, 0, {7, 7, 7}, 7},
      {16, 3, 0, {-4, -4, -4}, 0}, {16, 1, 0, {70000}, 65535}, {1, 1, 0, {}, 1}, {1, 1, 1, {}, 0}};
  for (const FillCase &c : cases) {
    Streamline s;
    const uint32_t rows = 40, cols = 40;
    fillRandom(s.src, rows, cols, c.channels, c.bits, rowBytes(cols, c.channels, c.bits), false, 3);
    s.src.attrs.whiteIsZero = c.whiteIsZero;
    ASSERT_EQ(QIL_setSmallRotateAndFill(s.p, 10.0, c.fill.empty() ? nullptr : c.fill.data(),
                                        uint32_t(c.fill.size())),
              0);
    // Asking the tail for its attributes also sets up the shear before it, so one call is enough
    // before pulling rows.
    Job *last = s.p->tail;
    ASSERT_NE(last->GetAttribute(s.p, last), nullptr);
    auto out = pullRows(last, rows);
    // Top-left and bottom-right corners are uncovered by a 10 degree turn.
    RawImage img;
    img.rows = rows;
    img.cols = cols;
    img.channels = c.channels;
    img.bits = c.bits;
    img.bytesPerRow = rowBytes(cols, c.channels, c.bits);
    for (rowCDT *r : out) {
      ASSERT_TRUE(qil_isRow(r));
      img.data.insert(img.data.end(), r->data, r->data + img.bytesPerRow);
    }
    freeRows(out);
    for (uint32_t ch = 0; ch < c.channels; ++ch) {
      EXPECT_EQ(img.sample(0, 0, ch), c.want) << c.bits << " bits, channel " << ch;
      EXPECT_EQ(img.sample(rows - 1, cols - 1, ch), c.want) << c.bits << " bits, channel " << ch;
    }
  }
}

TEST(SmallRotateFill, TooFewValuesFailTheSetUp) {
  Streamline s;
  fillRandom(s.src, 10, 10, 3, 8, 30, false, 1);
  const int32_t fill[2] = {1, 2};
  // Two values for three channels are accepted here; the count is only checked against the image
  // at set-up.
  ASSERT_EQ(QIL_setSmallRotateAndFill(s.p, 3.0, fill, 2), 0);
  LogCapture log;
  // For a positive angle the tail is the vertical shear, yet the message names the horizontal one:
  // its failure travels down the chain as null.
  EXPECT_EQ(s.p->tail->GetAttribute(s.p, s.p->tail), nullptr);
  EXPECT_TRUE(
      log.contains("QIL_horizontalShearGetAttribute: ERROR - nvals (= 2) for fill smaller than "
                   "nchannels (= 3) of input image\n"))
      << log.all();
}

TEST(SmallRotateRows, RepeatedSetUpKeepsTheTables) {
  for (uint32_t bits : {1u, 8u})
    for (double angle : {4.0, -4.0}) {
      Streamline s;
      const uint32_t rows = 30, cols = 50;
      fillRandom(s.src, rows, cols, 1, bits, rowBytes(cols, 1, bits), true, 8);
      ASSERT_EQ(QIL_setSmallRotate(s.p, angle), 0);
      Job *first = s.p->head->next, *second = first->next;
      ImageAttributes *a = second->GetAttribute(s.p, second);
      ASSERT_NE(a, nullptr);
      auto *p1 = static_cast<RotateParams *>(first->params);
      auto *p2 = static_cast<RotateParams *>(second->params);
      // Taken after the first set-up and compared after the second. A table that a depth does not
      // use may be null, and must then stay null.
      const uint32_t *t1 = p1->jumpTable, *t2 = p2->jumpTable, *c2 = p2->coeffTable;
      EXPECT_EQ(second->GetAttribute(s.p, second), a);
      EXPECT_EQ(first->GetAttribute(s.p, first), &first->attributes);
      EXPECT_EQ(p1->jumpTable, t1);
      EXPECT_EQ(p2->jumpTable, t2);
      EXPECT_EQ(p2->coeffTable, c2);
      EXPECT_EQ(a->rows, rows);
      EXPECT_EQ(a->cols, cols);
      // Both shears together: no row leaves with a tag plane; then the end.
      auto out = pullRows(second, rows + 1);
      for (uint32_t y = 0; y < rows; ++y) {
        ASSERT_TRUE(qil_isRow(out[y])) << y;
        EXPECT_EQ(out[y]->tag, nullptr);
      }
      // Unlike the rotate stage, which repeats its last row, the shears report the end of the
      // image.
      EXPECT_EQ(out[rows], QIL_END_OF_IMAGE);
      freeRows(out);
    }
}

TEST(SmallRotateRows, EachShearAloneAndTheTagPlane) {
  // The 1-bit horizontal shear keeps the tag plane; every other shear row
  // is handed on without one.
  for (uint32_t bits : {1u, 8u})
    for (bool horizontal : {true, false}) {
      Streamline s;
      fillRandom(s.src, 12, 20, 1, bits, rowBytes(20, 1, bits), true, 6);
      // Adds a single shear directly, since QIL_setSmallRotate adds both and the vertical one
      // would hide whether the horizontal one keeps the tags.
      Job *job = initRotate(s.p, 3.0, 0, nullptr, 0, horizontal ? horizontalShearGetRow : verticalShearGetRow,
                            horizontal ? QIL_horizontalShearGetAttribute : QIL_verticalShearGetAttribute);
      ASSERT_NE(job, nullptr);
      ASSERT_NE(job->GetAttribute(s.p, job), nullptr);
      auto out = pullRows(job, 12);
      for (rowCDT *r : out) {
        ASSERT_TRUE(qil_isRow(r));
        EXPECT_EQ(r->tag != nullptr, bits == 1 && horizontal) << bits << " " << horizontal;
      }
      freeRows(out);
    }
}

// At 2000 rows from the middle the exact slope would shift by about 1.7 pixels, but the quantised
// slope is 0, so every pixel must stay put. Both signs are run to cover both job orders.
TEST(SmallRotateRows, OneBitSlopeBelowOneStepLeavesTheImage) {
  for (double angle : {0.05, -0.05}) {
    Streamline s;
    const uint32_t rows = 4000, cols = 70;  // tall enough for whole-pixel offsets
    fillRandom(s.src, rows, cols, 1, 1, rowBytes(cols, 1, 1), false, 2);
    ASSERT_EQ(QIL_setSmallRotate(s.p, angle), 0);
    Job *last = s.p->tail;
    ASSERT_NE(last->GetAttribute(s.p, last), nullptr);
    for (uint32_t y = 0; y < rows; ++y) {
      rowCDT *r = last->GetRow(last);
      ASSERT_TRUE(qil_isRow(r));
      for (uint32_t x = 0; x < cols; ++x)
        ASSERT_EQ((r->data[x / 8] >> (7 - x % 8)) & 1, (s.src.rows[y][x / 8] >> (7 - x % 8)) & 1)
            << "row " << y << " col " << x;
      qil_freeRow(r);
    }
  }
}

TEST(SmallRotateRows, TallImageShiftsRowsOutOfReach) {
  // Offsets of the top and bottom rows exceed the width: those rows are fill.
  Streamline s;
  const uint32_t rows = 801, cols = 20;
  fillRandom(s.src, rows, cols, 1, 8, cols, false, 4);
  ASSERT_EQ(QIL_setSmallRotate(s.p, 5.0), 0);
  // The angle is positive, so this is the horizontal shear, pulled alone so that the vertical one
  // cannot alter the row. The top row lies 400 rows from the middle and moves by about 400 * tan(5
  // degrees) = 35 pixels, more than the 20 columns.
  Job *h = s.p->head->next;
  ASSERT_NE(h->GetAttribute(s.p, h), nullptr);
  rowCDT *top = h->GetRow(h);
  ASSERT_TRUE(qil_isRow(top));
  for (uint32_t x = 0; x < cols; ++x) EXPECT_EQ(top->data[x], 255);
  qil_freeRow(top);
}

}  // namespace
