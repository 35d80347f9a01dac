// The enhancement chain builders on synthetic scanned pages: refused
// resolutions, the parameters file read in turn by the chain's stages, the
// enhanced image's geometry for each resolution pair, and the tone the
// composite table gives paper and ink.
#include <dirent.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../support/log_capture.h"
#include "scan_page.h"

using namespace scan_test;

namespace {

// Counts the entries of /proc/self/fd, which include "." and ".." and the descriptor opendir
// itself holds, so the number means something only when compared with another call.
int openDescriptors() {
  int n = 0;
  if (DIR *d = opendir("/proc/self/fd")) {
    while (readdir(d) != nullptr) ++n;
    closedir(d);
  }
  return n;
}

/* A parameters file of the given integers, removed at the end. */
struct ParamsFile {
  std::string path;
  explicit ParamsFile(const std::vector<int> &values) {
    char name[] = "/tmp/qil_enhance_paramsXXXXXX";
    // mkstemp fills in the X's of name in place, so path can be copied only after this call.
    const int fd = mkstemp(name);
    path = name;
    std::string text;
    // Five values go on a line and the rest are parted by space, tab, space, so the reader has to
    // accept mixed whitespace. Twenty values make four lines.
    for (size_t i = 0; i < values.size(); ++i)
      text += std::to_string(values[i]) + (i % 5 == 4 ? "\n" : " \t ");
    EXPECT_EQ(write(fd, text.data(), text.size()), ssize_t(text.size()));
    close(fd);
  }
  // Runs on every way out of the scope, including the continue after an expected failure and the
  // early return of a failed ASSERT.
  ~ParamsFile() { unlink(path.c_str()); }
};

/* Plausible values: neutrality, grayness (middle threshold 150, offset
 * terms), eight cascade gains, eight text-class values. */
std::vector<int> paramsValues(size_t count) {
  // Laid out in reading order: the first 12 values are the thresholds and offsets, the next 8 the
  // gains, the last 8 the text classes. A prefix of 20 therefore stops right after the gains;
  // count must not exceed 28.
  const int all[28] = {30, 0, 150, 0, -40, 0, 0, 0, 0, 0, 0, 0, 16, 12,
                       8,  6, 4,   3, 2,   1, 1, 2, 3, 4, 5, 6, 7,  8};
  return std::vector<int>(all, all + count);
}

RawImage testPage(uint32_t rows, uint32_t cols, uint32_t channels, uint32_t bits, uint32_t dpi) {
  return page(rows, cols, channels, bits,
              [&](uint32_t r, uint32_t x, uint32_t c) { return mixedPage(r, x, c, cols, dpi / 150.0); });
}

// Rounds to the nearest whole pixel: 30 rows from 400 to 600 dpi give 45, and 25 rows (37.5) would
// give 38.
uint32_t scaled(uint32_t n, uint32_t in, uint32_t out) { return uint32_t(n * (double(out) / in) + 0.5); }

}  // namespace

TEST(SetEnhance, RefusedResolutionsAppendNothing) {
  struct Case {
    uint32_t ix, iy, ox, oy;
    const char *message;
  };
  // Each case breaks a single rule and keeps to the others, so the expected message can come from
  // that check alone.
  const Case cases[] = {
      {300, 300, 600, 600, "QIL_setEnhance: ERROR - unsupported input xdpi (must be 400 or 600)\n"},
      {400, 400, 300, 300, "QIL_setEnhance: ERROR - unsupported output xdpi (must be 600)\n"},
      {400, 600, 600, 600, "QIL_setEnhance: ERROR - xdpi and ydpi must be the same\n"},
      {600, 600, 600, 400, "QIL_setEnhance: ERROR - xdpi and ydpi must be the same\n"}};
  const RawImage in = testPage(24, 64, 1, 8, 400);
  for (const Case &k : cases) {
    Pipeline pipe(in);
    Job *const tail = pipe.tail();
    LogCapture log;
    EXPECT_EQ(QIL_setEnhance(pipe.process(), nullptr, k.ix, k.iy, k.ox, k.oy, 0), -1);
    EXPECT_TRUE(log.contains(k.message)) << log.all();
    EXPECT_EQ(pipe.tail(), tail);
  }
  // The resolutions are valid here, so the call gets as far as opening the file.
  Pipeline pipe(in);
  LogCapture log;
  EXPECT_EQ(QIL_setEnhance(pipe.process(), "/nonexistent/params.txt", 400, 400, 600, 600, 0), -1);
  EXPECT_TRUE(log.contains("QIL_setEnhance: error opening parameters file /nonexistent/params.txt\n"));
}

TEST(SetEnhance, ParametersFileReadInTurnAndClosed) {
  struct Case {
    uint32_t dpi;
    size_t count;
    int firstValue;      /* replaces the neutrality threshold */
    const char *failure; /* NULL: the chain is built */
  };
  // The 400 dpi chain consumes 20 values and the 600 dpi chain 28. One value fewer must fail in
  // the last stage that reads the file, the cascade or the text stage, while a bad first value
  // must fail in the gray tag stage, which reads first.
  const Case cases[] = {
      {400, 20, 30, nullptr},
      {400, 19, 30, "QIL_setCascade: error reading parameters file\n"},
      {600, 28, 30, nullptr},
      {600, 27, 30, "QIL_setTextEnhance: error reading parameters file\n"},
      {600, 28, 256, "QIL_setGrayTag: error reading parameters file\n"}, /* beyond its byte */
      {400, 20, -1, "QIL_setGrayTag: error reading parameters file\n"}};
  for (const Case &k : cases) {
    std::vector<int> values = paramsValues(k.count);
    values[0] = k.firstValue;
    ParamsFile file(values);
    const RawImage in = testPage(30, 72, 3, 8, k.dpi);
    // Taken once ParamsFile has closed its own descriptor, so any rise seen after set-up was left
    // by the calls in between.
    const int fds = openDescriptors();
    Pipeline pipe(in);
    LogCapture log;
    const int rc = QIL_setEnhance(pipe.process(), file.path.c_str(), k.dpi, k.dpi, 600, 600, 1);
    // Checked before the cases part, so it holds for refused files as well as accepted ones.
    EXPECT_EQ(openDescriptors(), fds) << "the parameters file is closed";
    if (k.failure != nullptr) {
      EXPECT_EQ(rc, -1) << k.count;
      EXPECT_TRUE(log.contains(k.failure)) << log.all();
      continue;
    }
    ASSERT_EQ(rc, 0) << log.all();
    RawImage out;
    ASSERT_TRUE(pipe.pull(out)) << log.all();
    // The 30 x 72 page becomes 45 x 108 from 400 dpi and keeps its size at 600.
    EXPECT_EQ(out.rows, scaled(in.rows, k.dpi, 600));
    EXPECT_EQ(out.cols, scaled(in.cols, k.dpi, 600));
  }
}

TEST(SetEnhance, ModeOutsideItsRangeRunsAsModeZeroAndReportsTheOutputResolution) {
  const RawImage in = testPage(40, 96, 3, 8, 400);
  std::vector<RawImage> outs;
  for (const int mode : {0, 7}) {
    Pipeline pipe(in);
    ASSERT_EQ(QIL_setEnhance(pipe.process(), nullptr, 400, 400, 600, 600, mode), 0);
    uint32_t x = 0, y = 0;
    ASSERT_EQ(QIL_getImageInfoOut(pipe.process(), nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(QIL_getImageResolution(pipe.process(), &x, &y), 0);
    EXPECT_EQ(x, 600u);
    EXPECT_EQ(y, 600u);
    outs.emplace_back();
    ASSERT_TRUE(pipe.pull(outs.back()));
  }
  EXPECT_EQ(outs[0].rows, 60u);
  EXPECT_EQ(outs[0].cols, 144u);
  // Identical bytes show that mode 7 ran as mode 0; matching sizes alone would not.
  EXPECT_EQ(outs[0].data, outs[1].data);
}

/* ---- the full chain ---- */

struct FullCase {
  uint32_t dpi, outDpi, channels, bits;
};

class EnhanceScannedImage : public testing::TestWithParam<FullCase> {};

/* Flat paper through linear sRGB and back keeps its tone; the background
 * flag lifts it to white; mid-gray stays mid-gray. */
TEST_P(EnhanceScannedImage, GeometryAndTone) {
  const FullCase k = GetParam();
  const uint32_t rows = 48, cols = 160;
  /* Text strokes on the left third, flat paper (235) in the middle, a flat
   * mid-gray (120) on the right. */
  auto level = [&](uint32_t r, uint32_t x, uint32_t c) {
    // With 160 columns, strokes fill 0 to 52, paper 53 to 105 and gray 106 to 159. mixedPage is
    // told a width of 640, so just the left twelfth of its pattern is drawn.
    return x < cols / 3 ? mixedPage(r, x, c, 4 * cols, 1) : x < 2 * cols / 3 ? 235 : 120;
  };
  const RawImage in = page(rows, cols, k.channels, k.bits, level);
  const uint32_t full = k.bits == 16 ? 65535 : 255;
  for (const uint32_t flags : {0u, uint32_t(QIL_ENHANCE_FIND_BACKGROUND)}) {
    Pipeline pipe(in);
    LogCapture log;
    const int rc = k.bits == 16 ? QIL_setEnhanceScannedImage16(pipe.process(), 0, k.dpi, 0, k.outDpi, 0,
                                                               nullptr, nullptr, nullptr, flags, 0, nullptr)
                                : QIL_setEnhanceScannedImage(pipe.process(), 0, k.dpi, 0, k.outDpi, 0,
                                                             nullptr, nullptr, nullptr, flags, 0, nullptr);
    ASSERT_EQ(rc, 0) << log.all();
    RawImage out;
    ASSERT_TRUE(pipe.pull(out)) << log.all();
    ASSERT_EQ(out.rows, scaled(rows, k.dpi, k.outDpi));
    ASSERT_EQ(out.cols, scaled(cols, k.dpi, k.outDpi));
    ASSERT_EQ(out.channels, k.channels);
    ASSERT_EQ(out.bits, k.bits);
    /* The flat areas, away from their edges. */
    double sum[2] = {0, 0};
    int count[2] = {0, 0};
    for (uint32_t r = 0; r < out.rows; ++r)
      for (uint32_t x = 0; x < out.cols; ++x) {
        // Maps the centre of an output pixel back to the input pixel it covers: from 300 to 600
        // dpi, output columns 118 and 119 both give 59.
        const uint32_t R = uint32_t((r + 0.5) * k.dpi / k.outDpi), X = uint32_t((x + 0.5) * k.dpi / k.outDpi);
        // A margin of 6 input pixels keeps samples blended across an edge out of the means. Rows 6
        // to 41 count, with columns 59 to 99 for paper and 112 to 153 for gray.
        const bool inside = R >= 6 && R + 6 < rows && X >= cols / 3 + 6 && X + 6 < cols &&
                            (X + 6 < 2 * cols / 3 || X >= 2 * cols / 3 + 6);
        if (!inside) continue;
        const int light = X < 2 * cols / 3 ? 1 : 0;
        for (uint32_t c = 0; c < k.channels; ++c)
          sum[light] += sampleOf(out, r, x * k.channels + c) * 255.0 / full;
        // Counts samples, not pixels, to match sum, which adds each channel. Sums are in 8-bit
        // units at either depth, so the same tolerances serve both.
        count[light] += int(k.channels);
      }
    ASSERT_GT(count[0], 0);
    ASSERT_GT(count[1], 0);
    const double mid = sum[0] / count[0], light = sum[1] / count[1];
    if (flags == 0) {
      EXPECT_NEAR(light, 235, 2) << "paper keeps its tone through linear sRGB and back";
      EXPECT_NEAR(mid, 120, 2);
    } else {
      EXPECT_GT(light, 245) << "background removal lifts paper to white";
      EXPECT_NEAR(mid, 115, 15) << "mid-gray stays mid-gray";
    }
  }
}

/* The chain converts from an RGB profile (sRGB when none is named), so
 * its scans are colour scans. */
INSTANTIATE_TEST_SUITE_P(Resolutions, EnhanceScannedImage,
                         testing::Values(FullCase{300, 300, 3, 8}, FullCase{300, 600, 3, 8},
                                         FullCase{400, 600, 3, 8}, FullCase{600, 600, 3, 8},
                                         FullCase{200, 300, 3, 8}, FullCase{300, 600, 3, 16},
                                         FullCase{400, 600, 3, 16}, FullCase{600, 600, 3, 16}));

TEST(EnhanceScannedImageOptions, CallerTableContrastAndRefusals) {
  const RawImage in = testPage(40, 120, 3, 8, 300);
  // Input and output are both 300 dpi, so the geometry is unchanged and index 301 is the middle
  // channel of column 100. The checks inside are EXPECT because ASSERT cannot be used in a lambda
  // that returns a value.
  auto paperOf = [&](const QIL_enhanceScannedImageOptions *o, uint32_t flags) {
    Pipeline pipe(in);
    EXPECT_EQ(
        QIL_setEnhanceScannedImage(pipe.process(), 0, 300, 0, 300, 0, nullptr, nullptr, nullptr, flags, 0, o),
        0);
    RawImage out;
    EXPECT_TRUE(pipe.pull(out));
    return int(out.row(20)[3 * 100 + 1]); /* the gray checks band: a light or a mid-gray cell */
  };
  uint8_t invert[256];
  for (int i = 0; i < 256; ++i) invert[i] = uint8_t(255 - i);
  QIL_enhanceScannedImageOptions o;
  // Zeroes the fields this test does not set; the later cases reuse the same struct and change
  // only what they name.
  memset(&o, 0, sizeof o);
  o.callerLut = invert;
  const int plain = paperOf(nullptr, 0);
  EXPECT_EQ(paperOf(&o, 0), plain) << "without flag 21 the options' table is not read";
  // Expected value: to linear with gamma 2.2, inverted, and back. A plain 120 is about 0.19
  // linear, inverts to 0.81 and returns as about 232, whereas inverting the encoded value would
  // give 135. The tolerance of 30 covers the gap between gamma 2.2 and the sRGB curve yet still
  // tells the two apart.
  EXPECT_NEAR(paperOf(&o, QIL_ENHANCE_TONE_FROM_OPTIONS),
              255 * (1 - pow(1 - pow(plain / 255.0, 2.2), 1 / 2.2)), 30)
      << "the caller's table acts on linear values";
  // With the flag set but no table and zero contrast, the options must leave the tone as it was.
  o.callerLut = nullptr;
  o.contrast = 0;
  EXPECT_EQ(paperOf(&o, QIL_ENHANCE_TONE_FROM_OPTIONS), plain);
  // Capture starts here, so the assertion counted below comes from the run with bit 31 set, which
  // must still succeed with unchanged output.
  LogCapture log;
  EXPECT_EQ(paperOf(nullptr, 1u << 31), plain);
  EXPECT_GE(log.assertions(), 1) << "a set bit 31 is reported";

  Pipeline pipe(in);
  Job *const tail = pipe.tail();
  // Drops the text of the previous run, so the message looked for below can only come from this
  // call.
  log.clear();
  EXPECT_EQ(QIL_setEnhanceScannedImage(pipe.process(), 0, 300, 0, 300, 0, "/nonexistent.icc", nullptr,
                                       nullptr, QIL_ENHANCE_FIND_BACKGROUND, 0, nullptr),
            -1);
  EXPECT_TRUE(log.contains("QIL_findBackground: ERROR - can't open input color profile\n"));
  // The refusal must leave no partly built chain behind: the last job is still the one from before
  // the call.
  EXPECT_EQ(pipe.tail(), tail);
}
