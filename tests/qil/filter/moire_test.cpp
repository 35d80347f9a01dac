/* Moire reduction: the chain it picks (blur level, sharpen kernel, radial
 * gains) for the worked examples, the limits it applies and the sizes it
 * refuses; the reduced image comes out at the size asked for. */
#include <gtest/gtest.h>

#include <vector>

#include "filter/cascade.h"
#include "filter/filter_2d.h"
#include "filter/small_filter.h"
#include "filter_support.h"
#include "log_capture.h"

using namespace filter_test;

namespace {

/* A process reading a rows x cols image of `channels` at dpi x dpi. */
struct MoireInput {
  RawImage image;
  // Declared after image because members are built in declaration order and this one is
  // constructed from it.
  Pipeline pipe;
  // The noise seed is rows + cols, so inputs of equal size hold equal samples. The checks are
  // EXPECT rather than ASSERT because a fatal gtest assertion returns from its function and cannot
  // be used in a constructor.
  MoireInput(uint32_t rows, uint32_t cols, uint32_t channels, int32_t xdpi, int32_t ydpi)
      : image(noiseImage(rows, cols, channels, 8, rows + cols)), pipe(image) {
    EXPECT_EQ(pipe.inputRc(), 0);
    EXPECT_EQ(QIL_setImageResolution(pipe.process(), xdpi, ydpi), 0);
  }
  /* Runs the streamline and checks the size of what comes out. */
  void expectOutputSize(uint32_t rows, uint32_t cols) {
    RawImage out;
    ASSERT_TRUE(pipe.pull(out));
    EXPECT_EQ(out.rows, rows);
    EXPECT_EQ(out.cols, cols);
  }
  // Follows the linked list from the job after head, so the result is empty when a call appended
  // nothing; the refusal test depends on that.
  std::vector<Job *> jobsAfterInput() const {
    std::vector<Job *> jobs;
    for (Job *j = pipe.process()->head->next; j != nullptr; j = j->next) jobs.push_back(j);
    return jobs;
  }
};

// What one reduction should append. The same taps serve both blur passes and add up to divisor (7
// + 31 + 52 + 31 + 7 = 128), so flat areas keep their level. sharpen lists three coefficients for
// a 3 x 3 kernel and six for a 5 x 5 one; with each counted as often as it occurs in the kernel,
// they sum to 1 << shift.
struct Reduction {
  std::vector<int32_t> taps;
  uint32_t divisor;
  uint32_t size;
  std::vector<int8_t> sharpen;
  uint32_t shift, edge;
};

/* The blur, rescale and sharpen chain the streamline holds after the input. */
void expectReduction(const MoireInput &in, const Reduction &want, const std::string &what) {
  const std::vector<Job *> jobs = in.jobsAfterInput();
  // Two blur passes come first and the sharpen job last; the minimum of four leaves at least one
  // job between them, which is not examined here.
  ASSERT_GE(jobs.size(), 4u) << what;
  const uint32_t len = uint32_t(want.taps.size());
  // The blur is separable: pass 0 is one row of len taps, pass 1 one column of len taps, with the
  // same taps and divisor.
  for (int pass = 0; pass < 2; ++pass) {
    // This has to be fatal: params is cast without any type check, and reading it as filter
    // parameters only makes sense when the row function matches.
    ASSERT_EQ(jobs[pass]->GetRow, filter2DGetRow) << what;
    const auto *f = static_cast<const QIL_2DFilterParams *>(jobs[pass]->params);
    EXPECT_EQ(f->count, 0u) << what;
    EXPECT_EQ(f->widths[0], pass == 0 ? len : 1u) << what;
    EXPECT_EQ(f->heights[0], pass == 0 ? 1u : len) << what;
    EXPECT_EQ(f->divisors[0], want.divisor) << what;
    EXPECT_EQ(f->offsets[0], 0) << what;
    EXPECT_EQ(std::vector<int32_t>(f->kernels[0], f->kernels[0] + len), want.taps) << what;
  }
  Job *sharpen = jobs.back();
  ASSERT_EQ(sharpen->GetRow, small2DFilterGetRow) << what;
  EXPECT_EQ(sharpen->windowSize, want.size) << what;
  const auto *s = static_cast<const QIL_small2DFilterParams *>(sharpen->params);
  // Compares only as many coefficients as the expectation lists, so further entries in the array
  // are not looked at.
  EXPECT_EQ(std::vector<int8_t>(s->coefficients, s->coefficients + want.sharpen.size()), want.sharpen)
      << what;
  EXPECT_EQ(s->shift, want.shift) << what;
  EXPECT_EQ(s->offset, 0) << what;
  EXPECT_EQ(s->edgeThreshold, want.edge) << what;
}

}  // namespace

// Half of 600 dpi is 300 dpi. The sharpen kernel keeps flat areas: 40 + 4 x 5 - 4 x 2 + 4 x 0 - 8
// x 2 - 4 x 1 = 32 = 1 << 5.
TEST(MoireReduction, HalfSizeAt150LinesGetsLevelTwoBlurAndSharpenFive) {
  MoireInput in(40, 30, 1, 600, 600);
  LogCapture log;
  ASSERT_EQ(QIL_setMoireReduction(in.pipe.process(), 20, 15, 150, 0, -1, -1), 0);
  EXPECT_TRUE(log.contains("setMoireReduction() ok\n"));
  expectReduction(in, {{7, 31, 52, 31, 7}, 128, 5, {40, 5, -2, 0, -2, -1}, 5, 4}, "600 to 300 dpi, 150 lpi");
  in.expectOutputSize(20, 15);
}

// A third of 600 dpi is 200 dpi, where an eleven-tap blur and a 3 x 3 sharpen are expected: 36 - 4
// x 7 = 8 = 1 << 3. The image is gray, so the edge threshold stays 4 even at this low output
// resolution.
TEST(MoireReduction, ThirdSizeAt133LinesGetsLevelFiveBlurAndThreeByThreeIndexTwo) {
  MoireInput in(60, 45, 1, 600, 600);
  ASSERT_EQ(QIL_setMoireReduction(in.pipe.process(), 20, 15, 133, 1, -1, -1), 0);
  expectReduction(in, {{6, 12, 20, 30, 39, 42, 39, 30, 20, 12, 6}, 256, 3, {36, -7, 0}, 3, 4},
                  "600 to 200 dpi, 133 lpi");
  in.expectOutputSize(20, 15);
}

TEST(MoireReduction, ForcedLevelsAndLimits) {
  /* blurLevel 3 is blur level 5 whatever the resolutions; sharpLevel 2 is
   * the 3 x 3 kernel of index 4, sharpLevel 7 the 5 x 5 kernel of index 3;
   * colour below 275 dpi uses edge threshold 8. */
  {
    // The input's 300 dpi is not below 275, but the output, a third of the size, is at 100 dpi;
    // together with three channels that gives threshold 8.
    MoireInput in(60, 45, 3, 300, 300);
    ASSERT_EQ(QIL_setMoireReduction(in.pipe.process(), 20, 15, 120, 2, 3, 2), 0);
    expectReduction(in, {{6, 12, 20, 30, 39, 42, 39, 30, 20, 12, 6}, 256, 3, {16, -3, 0}, 2, 8},
                    "forced 3 / 2");
  }
  {
    MoireInput in(60, 45, 1, 600, 600);
    LogCapture log;
    // Two arguments are out of range and each must log its own warning: 60 lpi is raised to 80 and
    // blur level 99 is cut to 10. The call still succeeds, and the 25 taps show that the capped
    // level is used.
    ASSERT_EQ(QIL_setMoireReduction(in.pipe.process(), 30, 20, 60, 0, 99, 7), 0);
    EXPECT_TRUE(
        log.contains("QIL_setMoireReduction: WARNING - screenFreq defaulted to a minimum of 80 lpi\n"));
    EXPECT_TRUE(log.contains("QIL_setMoireReduction: WARNING - blurLevel default to maximum value of 10\n"));
    expectReduction(
        in,
        {{10, 13, 18, 23, 29, 36, 43, 50, 56, 62, 67, 70, 70, 70, 67, 62, 56, 50, 43, 36, 29, 23, 18, 13, 10},
         1024,
         5,
         {16, 4, -2, 0, -2, -1},
         2,
         4},
        "forced 10 / 7");
  }
  {
    /* 60 lpi is read as 80: at 300 dpi out of 600 the blur follows the
     * curve of 80 lpi (level 8) and the sharpen index (80 - 80) / 10 = 0. */
    MoireInput in(60, 40, 1, 600, 600);
    // Same sizes and frequency as the block before, but both levels are -1, so blur and sharpen
    // now follow from the raised frequency: 17 taps instead of 25.
    ASSERT_EQ(QIL_setMoireReduction(in.pipe.process(), 30, 20, 60, 0, -1, -1), 0);
    expectReduction(in,
                    {{4, 6, 9, 12, 16, 20, 23, 25, 26, 25, 23, 20, 16, 12, 9, 6, 4},
                     256,
                     5,
                     {40, 11, -5, 0, -5, -2},
                     4,
                     4},
                    "60 lpi as 80");
  }
}

TEST(MoireReduction, SameSizeAppendsTheRadialFilterOfTheScreen) {
  // h lists one half of a symmetric filter from its centre outwards, so a filter of order 7 has
  // eight entries.
  struct Case {
    int32_t dpi;
    uint32_t freq;
    std::vector<int32_t> h;
  };
  const std::vector<Case> cases = {
      {600, 133, {24, 19, 9, -1, -5, -4, 0, 2}}, /* order 7, index 5 */
      {400, 200, {48, 17, -8, -1, 0, 0}},        /* order 5, index 12 */
      {300, 175, {26, 8, -5, 0, 0}},             /* order 4, index 9 limited to 7 */
  };
  for (const Case &c : cases) {
    MoireInput in(12, 10, 1, c.dpi, c.dpi);
    LogCapture log;
    ASSERT_EQ(QIL_setMoireReduction(in.pipe.process(), 12, 10, c.freq, 0, -1, -1), 0);
    EXPECT_TRUE(log.contains("setRadial2DFilter() ok\n"));
    const std::vector<Job *> jobs = in.jobsAfterInput();
    // With equal input and output size there is nothing to blur or rescale, and the chain is this
    // single job.
    ASSERT_EQ(jobs.size(), 1u);
    ASSERT_EQ(jobs[0]->GetRow, cascadeGetRow);
    const auto *p = static_cast<const QIL_cascadeParams *>(jobs[0]->params);
    // Fatal because the loop below indexes c.h up to levels and would run past its end if the
    // counts differed.
    ASSERT_EQ(p->levels + 1, c.h.size()) << c.dpi;
    // Each tap off the centre stands for two mirrored ones and is stored doubled. For 600 dpi the
    // gains are 24, 38, 18, -2, -10, -8, 0, 4.
    for (uint32_t i = 0; i <= p->levels; ++i)
      EXPECT_EQ(p->gains[i], i == 0 ? c.h[0] : 2 * c.h[i]) << c.dpi << " " << i;
    in.expectOutputSize(12, 10);
  }
}

TEST(MoireReduction, RefusedSizesAppendNothing) {
  struct Case {
    uint32_t rows, cols;
    const char *message;
  };
  // Against an input of 40 rows and 30 columns: one row too many, one column too many, only the
  // width reduced, only the height reduced. The fields hold rows first, while the messages print
  // width first.
  const Case cases[] = {
      {41, 30,
       "QIL_setMoireReduction: ERROR - output image size (30 (W) x 41 (H))must be smaller\nthan or equal to "
       "input size (30 x 40)\n"},
      {20, 31,
       "QIL_setMoireReduction: ERROR - output image size (31 (W) x 20 (H))must be smaller\nthan or equal to "
       "input size (30 x 40)\n"},
      {40, 15,
       "QIL_setMoireReduction: ERROR - output image must have exactly the same size as\nthe input or be "
       "smaller than the input in both width and height\n"},
      {20, 30,
       "QIL_setMoireReduction: ERROR - output image must have exactly the same size as\nthe input or be "
       "smaller than the input in both width and height\n"},
  };
  for (const Case &c : cases) {
    // A new input and log for each case, so a message or job left by an earlier case cannot affect
    // this one.
    MoireInput in(40, 30, 1, 300, 300);
    LogCapture log;
    EXPECT_EQ(QIL_setMoireReduction(in.pipe.process(), c.rows, c.cols, 100, 0, -1, -1), -1);
    EXPECT_TRUE(log.contains(c.message)) << log.all();
    EXPECT_TRUE(in.jobsAfterInput().empty());
  }
  // Both refusals share one input, so the final check covers the two together.
  MoireInput in(40, 30, 1, 300, 300);
  EXPECT_EQ(QIL_setMoireReduction(in.pipe.process(), 20, 15, 100, 3, -1, -1), -1) << "mode 3";
  EXPECT_EQ(QIL_setMoireReduction(in.pipe.process(), 0, 15, 100, 0, -1, -1), -1) << "no rows";
  EXPECT_TRUE(in.jobsAfterInput().empty());
}
