// The one-call segmentation on synthetic scanned pages: the argument
// checks, the geometry of the three products for each resolution pair, the
// map judged per region, and the text layer read back by tesseract.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "../../support/log_capture.h"
#include "scan/segment_enhance.h"
#include "scan_page.h"

using namespace scan_test;

namespace {

// What one call produced, with the sizes it was given. The vectors are longer than the products by
// kSlack bytes, so use the row and column counts, not size(), to find the end of the data.
struct Products {
  std::vector<uint8_t> enhanced, text, map;
  int64_t enhRows = 0, enhCols = 0, textRows = 0, textCols = 0;
};

// Fills the buffers before the call. It is none of the three map values, so a map byte that was
// never written also fails the geometry test.
constexpr uint8_t kSentinel = 0xA5;
constexpr size_t kSlack = 64; /* bytes behind each product that must stay untouched */

int64_t dimAt(uint32_t inputDim, int dpi, int inputDpi) {
  // Rounds halves up: 999 columns at 600 dpi become 499.5 + 0.5 = 500 at 300 dpi, and 203 at 400
  // dpi become 135. The tests rely on the library arriving at the same sizes, as the buffers have
  // no byte to spare.
  return int64_t(inputDim * double(dpi) / inputDpi + 0.5);
}

/* Runs the call on an image with buffers sized exactly (plus slack). */
int runSegmentation(const RawImage &im, int inDpi, int textDpi, int enhDpi, const QIL_scanEnhanceOptions &opt,
                    Products &out, const char *profile = nullptr) {
  out.enhRows = dimAt(im.rows, enhDpi, inDpi), out.enhCols = dimAt(im.cols, enhDpi, inDpi);
  out.textRows = dimAt(im.rows, textDpi, inDpi), out.textCols = dimAt(im.cols, textDpi, inDpi);
  const size_t bytes = im.bits / 8;
  // Rows follow each other without padding, and 16-bit input gives a 16-bit enhanced image.
  out.enhanced.assign(size_t(out.enhRows * out.enhCols) * im.channels * bytes + kSlack, kSentinel);
  // One bit a pixel, each row rounded up to whole bytes: 999 columns take 125.
  out.text.assign(size_t(out.textRows * ((out.textCols + 7) / 8)) + kSlack, kSentinel);
  // The map has the size of the enhanced image, one byte a pixel for gray and RGB alike.
  out.map.assign(size_t(out.enhRows * out.enhCols) + kSlack, kSentinel);
  // Width comes before height here. Both are taken from the image's fields and not from the length
  // of its data, so a shortened data vector looks like input that ends early.
  QIL_scanImageInfo info = {
      int32_t(im.cols), int32_t(im.rows), int32_t(im.channels), int32_t(im.bits), 0, 0, inDpi, inDpi};
  // The reader borrows the image data and hands it out in pieces of up to 4093 bytes, so rows are
  // often split between two reads.
  ChunkReader reader{&im.data};
  // The slack is left out of the stated size, so the call is told the exact size and a write
  // beyond it lands on sentinels.
  QIL_scanOutputBuffer e = {out.enhanced.data(), int32_t(out.enhanced.size() - kSlack), enhDpi, enhDpi};
  QIL_scanOutputBuffer t = {out.text.data(), int32_t(out.text.size() - kSlack), textDpi, textDpi};
  QIL_scanOutputBuffer m = {out.map.data(), int32_t(out.map.size() - kSlack), enhDpi, enhDpi};
  return QIL_segmentAndEnhanceScannedImage(info, &reader, ChunkReader::read, nullptr, profile, nullptr, opt,
                                           e, t, m);
}

QIL_scanEnhanceOptions options(int textMode = 0, int background = 0) {
  QIL_scanEnhanceOptions o;
  // Cleared first, so each option not set below is 0.
  memset(&o, 0, sizeof o);
  o.textMode = textMode, o.backgroundLevel = background;
  return o;
}

}  // namespace

/* ---- argument checks ---- */

struct CheckCase {
  // One way to break a valid call. The change works on a fresh copy of the arguments, and the
  // message is what the log must then contain.
  const char *name;
  // The reader and the output profile are passed beside the structures, so they have parameters of
  // their own.
  std::function<void(QIL_scanImageInfo &, QIL_scanEnhanceOptions &, QIL_scanOutputBuffer &,
                     QIL_scanOutputBuffer &, QIL_scanOutputBuffer &, bool &noReader, const char *&outProfile)>
      change;
  const char *message;
};

// Each case starts from the same valid call and changes it just enough to break one rule. The run
// at the end proves the starting point valid, so a refusal can only come from the change.
TEST(SegmentChecks, EachRefusalHasItsMessage) {
  // Returns its lambda unchanged. The auto parameters get their types when the lambda is stored in
  // the std::function of CheckCase.
  const auto set = [](auto f) { return f; };
  // The messages are matched as text, newline included. The name at the front is spelled
  // differently in the 8-bit and 16-bit messages, so copy it exactly.
  const std::vector<CheckCase> cases = {
      {"zero width", set([](auto &i, auto &, auto &, auto &, auto &, bool &, const char *&) { i.width = 0; }),
       "QIL_segmentAndEnhaceScannedImage: ERROR - invalid input image attributes\n"},
      {"two channels",
       set([](auto &i, auto &, auto &, auto &, auto &, bool &, const char *&) { i.channels = 2; }),
       "QIL_segmentAndEnhaceScannedImage: ERROR - unsupported number of input channels\n"},
      {"order 3",
       set([](auto &i, auto &, auto &, auto &, auto &, bool &, const char *&) { i.colorOrder = 3; }),
       "QIL_segmentAndEnhaceScannedImage: ERROR - invalid input color order\n"},
      {"reserved",
       set([](auto &i, auto &, auto &, auto &, auto &, bool &, const char *&) { i.reserved = 1; }),
       "QIL_segmentAndEnhaceScannedImage: ERROR - unsupported input image attributes\n"},
      {"gray order 1", set([](auto &i, auto &, auto &, auto &, auto &, bool &, const char *&) {
         // Both fields are needed: the message belongs to the combination of one channel with
         // order 1.
         i.channels = 1, i.colorOrder = 1;
       }),
       "QIL_segmentAndEnhaceScannedImage: ERROR - invalid input color order for BW/gray\n"},
      {"no reader", set([](auto &, auto &, auto &, auto &, auto &, bool &n, const char *&) { n = true; }),
       "QIL_segmentAndEnhaceScannedImage: ERROR - invalid callback read function\n"},
      {"input 200", set([](auto &i, auto &, auto &, auto &, auto &, bool &, const char *&) { i.xdpi = 200; }),
       "QIL_segmentAndEnhaceScannedImage: ERROR - unsupported input xdpi\n"},
      {"input y 500",
       set([](auto &i, auto &, auto &, auto &, auto &, bool &, const char *&) { i.ydpi = 500; }),
       "QIL_segmentAndEnhaceScannedImage: ERROR - unsupported input ydpi\n"},
      {"text 200", set([](auto &, auto &, auto &, auto &t, auto &, bool &, const char *&) { t.xdpi = 200; }),
       "QIL_segmentAndEnhaceScannedImage: ERROR - unsupported text xdpi\n"},
      {"input x and y",
       set([](auto &i, auto &, auto &, auto &, auto &, bool &, const char *&) { i.ydpi = 400; }),
       "QIL_segmentAndEnhaceScannedImage: ERROR - xdpi and ydpi must be the same for all images\n"},
      {"enhanced 400", set([](auto &, auto &, auto &e, auto &, auto &m, bool &, const char *&) {
         // The map moves along with the enhanced image, so the two still agree and the limit of
         // 300 dpi is the rule under test.
         e.xdpi = e.ydpi = m.xdpi = m.ydpi = 400;
       }),
       "QIL_segmentAndEnhaceScannedImage: ERROR - enhanced resolution resolution bigger than 300dpi not "
       "supported\n"},
      {"text above input",
       set([](auto &i, auto &, auto &, auto &, auto &, bool &, const char *&) { i.xdpi = i.ydpi = 400; }),
       "QIL_segmentAndEnhaceScannedImage: ERROR - text resolution cannot be bigger than input image "
       "resolution\n"},
      {"map 200 enhanced 150", set([](auto &, auto &, auto &e, auto &, auto &m, bool &, const char *&) {
         // Both values stay below 300 dpi, so only the disagreement between them is left to
         // refuse.
         e.xdpi = e.ydpi = 150, m.xdpi = m.ydpi = 200;
       }),
       "QIL_segmentAndEnhaceScannedImage: ERROR - currently map image and enhanced image must have same "
       "dpi\n"},
      {"enhanced buffer",
       set([](auto &, auto &, auto &e, auto &, auto &, bool &, const char *&) { e.size -= 1; }),
       "QIL_segmentAndEnhaceScannedImage: ERROR - output buffer size too small\n"},
      {"text buffer",
       set([](auto &, auto &, auto &, auto &t, auto &, bool &, const char *&) { t.size -= 1; }),
       "QIL_segmentAndEnhaceScannedImage: ERROR - text buffer size too small\n"},
      {"map buffer", set([](auto &, auto &, auto &, auto &, auto &m, bool &, const char *&) { m.size -= 1; }),
       "QIL_segmentAndEnhaceScannedImage: ERROR - map buffer size too small\n"},
      {"brightness",
       set([](auto &, auto &o, auto &, auto &, auto &, bool &, const char *&) { o.brightness = 101; }),
       "QIL_segmentAndEnhaceScannedImage: ERROR - enhancement options out-of-range\n"},
      {"text mode",
       set([](auto &, auto &o, auto &, auto &, auto &, bool &, const char *&) { o.textMode = 6; }),
       "QIL_segmentAndEnhaceScannedImage: ERROR - enhancement options out-of-range\n"},
      {"background",
       set([](auto &, auto &o, auto &, auto &, auto &, bool &, const char *&) { o.backgroundLevel = 11; }),
       "QIL_segmentAndEnhaceScannedImage: ERROR - enhancement options out-of-range\n"},
      {"output profile",
       set([](auto &, auto &, auto &, auto &, auto &, bool &, const char *&p) { p = "x.icc"; }),
       "QIL_segmentAndEnhaceScannedImage: ERROR - currently we don't support output profiles\n"},
      {"16-bit judged by the twin", set([](auto &i, auto &, auto &, auto &, auto &, bool &, const char *&) {
         // A height of 0 would be refused at 8 bits too; the depth shows in the name at the front
         // of the message.
         i.bitsPerSample = 16, i.height = 0;
       }),
       "QIL_segmentAndEnhanceScannedImage16: ERROR - invalid input image attributes\n"},
      {"16-bit buffer counts two bytes a sample",
       set([](auto &i, auto &, auto &, auto &, auto &, bool &, const char *&) { i.bitsPerSample = 16; }),
       "QIL_segmentAndEnhanceScannedImage16: ERROR - output buffer size too small\n"},
      {"huge width",
       set([](auto &i, auto &, auto &, auto &, auto &, bool &, const char *&) { i.width = 0x7FFFFFFF; }),
       "QIL_segmentAndEnhaceScannedImage: ERROR - output buffer size too small\n"},
  };
  /* Input 600 dpi, 999 x 40 RGB: enhanced and map 500 columns, text 125
   * bytes a row. */
  std::vector<uint8_t> enh(20 * 500 * 3), text(40 * 125), map(20 * 500), input(40 * 999 * 3, 200);
  // The buffers are shared by all cases, while the structures that describe them are built anew
  // each time.
  for (const CheckCase &k : cases) {
    QIL_scanImageInfo info = {999, 40, 3, 8, 0, 0, 600, 600};
    QIL_scanEnhanceOptions opt = options();
    // Exactly the size needed, 20 * 500 * 3 = 30000 bytes, so taking one off the stated size is
    // enough to be refused.
    QIL_scanOutputBuffer e = {enh.data(), int32_t(enh.size()), 300, 300};
    QIL_scanOutputBuffer t = {text.data(), int32_t(text.size()), 600, 600};
    QIL_scanOutputBuffer m = {map.data(), int32_t(map.size()), 300, 300};
    bool noReader = false;
    const char *outProfile = nullptr;
    // Applied last, when all structures are filled in, so a change can also work relative to them,
    // as the buffer cases do with size -= 1.
    k.change(info, opt, e, t, m, noReader, outProfile);
    ChunkReader reader{&input};
    // Opened for each case before the call, so that a message is judged together with the call
    // that logged it.
    LogCapture log;
    EXPECT_EQ(QIL_segmentAndEnhanceScannedImage(info, &reader, noReader ? nullptr : ChunkReader::read,
                                                nullptr, nullptr, outProfile, opt, e, t, m),
              -1)
        << k.name;
    EXPECT_TRUE(log.contains(k.message)) << k.name << ": " << log.all();
    // The arguments must be refused before the callback is first used, which leaves the reader at
    // its start.
    EXPECT_EQ(reader.pos, 0u) << k.name << ": nothing is read";
  }
  /* The same call with every check passed runs. */
  QIL_scanImageInfo info = {999, 40, 3, 8, 0, 0, 600, 600};
  // Same sizes and resolutions as in the cases above, now without a change.
  QIL_scanOutputBuffer e = {enh.data(), int32_t(enh.size()), 300, 300};
  QIL_scanOutputBuffer t = {text.data(), int32_t(text.size()), 600, 600};
  QIL_scanOutputBuffer m = {map.data(), int32_t(map.size()), 300, 300};
  ChunkReader reader{&input};
  LogCapture log;
  EXPECT_EQ(QIL_segmentAndEnhanceScannedImage(info, &reader, ChunkReader::read, nullptr, nullptr, nullptr,
                                              options(), e, t, m),
            0)
      << log.all();
}

TEST(SegmentChecks, InputThatEndsEarlyFails) {
  // Dark stripes 2 pixels wide in every 9, so the rows before the cut have real content.
  const RawImage im = page(60, 90, 1, 8, [](uint32_t, uint32_t x, uint32_t) { return x % 9 < 2 ? 20 : 235; });
  RawImage cut = im;
  // Keeps 2700 of 5400 bytes, which is 30 of the 60 rows. The row count stays 60, so the reader
  // returns 0 bytes while rows are still due.
  cut.data.resize(im.data.size() / 2);
  Products out;
  LogCapture log;
  // All three resolutions are equal and valid, so the failure comes from the data and not from the
  // argument checks.
  EXPECT_EQ(runSegmentation(cut, 300, 300, 300, options(), out), -1);
  EXPECT_TRUE(log.contains("QIL_readFunctionRow: unexpected end-of-data\n")) << log.all();
}

/* ---- geometry of the products ---- */

struct GeometryCase {
  // Resolutions of the input, the text layer and the enhanced image; the map shares the last one.
  int inDpi, textDpi, enhDpi;
  uint32_t channels, bits;
  int textMode, background;
  // Input size in pixels, often chosen so that scaling does not come out even.
  uint32_t rows, cols;
};

class SegmentGeometry : public testing::TestWithParam<GeometryCase> {};

TEST_P(SegmentGeometry, ProductsFillExactlyTheirSizes) {
  const GeometryCase k = GetParam();
  RawImage im = page(k.rows, k.cols, k.channels, k.bits, [&](uint32_t r, uint32_t x, uint32_t c) {
    // The dot period of an 85-line screen: 7.06 pixels at 600 dpi, 3.53 at 300.
    return mixedPage(r, x, c, k.cols, k.inDpi / 85.0);
  });
  Products out;
  LogCapture log;
  // Stops the test on failure, since the checks below read products that would not have been
  // written.
  ASSERT_EQ(runSegmentation(im, k.inDpi, k.textDpi, k.enhDpi, options(k.textMode, k.background), out), 0)
      << log.all();
  // The sizes are computed again without the slack, so each product's first sentinel sits right at
  // its byte count.
  const size_t enhBytes = size_t(out.enhRows * out.enhCols) * k.channels * (k.bits / 8);
  const size_t textBytes = size_t(out.textRows * ((out.textCols + 7) / 8));
  const size_t mapBytes = size_t(out.enhRows * out.enhCols);
  for (size_t i = 0; i < kSlack; ++i) {
    ASSERT_EQ(out.enhanced[enhBytes + i], kSentinel) << "enhanced image overran";
    ASSERT_EQ(out.text[textBytes + i], kSentinel) << "text layer overran";
    ASSERT_EQ(out.map[mapBytes + i], kSentinel) << "map overran";
  }
  /* Every map byte but the last of each row is text, picture or paper. */
  for (int64_t r = 0; r < out.enhRows; ++r)
    for (int64_t x = 0; x + 1 < out.enhCols; ++x) {
      // The last column is left out because its value is not fixed here. Besides the three classes
      // nothing is accepted, the sentinel 0xA5 (165) included.
      const uint8_t v = out.map[size_t(r * out.enhCols + x)];
      ASSERT_TRUE(v == 0 || v == 128 || v == 255) << "row " << r << " column " << x << ": " << int(v);
    }
  /* The last enhanced row is written: its mean tone is the input's last
   * row's, within what enhancement and scaling change. */
  auto mean = [&](const uint8_t *row, size_t samples) {
    double sum = 0;
    // 16-bit samples are put together low byte first and divided by 257, so both depths are
    // compared on the scale 0 to 255.
    for (size_t i = 0; i < samples; ++i)
      sum += k.bits == 16 ? (row[2 * i] | row[2 * i + 1] << 8) / 257.0 : row[i];
    return sum / double(samples);
  };
  // Counts samples, not bytes; the offset of the last row multiplies by the bytes per sample as
  // well.
  const size_t enhRow = size_t(out.enhCols) * k.channels;
  const double outMean = mean(out.enhanced.data() + (out.enhRows - 1) * enhRow * (k.bits / 8), enhRow);
  const double inMean = mean(im.row(im.rows - 1), size_t(im.cols) * k.channels);
  // A wide tolerance, because enhancement changes tones and scaling blends rows. It shows that the
  // last row holds plausible image data, not that its pixels are exact.
  EXPECT_NEAR(outMean, inMean, 40);
  /* The text band carries text in the text layer. */
  int64_t dark = 0;
  // A set bit counts as a dark pixel. One is enough, as the test asks for some text and does not
  // judge its shape.
  for (size_t i = 0; i < textBytes; ++i) dark += __builtin_popcount(out.text[i]);
  EXPECT_GT(dark, 0);
}

// The cases mix equal and reduced resolutions, both depths and several option values. Odd sizes
// exercise the rounding: 63 x 201 at 400 dpi becomes 32 x 101 at 200. The last case is only 24
// columns wide, less than the 33 that refHalftone needs for a score.
INSTANTIATE_TEST_SUITE_P(
    Resolutions, SegmentGeometry,
    testing::Values(
        GeometryCase{600, 600, 300, 3, 8, 0, 0, 41, 999}, /* 500 enhanced columns, 125 text bytes */
        GeometryCase{600, 400, 300, 1, 8, 1, 1, 64, 203}, GeometryCase{600, 300, 200, 3, 8, 0, 0, 60, 190},
        GeometryCase{600, 300, 150, 1, 8, 2, 0, 66, 250}, /* despeckle path */
        GeometryCase{400, 400, 200, 3, 8, 1, 0, 63, 201}, /* smoothing path */
        GeometryCase{400, 300, 300, 1, 8, 0, 3, 50, 170}, GeometryCase{300, 300, 300, 3, 8, 1, 0, 47, 140},
        GeometryCase{300, 300, 150, 1, 8, 0, 0, 49, 133}, GeometryCase{600, 600, 300, 3, 16, 0, 0, 40, 160},
        GeometryCase{300, 300, 200, 1, 16, 1, 2, 45, 120}, GeometryCase{300, 300, 300, 1, 8, 3, 0, 40, 24}));

/* ---- the map per region ---- */

struct MapCase {
  // dpi serves the input and the text layer, enhDpi the enhanced image and the map.
  int dpi, enhDpi;
  uint32_t channels;
};

class SegmentMap : public testing::TestWithParam<MapCase> {};

// The page is built with known regions. These are scaled to map pixels, and in each one the share
// of correctly classed pixels is measured.
TEST_P(SegmentMap, RegionInteriorsAtLeastNinetyPercentRight) {
  const MapCase k = GetParam();
  const ScanPage pg = scanPage(uint32_t(k.dpi), k.channels);
  Products out;
  LogCapture log;
  ASSERT_EQ(runSegmentation(pg.image, k.dpi, k.dpi, k.enhDpi, options(), out), 0) << log.all();
  // Map pixels per input pixel: 1 or 0.5 in the cases below.
  const double s = double(k.enhDpi) / k.dpi;
  // A twentieth of an inch, 15 map pixels at 300 dpi and 7 at 150. It keeps region borders, where
  // classes may run into each other, out of the count.
  const uint32_t margin = uint32_t(0.05 * k.enhDpi);
  auto scaled = [&](const Region &g) {
    return Region{uint32_t(g.top * s), uint32_t(g.left * s), uint32_t(g.bottom * s), uint32_t(g.right * s)};
  };
  // The share of counted pixels whose map value is right. counted selects by position, right
  // judges the value.
  auto share = [&](const Region &g, const std::function<bool(uint32_t r, uint32_t x)> &counted,
                   const std::function<bool(uint8_t)> &right) {
    int64_t n = 0, k2 = 0;
    for (uint32_t r = g.top; r < g.bottom; ++r)
      for (uint32_t x = g.left; x + 1 < std::min<uint32_t>(g.right, uint32_t(out.enhCols)); ++x)
        if (counted(r, x)) ++n, k2 += right(out.map[size_t(r * out.enhCols + x)]);
    // No counted pixel gives 0, so a selection that comes out empty fails the test instead of
    // passing it.
    return n == 0 ? 0.0 : double(k2) / double(n);
  };
  auto all = [](uint32_t, uint32_t) { return true; };
  /* Ink of the text band: the page's darkness at the map pixel's centre. */
  auto ink = [&](uint32_t r, uint32_t x) {
    // Goes from the centre of a map pixel back to the input: at s = 0.5, row 10 is 10.5 / 0.5 =
    // 21. The limit keeps rounding from stepping off the page.
    const uint32_t R = std::min(uint32_t((r + 0.5) / s), pg.image.rows - 1),
                   X = std::min(uint32_t((x + 0.5) / s), pg.image.cols - 1);
    // The first channel is enough, as the text has the same level in all channels. 100 lies
    // between ink at 25 and paper at 238, so faint blurred edges are not counted.
    return pg.image.row(R)[X * k.channels] < 100;
  };
  // Only photo and paper are shrunk; the text band is judged up to its edges.
  const Region text = scaled(pg.text), photo = scaled(pg.photo).shrunk(margin),
               paper = scaled(pg.paper).shrunk(margin);
  // Most of the text band is the paper between the letters, so background is right there too and
  // only picture is wrong. The next share looks at the ink alone, which must be classed as text.
  const double textNotPicture = share(text, all, [](uint8_t v) { return v != QIL_MapPicture; });
  const double inkAsText = share(text, ink, [](uint8_t v) { return v == QIL_MapText; });
  const double photoAsPicture = share(photo, all, [](uint8_t v) { return v == QIL_MapPicture; });
  const double paperAsBackground = share(paper, all, [](uint8_t v) { return v == QIL_MapBackground; });
  // Four separate EXPECTs, so one run shows every region that falls short.
  EXPECT_GE(textNotPicture, 0.9);
  EXPECT_GE(inkAsText, 0.9);
  EXPECT_GE(photoAsPicture, 0.9);
  EXPECT_GE(paperAsBackground, 0.9);
}

// Map at full and at half the input resolution, in gray and RGB, with each of the three input
// resolutions present.
INSTANTIATE_TEST_SUITE_P(Pages, SegmentMap,
                         testing::Values(MapCase{300, 300, 1}, MapCase{300, 150, 3}, MapCase{400, 200, 3},
                                         MapCase{600, 300, 1}));
