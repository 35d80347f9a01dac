/* The small symmetric filter, its tag mode and the sharpening levels. */
#include <gtest/gtest.h>

#include "filter/small_filter.h"
#include "filter_support.h"
#include "log_capture.h"
#include "scratch_dir.h"

using namespace filter_test;

namespace {

/* The full kernel of size 3 or 5 from its coefficients. */
Kernel fullKernel(uint32_t size, const std::vector<int8_t> &c, uint32_t shift, int32_t offset) {
  // The divisor 1 << shift lets the plain reference convolution stand in for the shift: shift 5
  // divides by 32. The shift must stay below 32.
  Kernel k{size, size, {}, 1u << shift, offset};
  if (size == 3) {
    // c[0] is the centre, c[1] the four direct neighbours and c[2] the four corners. A fourth
    // coefficient is ignored at this size.
    k.k = {c[2], c[1], c[2], c[1], c[0], c[1], c[2], c[1], c[2]};
  } else {
    // c[0] occurs once, c[4] eight times and the others four times each. For {56, 2, -1, 0, -3,
    // -1} the sum is 56 + 8 - 4 + 0 - 24 - 4 = 32.
    k.k = {c[5], c[4], c[2], c[4], c[5], c[4], c[3], c[1], c[3], c[4], c[2], c[1], c[0],
           c[1], c[2], c[4], c[3], c[1], c[3], c[4], c[5], c[4], c[2], c[4], c[5]};
  }
  return k;
}

/* What the small filter makes: the full kernel on interior pixels that
 * pass the edge test, the input elsewhere. */
RawImage referenceSmall(const RawImage &in, uint32_t size, const std::vector<int8_t> &c, uint32_t shift,
                        int32_t offset, uint32_t threshold) {
  RawImage full = referenceFilter(in, {fullKernel(size, c, shift, offset)}, false);
  // Starting from a copy leaves the margin columns and the pixels that fail the edge test at their
  // input values.
  RawImage out = in;
  const uint32_t C = in.channels, m = size / 2, bytes = in.bits / 8;
  // Every row is filtered, since the reference repeats the first and last rows, but m columns on
  // each side are skipped. Writing x + m < cols avoids the unsigned wrap that cols - m would give
  // on a narrow image.
  for (uint32_t r = 0; r < in.rows; ++r)
    for (uint32_t x = m; x + m < in.cols; ++x)
      for (uint32_t ch = 0; ch < C; ++ch) {
        const uint32_t i = x * C + ch;
        const int32_t s = sampleAt(in, r, i);
        auto differs = [&](uint32_t rr, uint32_t ii) {
          // The comparison is strict: a neighbour differing by exactly the threshold does not
          // count.
          return uint32_t(std::abs(sampleAt(in, rr, ii) - s)) > threshold;
        };
        // Threshold 0 lets every pixel through, flat ones included. In the first and last row the
        // missing neighbour is replaced by the pixel itself, which differs by 0 and so never
        // passes. i - C cannot wrap because x is at least 1.
        const bool edge = threshold == 0 || differs(r > 0 ? r - 1 : 0, i) ||
                          differs(r + 1 < in.rows ? r + 1 : r, i) || differs(r, i - C) || differs(r, i + C);
        if (edge)
          memcpy(&out.data[(size_t(r) * in.cols * C + i) * bytes],
                 &full.data[(size_t(r) * in.cols * C + i) * bytes], bytes);
      }
  return out;
}

// Only the pointer of c is passed on, not its length. The lists used here hold four values for
// size 3 and six for size 5.
int setSmall(ProcessADT *p, uint32_t size, const std::vector<int8_t> &c, uint32_t shift, int32_t offset,
             uint32_t threshold, uint32_t tagMode = 0) {
  return QIL_setSmall2DFilter(p, size, c.data(), shift, offset, threshold, tagMode);
}

// Indexed by sharpening level: levels 0 and 1 are 3 x 3, levels 2 to 4 are 5 x 5. Each full kernel
// sums to 32, for example 64 - 4 x 8, which shift 5 divides back to a gain of 1.
const std::vector<std::vector<int8_t>> kLevels = {
    {64, -8, 0, 0}, {96, -16, 0, 0}, {56, 2, -1, 0, -3, -1}, {64, 0, 0, 0, -4, 0}, {96, 0, 0, 0, -8, 0}};

}  // namespace

TEST(Sharpen, FlatImagesComeOutUnchanged) {
  for (uint32_t level = 0; level <= 4; ++level)
    for (uint32_t bits : {8u, 16u})
      for (uint32_t channels : {1u, 3u}) {
        /* Flat per channel, each channel its own value. */
        auto flat = [channels](uint32_t, uint32_t i) { return 90 + i % channels; };
        // The 16-bit values run from 400 x 90 = 36000 upwards, above 32767, so samples read as
        // signed would show up here.
        RawImage in =
            bits == 8
                ? makeImage8(7, 8, channels, [&](uint32_t r, uint32_t i) { return uint8_t(flat(r, i)); })
                : makeImage16(7, 8, channels,
                              [&](uint32_t r, uint32_t i) { return uint16_t(400 * flat(r, i)); });
        RawImage out = runOk(in, [&](ProcessADT *p) { return QIL_setSharpen(p, 300, 300, level); });
        EXPECT_EQ(out.data, in.data) << "level " << level << ", " << bits << " bits, " << channels
                                     << " channels";
      }
}

TEST(Sharpen, SingleBrightPixelAtLevel0) {
  RawImage in =
      makeImage8(5, 5, 1, [](uint32_t r, uint32_t i) { return uint8_t(r == 2 && i == 2 ? 200 : 100); });
  RawImage out = runOk(in, [](ProcessADT *p) { return QIL_setSharpen(p, 200, 200, 0); });
  EXPECT_EQ(out.row(2)[2], 255); /* (64 x 200 - 32 x 100 + 16) >> 5 = 300 */
  // A direct neighbour sees the bright pixel once at weight -8: (64 x 100 - 8 x (200 + 3 x 100) +
  // 16) >> 5 = 2416 >> 5 = 75.
  for (auto [r, x] : {std::pair{1, 2}, {3, 2}, {2, 1}, {2, 3}}) EXPECT_EQ(out.row(r)[x], 75) << r << "," << x;
  // The bright pixel is diagonal to this one, and the corner weight of level 0 is 0, so nothing
  // changes.
  EXPECT_EQ(out.row(1)[1], 100);
}

TEST(Sharpen, LevelsMatchTheirKernelsAndSetTheResolution) {
  LogCapture log;
  for (uint32_t level = 0; level <= 4; ++level) {
    RawImage in = noiseImage(9, 12, 3, 8, level + 1);
    const uint32_t size = level < 2 ? 3 : 5;
    Pipeline pipe(in);
    // Two different resolutions, so that swapped x and y values would be noticed below.
    ASSERT_EQ(QIL_setSharpen(pipe.process(), 300, 400, level), 0);
    RawImage out;
    ASSERT_TRUE(pipe.pull(out));
    EXPECT_EQ(out.data, referenceSmall(in, size, kLevels[level], 5, 0, 0).data) << "level " << level;
    uint32_t x = 0, y = 0;
    ASSERT_EQ(QIL_getImageResolution(pipe.process(), &x, &y), 0);
    EXPECT_EQ(x, 300u);
    EXPECT_EQ(y, 400u);
  }
  EXPECT_TRUE(log.contains("setSharpen() ok\n"));
  /* A level above 4 adds no filter but still sets the resolution. */
  Pipeline pipe(noiseImage(3, 3, 1));
  // Comparing the tail before and after shows whether a job was appended.
  Job *before = pipe.tail();
  EXPECT_EQ(QIL_setSharpen(pipe.process(), 300, 300, 5), 0);
  EXPECT_EQ(pipe.tail(), before);
  EXPECT_EQ(QIL_setSharpen(nullptr, 300, 300, 0), -1);
}

TEST(SmallFilter, MatchesTheReferenceWithEdgeThresholds) {
  // Thresholds are given for 8 bits. The 99 in the first list sits in the slot a 3 x 3 kernel does
  // not use, so reading it would break the match. Shift 31 is an upper limit case: the largest
  // sum, 9 x 65535 = 589815, stays far below half the divisor and every interior sample becomes 0.
  struct Case {
    uint32_t size;
    std::vector<int8_t> c;
    uint32_t shift;
    int32_t offset;
    uint32_t threshold;
  } cases[] = {
      {3, {20, -3, 1, 99}, 3, 5, 0},        {3, {127, -128, 127, 0}, 8, 0, 0},
      {3, {64, -8, 0, 0}, 5, 0, 30},        {5, {56, 2, -1, 0, -3, -1}, 5, 0, 0},
      {5, {-9, 4, 7, -2, 3, 1}, 4, 128, 0}, {5, {127, 127, 127, 127, 127, 127}, 12, -7, 0},
      {5, {96, 0, 0, 0, -8, 0}, 5, 0, 60},  {3, {1, 1, 1, 0}, 31, 0, 0},
      {3, {100, -20, -5, 0}, 1, -40000, 0},
  };
  for (const Case &c : cases)
    for (uint32_t bits : {8u, 16u})
      for (uint32_t channels : {1u, 3u}) {
        RawImage in = noiseImage(8, 13, channels, bits, c.size + bits + channels);
        // 257 carries the 8-bit range to 16 bits, 255 x 257 = 65535; a threshold of 30 becomes
        // 7710.
        const uint32_t threshold = bits == 16 ? c.threshold * 257 : c.threshold;
        RawImage out =
            runOk(in, [&](ProcessADT *p) { return setSmall(p, c.size, c.c, c.shift, c.offset, threshold); });
        EXPECT_EQ(out.data, referenceSmall(in, c.size, c.c, c.shift, c.offset, threshold).data)
            << "size " << c.size << " k0 " << int(c.c[0]) << " shift " << c.shift << " threshold "
            << threshold << ", " << bits << " bits, " << channels << " channels";
      }
}

TEST(SmallFilter, EdgeThresholdLooksOnlyAtDirectNeighbours) {
  /* Diagonal neighbours far off, direct ones within 10: the pixel keeps
   * its value. */
  RawImage in = makeImage8(
      3, 3, 1, [](uint32_t r, uint32_t i) { return uint8_t((r + i) % 2 == 0 ? (r == 1 ? 100 : 250) : 95); });
  // The centre is 100 and its direct neighbours 95, a difference of 5 within the threshold of 10.
  // The corners at 250 must not trigger the filter, although the kernel gives them weight.
  RawImage out = runOk(in, [](ProcessADT *p) { return setSmall(p, 3, {16, 0, 4, 0}, 5, 0, 10); });
  EXPECT_EQ(out.row(1)[1], 100);
  // With threshold 0 the same kernel does run and gives 5616 >> 5 = 175, which proves that the
  // edge test held the pixel above.
  RawImage unthresholded = runOk(in, [](ProcessADT *p) { return setSmall(p, 3, {16, 0, 4, 0}, 5, 0, 0); });
  EXPECT_EQ(unthresholded.row(1)[1], (16 * 100 + 16 * 250 + 16) >> 5);
}

TEST(SmallFilter, OtherImagesPassUnchanged) {
  /* Four channels, gray with alpha, 1 bit. */
  for (uint32_t channels : {2u, 4u}) {
    RawImage in = noiseImage(5, 6, channels);
    EXPECT_EQ(runOk(in, [](ProcessADT *p) { return QIL_setSharpen(p, 300, 300, 1); }).data, in.data)
        << channels;
  }
  RawImage bits = makeImage8(4, 1, 1, [](uint32_t r, uint32_t) { return uint8_t(0x5A + r); });
  // The image is built as one byte per row and then relabelled: eight 1-bit pixels still fill
  // exactly that byte, so the data stays valid.
  bits.bits = 1;
  bits.cols = 8;
  EXPECT_EQ(runOk(bits, [](ProcessADT *p) { return QIL_setSharpen(p, 300, 300, 4); }).data, bits.data);
  /* Rows narrower than the kernel keep their samples. */
  RawImage narrow = noiseImage(4, 4, 3);
  // Level 3 uses a 5 x 5 kernel, and four columns leave no pixel with two neighbours on both
  // sides.
  EXPECT_EQ(runOk(narrow, [](ProcessADT *p) { return QIL_setSharpen(p, 300, 300, 3); }).data, narrow.data);
}

TEST(SmallFilter, FirstAndLastTwoColumnsOfA5x5KeepTheInput) {
  RawImage in = noiseImage(6, 9, 3);
  RawImage out = runOk(in, [](ProcessADT *p) { return QIL_setSharpen(p, 300, 300, 2); });
  // Rows 0 and 5 are included too: the margin applies to columns alone.
  for (uint32_t r = 0; r < in.rows; ++r)
    for (uint32_t x : {0u, 1u, 7u, 8u})
      for (uint32_t c = 0; c < 3; ++c) EXPECT_EQ(out.row(r)[x * 3 + c], in.row(r)[x * 3 + c]);
}

TEST(SmallFilter, TagModeFiltersOnlyTheTagPlane) {
  RawImage in = noiseImage(7, 10, 3);
  auto tagOf = [](uint32_t r, uint32_t x) { return uint8_t((r * 37 + x * 11) * 5); };
  Pipeline pipe(in);
  // The tagger goes in before the filter, so the rows the filter pulls already carry tags.
  appendTagger(pipe.process(), tagOf);
  // The coefficients sum to -8 + 4 + 4 = 0, so a flat tag area would come out at the offset, 128.
  ASSERT_EQ(setSmall(pipe.process(), 5, {-8, 1, 0, 1, 0, 0}, 3, 128, 0, 1), 0);
  RawImage tags = makeImage8(in.rows, in.cols, 1, [&](uint32_t r, uint32_t x) { return tagOf(r, x); });
  RawImage expected = referenceSmall(tags, 5, {-8, 1, 0, 1, 0, 0}, 3, 128, 0);
  // Rows are pulled directly because the check needs each row's tag pointer beside its data. The
  // image data must equal the input while the tags equal the filtered reference.
  ASSERT_TRUE(pullRowsDirect(pipe.process(), in.rows, [&](uint32_t r, rowCDT *row) {
    ASSERT_NE(row->tag, nullptr);
    EXPECT_EQ(memcmp(row->data, in.row(r), in.bytesPerRow()), 0) << "row " << r;
    EXPECT_EQ(memcmp(row->tag, expected.row(r), in.cols), 0) << "row " << r;
  }));
}

TEST(SmallFilter, TagModeWithoutTagPlanesHandsRowsOn) {
  RawImage in = noiseImage(4, 6, 1);
  // On noise this smoothing kernel would alter samples, so equal data shows that tag mode left the
  // image plane alone.
  RawImage out = runOk(in, [](ProcessADT *p) { return setSmall(p, 3, {8, 1, 1, 0}, 4, 0, 0, 1); });
  EXPECT_EQ(out.data, in.data);
}

TEST(SmallFilter, RefusalsAndWarnings) {
  LogCapture log;
  Pipeline pipe(noiseImage(3, 3, 1));
  Job *before = pipe.tail();
  // Tag mode with a threshold reports success but only warns; the tail check further down confirms
  // that no job was added.
  EXPECT_EQ(setSmall(pipe.process(), 3, {1, 1, 1, 1}, 4, 0, 5, 1), 0);
  EXPECT_TRUE(log.contains(
      "QIL_setSmall2DFilter: WARNING - no action since we don't support thresholded filtering of tags\n"));
  // Shifts 0 and 32 lie just outside the range; 1 and 31 are accepted in the reference test above.
  EXPECT_EQ(setSmall(pipe.process(), 3, {1, 1, 1, 1}, 0, 0, 0), -1);
  EXPECT_EQ(setSmall(pipe.process(), 3, {1, 1, 1, 1}, 32, 0, 0), -1);
  EXPECT_EQ(setSmall(pipe.process(), 4, {1, 1, 1, 1, 1}, 4, 0, 0), -1);
  EXPECT_EQ(QIL_setSmall2DFilter(pipe.process(), 3, nullptr, 4, 0, 0, 0), -1);
  EXPECT_EQ(pipe.tail(), before);
  EXPECT_EQ(QIL_setSharpenUSM(pipe.process(), 2.0, 1.0, 0.0), -1);
  EXPECT_TRUE(log.mentions("QIL_setSharpenUSM: library not configured to support this function"));
  EXPECT_EQ(pipe.tail(), before);
}

class SharpenVips : public uvo_test::ScratchDirTest {};

TEST_F(SharpenVips, InteriorColumnsMatchConviForEveryLevel) {
  for (uint32_t channels : {1u, 3u}) {
    RawImage in = noiseImage(21, 26, channels, 8, 60 + channels);
    // The suffix matters: vips chooses the format it writes from the file name, and the result is
    // read back as PGM or PPM.
    const std::string src = path(channels == 1 ? "in.pgm" : "in.ppm"),
                      out = path(channels == 1 ? "out.pgm" : "out.ppm");
    writePnm(in, src);
    for (uint32_t level = 0; level <= 4; ++level) {
      const uint32_t size = level < 2 ? 3 : 5;
      writeMask(fullKernel(size, kLevels[level], 5, 0), path("mask.mat"));
      uvo_test::Raster vips = runVips({"convi", src, out, path("mask.mat")}, out);
      RawImage ours = runOk(in, [&](ProcessADT *p) { return QIL_setSharpen(p, 300, 300, level); });
      // The margin of size / 2 leaves out the side columns, which our filter keeps as input while
      // vips filters them. All rows are compared, since both repeat the edge rows.
      expectInteriorEqual(ours, vips, size / 2, "level " + std::to_string(level));
    }
  }
}
