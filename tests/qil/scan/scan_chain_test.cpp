// The tag-plane stages in the order of the enhancement chain, on synthetic
// pages: what each stage hands on, tapped through the tag output, against
// the reference model of the stage fed with what the stage received.
#include <gtest/gtest.h>

#include <math.h>

#include "colour/lut.h"
#include "colour/threshold.h"
#include "scan/filtered_gray.h"
#include "scan/gray_tag.h"
#include "scan/grayness.h"
#include "scan/halftone_detect.h"
#include "scan/luminance_tag.h"
#include "scan_support.h"

using namespace scan_test;

namespace {

struct ChainCase {
  uint32_t channels, bits, dpi;
  double period; /* halftone period in pixels */
  uint32_t rows, cols;
  bool lineDelay;
};

class ScanChain : public testing::TestWithParam<ChainCase> {};

TEST_P(ScanChain, EveryStageMatchesItsReference) {
  const ChainCase k = GetParam();
  const RawImage in = page(k.rows, k.cols, k.channels, k.bits, [&](uint32_t r, uint32_t x, uint32_t c) {
    return mixedPage(r, x, c, k.cols, k.period);
  });
  uint8_t power07[256];
  for (int i = 0; i < 256; ++i) power07[i] = uint8_t(int(pow(i / 255.0, 0.7) * 255.0 + 0.5));
  Tap lum, packed, halftone, grayTag, grayTagData, grayness, filtered, finalData;
  {
    Pipeline pipe(in);
    ProcessADT *p = pipe.process();
    ASSERT_EQ(pipe.inputRc(), 0);
    ASSERT_EQ(set8BitGray(p), 0);
    ASSERT_EQ(tagTap(p, lum), 0);
    ASSERT_EQ(QIL_setLut8BitTag(p, sqrtTable()), 0);
    ASSERT_EQ(QIL_setSmall2DFilter(p, 5, tagFilter(), 3, 128, 0, 1), 0);
    ASSERT_EQ(setThresholdTag(p, 1), 0);
    ASSERT_EQ(tagTap(p, packed, 1), 0);
    ASSERT_EQ(setHalftoneDetect(p, int32_t(k.dpi), 0.5), 0);
    ASSERT_EQ(tagTap(p, halftone), 0);
    ASSERT_EQ(setGrayTag(p, k.dpi, power07, nullptr, k.lineDelay ? kGrayTagLineDelay : 0, nullptr), 0);
    ASSERT_EQ(tagTap(p, grayTag), 0);
    ASSERT_EQ(dataTap(p, grayTagData), 0);
    ASSERT_EQ(setGrayness(p, k.dpi, nullptr), 0);
    ASSERT_EQ(tagTap(p, grayness), 0);
    ASSERT_EQ(setFiltered5BitGray(p), 0);
    ASSERT_EQ(tagTap(p, filtered), 0);
    ASSERT_EQ(dataTap(p, finalData), 0);
    ASSERT_EQ(QIL_doProcess(p), 0);
  }
  expectPlanesEqual(lum.rows, refLuminance(in), "luminance tag");
  const Plane scores = refHalftone(in, packed.rows, int(k.dpi), 0.5);
  expectPlanesEqual(halftone.rows, scores, "halftone detection");
  GrayTagSettings g;
  g.dpi = k.dpi, g.lut = power07, g.lineDelay = k.lineDelay;
  Plane grayTags;
  RawImage corrected;
  refGrayTag(in, scores, g, grayTags, corrected);
  expectPlanesEqual(grayTag.rows, grayTags, "gray tag");
  expectPlanesEqual(grayTagData.rows, rowsOf(corrected), "gray tag samples");
  const Plane classes = refGrayness(corrected, grayTags, k.dpi, k.dpi >= 300 ? -40 : -21);
  expectPlanesEqual(grayness.rows, classes, "grayness");
  expectPlanesEqual(filtered.rows, refFilteredGray(corrected, classes), "filtered 5-bit gray");
  expectPlanesEqual(finalData.rows, rowsOf(corrected), "samples after the gray tag");

  /* The page really has text and halftone areas: the text band gets text
   * classes above 1 somewhere, the dot band high halftone scores. */
  int textPixels = 0, dotPixels = 0;
  for (uint32_t r = 0; r < k.rows; ++r)
    for (uint32_t x = 0; x < k.cols / 4; ++x) {
      textPixels += (classes[r][x] & 7) > 1;
      dotPixels += (scores[r][x + k.cols / 4] >> 2) >= 12;
    }
  EXPECT_GT(textPixels, 0);
  EXPECT_GT(dotPixels, 0);
}

/* 85 to 150 lpi: at 300 dpi periods of 3.5 to 2 pixels, at 600 dpi 7 to 4. */
INSTANTIATE_TEST_SUITE_P(
    Pages, ScanChain,
    testing::Values(ChainCase{1, 8, 300, 3.53, 48, 160, false}, ChainCase{3, 8, 300, 2.0, 48, 160, true},
                    ChainCase{3, 8, 600, 7.06, 40, 168, false}, ChainCase{1, 16, 600, 4.0, 40, 160, false},
                    ChainCase{3, 16, 400, 5.0, 36, 136, true}, ChainCase{1, 8, 200, 2.35, 30, 140, false}));

}  // namespace
