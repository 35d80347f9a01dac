// Text enhancement: whole images through the stage against the reference
// model (every path, depth, channel count and resolution step), the plain
// interpolation and constant images, geometry, the set-up's refusals and
// parameters file, and worked values of single pixels.
#include <gtest/gtest.h>
#include <stdio.h>

#include <string>

#include "log_capture.h"
#include "scan/text_enhance.h"
#include "scan_support.h"
#include "text_enhance_reference.h"

using namespace scan_test;

namespace {

/* Tag planes of the tests, each a function of row and column. */
enum class Tags {
  NoText,  /* 5-bit grays with class 0 everywhere */
  Mixed,   /* slowly varying grays with every class, blocks of equal bytes */
  Noisy,   /* hashed bytes: strong edges everywhere */
  Constant /* the paper byte 255 everywhere (class 7), as on the rows made up above and below */
};

uint32_t hash(uint32_t a, uint32_t b) {
  uint32_t h = a * 0x9E3779B1u ^ (b + 0x7F4A7C15u) * 0x85EBCA77u;
  h ^= h >> 15, h *= 0xC2B2AE3Du, h ^= h >> 13;
  return h;
}

text_ref::TagFn tagsOf(Tags kind) {
  switch (kind) {
    case Tags::NoText:
      return [](uint32_t r, uint32_t x) { return uint8_t((hash(r, x) % 32) << 3); };
    case Tags::Mixed:
      return [](uint32_t r, uint32_t x) {
        const uint32_t gray = (r / 3 + x / 4) % 2 ? (r + x) / 3 % 32 : 20 + (hash(r / 5, x / 6) % 12);
        return uint8_t(gray << 3 | (r / 3 + x / 5) % 8);
      };
    case Tags::Noisy:
      return [](uint32_t r, uint32_t x) { return uint8_t(hash(r, x)); };
    case Tags::Constant:
      return [](uint32_t, uint32_t) { return uint8_t(255); };
  }
  return nullptr;
}

/* Samples of every level, colour channels apart. */
RawImage samplesOf(uint32_t rows, uint32_t cols, uint32_t channels, uint32_t bits) {
  return imageFrom(rows, cols, channels, bits, [bits](uint32_t r, uint32_t x, uint32_t c) {
    return hash(r * 3 + c, x) % (bits == 16 ? 65536 : 256);
  });
}

/* Runs in through a tagger and the stage; false when a step fails. */
bool enhance(const RawImage &in, const text_ref::TagFn &tag, uint32_t inDpi, uint32_t outDpi, int32_t mode,
             uint32_t flags, RawImage &out) {
  Pipeline pipe(in);
  if (pipe.inputRc() != 0) return false;
  appendTagger(pipe.process(), tag);
  if (setTextEnhance(pipe.process(), inDpi, outDpi, mode, flags, nullptr) != 0) return false;
  return pipe.pull(out);
}

void expectImagesEqual(const RawImage &ours, const RawImage &ref, const std::string &what) {
  ASSERT_EQ(ours.rows, ref.rows) << what;
  ASSERT_EQ(ours.cols, ref.cols) << what;
  int bad = 0;
  for (uint32_t r = 0; r < ref.rows; ++r)
    for (uint32_t i = 0; i < ref.cols * ref.channels; ++i) {
      const uint32_t a = sampleOf(ours, r, i), b = sampleOf(ref, r, i);
      if (a != b && ++bad <= 5) {
        ADD_FAILURE() << what << ": row " << r << " pixel " << i / ref.channels << " sample "
                      << i % ref.channels << ": stage " << a << ", reference " << b;
      }
    }
  EXPECT_EQ(bad, 0) << what;
}

struct Case {
  uint32_t rows, cols, channels, bits, inDpi, outDpi;
  int32_t mode;
  uint32_t flags;
  Tags tags;
  uint32_t whiteIsZero = 0;
};

std::string nameOf(const Case &k) {
  static const char *const kTags[] = {"NoText", "Mixed", "Noisy", "Constant"};
  return std::to_string(k.rows) + "x" + std::to_string(k.cols) + "_" + std::to_string(k.channels) + "ch_" +
         std::to_string(k.bits) + "bit_" + std::to_string(k.inDpi) + "to" + std::to_string(k.outDpi) +
         "_mode" + (k.mode < 0 ? "M" : "") + std::to_string(abs(k.mode)) + "_flags" +
         std::to_string(k.flags >> 28) + std::to_string(k.flags & 3) + "_" + kTags[int(k.tags)] +
         (k.whiteIsZero ? "_wiz" : "");
}

class TextEnhance : public testing::TestWithParam<Case> {};

TEST_P(TextEnhance, MatchesReference) {
  const Case k = GetParam();
  RawImage in = samplesOf(k.rows, k.cols, k.channels, k.bits);
  in.whiteIsZero = k.whiteIsZero;
  const text_ref::TagFn tag = tagsOf(k.tags);
  RawImage out;
  ASSERT_TRUE(enhance(in, tag, k.inDpi, k.outDpi, k.mode, k.flags, out));
  text_ref::Settings s;
  s.inDpi = k.inDpi, s.outDpi = k.outDpi, s.mode = k.mode;
  s.weakText = (k.flags & 3) == 0, s.quartered = (k.flags >> 31) != 0;
  text_ref::PathCounts paths;
  const RawImage ref = text_ref::Model(in, tag, s).run(&paths);
  expectImagesEqual(out, ref, nameOf(k));
  /* The mixed tags at 2:3 with a smoothing mode take all three paths. */
  if (k.tags == Tags::Mixed && 2 * k.outDpi == 3 * k.inDpi && k.mode >= 1 && k.cols > 20) {
    EXPECT_GT(paths.strong, 0u);
    EXPECT_GT(paths.smooth, 0u);
    EXPECT_GT(paths.plain, 0u);
  }
}

constexpr uint32_t kStrong = 3, kWeak = 0, kQuarter = 1u << 31;

INSTANTIATE_TEST_SUITE_P(Images, TextEnhance,
                         testing::Values(
                             /* Same resolution: every class and strength, both depths, gray and
                              * RGB, paper above and below in both polarities. */
                             Case{23, 41, 3, 8, 600, 600, 0, kStrong, Tags::Noisy},
                             Case{23, 41, 3, 16, 300, 300, 2, kWeak, Tags::Noisy},
                             Case{19, 37, 1, 8, 600, 600, 1, kStrong, Tags::Mixed},
                             Case{19, 37, 1, 16, 600, 600, 3, kStrong, Tags::Noisy},
                             Case{9, 12, 1, 8, 300, 300, 0, kStrong, Tags::Noisy, 1},
                             Case{9, 12, 1, 16, 600, 600, 0, kStrong, Tags::Mixed, 1},
                             Case{1, 9, 3, 8, 600, 600, 0, kStrong, Tags::Noisy},
                             Case{5, 4, 3, 8, 600, 600, 0, kStrong, Tags::Noisy},
                             /* 1:2. */
                             Case{13, 17, 3, 8, 300, 600, 0, kStrong, Tags::Noisy},
                             Case{13, 17, 1, 16, 300, 600, -1, kWeak, Tags::Mixed},
                             Case{6, 5, 1, 8, 300, 600, 2, kStrong, Tags::Noisy},
                             Case{1, 7, 3, 16, 300, 600, 0, kStrong, Tags::Noisy},
                             /* 2:3: all paths, modes, strengths, the lowered and quartered
                              * strengths. */
                             Case{31, 43, 3, 8, 400, 600, 2, kStrong, Tags::Mixed},
                             Case{31, 43, 3, 16, 400, 600, 3, kStrong, Tags::Mixed},
                             Case{29, 40, 1, 8, 200, 300, 1, kStrong, Tags::Mixed},
                             Case{29, 40, 1, 16, 400, 600, 2, kStrong, Tags::Mixed},
                             Case{20, 26, 3, 8, 400, 600, 0, kWeak, Tags::Noisy},
                             Case{20, 26, 1, 16, 200, 300, 0, kWeak, Tags::Noisy},
                             Case{20, 26, 3, 16, 400, 600, 2, kStrong | kQuarter, Tags::Noisy},
                             Case{20, 26, 1, 8, 400, 600, 3, 1 | kQuarter, Tags::Mixed},
                             Case{20, 26, 3, 8, 400, 600, 1, kStrong, Tags::Noisy, 0},
                             Case{8, 11, 1, 8, 400, 600, 2, kStrong, Tags::Mixed, 1}),
                         [](const testing::TestParamInfo<Case> &info) { return nameOf(info.param); });

/* Rows narrower than the edge copies and images of one or two rows: the
 * edges keep inside the rows, the model's edge pixels are met. */
INSTANTIATE_TEST_SUITE_P(NarrowAndShort, TextEnhance,
                         testing::Values(Case{3, 1, 3, 8, 300, 600, 0, kStrong, Tags::Noisy},
                                         Case{3, 2, 1, 16, 300, 600, 0, kStrong, Tags::Noisy},
                                         Case{2, 4, 3, 16, 300, 600, 0, kStrong, Tags::Noisy},
                                         Case{3, 1, 1, 8, 400, 600, 2, kStrong, Tags::Noisy},
                                         Case{1, 3, 3, 16, 400, 600, 2, kStrong, Tags::Noisy},
                                         Case{2, 5, 3, 8, 200, 300, 2, kStrong, Tags::Noisy},
                                         Case{4, 6, 1, 8, 400, 600, 2, kStrong, Tags::Noisy},
                                         Case{2, 3, 3, 8, 600, 600, 0, kStrong, Tags::Noisy}),
                         [](const testing::TestParamInfo<Case> &info) { return nameOf(info.param); });

/* The plain interpolation, in its own terms: with no text class anywhere
 * and mode 0, the 2:3 output is the rounded linear interpolation of the
 * input at output position (2r/3, 2j/3), the 1:2 output the rounded
 * bilinear one at (r/2, j/2), and the same-resolution output the input. */
TEST(TextEnhancePlain, NoTextGivesTheLinearInterpolation) {
  for (uint32_t bits : {8u, 16u})
    for (uint32_t channels : {1u, 3u})
      for (uint32_t inDpi : {300u, 400u, 600u}) {
        const uint32_t outDpi = 600, rows = 14, cols = 19;
        const RawImage in = samplesOf(rows, cols, channels, bits);
        RawImage out;
        ASSERT_TRUE(enhance(in, tagsOf(Tags::NoText), inDpi, outDpi, 0, kStrong, out));
        const std::string what = std::to_string(bits) + "-bit " + std::to_string(channels) + " channels " +
                                 std::to_string(inDpi) + " dpi";
        if (inDpi == 600) {
          EXPECT_EQ(out.data, in.data) << what;
          continue;
        }
        const uint32_t num = inDpi == 300 ? 1 : 2, den = inDpi == 300 ? 2 : 3; /* input per output */
        ASSERT_EQ(out.rows, uint32_t(rows * double(den) / num + 0.5)) << what;
        ASSERT_EQ(out.cols, uint32_t(cols * double(den) / num + 0.5)) << what;
        int bad = 0;
        for (uint32_t r = 0; r < out.rows; ++r)
          for (uint32_t j = 0; j < out.cols; ++j) {
            /* Output pixels near the left and right edges copy edge pixels;
             * the interior is the interpolation. */
            if (j < 2 * den || j + 2 * den + 2 > out.cols) continue;
            const double y = double(r) * num / den, xpos = double(j) * num / den;
            const uint32_t y0 = uint32_t(y), x0 = uint32_t(xpos);
            const double fy = y - y0, fx = xpos - x0;
            for (uint32_t k = 0; k < channels; ++k) {
              auto at = [&](uint32_t rr, uint32_t xx) {
                return double(sampleOf(in, std::min(rr, rows - 1), std::min(xx, cols - 1) * channels + k));
              };
              const double v = (1 - fy) * ((1 - fx) * at(y0, x0) + fx * at(y0, x0 + 1)) +
                               fy * ((1 - fx) * at(y0 + 1, x0) + fx * at(y0 + 1, x0 + 1));
              const uint32_t expected = uint32_t(v + 0.5 + 1e-9);
              const uint32_t got = sampleOf(out, r, j * channels + k);
              if (got != expected && ++bad <= 5) {
                ADD_FAILURE() << what << " row " << r << " col " << j << ": " << got << " vs " << expected;
              }
            }
          }
        EXPECT_EQ(bad, 0) << what;
      }
}

/* A constant image stays constant on every path: the text tags are flat,
 * so no edge sharpens, and the interpolations keep a constant. */
TEST(TextEnhancePlain, ConstantImagesStayConstant) {
  struct Step {
    uint32_t inDpi, outDpi;
  };
  for (uint32_t bits : {8u, 16u})
    for (uint32_t channels : {1u, 3u})
      for (Step st : {Step{600, 600}, Step{300, 600}, Step{400, 600}, Step{200, 300}})
        for (int32_t mode : {0, 1, 3}) {
          const uint32_t level = bits == 16 ? 40000 : 173;
          const RawImage in = imageFrom(11, 16, channels, bits, [&](uint32_t, uint32_t, uint32_t c) {
            return level - c * (bits == 16 ? 5000 : 20);
          });
          RawImage out;
          ASSERT_TRUE(enhance(in, tagsOf(Tags::Constant), st.inDpi, st.outDpi, mode, kStrong, out));
          for (uint32_t r = 0; r < out.rows; ++r)
            for (uint32_t i = 0; i < out.cols * channels; ++i)
              ASSERT_EQ(sampleOf(out, r, i), sampleOf(in, 0, i % channels))
                  << bits << "-bit " << channels << " channels " << st.inDpi << " to " << st.outDpi
                  << " mode " << mode << " row " << r << " sample " << i;
        }
}

/* A page of one gray level, 60, at 400 to 600 dpi: with an odd height the
 * last output row lies below the last image row and is built from the
 * image's last rows, so it keeps the page's level whatever the text class
 * (the paper tag of a made-up row there would make a line of 255). Every
 * row of every height is the reference model's, whose rows besides that
 * last one are as before. */
TEST(TextEnhancePlain, LastRowOfAnOddHeightKeepsThePage) {
  struct PageCase {
    uint32_t rows, channels, bits, textClass, flags;
    int32_t mode;
  };
  for (PageCase k : {PageCase{11, 1, 8, 7, kStrong, 0}, PageCase{11, 3, 8, 3, kStrong, 2},
                     PageCase{11, 1, 16, 7, kWeak, 1}, PageCase{13, 3, 16, 0, kStrong, 0},
                     PageCase{3, 1, 8, 7, kStrong, 0}, PageCase{12, 1, 8, 7, kStrong, 0},
                     PageCase{12, 3, 16, 3, kWeak, 2}}) {
    const uint32_t level = k.bits == 16 ? 60 * 257 : 60;
    const RawImage in =
        imageFrom(k.rows, 14, k.channels, k.bits, [&](uint32_t, uint32_t, uint32_t) { return level; });
    const uint8_t tagByte = uint8_t((60 >> 3) << 3 | k.textClass);
    const text_ref::TagFn tag = [tagByte](uint32_t, uint32_t) { return tagByte; };
    const std::string what = std::to_string(k.rows) + " rows, " + std::to_string(k.channels) + " channels, " +
                             std::to_string(k.bits) + " bits, class " + std::to_string(k.textClass);
    RawImage out;
    ASSERT_TRUE(enhance(in, tag, 400, 600, k.mode, k.flags, out)) << what;
    text_ref::Settings s;
    s.inDpi = 400, s.outDpi = 600, s.mode = k.mode, s.weakText = (k.flags & 3) == 0;
    expectImagesEqual(out, text_ref::Model(in, tag, s).run(), what);
    if (k.rows % 2 == 1) {
      for (uint32_t i = 0; i < out.cols * k.channels; ++i) {
        ASSERT_EQ(sampleOf(out, out.rows - 1, i), level) << what << ", last row, sample " << i;
      }
    }
  }
}

/* A neutral pixel keeps R' = G' = B' on every path; at 8 bits the RGB
 * image of a gray page comes out as the gray page does, sample for sample. */
TEST(TextEnhancePlain, NeutralPixelsStayNeutral) {
  struct Step {
    uint32_t inDpi, outDpi;
  };
  for (uint32_t bits : {8u, 16u})
    for (Step st : {Step{600, 600}, Step{300, 600}, Step{400, 600}, Step{200, 300}}) {
      const RawImage gray = samplesOf(17, 29, 1, bits);
      const RawImage rgb =
          imageFrom(17, 29, 3, bits, [&](uint32_t r, uint32_t x, uint32_t) { return sampleOf(gray, r, x); });
      RawImage outGray, outRgb;
      ASSERT_TRUE(enhance(gray, tagsOf(Tags::Mixed), st.inDpi, st.outDpi, 2, kStrong, outGray));
      ASSERT_TRUE(enhance(rgb, tagsOf(Tags::Mixed), st.inDpi, st.outDpi, 2, kStrong, outRgb));
      ASSERT_EQ(outRgb.rows, outGray.rows);
      ASSERT_EQ(outRgb.cols, outGray.cols);
      int bad = 0;
      for (uint32_t r = 0; r < outRgb.rows; ++r)
        for (uint32_t x = 0; x < outRgb.cols; ++x) {
          const uint32_t R = sampleOf(outRgb, r, 3 * x), G = sampleOf(outRgb, r, 3 * x + 1),
                         B = sampleOf(outRgb, r, 3 * x + 2);
          bad += R != G || G != B;
          if (bits == 8) bad += R != sampleOf(outGray, r, x);
        }
      EXPECT_EQ(bad, 0) << bits << " bits, " << st.inDpi << " to " << st.outDpi;
    }
}

TEST(TextEnhanceGeometry, SizesAndResolution) {
  struct Step {
    uint32_t inDpi, outDpi, rows, cols;
  };
  for (Step st : {Step{400, 600, 152, 150}, Step{300, 600, 202, 200}, Step{200, 300, 152, 150},
                  Step{600, 600, 101, 100}, Step{300, 300, 101, 100}}) {
    const RawImage in = samplesOf(101, 100, 3, 8);
    Pipeline pipe(in);
    appendTagger(pipe.process(), tagsOf(Tags::Mixed));
    ASSERT_EQ(setTextEnhance(pipe.process(), st.inDpi, st.outDpi, 2, kStrong, nullptr), 0);
    uint32_t rows = 0, cols = 0, channels = 0, bits = 0;
    ASSERT_EQ(QIL_getImageInfoOut(pipe.process(), &rows, &cols, &channels, &bits, nullptr), 0);
    EXPECT_EQ(rows, st.rows) << st.inDpi;
    EXPECT_EQ(cols, st.cols) << st.inDpi;
    const ImageAttributes &a = pipe.tail()->attributes;
    EXPECT_EQ(a.xdpi, st.outDpi);
    EXPECT_EQ(a.ydpi, st.outDpi);
    EXPECT_EQ(a.bytesPerRow, st.cols * 3);
    /* Every row handed out has the announced width and no tag plane. */
    uint32_t seen = 0;
    ASSERT_TRUE(pullRowsDirect(pipe.process(), rows, [&](uint32_t, rowCDT *row) {
      EXPECT_EQ(row->tag, nullptr);
      EXPECT_NE(row->data, nullptr);
      ++seen;
    }));
    EXPECT_EQ(seen, st.rows);
  }
}

/* The output resolution replaces the input's, with a warning when the
 * input says another one than the stage was given; a resolution set on the
 * stage's own job wins. */
TEST(TextEnhanceGeometry, ResolutionOfTheOutput) {
  const RawImage in = samplesOf(6, 8, 1, 8);
  {
    Pipeline pipe(in);
    appendTagger(pipe.process(), tagsOf(Tags::NoText));
    ASSERT_EQ(QIL_setImageResolution(pipe.process(), 300, 300), 0);
    ASSERT_EQ(setTextEnhance(pipe.process(), 400, 600, 0, kStrong, nullptr), 0);
    LogCapture log;
    ASSERT_EQ(QIL_getImageInfoOut(pipe.process(), nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_TRUE(
        log.contains("QIL_textEnhanceGetAttribute: WARNING - input image xdpi (= 300) or ydpi (= 300) "
                     "different\nfrom the xdpi (= 400) or ydpi (= 400) specifiedin "
                     "setEnhanceScannedImage() function call.\nThe latter willoverwrite the former.\n"));
    EXPECT_EQ(pipe.tail()->attributes.xdpi, 600u);
    EXPECT_EQ(pipe.tail()->attributes.ydpi, 600u);
  }
  {
    Pipeline pipe(in);
    appendTagger(pipe.process(), tagsOf(Tags::NoText));
    ASSERT_EQ(QIL_setImageResolution(pipe.process(), 400, 400), 0);
    ASSERT_EQ(setTextEnhance(pipe.process(), 400, 600, 0, kStrong, nullptr), 0);
    ASSERT_EQ(QIL_setImageResolution(pipe.process(), 500, 700), 0);
    LogCapture log;
    ASSERT_EQ(QIL_getImageInfoOut(pipe.process(), nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_FALSE(log.mentions("WARNING"));
    EXPECT_EQ(pipe.tail()->attributes.xdpi, 500u);
    EXPECT_EQ(pipe.tail()->attributes.ydpi, 700u);
    EXPECT_EQ(pipe.tail()->attributes.rows, 9u);
  }
}

/* The stage pulls exactly the upstream's rows and frees every one. */
TEST(TextEnhanceGeometry, PullsEachUpstreamRowOnce) {
  for (uint32_t inDpi : {600u, 300u, 400u}) {
    const RawImage in = samplesOf(7, 12, 1, 8);
    Pipeline pipe(in);
    uint32_t pulled = 0;
    appendTagger(pipe.process(), [&pulled](uint32_t r, uint32_t) {
      pulled = std::max(pulled, r + 1);
      return uint8_t(r);
    });
    ASSERT_EQ(setTextEnhance(pipe.process(), inDpi, 600, 0, kStrong, nullptr), 0);
    RawImage out;
    ASSERT_TRUE(pipe.pull(out));
    EXPECT_EQ(pulled, 7u) << inDpi;
  }
}

TEST(TextEnhanceSetup, RefusesWhatItCannotDo) {
  struct Refusal {
    uint32_t channels, bits, inDpi, outDpi;
    int32_t mode;
    uint32_t flags;
    const char *message; /* the start of the logged line */
  };
  const Refusal cases[] = {
      {3, 8, 600, 300, 0, 0, "setTextEnhance: ERROR - unsupported resolutions"},
      {3, 8, 400, 300, 0, 0, "setTextEnhance: ERROR - unsupported resolutions"},
      {3, 8, 200, 600, 0, 0, "setTextEnhance: ERROR - unsupported resolutions"},
      {3, 8, 300, 450, 0, 0, "setTextEnhance: ERROR - unsupported resolutions"},
      {3, 8, 200, 300, 0, kQuarter, "setTextEnhance: ERROR - unsupported resolutions"},
      {3, 8, 600, 600, 4, 0, "setTextEnhance: ERROR - unsupported mode"},
      {3, 8, 400, 600, -2, 0, "setTextEnhance: ERROR - unsupported mode"},
      {1, 1, 600, 600, 0, 0, "setTextEnhance: ERROR - unsupported image"},
      {2, 8, 400, 600, 0, 0, "setTextEnhance: ERROR - unsupported image"},
      {4, 16, 300, 600, 0, 0, "setTextEnhance: ERROR - unsupported image"},
  };
  for (const Refusal &c : cases) {
    const RawImage in = samplesOf(4, 16, c.channels, c.bits == 1 ? 8 : c.bits);
    RawImage raw = in;
    if (c.bits == 1) raw.bits = 1, raw.data.resize(size_t(4) * 2);
    Pipeline pipe(raw);
    ASSERT_EQ(pipe.inputRc(), 0);
    Job *tail = pipe.tail();
    LogCapture log;
    EXPECT_EQ(setTextEnhance(pipe.process(), c.inDpi, c.outDpi, c.mode, c.flags, nullptr), -1) << c.message;
    EXPECT_TRUE(log.mentions(c.message)) << c.message;
    EXPECT_EQ(pipe.tail(), tail) << c.message;
    EXPECT_EQ(tail->next, nullptr);
  }
  LogCapture log;
  EXPECT_EQ(setTextEnhance(nullptr, 600, 600, 0, 0, nullptr), -1);
  EXPECT_EQ(log.assertions(), 1);
}

/* Mode -1 away from 300 to 600 dpi is accepted with a warning and
 * enhances as mode 0. */
TEST(TextEnhanceSetup, ModeMinusOneActsAsModeZero) {
  const RawImage in = samplesOf(12, 20, 3, 8);
  for (uint32_t inDpi : {600u, 400u}) {
    RawImage withMinus, withZero;
    {
      LogCapture log;
      ASSERT_TRUE(enhance(in, tagsOf(Tags::Mixed), inDpi, 600, -1, kStrong, withMinus));
      EXPECT_TRUE(log.mentions("setTextEnhance: WARNING - mode -1"));
      EXPECT_TRUE(log.contains("setTextEnhance() ok\n"));
    }
    ASSERT_TRUE(enhance(in, tagsOf(Tags::Mixed), inDpi, 600, 0, kStrong, withZero));
    EXPECT_EQ(withMinus.data, withZero.data) << inDpi;
  }
}

/* The eight per-class integers of the parameters file are read at 600 dpi
 * input, at 300 to 300 and at 300 to 600 with mode -1; elsewhere the file
 * is not touched. */
TEST(TextEnhanceSetup, ParametersFile) {
  struct FileCase {
    uint32_t inDpi, outDpi;
    int32_t mode;
    bool reads;
  };
  const FileCase cases[] = {{600, 600, 0, true},  {300, 300, 1, true},  {300, 600, -1, true},
                            {300, 600, 2, false}, {400, 600, 0, false}, {200, 300, 3, false}};
  const RawImage in = samplesOf(3, 8, 1, 8);
  for (const FileCase &c : cases)
    for (int values : {7, 8}) {
      FILE *f = tmpfile();
      ASSERT_NE(f, nullptr);
      for (int i = 0; i < values; ++i) fprintf(f, "%d\n", 10 * i - 5);
      fputs("99", f);
      rewind(f);
      if (values == 7) { /* the eighth integer is not one */
        fseek(f, 0, SEEK_END);
        fputs("x", f);
        rewind(f);
      }
      Pipeline pipe(in);
      LogCapture log;
      const int rc = setTextEnhance(pipe.process(), c.inDpi, c.outDpi, c.mode, kStrong, f);
      const bool fails = c.reads && values == 7;
      EXPECT_EQ(rc, fails ? -1 : 0) << c.inDpi << " to " << c.outDpi << " with " << values;
      EXPECT_EQ(log.contains("QIL_setTextEnhance: error reading parameters file\n"), fails);
      if (!fails) {
        /* What is read stops right after the eighth integer. */
        int next = 0;
        ASSERT_EQ(fscanf(f, "%d", &next), 1);
        EXPECT_EQ(next, c.reads ? 99 : -5) << c.inDpi << " to " << c.outDpi;
      }
      fclose(f);
    }
}

/* ---- single pixels of the same-resolution row, by hand ---- */

/* A window of five rows of cols pixels, all tag bytes `tag`, samples from
 * the caller. */
struct Window {
  std::vector<std::vector<uint8_t>> tags;
  std::vector<std::vector<uint16_t>> samples16;
  std::vector<std::vector<uint8_t>> samples8;
  rowCDT rows[5];
  rowCDT *slots[5];
  Window(uint32_t cols, uint32_t channels, uint8_t tag) {
    tags.assign(5, std::vector<uint8_t>(cols, tag));
    samples8.assign(5, std::vector<uint8_t>(size_t(cols) * channels, 0));
    samples16.assign(5, std::vector<uint16_t>(size_t(cols) * channels, 0));
  }
  rowCDT *const *get(bool wide) {
    for (int r = 0; r < 5; ++r) {
      rows[r].tag = tags[r].data();
      rows[r].data = wide ? reinterpret_cast<uint8_t *>(samples16[r].data()) : samples8[r].data();
      slots[r] = &rows[r];
    }
    return slots;
  }
};

TEST(TextEnhanceRow, WorkedValues) {
  /* Centre tag 69 (gray 8, class 5) everywhere; one byte below left of
   * column 2 raised by 110 gives a = 110 and e = 3 x 110 / 64 = 5, so
   * s = 5; the luminance is (28 x 69 - 5 x 4 x 69) / 8 = 69. */
  {
    Window w(5, 3, 69);
    w.tags[4][1] = 179;
    const uint8_t rgb[3] = {25, 0, 0}; /* u = -100, v = 400 */
    for (int k = 0; k < 3; ++k) w.samples8[2][6 + k] = rgb[k];
    std::vector<uint8_t> out(15);
    textEnhanceColorRow(out.data(), w.get(false), 5, 3);
    /* s = 5 halves u and v twice: u = -25, v = 100. */
    EXPECT_EQ(out[6], (2048 * 69 + 100 + 4900) >> 11);
    EXPECT_EQ(out[7], (2048 * 69 + 525 - 2100) >> 11);
    EXPECT_EQ(out[8], (2048 * 69 - 1225 - 400) >> 11);
    EXPECT_EQ(out[6], 71);
    /* The two pixels at each end keep their samples. */
    for (int i : {0, 1, 2, 3, 4, 5, 9, 10, 11, 12, 13, 14}) EXPECT_EQ(out[i], w.samples8[2][i]);
  }
  /* At 16 bits the chroma shrinks by 16 at s = 5, truncated toward zero:
   * u = -25700 / 16 = -1606 (not -1607). */
  {
    Window w(5, 3, 69);
    w.tags[4][1] = 179;
    w.samples16[2][6] = 25 * 257;
    std::vector<uint16_t> out(15);
    textEnhanceColorRow16(out.data(), w.get(true), 5, 3);
    const int32_t u = -1606, v = 102800 / 16, l = 69 << 19;
    EXPECT_EQ(out[6], (l - 4 * u + 49 * v) >> 11);
    EXPECT_EQ(out[7], (l - 21 * u - 21 * v) >> 11);
    EXPECT_EQ(out[8], (l + 49 * u - 4 * v) >> 11);
  }
  /* Class 5 with e = 2 gets s = 2: one byte raised by 43 gives
   * 3 x 43 / 64 = 2; L = (16 x 69 - 2 x 276) / 8 = 69 for a gray pixel,
   * and a neutral RGB pixel comes out as L in all three samples. */
  for (uint32_t channels : {1u, 3u})
    for (bool wide : {false, true}) {
      Window w(5, channels, 69);
      w.tags[4][1] = 69 + 43;
      w.tags[0][2] = 69 - 16; /* lowers the neighbours' sum: L = (16 x 69 - 2 x 260) / 8 = 73 */
      for (uint32_t k = 0; k < channels; ++k)
        w.samples8[2][2 * channels + k] = 200, w.samples16[2][2 * channels + k] = 51400;
      std::vector<uint16_t> out16(5 * channels);
      std::vector<uint8_t> out8(5 * channels);
      if (wide)
        textEnhanceColorRow16(out16.data(), w.get(true), 5, channels);
      else
        textEnhanceColorRow(out8.data(), w.get(false), 5, channels);
      for (uint32_t k = 0; k < channels; ++k) {
        const uint32_t got = wide ? out16[2 * channels + k] : out8[2 * channels + k];
        /* Gray: L, or L x 257; a neutral RGB pixel: L, or L << 8 from the
         * 16-bit colour sums. */
        const uint32_t expected = !wide ? 73 : channels == 1 ? 73 * 257 : 73 << 8;
        EXPECT_EQ(got, expected) << channels << " channels, " << (wide ? 16 : 8) << " bits";
      }
    }
  /* A flat neighbourhood (e = 0) and class 0 leave the pixel alone; class
   * 1 never sharpens beyond s = 1. */
  for (uint8_t centre : {uint8_t(69), uint8_t(64)}) {
    Window w(5, 1, centre);
    if (centre == 64) w.tags[4][1] = 255; /* a strong edge, but class 0 */
    w.samples8[2][2] = 123;
    std::vector<uint8_t> out(5);
    textEnhanceColorRow(out.data(), w.get(false), 5, 1);
    EXPECT_EQ(out[2], 123);
  }
  {
    Window w(5, 1, 65); /* gray 8, class 1 */
    w.tags[4][1] = 255; /* e = 3 x 190 / 64 = 8 */
    w.tags[0][2] = 0;
    std::vector<uint8_t> out(5);
    textEnhanceColorRow(out.data(), w.get(false), 5, 1);
    EXPECT_EQ(out[2], (12 * 65 - 1 * (3 * 65 + 0)) / 8); /* s = 1 */
  }
}

/* The luminance kernels and rounding divisions built at set-up. */
TEST(TextEnhanceSetup, KernelsAndDivisions) {
  for (uint32_t flags : {kStrong, kStrong | kQuarter})
    for (uint32_t bits : {8u, 16u}) {
      const RawImage in = samplesOf(3, 8, 1, bits);
      Pipeline pipe(in);
      ASSERT_EQ(setTextEnhance(pipe.process(), 400, 600, 0, flags, nullptr), 0);
      const auto *p = static_cast<const QIL_textEnhanceParams *>(pipe.tail()->params);
      EXPECT_EQ(p->weakText, 0u);
      const bool quarter = flags & kQuarter;
      const std::vector<int32_t> p0s7(p->lumaKernels[0][7], p->lumaKernels[0][7] + 5);
      const std::vector<int32_t> p1s2(p->lumaKernels[1][2], p->lumaKernels[1][2] + 5);
      if (!quarter) {
        EXPECT_EQ(p0s7, (std::vector<int32_t>{-768, 0, 2048, 0, -768}));
        EXPECT_EQ(p1s2, (std::vector<int32_t>{-156, 256, 597, -100, -85}));
      } else {
        /* -137 / 4 = -34, 85 / 4 = 21, truncated toward zero. */
        EXPECT_EQ(p1s2, (std::vector<int32_t>{-19 - 34, 171 + 21, 398 + 49, -38 - 15, -21}));
      }
      for (int ph = 0; ph < 3; ++ph)
        for (int s = 0; s < 8; ++s) {
          int32_t sum = 0, smooth = 0;
          for (int k = 0; k < 5; ++k) sum += p->lumaKernels[ph][s][k], smooth += p->phaseKernels[ph][k];
          EXPECT_EQ(sum, 512);
          EXPECT_EQ(smooth, 1024);
        }
      if (bits == 8) {
        EXPECT_EQ(p->div3Table16, nullptr);
        for (uint32_t i : {0u, 1u, 2u, 3u, 4u, 764u, 765u})
          EXPECT_EQ(p->div3Table[i], uint32_t((i + 1.5) / 3));
        for (uint32_t i : {0u, 4u, 5u, 13u, 14u, 2295u}) EXPECT_EQ(p->div9Table[i], uint32_t((i + 4.5) / 9));
        EXPECT_EQ(p->div3Table[1], 0);
        EXPECT_EQ(p->div3Table[2], 1);
        EXPECT_EQ(p->div9Table[5], 1);
      } else {
        ASSERT_NE(p->div3Table16, nullptr);
        ASSERT_NE(p->div9Table16, nullptr);
        EXPECT_EQ(p->div3Table16[196605], 65535);
        EXPECT_EQ(p->div9Table16[589815], 65535);
        EXPECT_EQ(p->div9Table16[589811], 65535); /* (589811 + 4.5) / 9 = 65535.05 */
        EXPECT_EQ(p->div9Table16[589810], 65534);
      }
    }
  /* Without either strong-text flag the 2:3 strength is lowered. */
  const RawImage in = samplesOf(3, 8, 3, 8);
  Pipeline pipe(in);
  ASSERT_EQ(setTextEnhance(pipe.process(), 400, 600, 0, 0, nullptr), 0);
  EXPECT_EQ(static_cast<const QIL_textEnhanceParams *>(pipe.tail()->params)->weakText, 1u);
}

}  // namespace
