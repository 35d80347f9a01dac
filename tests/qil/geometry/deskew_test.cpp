// Skew detection and deskew: the detector's helpers and limits, and
// synthetic text pages drawn turned by known angles at 200, 300 and 600
// dpi, measured through the public call (the pre-pass over a raw
// buffer input) and corrected. ImageMagick's own -deskew estimate is
// printed beside each result for reference.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "core/qil_job.h"
#include "geometry/skew_detect.h"
#include "geometry_fixtures.h"
#include "log_capture.h"
#include "tool_run.h"
#include "uvoqil.h"

using namespace geomtest;

namespace {

TEST(SkewHelpers, KthSmallestAndConsensus) {
  std::vector<int32_t> v = {9, -3, 4, 4, 0, 12, -7};
  std::vector<int32_t> sorted = v;
  std::sort(sorted.begin(), sorted.end());
  for (int32_t k = 0; k < int32_t(v.size()); ++k) {
    std::vector<int32_t> w = v;
    EXPECT_EQ(kthSmallest(w.data(), int32_t(w.size()), k), sorted[k]) << k;
  }
  struct Case {
    std::vector<int32_t> values;
    int ok;
    int32_t result;
  } cases[] = {
      {{-5, -5, -4, -6, 30, -5, 100}, 1, -5},  // outliers away from the median are left out
      {{1, 2, 3, 4}, 1, 2},                    // even count: the lower middle
      {{0, 20, 40, 60, 80, 100, 120}, 0, 0},   // no third agrees
  };
  for (Case &c : cases) {
    int32_t result = 0;
    EXPECT_EQ(skewConsensus(c.values.data(), int32_t(c.values.size()), 8, &result), c.ok);
    if (c.ok) {
      EXPECT_EQ(result, c.result);
    }
  }
}

TEST(SkewHelpers, SettingsAt300Dpi) {
  const struct {
    int32_t pass, stripWidth, inkMin, minTransitions;
  } passes[] = {{1, 32, 2, 3}, {2, 64, 4, 2}, {3, 128, 5, 2}};
  for (const auto &p : passes) {
    DeskewParams P{};
    ASSERT_EQ(deskewSetupParams(&P, 300, 11, p.pass), 0);
    EXPECT_EQ(P.n, 144);
    EXPECT_EQ(P.maxShift, 27);
    EXPECT_EQ(P.threeN, 432);
    EXPECT_EQ(P.profileLength, 488);
    EXPECT_EQ(P.minInkLines, 15);
    EXPECT_EQ(P.maxInkLines, 458);
    EXPECT_EQ(P.maxInkDiff, 122);
    EXPECT_EQ(P.stripWidth, p.stripWidth);
    EXPECT_EQ(P.inkMin, p.inkMin);
    EXPECT_EQ(P.minTransitions, p.minTransitions);
    deskewFreeParams(&P);
    EXPECT_EQ(P.c1, nullptr);
  }
}

TEST(SkewDetector, LimitsOfTheInput) {
  std::vector<uint8_t> page(size_t(983) * 123, 0xFF);
  double angle = 7;
  LogCapture log;
  // Resolutions outside 1..1200 are refused.
  EXPECT_EQ(detectSkewAngle(page.data(), 983, 983, 123, 0, 300, 1, &angle), -1);
  EXPECT_EQ(detectSkewAngle(page.data(), 983, 983, 123, 300, 1201, 1, &angle), -1);
  // Less than two inches plus a block: too small, angle 0.
  angle = 7;
  EXPECT_EQ(detectSkewAngle(page.data(), 983, 983, 123, 300, 460, 0, &angle), 0);
  EXPECT_EQ(angle, 0);
  EXPECT_TRUE(log.contains("detectSkew: WARNING - input file too small to reliably deskew, leave as is\n"));
  // Every block inked, on a width where the scan visits one block more per
  // block row than whole blocks fit between the margins.
  angle = 7;
  EXPECT_EQ(detectSkewAngle(page.data(), 983, 983, 123, 300, 300, 0, &angle), 0);
  EXPECT_EQ(angle, 0);
  // A blank page has no candidates.
  std::fill(page.begin(), page.end(), 0);
  angle = 7;
  EXPECT_EQ(detectSkewAngle(page.data(), 983, 983, 123, 300, 300, 0, &angle), 0);
  EXPECT_EQ(angle, 0);
}

// A page of text lines: dark word blocks of random widths on white, lines
// 0.15 inch apart, half-inch margins, drawn turned clockwise by `angle`
// degrees about the middle of the page (each pixel centre mapped back onto
// the upright page); 8-bit gray.
struct TextLine {
  double top, height;
  std::vector<std::pair<double, double>> words;  // left and right edges
};

std::vector<TextLine> textLayout(uint32_t dpi, double width, double height, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> word(0.08, 0.4), xheight(0.06, 0.08);
  const double margin = 0.5 * dpi, pitch = 0.15 * dpi, gap = 0.05 * dpi;
  std::vector<TextLine> lines;
  for (double top = margin; top + pitch < height - margin; top += pitch) {
    TextLine line{top, xheight(gen) * dpi, {}};
    for (double x = margin; x < width - margin;) {
      const double w = std::min(word(gen) * dpi, width - margin - x);
      line.words.push_back({x, x + w});
      x += w + gap;
    }
    lines.push_back(line);
  }
  return lines;
}

RawImage textPage(uint32_t dpi, unsigned seed, double angle) {
  RawImage img;
  img.cols = uint32_t(3.5 * dpi);
  img.rows = uint32_t(4.5 * dpi);
  img.bytesPerRow = img.cols;
  img.data.assign(size_t(img.rows) * img.cols, 255);
  const std::vector<TextLine> lines = textLayout(dpi, img.cols, img.rows, seed);
  const double t = angle * M_PI / 180, c = std::cos(t), s = std::sin(t);
  const double cx = img.cols / 2.0, cy = img.rows / 2.0, pitch = 0.15 * dpi, first = lines.front().top;
  for (uint32_t y = 0; y < img.rows; ++y)
    for (uint32_t x = 0; x < img.cols; ++x) {
      const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
      const double sx = cx + dx * c + dy * s, sy = cy - dx * s + dy * c;
      if (sy < first) continue;
      const size_t i = size_t((sy - first) / pitch);
      if (i >= lines.size() || sy >= lines[i].top + lines[i].height) continue;
      for (const auto &w : lines[i].words)
        if (sx >= w.first && sx < w.second) {
          img.data[size_t(y) * img.cols + x] = 20;
          break;
        }
    }
  return img;
}

double magickDeskewAngle(const std::string &file) {
  const uvo_test::ToolResult r =
      uvo_test::runTool({"/usr/bin/convert", file, "-deskew", "40%", "-format", "%[deskew:angle]", "info:"});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  return atof(r.output.c_str());
}

// One step of the detector's search at a resolution, in degrees (the
// tests allow it with a hair more for the single-precision quotient).
double searchStep(uint32_t dpi) { return atan(1.0 / (8 * (dpi / 16))) * 180 / M_PI; }

// Measures (and with rotate 1 corrects) a raw page; returns the angle and
// the corrected page.
double deskewPage(const RawImage &page, uint32_t dpi, uint32_t rotate, RawImage *corrected,
                  size_t *jobsAdded = nullptr) {
  double angle = 99;
  *corrected = runRaw(page, [&](ProcessADT *p) {
    size_t before = 0, after = 0;
    for (Job *j = p->head; j; j = j->next) ++before;
    ASSERT_EQ(QIL_setDeskew(p, dpi, dpi, 1, &angle, rotate), 0);
    for (Job *j = p->head; j; j = j->next) ++after;
    if (jobsAdded) *jobsAdded = after - before;
  });
  return angle;
}

TEST(Deskew, TurnedTextPagesAreMeasuredAndStraightened) {
  const std::string dir = tempDir(), file = dir + "/turned.pgm";
  for (uint32_t dpi : {200u, 300u, 600u}) {
    const double step = searchStep(dpi);
    for (double truth : {-5.0, -2.3, 0.7, 3.1, 5.0}) {
      const RawImage turned = textPage(dpi, dpi, truth);
      RawImage corrected;
      size_t jobs = 0;
      const double measured = deskewPage(turned, dpi, 1, &corrected, &jobs);
      RawImage unused;
      const double after = deskewPage(corrected, dpi, 0, &unused);
      writePlane(turned, 0, file);
      printf("%u dpi, turned %+.2f: measured %+.3f (ImageMagick -deskew %+.3f), after correction %+.3f\n",
             dpi, truth, measured, magickDeskewAngle(file), after);
      EXPECT_NEAR(measured, truth, step * 1.001) << dpi << " dpi";
      EXPECT_NEAR(after, 0.0, step * 1.001) << dpi << " dpi, turned " << truth;
      EXPECT_EQ(jobs, measured != 0 ? 2u : 0u);
      ASSERT_EQ(corrected.rows, turned.rows);
      ASSERT_EQ(corrected.cols, turned.cols);
    }
  }
  remove(file.c_str());
  rmdir(dir.c_str());
}

TEST(Deskew, SixteenBitColourPage) {
  const RawImage gray = textPage(300, 3, 2.0);
  RawImage rgb;
  rgb.rows = gray.rows;
  rgb.cols = gray.cols;
  rgb.channels = 3;
  rgb.bits = 16;
  rgb.bytesPerRow = rowBytes(rgb.cols, 3, 16);
  rgb.data.assign(size_t(rgb.rows) * rgb.bytesPerRow, 0);
  for (uint32_t y = 0; y < rgb.rows; ++y)
    for (uint32_t x = 0; x < rgb.cols; ++x)
      for (uint32_t c = 0; c < 3; ++c) rgb.setSample(y, x, c, gray.sample(y, x, 0) * 257);
  RawImage corrected;
  EXPECT_NEAR(deskewPage(rgb, 300, 1, &corrected), 2.0, searchStep(300) * 1.001);
  EXPECT_EQ(corrected.bits, 16u);
  EXPECT_EQ(corrected.channels, 3u);
}

TEST(Deskew, BlankPageGivesZeroAndNoJob) {
  RawImage blank;
  blank.rows = 1500;
  blank.cols = 1200;
  blank.bytesPerRow = blank.cols;
  blank.data.assign(size_t(blank.rows) * blank.cols, 255);
  RawImage out;
  size_t jobs = 9;
  EXPECT_EQ(deskewPage(blank, 300, 1, &out, &jobs), 0.0);
  EXPECT_EQ(jobs, 0u);
  EXPECT_EQ(out.data, blank.data);
}

TEST(Deskew, ResolutionsOutsideTheRangeAreRefused) {
  for (uint32_t dpi : {0u, 1201u}) {
    ProcessADT *p = QIL_createProcessADT();
    std::vector<uint8_t> buf(100 * 100, 255);
    ASSERT_EQ(QIL_setBufferIn(p, buf.data(), uint32_t(buf.size()), 0, 100, 100, 1, 1, 8, 0, 0), 0);
    double angle = 0;
    EXPECT_EQ(QIL_setDeskew(p, dpi, 300, 0, &angle, 1), -1);
    EXPECT_EQ(QIL_setDeskew(p, 300, dpi, 0, &angle, 1), -1);
    EXPECT_EQ(p->head, p->tail);
    QIL_destroyProcessADT(&p);
  }
}

}  // namespace
