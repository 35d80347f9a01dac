// Rescale and resample stages below the C interface: point sampling and
// linear rows against references computed here from the fixed-point
// rules, the area-average bins, the cubic taps, tag planes, rows past the
// end and the set-up's refusals.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <vector>

#include "log_capture.h"
#include "../../support/log_capture.h"
#include "core/qil_job.h"
#include "fake_upstream.h"
#include "geometry/rescale.h"
#include "uvoqil.h"

using namespace geomtest;

namespace {

using Rows = std::vector<std::vector<uint8_t>>;

// A process with the fake source as its first job; the test then adds the jobs under test with
// QIL_set... calls, runs setUp and pulls rows. The destructor body destroys the process before the
// member src goes away, so jobs that still refer to the source do not outlive it.
struct Line {
  ProcessADT *p = QIL_createProcessADT();
  FakeUpstream src;
  Line() { addFake(p, &src); }
  ~Line() { QIL_destroyProcessADT(&p); }
  // Asks the last job for its attributes, which is where a stage can still refuse its input: the
  // result is null then, and the set-up tests rely on that. Run it before pull, which reads the
  // attributes left in the tail job.
  ImageAttributes *setUp() { return p->tail->GetAttribute(p, p->tail); }
  // Pulls n rows from the tail; data (and tags) of every row.
  Rows pull(uint32_t n, Rows *tags = nullptr) {
    Rows out;
    Job *tail = p->tail;
    // The row length comes from the job's own attributes, not from the request, so a wrong
    // bytesPerRow shows up as vectors of the wrong length in the comparisons.
    const uint32_t bytes = tail->attributes.bytesPerRow;
    for (uint32_t i = 0; i < n; ++i) {
      rowCDT *r = tail->GetRow(tail);
      EXPECT_TRUE(qil_isRow(r)) << "row " << i;
      // A failed pull ends the loop early, so the result can be shorter than n; the failure is
      // already recorded by the line above.
      if (!qil_isRow(r)) break;
      out.emplace_back(r->data, r->data + bytes);
      // A row without a tag plane adds an empty vector, which keeps tags[i] in step with row i and
      // lets tests tell a dropped plane from a plane of zeros. A plane has one byte per pixel,
      // whatever the depth or channel count.
      if (tags)
        tags->push_back(r->tag ? std::vector<uint8_t>(r->tag, r->tag + tail->attributes.cols)
                               : std::vector<uint8_t>());
      // Data and tags have been copied by now; the row must not be read after this.
      qil_freeRow(r);
    }
    return out;
  }
};

// Sample i in the machine's byte order. memcpy is used because a byte vector promises no 16-bit
// alignment.
uint16_t get16(const std::vector<uint8_t> &row, size_t i) {
  uint16_t v;
  memcpy(&v, row.data() + 2 * i, 2);
  return v;
}

// Constant rows of value v (8- or 16-bit samples).
void constantImage(FakeUpstream &f, uint32_t rows, uint32_t cols, uint32_t ch, uint32_t bits, uint32_t v) {
  // Works for 8 and 16 bits only: bits / 8 would be 0 for a bitmap, which is why the 1-bit tests
  // write their rows by hand.
  const uint32_t bytes = cols * ch * (bits / 8);
  describe(f, rows, cols, ch, bits, bytes);
  f.rows.assign(rows, std::vector<uint8_t>(bytes));
  for (auto &r : f.rows)
    for (size_t i = 0; i < size_t(cols) * ch; ++i) {
      if (bits == 8)
        r[i] = uint8_t(v);
      else {
        const uint16_t s = uint16_t(v);
        memcpy(r.data() + 2 * i, &s, 2);
      }
    }
}

// --- references from the fixed-point rules --------------------------------

// The steps of the fast and point-sampling rows (double precision for an
// enlargement, single for a reduction).
uint32_t fastStep(uint32_t out, uint32_t in) {
  // Steps are fractions of 2^18. The added 1 makes sure the last output is reached before the
  // input ends: for 10 to 3 the step is 78643 + 1, and ten of them give 786440, just past 3 *
  // 262144 = 786432. Without it ten steps stop at 786430 and only two samples would be kept.
  if (out <= in) return uint32_t(262144.0f * (float(out) / float(in)) + 1.0f);
  const uint32_t s = uint32_t(262144.0 * in / out);
  // One less than the quotient, so an enlargement stays just short of the next input sample: 7 to
  // 16 gives 114688 - 1 = 114687. The test for 0 keeps the unsigned value from wrapping at extreme
  // enlargements.
  return s ? s - 1 : 0;
}

// Linear interpolation with the position kept as a whole input pixel (cur) and an 18-bit fraction
// (acc). The top four bits of the fraction are the phase, 0 to 15. For 7 to 16, output 1 has acc
// 114687 and phase 6, so it is (10 * p + 6 * q + 8) >> 4.
std::vector<uint8_t> linearRef(const std::vector<uint8_t> &in, uint32_t inCols, uint32_t outCols,
                               uint32_t ch) {
  const uint32_t step = fastStep(outCols, inCols);
  std::vector<uint8_t> out(size_t(outCols) * ch);
  uint32_t acc = 0, cur = 0;
  for (uint32_t x = 0; x < outCols; ++x) {
    for (uint32_t c = 0; c < ch; ++c) {
      const uint32_t p = in[cur * ch + c];
      // The last input pixel has no right neighbour, so from there on it is repeated with phase 0
      // and nothing past the row is read.
      const uint32_t q = cur + 1 < inCols ? in[(cur + 1) * ch + c] : p;
      const uint32_t ph = cur + 1 < inCols ? acc >> 14 : 0;
      out[x * ch + c] = uint8_t(((16 - ph) * p + ph * q + 8) >> 4);
    }
    acc += step;
    // An enlargement's step is below 2^18, so one subtraction is enough to bring acc back into
    // range.
    if (acc >= 262144) acc -= 262144, ++cur;
  }
  return out;
}

// Indices kept by selection: the sample whose step reaches a new 2^18.
std::vector<uint32_t> selected(uint32_t in, uint32_t out) {
  // With 10 to 5 the step is 131073: the sum passes 2^18 on every second sample, so 1, 3, 5, 7 and
  // 9 are kept, the later sample of each pair and not the first.
  const uint32_t step = fastStep(out, in);
  std::vector<uint32_t> keep;
  uint32_t acc = 0;
  for (uint32_t i = 0; i < in && keep.size() < out; ++i) {
    acc += step;
    if (acc >= 262144) acc -= 262144, keep.push_back(i);
  }
  return keep;
}

// The Catmull-Rom taps of phase k scaled by S, rounded to the nearest.
std::vector<int> catmullRom(int k, double S) {
  // The outer taps are zero or negative and the inner ones are not, hence the opposite signs of
  // the 0.5 before trunc. At phase 0 the taps are 0, S, 0, 0, which returns the pixel itself.
  const double t = k / 16.0, u = 1 - t;
  return {int(std::trunc(-0.5 * u * u * t * S - 0.5)),
          int(std::trunc(u * (u * u + 3 * u * t + 0.5 * t * t) * S + 0.5)),
          int(std::trunc(t * (0.5 * u * u + 3 * u * t + t * t) * S + 0.5)),
          int(std::trunc(-0.5 * u * t * t * S - 0.5))};
}

// Cubic enlargement of an 8-bit image of interleaved channels, in plain
// integers.
Rows cubicRef(const Rows &in, uint32_t inCols, uint32_t outRows, uint32_t outCols, uint32_t ch = 1) {
  // Works in two passes: first every input row is widened into h, still scaled by 512, then four
  // rows of h are summed for each output row. Nothing is rounded or clamped between the passes, so
  // overshoot from the first one reaches the second.
  const uint32_t inRows = uint32_t(in.size());
  // Clamping the coordinates repeats the edge pixels for taps that reach outside the image.
  auto px = [&](int y, int x, uint32_t c) {
    return int(in[std::clamp(y, 0, int(inRows) - 1)][std::clamp(x, 0, int(inCols) - 1) * ch + c]);
  };
  std::vector<std::vector<int>> h(inRows, std::vector<int>(size_t(outCols) * ch));
  for (uint32_t y = 0; y < inRows; ++y)
    for (uint32_t x = 0; x < outCols; ++x)
      for (uint32_t c = 0; c < ch; ++c) {
        int &v = h[y][x * ch + c];
        // An unchanged width still needs the factor 512, because the vertical pass divides by 512
        // * 512 in all cases.
        if (outCols == inCols) {
          v = px(y, x, c) * 512;
          continue;
        }
        // Position in sixteenths of a pixel, rounded, with the first and last outputs lying on the
        // first and last inputs. For 7 to 19 columns, output 1 is at 6 * 16 / 18 = 5.33, so P is
        // 5: pixel 0, phase 5. Output 18 is at 96: pixel 6, phase 0. A single output column would
        // make the divisor 0.
        const uint32_t P =
            outCols == 1 ? 0 : uint32_t(std::trunc(double(x) * (inCols - 1) * 16.0 / (outCols - 1) + 0.5));
        const int k = int(P >> 4);
        const auto w = catmullRom(P & 15, 512);
        v = 0;
        for (int j = 0; j < 4; ++j) v += w[j] * px(y, k - 1 + j, c);
        // The two end columns are the end pixels exactly, the value phase 0 gives there as well.
        if (x == 0) v = px(y, 0, c) * 512;
        if (x + 1 == outCols) v = px(y, inCols - 1, c) * 512;
      }
  // Rows are placed differently from columns: the step is in / out, not (in - 1) / (out - 1), plus
  // 1. For 5 to 11 rows it is 119157, so output row 1 is at row 0 with phase 119157 >> 14 = 7.
  const uint32_t vStep = uint32_t(262144.0 * inRows / outRows) + 1;
  Rows out(outRows, std::vector<uint8_t>(size_t(outCols) * ch));
  for (uint32_t r = 0; r < outRows; ++r) {
    // The product needs 64 bits: a step near 2^18 passes 32 bits after about 16384 rows.
    const uint64_t y = uint64_t(r) * vStep;
    const int k = int(std::min<uint64_t>(y >> 18, inRows - 1));
    const auto w = catmullRom(int((y & 0x3FFFF) >> 14), 512);
    for (uint32_t i = 0; i < outCols * ch; ++i) {
      int64_t v = 0;
      for (int j = 0; j < 4; ++j) v += int64_t(w[j]) * h[std::clamp(k - 1 + j, 0, int(inRows) - 1)][i];
      // Both passes scale by 2^9, so the shift is 18 and 1 << 26 stands for 256. Negative sums
      // become 0, larger ones 255, and the rest are cut off, not rounded.
      out[r][i] = uint8_t(v < 0 ? 0 : v >= (1 << 26) ? 255 : v >> 18);
    }
  }
  return out;
}

// --- point sampling and linear rows -------------------------------------

TEST(FastRescale, LinearEnlargementMatchesTheSixteenPhaseRule) {
  // The height stays at 3, so each output row depends on the input row of the same number and only
  // the horizontal rule is at work.
  for (uint32_t ch : {1u, 3u}) {
    for (auto [inCols, outCols] : std::vector<std::pair<uint32_t, uint32_t>>{{7, 16}, {10, 25}, {3, 64}}) {
      Line l;
      fillRandom(l.src, 3, inCols, ch, 8, inCols * ch, false, inCols + ch);
      ASSERT_EQ(QIL_setFastRescale(l.p, 3, outCols), 0);
      ASSERT_NE(l.setUp(), nullptr);
      const Rows out = l.pull(3);
      for (uint32_t y = 0; y < 3; ++y)
        EXPECT_EQ(out[y], linearRef(l.src.rows[y], inCols, outCols, ch))
            << inCols << "->" << outCols << " ch " << ch;
    }
  }
}

// The width stays at 4, so only rows are blended. The step for 5 to 13 is 100823; at row 3 the sum
// 302469 wraps to 40325, which makes row 1 the older row with phase 2, so the result is (14 * a +
// 2 * b + 8) >> 4.
TEST(FastRescale, VerticalEnlargementBlendsTwoRowsByPhase) {
  Line l;
  fillRandom(l.src, 5, 4, 1, 8, 4, false, 9);
  ASSERT_EQ(QIL_setFastRescale(l.p, 13, 4), 0);
  ASSERT_NE(l.setUp(), nullptr);
  const Rows out = l.pull(13);
  const uint32_t step = fastStep(13, 5);
  uint32_t acc = 0, older = 0;
  for (uint32_t r = 0; r < 13; ++r) {
    if (acc >= 262144) acc -= 262144, ++older;
    const uint32_t ph = acc >> 14;
    for (uint32_t x = 0; x < 4; ++x) {
      // Past the last input row both indices clamp to row 4, and blending a row with itself
      // returns it at any phase.
      const uint32_t a = l.src.rows[std::min(older, 4u)][x], b = l.src.rows[std::min(older + 1, 4u)][x];
      EXPECT_EQ(out[r][x], ((16 - ph) * a + ph * b + 8) >> 4) << "row " << r << " col " << x;
    }
    acc += step;
  }
}

// Halving with a tag plane keeps rows 1, 3, 5 ... and tag columns 1, 3, 5 ...;
// doubling drops the tag plane.
TEST(FastRescale, ReductionKeepsTagsOfKeptPixelsAndEnlargementDropsThem) {
  for (uint32_t bits : {8u, 16u}) {
    Line l;
    fillRandom(l.src, 10, 12, 1, bits, 12 * bits / 8, true, bits);
    ASSERT_EQ(QIL_setFastRescale(l.p, 5, 6), 0);
    ASSERT_NE(l.setUp(), nullptr);
    Rows tags;
    const Rows out = l.pull(5, &tags);
    // The kept indices are computed by the step rule and then also compared with literal lists, so
    // a mistake in the reference itself would not go unnoticed.
    const auto keepCols = selected(12, 6), keepRows = selected(10, 5);
    ASSERT_EQ(keepRows, (std::vector<uint32_t>{1, 3, 5, 7, 9}));
    ASSERT_EQ(keepCols, (std::vector<uint32_t>{1, 3, 5, 7, 9, 11}));
    for (uint32_t r = 0; r < 5; ++r)
      for (uint32_t x = 0; x < 6; ++x) {
        const auto &srcRow = l.src.rows[keepRows[r]];
        if (bits == 8) {
          EXPECT_EQ(out[r][x], srcRow[keepCols[x]]);
        } else
          EXPECT_EQ(get16(out[r], x), get16(srcRow, keepCols[x]));
        EXPECT_EQ(tags[r][x], l.src.tags[keepRows[r]][keepCols[x]]);
      }
  }
  // Second half: the source has a tag plane here too, and each pulled row must come back without
  // one.
  Line l;
  fillRandom(l.src, 4, 6, 1, 8, 6, true, 1);
  ASSERT_EQ(QIL_setFastRescale(l.p, 8, 12), 0);
  ASSERT_NE(l.setUp(), nullptr);
  Rows tags;
  l.pull(8, &tags);
  for (const auto &t : tags) EXPECT_TRUE(t.empty());
}

// 1-bit input doubled: pure black or white except at the transitions.
TEST(FastRescale, BitInputDoubledIsGrayOnlyAtTransitions) {
  for (uint32_t wiz : {0u, 1u}) {
    Line l;
    describe(l.src, 2, 16, 1, 1, 2);
    l.src.attrs.whiteIsZero = wiz;
    // The same two bytes are used for both polarities, so only the meaning of a set bit changes
    // between the passes.
    l.src.rows = {{0xF0, 0x0F}, {0xF0, 0x0F}};  // 4 set, 8 clear, 4 set
    ASSERT_EQ(QIL_setFastRescale(l.p, 4, 32), 0);
    const ImageAttributes *a = l.setUp();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->bitsPerSample, 8u);
    const Rows out = l.pull(4);
    // A set bit is black (0) when white is zero and white (255) otherwise.
    const uint8_t set = wiz ? 0 : 255, clear = 255 - set;
    EXPECT_EQ(out[0][0], set);
    EXPECT_EQ(out[0][12], clear);
    EXPECT_EQ(out[0][31], set);
    int grays = 0;
    for (uint32_t x = 0; x < 32; ++x) {
      // By the sixteen-phase rule the step is 131071 and gray falls on outputs 7 and 8, between
      // input pixels 3 and 4, and on 23 and 24, between 11 and 12. The windows below leave a
      // little room around these.
      if (out[0][x] != 0 && out[0][x] != 255) {
        ++grays;
        // Gray only next to the borders near input pixels 4 and 12.
        EXPECT_TRUE((x >= 5 && x <= 9) || (x >= 21 && x <= 25)) << x;
      }
    }
    EXPECT_GT(grays, 0);
  }
}

TEST(Resample, PointSamplingReplicatesAndSelectsWholePixels) {
  // 2-channel 8-bit, enlarged in width and reduced in height: each job
  // works in one dimension, so the mix is allowed.
  Line l;
  // Two channels, so a sampler that moved by samples and not by whole pixels would mix them up.
  fillRandom(l.src, 8, 5, 2, 8, 10, false, 4);
  ASSERT_EQ(QIL_setResample(l.p, 4, 11, 0), 0);
  ASSERT_NE(l.setUp(), nullptr);
  const Rows out = l.pull(4);
  const uint32_t hStep = fastStep(11, 5);
  const auto keepRows = selected(8, 4);
  for (uint32_t r = 0; r < 4; ++r) {
    uint32_t acc = 0, cur = 0;
    for (uint32_t x = 0; x < 11; ++x) {
      for (uint32_t c = 0; c < 2; ++c) EXPECT_EQ(out[r][2 * x + c], l.src.rows[keepRows[r]][2 * cur + c]);
      acc += hStep;
      // The step for 5 to 11 is 119155: outputs 0 to 2 copy pixel 0, outputs 3 and 4 copy pixel 1,
      // and so on. The clamp holds the index on the last pixel.
      if (acc >= 262144) acc -= 262144, cur = std::min(cur + 1, 4u);
    }
  }
}

// An unknown method number is not an error: the call still returns 0 and method 1 is stored in its
// place.
TEST(Resample, UnknownMethodWarnsAndIsBilinear) {
  LogCapture log;
  Line l;
  fillRandom(l.src, 4, 4, 1, 8, 4, false, 2);
  ASSERT_EQ(QIL_setResample(l.p, 8, 8, 7), 0);
  EXPECT_TRUE(
      log.contains("QIL_setResample: WARNING - unsupported resampling method. Default to bilinear "
                   "interpolation.\n"));
  // One call adds two jobs, the horizontal one first and the vertical one behind it as the tail.
  EXPECT_EQ(l.p->tail->GetRow, resampleVerticalGetRow);
  EXPECT_EQ(l.p->tail->prev->GetRow, resampleHorizontalGetRow);
  EXPECT_EQ(static_cast<RescaleParams *>(l.p->tail->params)->method, 1u);
  ASSERT_NE(l.setUp(), nullptr);
  // The linear steps map the first and last samples onto each other.
  const Rows out = l.pull(8);
  EXPECT_EQ(out[0][0], l.src.rows[0][0]);
  // The bilinear step spans in - 1 intervals over out - 1, here 262144 * 3 / 7 - 1 = 112346, where
  // the point-sampling step is taken from in / out.
  EXPECT_EQ(static_cast<RescaleParams *>(l.p->tail->params)->vStep, uint32_t(262144.0 * 3 / 7) - 1);
}

// --- area average -------------------------------------------------------

TEST(AreaAverage, BinWalkSplitsBorderSamplesAndKeepsNominalTotals) {
  // Three rows of 256 units into two bins give 384 units a bin: row 0 in full, 128 units of row 1,
  // then the other 128 and all of row 2. Each weight is the part that goes to the bin open when
  // the sample arrives, and bin 1 first touches row 1.
  std::vector<uint32_t> w(3), t(3), f(3);
  rescaleBinWalk(3, 2, 256, 0, w.data(), t.data(), f.data());
  EXPECT_EQ(w, (std::vector<uint32_t>{256, 128, 256}));  // the middle row halves
  EXPECT_EQ(f[1], 1u);
  for (auto [n, m] :
       std::vector<std::pair<uint32_t, uint32_t>>{{258, 257}, {1000, 3}, {10000, 1000}, {997, 500}}) {
    std::vector<uint32_t> wt(n), tot(m + 1), first(m + 1);
    rescaleBinWalk(n, m, 128, 0, wt.data(), tot.data(), first.data());
    // For 1000 to 3 a bin is nominally 42666 units; the fraction dropped here is why a total may
    // also be one higher.
    const uint32_t nominal = uint32_t(double(n) * 128 / m);
    // The shares of each bin add up to its total.
    std::vector<uint64_t> sum(m + 1, 0);
    // Replays the weights: 128 is a sample wholly inside the current bin, anything less closes the
    // bin and gives the remainder to the next. A sample that starts exactly on a border must
    // therefore carry a weight of 0 to move the walk on. The bin number can reach m at the end,
    // hence the spare element in sum.
    uint32_t bin = 0;
    for (uint32_t i = 0; i < n; ++i) {
      if (wt[i] == 128) {
        sum[bin] += 128;
        continue;
      }
      sum[bin] += wt[i];
      sum[++bin] += 128 - wt[i];
    }
    for (uint32_t b = 0; b < m; ++b) {
      EXPECT_EQ(sum[b], tot[b]) << n << "->" << m << " bin " << b;
      // The last bin takes whatever is left, so only its sum is checked and not its nominal size.
      if (b + 1 < m) {
        EXPECT_TRUE(tot[b] == nominal || tot[b] == nominal + 1) << n << "->" << m << " bin " << b;
      }
    }
  }
}

// Flat images stay flat. Splitting a border pixel rounds its share to whole
// sample units, so below a factor of 2 a flat level may move by one; 16-bit
// means go through the 4096-entry division table, 16 levels a step.
TEST(AreaAverage, ConstantImagesStayConstantAtEveryRatio) {
  struct Case {
    uint32_t rows, cols, outRows, outCols, ch, bits, v, tol;
  };
  // The cases include heights reduced alone, single rows and columns, and ratios close to 1. In
  // the one with 70000 columns of 65535 the plain sum is 4587450000, more than 32 bits hold.
  const Case cases[] = {{4, 4, 2, 2, 1, 8, 77, 0},          {4, 4, 2, 2, 3, 16, 40000, 16},
                        {9, 13, 4, 5, 3, 8, 255, 0},        {100, 100, 10, 10, 1, 16, 65535, 16},
                        {7, 258, 3, 258, 1, 8, 200, 0},     {30, 30, 29, 17, 3, 8, 1, 1},
                        {30, 30, 29, 17, 3, 8, 255, 0},     {50, 70, 13, 9, 1, 8, 100, 0},
                        {5, 1, 2, 1, 1, 8, 99, 0},          {1, 9, 1, 4, 1, 16, 12345, 16},
                        {1, 70000, 1, 1, 1, 16, 65535, 16}, {300, 300, 1, 1, 1, 16, 65000, 16},
                        {64, 64, 64, 63, 3, 16, 65535, 16}};
  for (const Case &c : cases) {
    Line l;
    constantImage(l.src, c.rows, c.cols, c.ch, c.bits, c.v);
    ASSERT_EQ(QIL_setRescale(l.p, c.outRows, c.outCols), 0);
    ASSERT_NE(l.setUp(), nullptr);
    const Rows out = l.pull(c.outRows);
    ASSERT_EQ(out.size(), c.outRows);
    for (uint32_t r = 0; r < c.outRows; ++r)
      for (size_t i = 0; i < size_t(c.outCols) * c.ch; ++i) {
        const uint32_t got = c.bits == 8 ? out[r][i] : get16(out[r], i);
        ASSERT_NEAR(double(got), double(c.v), c.tol) << c.rows << "x" << c.cols << "->" << c.outRows << "x"
                                                     << c.outCols << " row " << r << " sample " << i;
      }
  }
}

// Every output sample within 3 levels of the exact area average of the
// input area it covers.
TEST(AreaAverage, WithinThreeLevelsOfTheExactAreaAverage) {
  struct Case {
    uint32_t rows, cols, outRows, outCols, ch;
  };
  const Case cases[] = {{40, 60, 20, 30, 3},
                        {41, 59, 13, 17, 1},
                        {100, 100, 10, 10, 3},
                        {33, 33, 32, 31, 1},
                        {12, 258, 6, 258, 1}};
  for (const Case &c : cases) {
    Line l;
    fillRandom(l.src, c.rows, c.cols, c.ch, 8, c.cols * c.ch, false, c.rows + c.outCols);
    // Smooth the noise a little so that borders matter less than shares.
    ASSERT_EQ(QIL_setRescale(l.p, c.outRows, c.outCols), 0);
    ASSERT_NE(l.setUp(), nullptr);
    const Rows out = l.pull(c.outRows);
    // Size of one output pixel in input pixels, as an exact fraction: 41 rows to 13 gives 3.154.
    const double sy = double(c.rows) / c.outRows, sx = double(c.cols) / c.outCols;
    for (uint32_t r = 0; r < c.outRows; ++r)
      for (uint32_t x = 0; x < c.outCols; ++x)
        for (uint32_t ch = 0; ch < c.ch; ++ch) {
          double sum = 0, area = 0;
          for (uint32_t iy = 0; iy < c.rows; ++iy) {
            // Length of input row iy that lies inside output row r. For 41 to 13, output row 1
            // covers 3.154 to 6.308: 0.846 of row 3, all of rows 4 and 5, and 0.308 of row 6.
            const double oy = std::max(0.0, std::min(iy + 1.0, (r + 1) * sy) - std::max(double(iy), r * sy));
            if (oy <= 0) continue;
            for (uint32_t ix = 0; ix < c.cols; ++ix) {
              const double ox =
                  std::max(0.0, std::min(ix + 1.0, (x + 1) * sx) - std::max(double(ix), x * sx));
              sum += oy * ox * l.src.rows[iy][ix * c.ch + ch];
              area += oy * ox;
            }
          }
          ASSERT_NEAR(out[r][x * c.ch + ch], sum / area, 3.0)
              << c.rows << "x" << c.cols << "->" << c.outRows << "x" << c.outCols << " at " << r << "," << x;
        }
  }
}

// At a factor of exactly 2 no pixel is split, so the result is checked for equality and not within
// a tolerance.
TEST(AreaAverage, HalvingIsTheExactMeanOfFourPixels) {
  Line l;
  fillRandom(l.src, 6, 8, 1, 8, 8, false, 17);
  ASSERT_EQ(QIL_setRescale(l.p, 3, 4), 0);
  ASSERT_NE(l.setUp(), nullptr);
  const Rows out = l.pull(3);
  for (uint32_t r = 0; r < 3; ++r)
    for (uint32_t x = 0; x < 4; ++x) {
      const uint32_t s = l.src.rows[2 * r][2 * x] + l.src.rows[2 * r][2 * x + 1] +
                         l.src.rows[2 * r + 1][2 * x] + l.src.rows[2 * r + 1][2 * x + 1];
      // Halves round up: a sum of 10 gives 3, a sum of 9 gives 2.
      EXPECT_EQ(out[r][x], (s + 2) / 4) << r << "," << x;
    }
}

TEST(AreaAverage, WhiteBitmapsReduceToWhiteInBothPolarities) {
  for (uint32_t wiz : {0u, 1u}) {
    Line l;
    describe(l.src, 6, 13, 1, 1, 2);
    l.src.attrs.whiteIsZero = wiz;
    const uint8_t fill = wiz ? 0x00 : 0xFF;
    // Thirteen columns use five bits of the second byte, and the mask clears the other three. When
    // a set bit is white those padding bits read as black, so counting them into the last bin
    // would darken it.
    l.src.rows.assign(6, std::vector<uint8_t>{fill, uint8_t(fill & 0xF8)});
    ASSERT_EQ(QIL_setRescale(l.p, 3, 5), 0);
    const ImageAttributes *a = l.setUp();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->bitsPerSample, 8u);
    // The gray output has one polarity, 255 for white, whatever the bitmap's was.
    EXPECT_EQ(a->whiteIsZero, 0u);
    for (const auto &row : l.pull(3))
      for (uint8_t v : row) EXPECT_EQ(v, 255);
  }
}

// Black expands to 0 whatever the polarity; a border pixel split between
// two bins gives each its share.
TEST(AreaAverage, BitmapsAverageBlackAndWhiteByArea) {
  for (uint32_t wiz : {0u, 1u}) {
    Line l;
    describe(l.src, 4, 12, 1, 1, 2);
    l.src.attrs.whiteIsZero = wiz;
    // Columns 0-5 black, 6-11 white.
    const uint8_t black0 = wiz ? 0xFC : 0x03, black1 = wiz ? 0x00 : 0xF0;
    // With a set bit as white, 0x03 and 0xF0 are six clear bits, six set bits and four of padding;
    // the other polarity swaps the pixels. Black and white meet on a bin border, so no output is
    // gray.
    l.src.rows.assign(4, std::vector<uint8_t>{black0, black1});
    ASSERT_EQ(QIL_setRescale(l.p, 2, 4), 0);  // 3 columns a bin
    ASSERT_NE(l.setUp(), nullptr);
    for (const auto &row : l.pull(2)) EXPECT_EQ(row, (std::vector<uint8_t>{0, 0, 255, 255})) << wiz;
    Line m;
    describe(m.src, 2, 3, 1, 1, 1);
    m.src.attrs.whiteIsZero = wiz;
    m.src.rows.assign(2, std::vector<uint8_t>{uint8_t(wiz ? 0x80 : 0x7F)});  // black, white, white
    ASSERT_EQ(QIL_setRescale(m.p, 1, 2), 0);                                 // the middle pixel halves
    ASSERT_NE(m.setUp(), nullptr);
    const Rows out = m.pull(1);
    // Bin 0 is 1.5 pixels wide: one black and half a white one, 0.5 / 1.5 * 255 = 85. Bin 1 has
    // the other half and a whole white pixel, so it stays at 255.
    EXPECT_NEAR(out[0][0], 85, 1) << wiz;
    EXPECT_EQ(out[0][1], 255) << wiz;
  }
}

// 1000 columns to 500 with a tag plane: tags of columns 1, 3, 5 ... of the
// middle row of each bin; a row past the end copies the last row and has a
// tag plane of 255s.
TEST(AreaAverage, TagPlaneOfTheMiddleRowSampledAcrossAndAllWhitePastTheEnd) {
  Line l;
  fillRandom(l.src, 8, 1000, 1, 8, 1000, true, 5);
  ASSERT_EQ(QIL_setRescale(l.p, 2, 500), 0);
  ASSERT_NE(l.setUp(), nullptr);
  Rows tags;
  // The output has two rows; the third pull is the one past the end.
  const Rows out = l.pull(3, &tags);
  ASSERT_EQ(tags.size(), 3u);
  // Each bin has four input rows, and the tags come from the third of them.
  const uint32_t middle[2] = {2, 6};  // bins 0..3 and 4..7
  // Columns by the step of the area-average job (single precision).
  const uint32_t step = uint32_t(262144.0f * (500.0f / 999.0f) + 1.0f);
  std::vector<uint32_t> keep;
  for (uint32_t i = 0, acc = 0; i < 1000 && keep.size() < 500; ++i)
    if ((acc += step) >= 262144) acc -= 262144, keep.push_back(i);
  ASSERT_EQ(keep.size(), 500u);
  // The step, 131204, is slightly more than half of 2^18, so the pattern 2 * x + 1 does not last:
  // the surplus of 264 per pair makes the sum wrap one sample early at x = 496, where column 992
  // is kept and not 993. Only the first 100 are compared with the formula.
  for (uint32_t x = 0; x < 100; ++x) ASSERT_EQ(keep[x], 2 * x + 1);
  for (uint32_t r = 0; r < 2; ++r)
    for (uint32_t x = 0; x < 500; ++x) ASSERT_EQ(tags[r][x], l.src.tags[middle[r]][keep[x]]) << r << "," << x;
  EXPECT_EQ(out[2], out[1]);
  EXPECT_EQ(tags[2], std::vector<uint8_t>(500, 255));
}

// Nine rows to four make bins of 2.25 rows, so the last bin is closed by the end of the image.
// Full white has to come back exactly here, without the 16 levels allowed for 16-bit flat images
// above.
TEST(AreaAverage, LastRowOfASixteenBitReductionKeepsFullValues) {
  Line l;
  constantImage(l.src, 9, 9, 1, 16, 65535);
  ASSERT_EQ(QIL_setRescale(l.p, 4, 4), 0);
  ASSERT_NE(l.setUp(), nullptr);
  const Rows out = l.pull(4);
  for (uint32_t x = 0; x < 4; ++x) EXPECT_EQ(get16(out[3], x), 65535);
}

// --- cubic --------------------------------------------------------------

TEST(Cubic, TapTablesAreCatmullRomWithSixteenBitPhasesSummingTo128) {
  // Both tables hold four taps per phase, so phase k starts at 4 * k. The 8-bit taps are scaled by
  // 512, the 16-bit ones by 128.
  const int32_t *t8 = cubicTapTable(8), *t16 = cubicTapTable(16);
  const int32_t want4[4] = {-36, 444, 116, -12}, want8[4] = {-32, 288, 288, -32};
  for (int j = 0; j < 4; ++j) {
    EXPECT_EQ(t8[16 + j], want4[j]);
    EXPECT_EQ(t8[32 + j], want8[j]);
  }
  for (int k = 0; k < 16; ++k) {
    // An exact sum keeps flat 16-bit areas flat. Plain rounding of phase 5 gives -9, 103, 39, -4,
    // which is 129; the first tap, rounded up from -9.45, becomes -10.
    EXPECT_EQ(t16[4 * k] + t16[4 * k + 1] + t16[4 * k + 2] + t16[4 * k + 3], 128) << "phase " << k;
    const auto w8 = catmullRom(k, 512);
    for (int j = 0; j < 4; ++j) EXPECT_EQ(t8[4 * k + j], w8[j]);
  }
  // Phase 5 gives its extra unit back at the tap rounded up the most.
  EXPECT_EQ(std::vector<int32_t>(t16 + 20, t16 + 24), (std::vector<int32_t>{-10, 103, 39, -4}));
  // Phase 11 is phase 5 mirrored, as 16 - 5 = 11, and the correction must mirror with it.
  EXPECT_EQ(std::vector<int32_t>(t16 + 44, t16 + 48), (std::vector<int32_t>{-4, 39, 103, -10}));
}

// Rows wide enough for the whole-pixel loads of the byte-lane sums, and
// their ends where those loads would pass the row, at 1, 3 and 4 channels.
TEST(Cubic, EnlargementMatchesTheTapSums) {
  // Some cases change one dimension only, and the one with a single input row makes all four
  // vertical taps fall on that row.
  for (auto [r0, c0, r1, c1, ch] : std::vector<std::array<uint32_t, 5>>{{5, 7, 11, 19, 1},
                                                                        {3, 3, 8, 3, 1},
                                                                        {2, 6, 2, 17, 1},
                                                                        {1, 4, 3, 9, 1},
                                                                        {4, 40, 7, 97, 1},
                                                                        {4, 23, 6, 64, 3},
                                                                        {3, 17, 5, 41, 4},
                                                                        {2, 5, 3, 12, 3}}) {
    Line l;
    // One-channel sources carry a tag plane, so the empty tags checked below show that an
    // enlargement drops it.
    fillRandom(l.src, r0, c0, ch, 8, c0 * ch, ch == 1, r0 * 7 + c1);
    ASSERT_EQ(QIL_setRescale(l.p, r1, c1), 0);
    ASSERT_NE(l.setUp(), nullptr);
    Rows tags;
    const Rows out = l.pull(r1 + 1, &tags);
    const Rows want = cubicRef(l.src.rows, c0, r1, c1, ch);
    for (uint32_t r = 0; r < r1; ++r) {
      EXPECT_EQ(out[r], want[r]) << r0 << "x" << c0 << "->" << r1 << "x" << c1 << " channels " << ch
                                 << " row " << r;
      EXPECT_TRUE(tags[r].empty());
    }
    EXPECT_EQ(out[r1], out[r1 - 1]);  // past the end: a copy of the last row
  }
}

// In a 2x2 image the taps at the borders fall on repeated edge pixels, and full-scale 16-bit input
// leaves no headroom for a sum that is even slightly too high.
TEST(Cubic, FlatAreasStayFlatAtBothDepthsAndEndsAreExact) {
  for (uint32_t bits : {8u, 16u}) {
    const uint32_t v = bits == 8 ? 200 : 65535;
    Line l;
    constantImage(l.src, 2, 2, 3, bits, v);
    ASSERT_EQ(QIL_setRescale(l.p, 4, 4), 0);
    ASSERT_NE(l.setUp(), nullptr);
    for (const auto &row : l.pull(4))
      for (size_t i = 0; i < 12; ++i) EXPECT_EQ(bits == 8 ? row[i] : get16(row, i), v);
  }
  Line l;
  describe(l.src, 1, 2, 1, 8, 2);
  l.src.rows = {{0, 255}};
  ASSERT_EQ(QIL_setRescale(l.p, 1, 4), 0);
  ASSERT_NE(l.setUp(), nullptr);
  const Rows out = l.pull(1);
  EXPECT_EQ(out[0][0], 0);
  EXPECT_EQ(out[0][3], 255);
  // By the rule in cubicRef the row is 0, 69, 185, 255: output 1 has phase 5, where the taps on
  // the two 255s are 157 and -17, and 140 * 255 / 512 is 69.
  EXPECT_GT(out[0][1], 0);
  EXPECT_LT(out[0][2], 255);
}

TEST(Cubic, TwoChannelsFailWhenTheWidthGrowsButNotWhenOnlyTheHeightDoes) {
  LogCapture captured;
  {
    Line l;
    fillRandom(l.src, 3, 3, 2, 8, 6, false, 1);
    ASSERT_EQ(QIL_setRescale(l.p, 6, 6), 0);
    ASSERT_NE(l.setUp(), nullptr);
    // Set-up accepts the two channels and the failure comes with the first row. GetRow is called
    // directly because pull would report the missing row as a test failure.
    EXPECT_EQ(l.p->tail->GetRow(l.p->tail), nullptr);
  }
  EXPECT_NE(captured.texts().find("2 nComponents not supported UpSampleRowCubic\n"), std::string::npos);
  Line l;
  fillRandom(l.src, 3, 3, 2, 8, 6, false, 1);
  // With the width unchanged the horizontal tap sums are not needed, and the channel count no
  // longer matters.
  ASSERT_EQ(QIL_setRescale(l.p, 6, 3), 0);
  ASSERT_NE(l.setUp(), nullptr);
  EXPECT_EQ(l.pull(6).size(), 6u);
}

TEST(Cubic, TallImagesKeepTheirRowsInOrder) {
  Line l;
  // Tall enough for a row position in 2^18ths to pass 32 bits: by cubicRef's step of 262098 that
  // happens at output row 16387. A position that wrapped would jump back to the top of the image.
  const uint32_t n = 17000;
  describe(l.src, n, 1, 1, 16, 2);
  l.src.rows.resize(n);
  for (uint32_t i = 0; i < n; ++i) {
    // A rising ramp that stays below 65536 (16999 * 3 = 50997), so any row out of order shows as a
    // falling value.
    const uint16_t v = uint16_t(i * 3);
    l.src.rows[i].assign(reinterpret_cast<const uint8_t *>(&v), reinterpret_cast<const uint8_t *>(&v) + 2);
  }
  ASSERT_EQ(QIL_setRescale(l.p, n + 3, 1), 0);
  ASSERT_NE(l.setUp(), nullptr);
  const Rows out = l.pull(n + 3);
  for (uint32_t r = 1; r < n + 3; ++r) ASSERT_GE(get16(out[r], 0), get16(out[r - 1], 0)) << r;
  EXPECT_EQ(get16(out[0], 0), 0);
}

// --- set-up ---------------------------------------------------------------

TEST(RescaleSetUp, RefusalsLogTheirMessages) {
  struct Case {
    uint32_t ch, bits, outRows, outCols;
    int call;  // 0 rescale, 1 bilinear resample
    const char *message;
  };
  // The input is 8x8 in each case, so 2x16 mixes the directions, 4x4 reduces and 16x16 enlarges.
  const Case cases[] = {
      {1, 8, 2, 16, 0,
       "rescaleGetAttribute: ERROR - we don't allow upsample in one dimension and downsample in the other\n"},
      {1, 8, 2, 16, 1,
       "resampleGetAttribute: ERROR - we don't allow upsample in one dimension and downsample in the "
       "other\n"},
      {2, 8, 4, 4, 0, "rescaleGetAttribute: ERROR - input to downsample must be B&W, gray, or RGB only\n"},
      {1, 1, 16, 16, 0,
       "rescaleGetAttribute: ERROR - we don't support rescaling up of 1-bit input images (but we support "
       "FAST rescale up)\n"},
      {5, 8, 4, 4, 1,
       "resampleGetAttribute: ERROR - we don't support downsampling images with 5 or more channels\n"}};
  for (const Case &c : cases) {
    LogCapture log;
    Line l;
    describe(l.src, 8, 8, c.ch, c.bits, c.bits == 1 ? 1 : 8 * c.ch * c.bits / 8);
    // The calls themselves succeed, since they cannot know the input yet; the refusal comes from
    // setUp.
    ASSERT_EQ(
        c.call ? QIL_setResample(l.p, c.outRows, c.outCols, 1) : QIL_setRescale(l.p, c.outRows, c.outCols),
        0);
    EXPECT_EQ(l.setUp(), nullptr) << c.message;
    EXPECT_TRUE(log.contains(c.message)) << log.all();
  }
  // The same mixed request works through the one-dimension jobs.
  Line l;
  fillRandom(l.src, 8, 8, 1, 8, 8, false, 3);
  ASSERT_EQ(QIL_setFastRescale(l.p, 4, 16), 0);
  ASSERT_NE(l.setUp(), nullptr);
  EXPECT_EQ(l.pull(4).size(), 4u);

  // Unlike the cases above, a zero dimension is refused by the call itself, with the same message
  // from all three functions. This capture starts after the earlier set-ups, so the count covers
  // these calls alone.
  LogCapture log;
  EXPECT_EQ(QIL_setRescale(l.p, 0, 5), -1);
  EXPECT_EQ(QIL_setFastRescale(l.p, 5, 0), -1);
  EXPECT_EQ(QIL_setResample(l.p, 0, 0, 1), -1);
  EXPECT_EQ(log.count("ERROR - output dimension is zero\n"), 3);
}

/* A change of size leaves the colours as they were: their profile goes on,
 * shared with the job before it. */
TEST(RescaleSetUp, ResolutionFollowsTheSizeUnlessSetOnTheJobAndTheProfileIsShared) {
  for (bool own : {false, true}) {
    Line l;
    fillRandom(l.src, 10, 1000, 1, 8, 1000, false, 1);
    l.src.attrs.xdpi = l.src.attrs.ydpi = 300;
    const uint8_t profile[4] = {};
    ASSERT_TRUE(l.src.attrs.iccProfile.assign(profile, sizeof profile));
    ASSERT_EQ(QIL_setRescale(l.p, 5, 500), 0);
    if (own) {
      // Must follow QIL_setRescale, because the resolution is meant for the rescaling job.
      ASSERT_EQ(QIL_setImageResolution(l.p, 72, 96), 0);
    }
    const ImageAttributes *a = l.setUp();
    ASSERT_NE(a, nullptr);
    // Half the pixels over the same physical size halve the resolution, 300 * 500 / 1000 = 150;
    // values set on the job win over this.
    EXPECT_EQ(a->xdpi, own ? 72u : 150u);
    EXPECT_EQ(a->ydpi, own ? 96u : 150u);
    // Equal pointers, not equal bytes: the profile must be shared and not duplicated.
    EXPECT_EQ(a->iccProfile.data(), l.src.attrs.iccProfile.data());
    EXPECT_EQ(a->iccProfile.size(), 4u);
  }
}

TEST(RescaleSetUp, SameSizeHandsRowsOnAndOneSampleInputsNeedNoDivision) {
  Line l;
  fillRandom(l.src, 3, 5, 3, 16, 30, true, 8);
  ASSERT_EQ(QIL_setRescale(l.p, 3, 5), 0);
  ASSERT_NE(l.setUp(), nullptr);
  Rows tags;
  const Rows out = l.pull(3, &tags);
  for (uint32_t r = 0; r < 3; ++r) {
    // At an unchanged size even the tag plane goes through, which both enlargements and the tests
    // above treat differently.
    EXPECT_EQ(out[r], l.src.rows[r]);
    EXPECT_EQ(tags[r], l.src.tags[r]);
  }
  // One column and one row, reduced and enlarged by every call.
  for (int call = 0; call < 3; ++call)
    for (auto [r0, c0, r1, c1] : std::vector<std::array<uint32_t, 4>>{
             {1, 1, 1, 1}, {1, 9, 1, 3}, {9, 1, 3, 1}, {1, 1, 4, 5}, {1, 5, 3, 5}}) {
      // Sizes of 1 are where a step of the form (in - 1) / (out - 1) would divide by zero. With a
      // single level in the image, each call has to return exactly 123.
      Line m;
      constantImage(m.src, r0, c0, 1, 8, 123);
      ASSERT_EQ(call == 0   ? QIL_setRescale(m.p, r1, c1)
                : call == 1 ? QIL_setFastRescale(m.p, r1, c1)
                            : QIL_setResample(m.p, r1, c1, 1),
                0);
      ASSERT_NE(m.setUp(), nullptr);
      for (const auto &row : m.pull(r1))
        for (uint8_t v : row) EXPECT_EQ(v, 123) << call << ": " << r0 << "x" << c0 << "->" << r1 << "x" << c1;
    }
}

}  // namespace
