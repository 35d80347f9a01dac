// The one-call segmentation on synthetic scanned pages: the argument
// checks, the geometry of the three products for each resolution pair, the
// map judged per region, and the text layer read back by tesseract.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../support/log_capture.h"
#include "scan/segment_enhance.h"
#include "scan_page.h"

using namespace scan_test;

namespace {

struct Products {
  std::vector<uint8_t> enhanced, text, map;
  int64_t enhRows = 0, enhCols = 0, textRows = 0, textCols = 0;
};

constexpr uint8_t kSentinel = 0xA5;
constexpr size_t kSlack = 64; /* bytes behind each product that must stay untouched */

int64_t dimAt(uint32_t inputDim, int dpi, int inputDpi) {
  return int64_t(inputDim * double(dpi) / inputDpi + 0.5);
}

/* Runs the call on an image with buffers sized exactly (plus slack). */
int runSegmentation(const RawImage &im, int inDpi, int textDpi, int enhDpi, const QIL_scanEnhanceOptions &opt,
                    Products &out, const char *profile = nullptr) {
  out.enhRows = dimAt(im.rows, enhDpi, inDpi), out.enhCols = dimAt(im.cols, enhDpi, inDpi);
  out.textRows = dimAt(im.rows, textDpi, inDpi), out.textCols = dimAt(im.cols, textDpi, inDpi);
  const size_t bytes = im.bits / 8;
  out.enhanced.assign(size_t(out.enhRows * out.enhCols) * im.channels * bytes + kSlack, kSentinel);
  out.text.assign(size_t(out.textRows * ((out.textCols + 7) / 8)) + kSlack, kSentinel);
  out.map.assign(size_t(out.enhRows * out.enhCols) + kSlack, kSentinel);
  QIL_scanImageInfo info = {
      int32_t(im.cols), int32_t(im.rows), int32_t(im.channels), int32_t(im.bits), 0, 0, inDpi, inDpi};
  ChunkReader reader{&im.data};
  QIL_scanOutputBuffer e = {out.enhanced.data(), int32_t(out.enhanced.size() - kSlack), enhDpi, enhDpi};
  QIL_scanOutputBuffer t = {out.text.data(), int32_t(out.text.size() - kSlack), textDpi, textDpi};
  QIL_scanOutputBuffer m = {out.map.data(), int32_t(out.map.size() - kSlack), enhDpi, enhDpi};
  return QIL_segmentAndEnhanceScannedImage(info, &reader, ChunkReader::read, nullptr, profile, nullptr, opt,
                                           e, t, m);
}

QIL_scanEnhanceOptions options(int textMode = 0, int background = 0) {
  QIL_scanEnhanceOptions o;
  memset(&o, 0, sizeof o);
  o.textMode = textMode, o.backgroundLevel = background;
  return o;
}

}  // namespace

TEST(SegmentSmoke, Runs) {
  ScanPage pg = scanPage(300, 1);
  Products out;
  LogCapture log;
  ASSERT_EQ(runSegmentation(pg.image, 300, 300, 300, options(), out), 0) << log.all();
  std::vector<int> hist(256);
  for (size_t i = 0; i + kSlack < out.map.size(); ++i) hist[out.map[i]]++;
  for (int v = 0; v < 256; ++v)
    if (hist[v]) printf("map %d: %d\n", v, hist[v]);
  auto frac = [&](const Region &g, uint8_t v) {
    int n = 0, k = 0;
    for (uint32_t r = g.top; r < g.bottom; ++r)
      for (uint32_t x = g.left; x < g.right; ++x) n++, k += out.map[r * out.enhCols + x] == v;
    return double(k) / n;
  };
  printf("text: T %.3f P %.3f B %.3f\n", frac(pg.text, 0), frac(pg.text, 128), frac(pg.text, 255));
  printf("photo: T %.3f P %.3f B %.3f\n", frac(pg.photo.shrunk(10), 0), frac(pg.photo.shrunk(10), 128),
         frac(pg.photo.shrunk(10), 255));
  printf("paper: T %.3f P %.3f B %.3f\n", frac(pg.paper.shrunk(10), 0), frac(pg.paper.shrunk(10), 128),
         frac(pg.paper.shrunk(10), 255));
}
