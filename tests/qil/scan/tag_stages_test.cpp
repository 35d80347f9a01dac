// Luminance tag, gray tag, filtered 5-bit gray and the parameters file.
#include <gtest/gtest.h>

#include <stdio.h>

#include <string>

#include "log_capture.h"
#include "scan/filtered_gray.h"
#include "scan/gray_tag.h"
#include "scan/grayness.h"
#include "scan/luminance_tag.h"
#include "scan/params_file.h"
#include "scan_support.h"

using namespace scan_test;

namespace {

// Makes repeatable noise with a linear congruential generator whose state lives in the captured s,
// so every sample depends on how many were drawn before it. The seed leaves out whiteIsZero, so
// two images that differ just in polarity hold the same samples.
RawImage noisy(uint32_t rows, uint32_t cols, uint32_t channels, uint32_t bits, uint32_t whiteIsZero = 0) {
  uint32_t s = rows * 131 + cols * 7 + channels + bits;
  RawImage im = imageFrom(rows, cols, channels, bits, [&](uint32_t, uint32_t, uint32_t) {
    s = s * 214013u + 2531011u;
    // The samples skip the lowest bits of the state, because the low bits of a generator modulo
    // 2^32 repeat after short periods. 16-bit samples take bits 8 to 23, 8-bit samples bits 16 to
    // 23.
    return bits == 16 ? (s >> 8) & 0xFFFF : (s >> 16) & 0xFF;
  });
  im.whiteIsZero = whiteIsZero;
  return im;
}

/* Runs in -> stages -> tag tap (-> data tap); false when a set-up or the
 * run fails. */
bool runTags(const RawImage &in, const std::function<int(ProcessADT *)> &stages, Tap &tags,
             Tap *data = nullptr) {
  // The jobs form a chain in the order they are appended, so the taps go on after the stages and
  // record what the stages put out. The first set-up that fails ends the function before any row
  // is pulled.
  Pipeline pipe(in);
  if (pipe.inputRc() != 0 || stages(pipe.process()) != 0 || tagTap(pipe.process(), tags) != 0) return false;
  if (data != nullptr && dataTap(pipe.process(), *data) != 0) return false;
  return QIL_doProcess(pipe.process()) == 0;
}

// One sample layout to test, used both as the parameter of the LuminanceTag suite and as the loop
// variable of the filtered gray test.
struct Format {
  uint32_t channels, bits, whiteIsZero;
};

class LuminanceTag : public testing::TestWithParam<Format> {};

TEST_P(LuminanceTag, MatchesReference) {
  const Format f = GetParam();
  const RawImage in = noisy(5, 37, f.channels, f.bits, f.whiteIsZero);
  Tap tags;
  ASSERT_TRUE(runTags(in, set8BitGray, tags));
  expectPlanesEqual(tags.rows, refLuminance(in), "luminance tag");
}

/* Two channels have no luminance rule: their tags are 0. */
INSTANTIATE_TEST_SUITE_P(Formats, LuminanceTag,
                         testing::Values(Format{1, 8, 0}, Format{1, 8, 1}, Format{1, 16, 0}, Format{1, 16, 1},
                                         Format{3, 8, 0}, Format{3, 16, 0}, Format{2, 8, 0}));

TEST(LuminanceTag, OneBitRowsPassUnchanged) {
  // The image is built as two 8-bit columns and then relabelled as 16 one-bit columns. Both
  // describe the same two bytes a row, so the data needs no repacking and the comparison below
  // covers 2 bytes.
  RawImage in = makeImage8(3, 2, 1, [](uint32_t r, uint32_t i) { return uint8_t(0xA5 ^ (r + i)); });
  in.bits = 1, in.cols = 16;
  Pipeline pipe(in);
  ASSERT_EQ(pipe.inputRc(), 0);
  ASSERT_EQ(set8BitGray(pipe.process()), 0);
  EXPECT_TRUE(pullRowsDirect(pipe.process(), 3, [&](uint32_t r, rowCDT *row) {
    // The stage must add no tag plane to 1-bit rows, so the rows are pulled directly and the null
    // tag pointer is checked on each.
    EXPECT_EQ(row->tag, nullptr);
    EXPECT_EQ(memcmp(row->data, in.row(r), 2), 0);
  }));
}

TEST(LuminanceTag, NullProcessIsRefused) {
  LogCapture log;
  EXPECT_EQ(set8BitGray(nullptr), -1);
  EXPECT_EQ(setFiltered5BitGray(nullptr), -1);
  EXPECT_EQ(setGrayTag(nullptr, 300, nullptr, nullptr, 0, nullptr), -1);
  // Each of the three refusals must log exactly one assertion, besides returning -1.
  EXPECT_EQ(log.assertions(), 3);
}

/* Gray tag on noise with and without tables, line delay and tags before. */
struct GrayTagCase {
  // With table unset the stage gets a null lut. tagged puts a tagging job in front of the stage,
  // and a cols of 1 makes the first pixel of a row also its last.
  uint32_t channels, bits, dpi, whiteIsZero;
  bool table, lineDelay, tagged;
  uint32_t cols;
};

class GrayTag : public testing::TestWithParam<GrayTagCase> {};

TEST_P(GrayTag, MatchesReference) {
  const GrayTagCase k = GetParam();
  const RawImage in = noisy(7, k.cols, k.channels, k.bits, k.whiteIsZero);
  uint8_t lut[256];
  for (int i = 0; i < 256; ++i) lut[i] = uint8_t((i * 7) % 251);
  /* Tags from before: halftone-score bits, and some bytes of 255. */
  auto before = [](uint32_t r, uint32_t x) {
    // Every ninth pixel along a row is 255, and the others hold a multiple of 4 from 0 to 60. For
    // example r = 1, x = 2 gives (5 % 16) << 2 = 20, while r = 0, x = 0 gives 255.
    return uint8_t((r + x) % 9 == 0 ? 255 : ((r * 3 + x) % 16) << 2);
  };
  Tap tags, data;
  const uint32_t flags = k.lineDelay ? kGrayTagLineDelay : 0;
  ASSERT_TRUE(runTags(
      in,
      [&](ProcessADT *p) {
        // The tagger has to be appended before the gray tag job, since a job sees only what the
        // jobs ahead of it have produced.
        if (k.tagged) appendTagger(p, before);
        return setGrayTag(p, k.dpi, k.table ? lut : nullptr, nullptr, flags, nullptr);
      },
      tags, &data));
  // The same tags are rebuilt for the reference from the same function. Without earlier tags the
  // rows stay empty, which is how the reference is told that there were none.
  Plane given(in.rows);
  if (k.tagged)
    for (uint32_t r = 0; r < in.rows; ++r)
      for (uint32_t x = 0; x < in.cols; ++x) given[r].push_back(before(r, x));
  GrayTagSettings g;
  g.dpi = k.dpi, g.lut = k.table ? lut : nullptr, g.lineDelay = k.lineDelay;
  Plane refTags;
  RawImage refData;
  refGrayTag(in, given, g, refTags, refData);
  expectPlanesEqual(tags.rows, refTags, "gray tag");
  // The samples are compared as well as the tags, because the reference computes an output image
  // of its own and does not just hand back the input.
  expectPlanesEqual(data.rows, rowsOf(refData), "gray tag samples");
}

INSTANTIATE_TEST_SUITE_P(Cases, GrayTag,
                         testing::Values(GrayTagCase{1, 8, 300, 0, false, false, false, 23},
                                         GrayTagCase{1, 8, 299, 1, false, false, true, 23},
                                         GrayTagCase{1, 16, 300, 1, false, false, true, 23},
                                         GrayTagCase{3, 8, 300, 0, true, false, true, 23},
                                         GrayTagCase{3, 8, 200, 0, true, true, false, 23},
                                         GrayTagCase{3, 16, 600, 0, false, true, true, 23},
                                         GrayTagCase{3, 8, 300, 0, true, true, true, 1}));

/* Thresholds 100, 150 (152 below 300 dpi) and 180 on gray pixels. */
TEST(GrayTag, ClassBoundaries) {
  // The levels sit on both sides of each threshold. 151 and 152 are there for the lower
  // resolution, where the middle threshold moves up by 2.
  const std::vector<uint8_t> levels = {99, 100, 149, 150, 151, 152, 180, 181, 255};
  const RawImage in =
      makeImage8(1, uint32_t(levels.size()), 1, [&](uint32_t, uint32_t i) { return levels[i]; });
  Tap at300, at299;
  ASSERT_TRUE(runTags(
      in, [](ProcessADT *p) { return setGrayTag(p, 300, nullptr, nullptr, 0, nullptr); }, at300));
  ASSERT_TRUE(runTags(
      in, [](ProcessADT *p) { return setGrayTag(p, 299, nullptr, nullptr, 0, nullptr); }, at299));
  // The boundaries are not symmetric: 100 and 150 already belong to the class above them, while
  // 180 still belongs to the class below and 181 is the first to get 192.
  EXPECT_EQ(at300.rows[0], (std::vector<uint8_t>{2, 66, 66, 128, 128, 128, 128, 192, 192}));
  // At 299 dpi only 150 and 151 change, from 128 to 66, because they now lie under the middle
  // threshold of 152.
  EXPECT_EQ(at299.rows[0], (std::vector<uint8_t>{2, 66, 66, 66, 66, 128, 128, 192, 192}));
}

/* Table values that differ by exactly 2t are near-neutral, by 2t + 1
 * coloured; the last RGB pixel copies its left neighbour's tag. */
TEST(GrayTag, NeutralityAndLastPixel) {
  uint8_t lut[256] = {};
  // The entries are chosen so that the differences can be read off directly: sample 10 maps to 0,
  // so the green entry alone is the spread of each of the first three pixels, 60, 61 and 30.
  lut[10] = 0, lut[70] = 60, lut[71] = 61, lut[40] = 30;
  /* t = 30 at 300 dpi: pixel 0 differs by 60 (2t), pixel 1 by 61, pixel 2
   * by 30 (t), the last pixel is light but copies pixel 2. */
  const std::vector<std::vector<uint8_t>> px = {{10, 70, 10}, {10, 71, 10}, {10, 40, 10}, {250, 250, 250}};
  const RawImage in = makeImage8(1, 4, 3, [&](uint32_t, uint32_t i) { return px[i / 3][i % 3]; });
  Tap tags;
  ASSERT_TRUE(runTags(
      in, [&](ProcessADT *p) { return setGrayTag(p, 300, lut, nullptr, 0, nullptr); }, tags));
  EXPECT_EQ(tags.rows[0], (std::vector<uint8_t>{1, 0, 2, 2}));
}

TEST(FilteredGray, MatchesReference) {
  for (const Format f :
       {Format{1, 8, 0}, Format{1, 8, 1}, Format{1, 16, 1}, Format{3, 8, 0}, Format{3, 16, 0}}) {
    const RawImage in = noisy(4, 19, f.channels, f.bits, f.whiteIsZero);
    // The product runs past 255 and wraps in the cast, so the earlier tags take on many different
    // bit patterns. Row 3, column 18 gives 183 + 306 = 489, stored as 233.
    auto before = [](uint32_t r, uint32_t x) { return uint8_t(r * 61 + x * 17); };
    Tap tags;
    ASSERT_TRUE(runTags(
        in,
        [&](ProcessADT *p) {
          appendTagger(p, before);
          return setFiltered5BitGray(p);
        },
        tags));
    Plane given(in.rows);
    for (uint32_t r = 0; r < in.rows; ++r)
      for (uint32_t x = 0; x < in.cols; ++x) given[r].push_back(before(r, x));
    expectPlanesEqual(tags.rows, refFilteredGray(in, given), "filtered gray " + std::to_string(f.channels));
  }
  /* Tag 0 and a white RGB pixel: (3 x 1020) >> 5 = 95, 88 after the mask. */
  const RawImage white = makeImage8(1, 1, 3, [](uint32_t, uint32_t) { return uint8_t(255); });
  Tap tags;
  ASSERT_TRUE(runTags(
      white,
      [](ProcessADT *p) {
        appendTagger(p, [](uint32_t, uint32_t) { return uint8_t(0); });
        return setFiltered5BitGray(p);
      },
      tags));
  // 95 is 01011111 in binary, and clearing its low three bits leaves 01011000, which is 88.
  EXPECT_EQ(tags.rows[0][0], 88);
}

/* ---- the parameters file ---- */

struct File {
  // Owns a temporary file that holds the given text. The rewind puts the reader at the first byte
  // and is also what C requires between writing and reading one stream. The stream is closed with
  // the object, so the object must outlive the calls that read from f.
  FILE *f;
  explicit File(const std::string &text) : f(tmpfile()) {
    fputs(text.c_str(), f);
    rewind(f);
  }
  ~File() { fclose(f); }
};

TEST(ParamsFile, ReadsDecimalIntegersStrictly) {
  struct Case {
    const char *text;
    bool ok;
    int32_t value;
  } cases[] = {{" \t\n 42 next", true, 42}, {"-7", true, -7},  {"+5\n", true, 5}, {"", false, 0},
               {"   ", false, 0},           {"12a", false, 0}, {"-", false, 0},   {"0x10", false, 0},
               {"99999999999", false, 0},   {"256", false, 0}, {"-1", false, 0},  {"1,2", false, 0}};
  for (const Case &c : cases) {
    File file(c.text);
    // 1234 lies outside the accepted range, so it can only survive if the reader left the output
    // alone. A failed read must not store anything.
    int32_t v = 1234;
    // The lower bound drops to -100 only where a negative result is expected. The case "-1" has
    // the value 0, so it is read with a bound of 0 and fails on range, not on syntax.
    const int32_t lo = c.value < 0 ? -100 : 0;
    EXPECT_EQ(qil_readParamInt(file.f, lo, 255, &v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
    if (!c.ok) {
      EXPECT_EQ(v, 1234) << c.text;
    }
  }
  File twice("17 23");
  int32_t a = 0, b = 0;
  ASSERT_TRUE(qil_readParamInt(twice.f, 0, 100, &a));
  // The reader must not swallow the character that ends a number. Taking the space here by hand
  // leaves the stream at the 2 of 23 for the next read.
  EXPECT_EQ(fgetc(twice.f), ' '); /* left right after the digits */
  ASSERT_TRUE(qil_readParamInt(twice.f, 0, 100, &b));
  EXPECT_EQ(a + b, 40);
}

class ParamsStages : public testing::Test {
 protected:
  // The image is declared before the pipeline because members are initialised in declaration order
  // and the pipeline is built from it.
  RawImage in = makeImage8(3, 8, 1, [](uint32_t, uint32_t i) { return uint8_t(i * 30); });
  Pipeline pipe{in};
  LogCapture log;
  ProcessADT *p() { return pipe.process(); }
  // The cast is unchecked, so the job passed in must be one that setGrayTag appended.
  QIL_grayTagParams *grayTag(Job *job) { return static_cast<QIL_grayTagParams *>(job->params); }
};

TEST_F(ParamsStages, GrayTagReadsItsThreshold) {
  File good("45 rest");
  ASSERT_EQ(setGrayTag(p(), 300, nullptr, nullptr, 0, good.f), 0);
  EXPECT_EQ(grayTag(pipe.tail())->neutralThreshold, 45);
  // Multiplying by 257 stretches an 8-bit threshold over the 16-bit range, with 255 becoming
  // 65535. Here 45 becomes 11565.
  EXPECT_EQ(grayTag(pipe.tail())->thresholds16[0], 45 * 257);
  for (const char *bad : {"", "x", "256", "4 5"}) {
    Job *before = pipe.tail();
    File file(bad);
    if (std::string(bad) == "4 5") {
      ASSERT_EQ(setGrayTag(p(), 300, nullptr, nullptr, 0, file.f), 0); /* one integer is all it reads */
      continue;
    }
    EXPECT_EQ(setGrayTag(p(), 300, nullptr, nullptr, 0, file.f), -1) << bad;
    // A refused set-up must leave the chain as it was, with no half-built job at its end.
    EXPECT_EQ(pipe.tail(), before) << bad;
  }
  // Four texts are tried but "4 5" is accepted, so three messages remain.
  EXPECT_EQ(log.count("QIL_setGrayTag: error reading parameters file\n"), 3);
}

TEST_F(ParamsStages, GraynessSetsTheMiddleThresholdAndOffset) {
  struct Case {
    int second;
    int middle;
  } cases[] = {{149, 152}, {150, 152}, {151, 152}, {152, 152}, {153, 156}, {0, 0}, {252, 252}};
  for (const Case &c : cases) {
    // Each case gets a new pipeline so that its own gray tag job is the one right before the
    // grayness job.
    Pipeline pipe2(in);
    ASSERT_EQ(setGrayTag(pipe2.process(), 300, nullptr, nullptr, 0, nullptr), 0);
    Job *gt = pipe2.tail();
    // The eleven numbers are read in groups of 3, 3, 4 and 1, and 77 is a twelfth that must remain
    // unread.
    File file("9 " + std::to_string(c.second) + " 9\n10 1 2\n1 2 3 4\n5 77");
    ASSERT_EQ(setGrayness(pipe2.process(), 300, file.f), 0);
    EXPECT_EQ(grayTag(gt)->middleThreshold, c.middle);
    EXPECT_EQ(grayTag(gt)->thresholds16[2], c.middle * 257);
    EXPECT_EQ(static_cast<QIL_graynessParams *>(pipe2.tail()->params)->offset, 10 - 3 * 3);
    int32_t next = 0;
    ASSERT_TRUE(qil_readParamInt(file.f, 0, 100, &next)); /* the stream goes on after the eleventh */
    EXPECT_EQ(next, 77);
  }
}

TEST_F(ParamsStages, GraynessFailsWholeOnABadFile) {
  ASSERT_EQ(setGrayTag(p(), 300, nullptr, nullptr, 0, nullptr), 0);
  Job *gt = pipe.tail();
  struct Case {
    // The message names the group in which reading failed. Nine numbers, for example, fill the
    // first two groups and stop one short in the third. 253 is refused in the first group although
    // it fits a byte, since rounding it up would give 256.
    const char *text, *message;
  } cases[] = {{"1 149", "(1st time)"},
               {"1 253 1", "(1st time)"},
               {"1 149 1 2 3", "(2nd time)"},
               {"1 149 1 2 3 4 5 6 7", "(3rd time)"},
               {"1 149 1 2 3 4 5 6 7 8", "(4th time)"},
               {"1 149 1 2 3 4 5 6 7 8 x", "(4th time)"}};
  for (const Case &c : cases) {
    File file(c.text);
    EXPECT_EQ(setGrayness(p(), 300, file.f), -1) << c.text;
    EXPECT_EQ(pipe.tail(), gt) << c.text;
    // Most of these files hold a valid 149, which would turn the threshold into 152. It must stay
    // at the 150 set for 300 dpi, so nothing may be applied until the whole file has been read.
    EXPECT_EQ(grayTag(gt)->middleThreshold, 150) << c.text;
    EXPECT_TRUE(
        log.contains(std::string("QIL_setGrayness: error reading parameters file ") + c.message + "\n"))
        << c.text;
  }
}

TEST_F(ParamsStages, GraynessTouchesOnlyAGrayTagRightBeforeIt) {
  ASSERT_EQ(setGrayTag(p(), 300, nullptr, nullptr, 0, nullptr), 0);
  Job *gt = pipe.tail();
  // The luminance job now stands between the two, so the grayness stage must not reach past it to
  // change the gray tag job.
  ASSERT_EQ(set8BitGray(p()), 0);
  File file("0 100 0 0 0 0 0 0 0 0 0");
  // An unusable middle threshold is not an error: the set-up succeeds and only logs that the value
  // was ignored. 100 is already a multiple of 4, so the log shows it unrounded.
  ASSERT_EQ(setGrayness(p(), 300, file.f), 0);
  EXPECT_EQ(grayTag(gt)->middleThreshold, 150);
  EXPECT_TRUE(log.mentions("middle threshold 100 not used"));
}

}  // namespace
