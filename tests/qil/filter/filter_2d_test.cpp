/* The general 2-D filter: rounding, channels, the folded path, edges and
 * refusals, against a plain reference and against libvips. */
#include <gtest/gtest.h>

#include "filter/filter_2d.h"
#include "filter_support.h"
#include "log_capture.h"
#include "scratch_dir.h"

using namespace filter_test;

namespace {

/* Appends the general filter for kernels (count 0 for one kernel on every
 * channel). */
int setFilter(ProcessADT *p, const std::vector<Kernel> &kernels, uint32_t count) {
  std::vector<int32_t> all;
  std::vector<uint32_t> h, w, d;
  std::vector<int32_t> o;
  for (const Kernel &k : kernels) {
    all.insert(all.end(), k.k.begin(), k.k.end());
    h.push_back(k.h);
    w.push_back(k.w);
    d.push_back(k.divisor);
    o.push_back(k.offset);
  }
  return QIL_set2DFilter(p, all.data(), h.data(), w.data(), d.data(), o.data(), count);
}

RawImage filtered(const RawImage &in, const std::vector<Kernel> &kernels, uint32_t count) {
  return runOk(in, [&](ProcessADT *p) { return setFilter(p, kernels, count); });
}

}  // namespace

TEST(Filter2D, BoxBlurKeepsAConstantImageEverywhere) {
  RawImage in = makeImage8(6, 7, 3, [](uint32_t, uint32_t i) { return uint8_t(40 + i % 3); });
  RawImage out = filtered(in, {{3, 3, std::vector<int32_t>(9, 1), 9, 0}}, 0);
  EXPECT_EQ(out.data, in.data);
}

TEST(Filter2D, DivisorRoundsHalfAwayFromZero) {
  /* A 1 x 1 kernel of coefficient c on samples of 1 gives the sum c; the
   * offset 10 shows negative quotients. A divisor of 8 is a shift. */
  struct Case {
    int32_t c;
    uint32_t d;
    int expected;
  } cases[] = {{4, 8, 11},  {-4, 8, 9},  {3, 6, 11}, {-3, 6, 9}, {3, 8, 10}, {-3, 8, 10},
               {12, 8, 12}, {-12, 8, 8}, {5, 6, 11}, {-5, 6, 9}, {2, 6, 10}, {-2, 6, 10}};
  RawImage ones = makeImage8(2, 2, 1, [](uint32_t, uint32_t) { return uint8_t(1); });
  for (const Case &c : cases) {
    RawImage out = filtered(ones, {{1, 1, {c.c}, c.d, 10}}, 0);
    EXPECT_EQ(out.data[0], c.expected) << c.c << " / " << c.d;
  }
  /* The shift path is taken for powers of two, division otherwise. */
  LogCapture log;
  Pipeline pipe(ones);
  ASSERT_EQ(setFilter(pipe.process(), {{1, 1, {1}, 8, 0}, {1, 1, {1}, 6, 0}}, 2), 0);
  auto *p = static_cast<QIL_2DFilterParams *>(pipe.tail()->params);
  EXPECT_EQ(p->shifts[0], 3);
  EXPECT_EQ(p->shifts[1], -1);
  EXPECT_TRUE(log.contains("set2DFilter() ok\n"));
}

TEST(Filter2D, MatchesTheReferenceOnRandomKernels) {
  /* Kernels of every shape the window handles (even heights, one row,
   * wider than tall), 8 and 16 bits, one kernel for all channels or one
   * per channel. */
  const std::vector<Kernel> kernels = {
      {3, 5, {1, -2, 3, -2, 1, 4, 0, -7, 0, 4, 1, 2, 3, 2, 1}, 7, 3},
      {2, 2, {1, 1, 1, 1}, 4, 0},
      {1, 4, {-1, 5, 5, -1}, 8, -2},
      {4, 3, {1, 2, 1, 0, 3, 0, 2, 1, 2, 1, 1, 1}, 1, 0},
      {5, 1, {-3, 12, 40, 12, -3}, 58, 0},
  };
  for (uint32_t bits : {8u, 16u})
    for (uint32_t channels : {1u, 3u}) {
      RawImage in = noiseImage(9, 11, channels, bits, channels + bits);
      for (size_t k = 0; k < kernels.size(); ++k) {
        RawImage out = filtered(in, {kernels[k]}, 0);
        EXPECT_EQ(out.data, referenceFilter(in, {kernels[k]}, false).data)
            << "kernel " << k << ", " << bits << " bits, " << channels << " channels";
      }
      /* One kernel per channel, more kernels than channels included. */
      RawImage out = filtered(in, kernels, 5);
      EXPECT_EQ(out.data, referenceFilter(in, kernels, true).data) << bits << " bits, per channel";
    }
}

TEST(Filter2D, TwoKernelsOnRgbLeaveBlueAsItWas) {
  RawImage in = noiseImage(5, 6, 3);
  Kernel blur{3, 3, {1, 2, 1, 2, 4, 2, 1, 2, 1}, 16, 0};
  Kernel edge{1, 3, {-1, 0, 1}, 1, 128};
  RawImage out = filtered(in, {blur, edge}, 2);
  RawImage expected = referenceFilter(in, {blur, edge}, true);
  EXPECT_EQ(out.data, expected.data);
  for (size_t i = 2; i < in.data.size(); i += 3) EXPECT_EQ(out.data[i], in.data[i]);
}

TEST(Filter2D, FoldedPathEqualsTheGeneralPath) {
  /* A kernel symmetric both ways is folded; the same kernel with a column
   * of zeros in front is not, and gives the same interior columns. */
  const std::vector<int32_t> sym = {1,  -4, 6,  -4, 1,  -4, 16, 24, 16, -4, 6,  24, 300,
                                    24, 6,  -4, 16, 24, 16, -4, 1,  -4, 6,  -4, 1};
  std::vector<int32_t> shifted;
  for (int i = 0; i < 5; ++i) {
    shifted.push_back(0);
    shifted.insert(shifted.end(), sym.begin() + i * 5, sym.begin() + i * 5 + 5);
  }
  for (uint32_t bits : {8u, 16u}) {
    RawImage in = noiseImage(12, 17, 3, bits, 7 + bits);
    Pipeline probe(in);
    ASSERT_EQ(setFilter(probe.process(), {{5, 5, sym, 384, 0}}, 0), 0);
    EXPECT_EQ(static_cast<QIL_2DFilterParams *>(probe.tail()->params)->folded[0], 1u);
    Pipeline probe2(in);
    ASSERT_EQ(setFilter(probe2.process(), {{5, 6, shifted, 384, 0}}, 0), 0);
    EXPECT_EQ(static_cast<QIL_2DFilterParams *>(probe2.tail()->params)->folded[0], 0u);

    RawImage folded = filtered(in, {{5, 5, sym, 384, 0}}, 0);
    RawImage general = filtered(in, {{5, 6, shifted, 384, 0}}, 0);
    EXPECT_EQ(folded.data, referenceFilter(in, {{5, 5, sym, 384, 0}}, false).data);
    const uint32_t px = in.channels * (bits / 8);
    for (uint32_t r = 0; r < in.rows; ++r)
      for (uint32_t b = 3 * px; b < (in.cols - 2) * px; ++b)
        ASSERT_EQ(folded.row(r)[b], general.row(r)[b]) << "row " << r << " byte " << b;
  }
}

TEST(Filter2D, WideCoefficientsAreNotFoldedAndWrapAs32Bits) {
  /* Symmetric, but beyond 16 bits: the folded form would cut them. */
  Kernel big{3, 3, {70000, -100000, 70000, -100000, 400000, -100000, 70000, -100000, 70000}, 4096, 0};
  RawImage in = noiseImage(6, 8, 1, 16, 3);
  Pipeline probe(in);
  ASSERT_EQ(setFilter(probe.process(), {big}, 0), 0);
  EXPECT_EQ(static_cast<QIL_2DFilterParams *>(probe.tail()->params)->folded[0], 0u);
  EXPECT_EQ(filtered(in, {big}, 0).data, referenceFilter(in, {big}, false).data);
}

TEST(Filter2D, FirstAndLastRowsSeeTheImageEdgeRepeated) {
  /* A 5 x 1 kernel picking the top slot shows row r - 2, the bottom slot
   * row r + 2, clamped to the image. */
  RawImage in = makeImage8(4, 2, 1, [](uint32_t r, uint32_t) { return uint8_t(10 * (r + 1)); });
  RawImage up = filtered(in, {{5, 1, {1, 0, 0, 0, 0}, 1, 0}}, 0);
  RawImage down = filtered(in, {{5, 1, {0, 0, 0, 0, 1}, 1, 0}}, 0);
  const int expectUp[] = {10, 10, 10, 20}, expectDown[] = {30, 40, 40, 40};
  for (uint32_t r = 0; r < 4; ++r) {
    EXPECT_EQ(up.row(r)[0], expectUp[r]) << r;
    EXPECT_EQ(down.row(r)[1], expectDown[r]) << r;
  }
}

TEST(Filter2D, NarrowImagesOneBitImagesAndFewRows) {
  /* An image narrower than the kernel keeps its samples; a 1-bit image
   * passes unchanged; a one-row image sees that row in every slot. */
  RawImage narrow = noiseImage(4, 2, 3);
  EXPECT_EQ(filtered(narrow, {{3, 3, std::vector<int32_t>(9, 1), 9, 0}}, 0).data, narrow.data);
  RawImage bits = makeImage8(3, 2, 1, [](uint32_t r, uint32_t i) { return uint8_t(0xA5 ^ (r * 16 + i)); });
  bits.bits = 1;
  bits.cols = 16;
  EXPECT_EQ(filtered(bits, {{3, 3, std::vector<int32_t>(9, 1), 9, 0}}, 0).data, bits.data);
  RawImage one = noiseImage(1, 9, 1);
  Kernel k{5, 3, std::vector<int32_t>(15, 1), 15, 0};
  EXPECT_EQ(filtered(one, {k}, 0).data, referenceFilter(one, {k}, false).data);
}

TEST(Filter2D, RefusesBadKernels) {
  RawImage in = noiseImage(3, 3, 1);
  Pipeline pipe(in);
  Job *before = pipe.tail();
  LogCapture log;
  const int32_t k[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
  const uint32_t three[6] = {3, 3, 3, 3, 3, 3}, zero[1] = {0}, big[1] = {256};
  const uint32_t noDivisor[1] = {0};
  EXPECT_EQ(QIL_set2DFilter(pipe.process(), k, three, three, noDivisor, nullptr, 1), -1);
  EXPECT_TRUE(log.mentions("divisor of kernel 0 is 0"));
  EXPECT_EQ(QIL_set2DFilter(pipe.process(), k, zero, three, nullptr, nullptr, 0), -1);
  EXPECT_EQ(QIL_set2DFilter(pipe.process(), k, big, three, nullptr, nullptr, 0), -1);
  EXPECT_EQ(QIL_set2DFilter(pipe.process(), k, three, three, nullptr, nullptr, 6), -1);
  EXPECT_EQ(QIL_set2DFilter(pipe.process(), nullptr, three, three, nullptr, nullptr, 0), -1);
  EXPECT_EQ(QIL_set2DFilter(nullptr, k, three, three, nullptr, nullptr, 0), -1);
  EXPECT_EQ(pipe.tail(), before);
}

class Filter2DVips : public uvo_test::ScratchDirTest {};

TEST_F(Filter2DVips, InteriorColumnsMatchConvi) {
  /* Masks with even scales and offset 0: vips rounds positive sums the same
   * way and clamps negative ones to 0 as the filter does. */
  const std::vector<Kernel> masks = {
      {3, 3, {1, 2, 1, 2, 4, 2, 1, 2, 1}, 16, 0},
      {3, 3, {0, -8, 0, -8, 64, -8, 0, -8, 0}, 32, 0},
      {5, 5, {1, 4, 6, 4, 1, 4, 16, 24, 16, 4, 6, 24, 36, 24, 6, 4, 16, 24, 16, 4, 1, 4, 6, 4, 1}, 256, 0},
      {3, 5, {1, 0, -3, 0, 1, 2, 5, 9, 5, 2, 0, 1, 2, 1, 0}, 20, 0},
  };
  for (uint32_t channels : {1u, 3u}) {
    RawImage in = noiseImage(23, 31, channels, 8, 40 + channels);
    const std::string src = path(channels == 1 ? "in.pgm" : "in.ppm"),
                      out = path(channels == 1 ? "out.pgm" : "out.ppm");
    writePnm(in, src);
    for (size_t m = 0; m < masks.size(); ++m) {
      writeMask(masks[m], path("mask.mat"));
      uvo_test::Raster vips = runVips({"convi", src, out, path("mask.mat")}, out);
      expectInteriorEqual(filtered(in, {masks[m]}, 0), vips, masks[m].w / 2,
                          "mask " + std::to_string(m) + ", " + std::to_string(channels) + " channels");
    }
  }
}

TEST_F(Filter2DVips, RowThenColumnMatchesConvsep) {
  /* A 1 x 7 kernel and then its 7 x 1 twin, each rounded to 8 bits, are
   * what vips convsep computes. */
  Kernel row{1, 7, {1, 6, 15, 20, 15, 6, 1}, 64, 0};
  Kernel column{7, 1, row.k, 64, 0};
  RawImage in = noiseImage(20, 25, 3, 8, 9);
  const std::string src = path("in.ppm"), out = path("out.ppm");
  writePnm(in, src);
  writeMask(row, path("mask.mat"));
  uvo_test::Raster vips = runVips({"convsep", src, out, path("mask.mat"), "--precision", "integer"}, out);
  RawImage ours =
      runOk(in, [&](ProcessADT *p) { return setFilter(p, {row}, 0) || setFilter(p, {column}, 0); });
  expectInteriorEqual(ours, vips, 3, "convsep");
}
