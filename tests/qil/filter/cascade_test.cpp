/* The cascade multi-scale filter (setCascade, setRadial2DFilter): the row
 * pipeline against a plain whole-image computation of the filter, flat
 * images, the worked example, pass-through inputs, tag planes and set-up
 * refusals. */
#include <gtest/gtest.h>

#include <stdio.h>

#include <vector>

#include "filter/cascade.h"
#include "filter_support.h"
#include "log_capture.h"

using namespace filter_test;

namespace {

/* v reduced to `bits` bits, two's complement. */
int64_t wrapTo(int64_t v, int bits) {
  // Shifting a 64-bit value by 64 is undefined, so the full width gets its own all-ones mask.
  const uint64_t mask = bits == 64 ? ~0ull : (1ull << bits) - 1;
  uint64_t u = uint64_t(v) & mask;
  // After masking, only the sign bit can survive this shift. Filling the bits above it turns 40000
  // at 16 bits into 40000 - 65536 = -25536.
  if (u >> (bits - 1)) u |= ~mask;
  return int64_t(u);
}

/* The filter stated on the whole image: levels computed on the image
 * extended by copies of its first and last row, a = the doubled gains. */
RawImage referenceCascade(const RawImage &in, const std::vector<int32_t> &a) {
  const int L = int(a.size()) - 1;
  const int W = int(in.cols), H = int(in.rows), C = int(in.channels);
  // Sums wrap at twice the sample width, and the pipeline has to wrap the same way for the bytes
  // to agree.
  const int bits = in.bits == 16 ? 32 : 16;
  const int64_t maxV = in.bits == 16 ? 65535 : 255;
  int64_t sum = 0;
  for (int32_t g : a) sum += g;
  // S is the whole part of log2(sum): the doubled 200 dpi gains give 30 + 8 - 14 + 8 = 32, so S =
  // 5. The sum must be at least 2: a sum of 1 would make the rounding term below shift by -1, and
  // a negative sum never shifts down to 0, so the loop would not end.
  int S = 0;
  while ((sum >> (S + 1)) != 0) ++S;
  RawImage out = in;
  for (int ch = 0; ch < C; ++ch) {
    for (int r = 0; r < H; ++r) {
      /* X[i][j]: level i at row r - L + j, for the rows each level reaches. */
      std::vector<std::vector<std::vector<int64_t>>> X(L + 1);
      // Each level looks one row up and one row down, so L levels need L rows on either side of
      // row r, which sits at index L.
      X[0].resize(2 * L + 1);
      for (int j = 0; j <= 2 * L; ++j) {
        const int rr = std::min(std::max(r - L + j, 0), H - 1);
        X[0][j].resize(W);
        for (int x = 0; x < W; ++x) X[0][j][x] = sampleAt(in, uint32_t(rr), uint32_t(x * C + ch));
      }
      // The weights are 1 2 1 / 2 -4 2 / 1 2 1 and add up to 8, so a flat area of value v gives
      // 8v. j and x must both have a neighbour on each side.
      auto K = [&](const std::vector<std::vector<int64_t>> &lv, int j, int x) {
        return lv[j - 1][x - 1] + 2 * lv[j - 1][x] + lv[j - 1][x + 1] + 2 * lv[j][x - 1] - 4 * lv[j][x] +
               2 * lv[j][x + 1] + lv[j + 1][x - 1] + 2 * lv[j + 1][x] + lv[j + 1][x + 1];
      };
      for (int i = 1; i <= L; ++i) {
        X[i].assign(2 * L + 1, std::vector<int64_t>(W, 0));
        // Every level loses one row at each end, until level L has only the centre row j = L left.
        for (int j = i; j <= 2 * L - i; ++j) {
          std::vector<int64_t> R(W);
          for (int x = 0; x < W; ++x) {
            // Level 1 is K / 8 with the two edge columns copied. The division truncates toward
            // zero after the + 4, so signs round differently: K = 12 gives 2, K = -12 gives -1.
            if (i == 1) {
              R[x] =
                  (x == 0 || x == W - 1) ? X[0][j][x] : wrapTo(int64_t(int32_t(K(X[0], j, x) + 4) / 8), bits);
              continue;
            }
            int64_t v;
            // From level 2 on the edges differ: the left column doubles its own value, the right
            // one repeats the result of its left neighbour. That needs x to run upwards, and R to
            // stay apart from X, since the neighbour is taken before level i - 2 is subtracted.
            if (x == 0)
              v = 2 * X[i - 1][j][0];
            else if (x == W - 1)
              v = R[W - 2];
            else {
              // A quarter of K, rounded half away from zero: 6 gives 2 and -6 gives -2. The wrap
              // here is 32 bits for both sample depths.
              const int64_t k = wrapTo(K(X[i - 1], j, x), 32);
              v = k > 0 ? (k + 2) >> 2 : -((2 - k) >> 2);
            }
            R[x] = v;
          }
          // Level i is K / 4 of level i - 1 less level i - 2. On a flat area that is 2v - v = v,
          // so each level repeats the flat value.
          for (int x = 0; x < W; ++x) X[i][j][x] = i == 1 ? R[x] : wrapTo(R[x] - X[i - 2][j][x], bits);
        }
      }
      for (int x = 0; x < W; ++x) {
        int64_t acc = 0;
        // Wrapping after each step does no harm as long as the final sum fits: partial sums may
        // overflow and come back.
        for (int i = 0; i <= L; ++i) acc = wrapTo(acc + wrapTo(int64_t(a[i]) * X[i][L][x], bits), bits);
        // Adds half of 2^S so that the shift rounds to nearest. Negative totals become 0 and large
        // ones stop at the sample maximum.
        const int64_t t = wrapTo(acc + (int64_t(1) << (S - 1)), bits);
        const int64_t v = t <= 0 ? 0 : std::min<int64_t>(t >> S, maxV);
        const size_t at = (size_t(r) * W + x) * C + ch;
        if (in.bits == 16) {
          const uint16_t s16 = uint16_t(v);
          memcpy(&out.data[at * 2], &s16, 2);
        } else {
          out.data[at] = uint8_t(v);
        }
      }
    }
  }
  return out;
}

/* The doubled gains of a prototype h(0..L). */
std::vector<int32_t> doubled(std::vector<int32_t> h) {
  // Starts at 1 because h(0) is the centre term and counts once, while every other gain counts
  // twice.
  for (size_t i = 1; i < h.size(); ++i) h[i] *= 2;
  return h;
}

// One set of gains to run. With a nonzero dpi, h is not passed to the filter; it only feeds the
// reference, so it must equal the gains setCascade picks for that dpi.
struct GainSet {
  const char *name;
  uint32_t dpi;           /* setCascade with this dpi, or 0: setRadial2DFilter */
  std::vector<int32_t> h; /* h(0..L) */
};

// The doubled sums are 32, 32, 32 and 64, all powers of two, which is what gives unity gain.
const std::vector<GainSet> kBuiltIn = {
    {"200 dpi", 200, {30, 4, -7, 4}},
    {"300 dpi", 300, {28, 6, -7, 3, 0}},
    {"400 dpi", 400, {24, 12, -5, -5, 2}},
    {"other dpi", 600, {26, 20, 6, -6, -6, -3, 4, 4}},
};

int appendSet(ProcessADT *p, const GainSet &g) {
  return g.dpi != 0 ? setCascade(p, g.dpi, nullptr)
                    : setRadial2DFilter(p, uint32_t(g.h.size() - 1), g.h.data());
}

// The sizes are checked first because the loop reads both images by the reference's dimensions.
// Only the first five differences are printed, but bad counts them all for the last check.
void expectSame(const RawImage &ours, const RawImage &ref, const std::string &what) {
  ASSERT_EQ(ours.rows, ref.rows) << what;
  ASSERT_EQ(ours.data.size(), ref.data.size()) << what;
  int bad = 0;
  const uint32_t samples = ref.cols * ref.channels;
  for (uint32_t r = 0; r < ref.rows; ++r)
    for (uint32_t i = 0; i < samples; ++i)
      if (sampleAt(ours, r, i) != sampleAt(ref, r, i) && ++bad <= 5) {
        ADD_FAILURE() << what << ": row " << r << " sample " << i << ": " << sampleAt(ours, r, i)
                      << ", expected " << sampleAt(ref, r, i);
      }
  EXPECT_EQ(bad, 0) << what;
}

}  // namespace

TEST(Cascade, MatchesWholeImageFilterBitForBit) {
  std::vector<GainSet> sets = kBuiltIn;
  sets.push_back({"radial order 4", 0, {44, 20, -8, -5, 3}});
  sets.push_back({"radial order 5", 0, {48, 17, -8, -1, 0, 0}});
  sets.push_back({"radial order 7", 0, {14, 13, 10, 7, 3, 0, -3, -5}});
  /* Gains far from unity gain make the 16-bit wrap of the 8-bit path show. */
  sets.push_back({"steep radial", 0, {-96, 40, 30, -20, 30}});
  struct Shape {
    uint32_t rows, cols, channels, bits;
  };
  // Rows, columns, channels, bits. Several images have fewer rows than the filter reaches, so edge
  // rows repeat many times; the one with two columns has nothing but edge columns.
  const Shape shapes[] = {{23, 17, 1, 8}, {9, 11, 3, 8}, {6, 5, 4, 8},    {2, 9, 1, 8},  {1, 6, 3, 8},
                          {12, 2, 1, 8},  {3, 3, 1, 8},  {14, 13, 1, 16}, {5, 7, 3, 16}, {2, 4, 4, 16}};
  uint32_t seed = 1;
  for (const GainSet &g : sets)
    for (const Shape &s : shapes) {
      const RawImage in = noiseImage(s.rows, s.cols, s.channels, s.bits, ++seed);
      const std::string what = std::string(g.name) + " " + std::to_string(s.rows) + "x" +
                               std::to_string(s.cols) + "x" + std::to_string(s.channels) + " " +
                               std::to_string(s.bits) + "-bit";
      RawImage out;
      ASSERT_TRUE(runStage(
          in, [&](ProcessADT *p) { return appendSet(p, g); }, out))
          << what;
      expectSame(out, referenceCascade(in, doubled(g.h)), what);
    }
}

// All rows are equal, so K shrinks to 4 x (left + right). At column 3 level 0 is 0 and levels 1 to
// 4 are all 128: (24 - 10 - 10 + 4) x 128 = 1024, plus 16, shifted by 5, gives 32. Column 4 adds
// 24 x 255 = 6120 for level 0: 7160 >> 5 = 223.
TEST(Cascade, FourHundredDpiEdgeExample) {
  const uint8_t pattern[8] = {0, 0, 0, 0, 255, 255, 255, 255};
  const uint8_t expected[8] = {0, 0, 0, 32, 223, 255, 255, 255};
  for (uint32_t rows : {1u, 4u, 12u}) {
    const RawImage in = makeImage8(rows, 8, 1, [&](uint32_t, uint32_t i) { return pattern[i]; });
    const RawImage out = runOk(in, [](ProcessADT *p) { return setCascade(p, 400, nullptr); });
    for (uint32_t r = 0; r < out.rows; ++r)
      for (uint32_t x = 0; x < 8; ++x)
        EXPECT_EQ(out.row(r)[x], expected[x]) << rows << " rows, row " << r << " col " << x;
  }
}

// Every level of a flat image equals v and the doubled gains sum to 2^S, so the shift gives back v
// exactly, edges included.
TEST(Cascade, FlatImagesStayFlat) {
  for (const GainSet &g : kBuiltIn) {
    for (uint32_t v : {0u, 1u, 127u, 255u}) {
      const RawImage in = makeImage8(7, 6, 3, [&](uint32_t, uint32_t) { return uint8_t(v); });
      const RawImage out = runOk(in, [&](ProcessADT *p) { return appendSet(p, g); });
      EXPECT_EQ(out.data, in.data) << g.name << " 8-bit " << v;
    }
    for (uint32_t v : {0u, 1u, 40000u, 65535u}) {
      const RawImage in = makeImage16(7, 6, 1, [&](uint32_t, uint32_t) { return uint16_t(v); });
      const RawImage out = runOk(in, [&](ProcessADT *p) { return appendSet(p, g); });
      EXPECT_EQ(out.data, in.data) << g.name << " 16-bit " << v;
    }
  }
}

// Covers 1-bit data, channel counts of 2, 5 and 6, and images one column wide.
TEST(Cascade, UnfilteredInputsPassUnchanged) {
  RawImage bits;
  bits.rows = 5, bits.cols = 12, bits.channels = 1, bits.bits = 1;
  bits.data = {0xA5, 0x30, 0x0F, 0xF0, 0x55, 0x90, 0xFF, 0x00, 0x12, 0x34};
  const RawImage inputs[] = {bits,
                             noiseImage(6, 5, 2, 8, 3),
                             noiseImage(4, 3, 5, 8, 4),
                             noiseImage(4, 3, 6, 16, 5),
                             noiseImage(9, 1, 1, 8, 6),
                             noiseImage(3, 1, 3, 16, 7)};
  for (const RawImage &in : inputs) {
    const RawImage out = runOk(in, [](ProcessADT *p) { return setCascade(p, 300, nullptr); });
    EXPECT_EQ(out.data, in.data) << in.channels << " channels, " << in.cols << " columns, " << in.bits
                                 << " bits";
  }
}

TEST(Cascade, EveryOutputRowKeepsItsInputRowsTagPlane) {
  const RawImage in = noiseImage(9, 6, 1, 8, 9);
  Pipeline pipe(in);
  ASSERT_EQ(pipe.inputRc(), 0);
  // The tagger goes in before the filter, so tags have to travel through it. Columns stay below 16
  // and the largest tag is 8 x 16 + 5 = 133, so each tag names one row and column, and a tag taken
  // from another row of the window would show.
  appendTagger(pipe.process(), [](uint32_t r, uint32_t x) { return uint8_t(r * 16 + x); });
  ASSERT_EQ(setCascade(pipe.process(), 200, nullptr), 0);
  ASSERT_TRUE(pullRowsDirect(pipe.process(), in.rows, [&](uint32_t r, rowCDT *row) {
    ASSERT_NE(row->tag, nullptr) << "row " << r;
    for (uint32_t x = 0; x < in.cols; ++x) EXPECT_EQ(row->tag[x], r * 16 + x) << "row " << r;
  }));
}

TEST(Cascade, ParametersFileReplacesTheBuiltInGains) {
  const RawImage in = noiseImage(8, 9, 1, 8, 11);
  /* 400 dpi keeps four levels: only h(0..4) of the file take effect. */
  FILE *f = tmpfile();
  ASSERT_NE(f, nullptr);
  fputs("20 10 -2 -3 1 99 99 99\n", f);
  // Writing leaves the position at the end of the file; without the rewind nothing could be read.
  rewind(f);
  const RawImage out = runOk(in, [&](ProcessADT *p) { return setCascade(p, 400, f); });
  fclose(f);
  expectSame(out, referenceCascade(in, doubled({20, 10, -2, -3, 1})), "parameters file");
}

TEST(Cascade, SetUpRefusals) {
  struct Case {
    const char *what;
    std::function<int(ProcessADT *)> setup;
    // An empty message means the refusal is expected as a logged assertion instead.
    const char *message; /* a line that must be logged, or a part of one */
  };
  FILE *shortFile = tmpfile();
  ASSERT_NE(shortFile, nullptr);
  fputs("30 4 -7 4 0 0 0\n", shortFile); /* seven integers: one missing even for 3 levels */
  rewind(shortFile);
  FILE *zeroSum = tmpfile();
  ASSERT_NE(zeroSum, nullptr);
  fputs("1 0 0 0 0 0 0 0\n", zeroSum); /* weighted sum 1: shift 0 */
  rewind(zeroSum);
  // 16 + 2 x (4 + 4) = 32 is a power of two, so the order alone is at fault.
  const int32_t order2[3] = {16, 4, 4};
  // 20 + 2 x 16 = 52, between 32 and 64.
  const int32_t notPower[5] = {20, 4, 4, 4, 4};
  const int32_t sumOne[5] = {1, 0, 0, 0, 0};
  const int32_t negative[5] = {-4, -2, 0, 0, 0};
  const std::vector<Case> cases = {
      {"short parameters file", [&](ProcessADT *p) { return setCascade(p, 200, shortFile); },
       "QIL_setCascade: error reading parameters file\n"},
      {"parameters summing to 1", [&](ProcessADT *p) { return setCascade(p, 200, zeroSum); },
       "no unity gain"},
      {"radial order 2", [&](ProcessADT *p) { return setRadial2DFilter(p, 2, order2); },
       "order 2 is below 3"},
      {"radial sum not a power of two", [&](ProcessADT *p) { return setRadial2DFilter(p, 4, notPower); }, ""},
      {"radial sum 1", [&](ProcessADT *p) { return setRadial2DFilter(p, 4, sumOne); }, "no unity gain"},
      {"radial negative sum", [&](ProcessADT *p) { return setRadial2DFilter(p, 4, negative); },
       "no unity gain"},
  };
  const RawImage in = noiseImage(4, 4, 1);
  for (const Case &c : cases) {
    Pipeline pipe(in);
    ASSERT_EQ(pipe.inputRc(), 0);
    // A refused set-up must leave the job list as it was, so the tail is kept for comparison.
    Job *before = pipe.tail();
    LogCapture log;
    EXPECT_EQ(c.setup(pipe.process()), -1) << c.what;
    EXPECT_EQ(pipe.tail(), before) << c.what << ": no job may be left behind";
    if (*c.message != '\0') {
      EXPECT_TRUE(log.mentions(c.message)) << c.what << ": " << log.all();
    } else
      EXPECT_GT(log.assertions(), 0) << c.what;
  }
  fclose(shortFile);
  fclose(zeroSum);
}

TEST(Cascade, SetUpFillsTheRecord) {
  const RawImage in = noiseImage(4, 4, 1);
  Pipeline pipe(in);
  LogCapture log;
  // Doubled, these sum to 22 + 36 + 20 + 2 - 6 - 10 = 64, hence shift 6. The window is one row
  // more than the levels, and unused gain slots are zero.
  const int32_t gains[6] = {22, 18, 10, 1, -3, -5};
  ASSERT_EQ(setRadial2DFilter(pipe.process(), 5, gains), 0);
  EXPECT_TRUE(log.contains("setRadial2DFilter() ok\n"));
  Job *job = pipe.tail();
  EXPECT_EQ(job->GetRow, cascadeGetRow);
  EXPECT_EQ(job->windowSize, 6u);
  const auto *p = static_cast<const QIL_cascadeParams *>(job->params);
  EXPECT_EQ(p->levels, 5u);
  EXPECT_EQ(p->shift, 6u);
  EXPECT_EQ(p->stripCount, 10u);
  const int32_t expected[8] = {22, 36, 20, 2, -6, -10, 0, 0};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(p->gains[i], expected[i]) << i;
  // A second filter on the same process becomes the new tail: three levels give a window of 4, and
  // the sum 32 gives shift 5.
  ASSERT_EQ(setCascade(pipe.process(), 200, nullptr), 0);
  EXPECT_TRUE(log.contains("setCascade() ok\n"));
  EXPECT_EQ(pipe.tail()->windowSize, 4u);
  EXPECT_EQ(static_cast<const QIL_cascadeParams *>(pipe.tail()->params)->shift, 5u);
}
