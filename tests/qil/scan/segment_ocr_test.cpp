// The text layer of the one-call segmentation read back by tesseract: on a
// blurred scan of set text its character error rate is no worse than that
// of a plain 50% threshold of the same scan.
#include <gtest/gtest.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "../../support/log_capture.h"
#include "scan_page.h"
#include "uvoqil.h"

using namespace scan_test;

namespace {

/* Writes a 1-bit image (rows of (cols + 7) / 8 bytes, 1 = black) as PBM,
 * runs tesseract on it and returns what it read. */
std::string ocr(const std::vector<uint8_t> &bits, uint32_t rows, uint32_t cols, int dpi) {
  char name[] = "/tmp/qil_ocrXXXXXX";
  const int fd = mkstemp(name);
  close(fd);
  const std::string pbm = std::string(name) + ".pbm";
  FILE *f = fopen(pbm.c_str(), "wb");
  fprintf(f, "P4\n%u %u\n", cols, rows);
  fwrite(bits.data(), 1, size_t(rows) * ((cols + 7) / 8), f);
  fclose(f);
  const std::string cmd = "OMP_THREAD_LIMIT=1 tesseract " + pbm + " stdout --dpi " + std::to_string(dpi) +
                          " --psm 6 -l eng 2>/dev/null";
  std::string text;
  if (FILE *p = popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
    pclose(p);
  }
  unlink(pbm.c_str());
  unlink(name);
  return text;
}

/* Whitespace runs become one space, none at the ends. */
std::string normalized(const std::string &s) {
  std::string out;
  for (char c : s) {
    if (isspace(static_cast<unsigned char>(c))) {
      if (!out.empty() && out.back() != ' ') out += ' ';
    } else {
      out += c;
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

/* Character error rate: edit distance over the length of the truth. */
double cer(const std::string &read, const std::string &truth) {
  const std::string a = normalized(read), b = normalized(truth);
  std::vector<size_t> prev(b.size() + 1), cur(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) prev[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    cur[0] = i;
    for (size_t j = 1; j <= b.size(); ++j)
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
    std::swap(prev, cur);
  }
  return double(prev[b.size()]) / double(b.size());
}

struct OcrCase {
  int inDpi, textDpi, enhDpi, textMode, blurPasses;
  double points;
};

class SegmentOcr : public testing::TestWithParam<OcrCase> {};

TEST_P(SegmentOcr, TextLayerReadsNoWorseThanAThreshold) {
  ASSERT_EQ(system("tesseract --version >/dev/null 2>&1"), 0)
      << "tesseract (package tesseract-ocr) must be installed";
  const OcrCase k = GetParam();
  const RawImage words = renderText(uint32_t(k.inDpi), 2.4, 1.0, k.points, pageLines());
  RawImage scan = page(words.rows, words.cols, 1, 8, [&](uint32_t r, uint32_t x, uint32_t) {
    return 25 + (238 - 25) * words.row(r)[x] / 255;
  });
  blur(scan, k.blurPasses);
  std::string truth;
  for (const std::string &l : pageLines()) truth += l + "\n";

  /* The plain threshold of the same scan, at the text resolution. */
  const uint32_t step = uint32_t(k.inDpi / k.textDpi);
  ASSERT_EQ(uint32_t(k.inDpi), step * uint32_t(k.textDpi)) << "the threshold picks whole pixels";
  const uint32_t tRows = (scan.rows + step - 1) / step, tCols = (scan.cols + step - 1) / step;
  std::vector<uint8_t> threshold(size_t(tRows) * ((tCols + 7) / 8), 0);
  for (uint32_t r = 0; r < tRows; ++r)
    for (uint32_t x = 0; x < tCols; ++x)
      if (scan.row(r * step)[x * step] < 128)
        threshold[r * ((tCols + 7) / 8) + x / 8] |= uint8_t(0x80 >> (x % 8));

  const int64_t eRows = int64_t(scan.rows * double(k.enhDpi) / k.inDpi + 0.5),
                eCols = int64_t(scan.cols * double(k.enhDpi) / k.inDpi + 0.5);
  const int64_t lRows = int64_t(scan.rows * double(k.textDpi) / k.inDpi + 0.5),
                lCols = int64_t(scan.cols * double(k.textDpi) / k.inDpi + 0.5);
  std::vector<uint8_t> enhanced(size_t(eRows * eCols)), map(size_t(eRows * eCols)),
      layer(size_t(lRows * ((lCols + 7) / 8)));
  QIL_scanImageInfo info = {int32_t(scan.cols), int32_t(scan.rows), 1, 8, 0, 0, k.inDpi, k.inDpi};
  QIL_scanEnhanceOptions opt;
  memset(&opt, 0, sizeof opt);
  opt.textMode = k.textMode;
  ChunkReader reader{&scan.data};
  QIL_scanOutputBuffer e = {enhanced.data(), int32_t(enhanced.size()), k.enhDpi, k.enhDpi};
  QIL_scanOutputBuffer t = {layer.data(), int32_t(layer.size()), k.textDpi, k.textDpi};
  QIL_scanOutputBuffer m = {map.data(), int32_t(map.size()), k.enhDpi, k.enhDpi};
  LogCapture log;
  ASSERT_EQ(QIL_segmentAndEnhanceScannedImage(info, &reader, ChunkReader::read, nullptr, nullptr, nullptr,
                                              opt, e, t, m),
            0)
      << log.all();

  const std::string fromLayer = ocr(layer, uint32_t(lRows), uint32_t(lCols), k.textDpi);
  const std::string fromThreshold = ocr(threshold, tRows, tCols, k.textDpi);
  const double layerCer = cer(fromLayer, truth), thresholdCer = cer(fromThreshold, truth);
  RecordProperty("layer_cer", std::to_string(layerCer));
  RecordProperty("threshold_cer", std::to_string(thresholdCer));
  printf("text layer CER %.4f, threshold CER %.4f\n", layerCer, thresholdCer);
  EXPECT_LE(layerCer, thresholdCer) << "text layer read as:\n"
                                    << fromLayer << "\nthreshold read as:\n"
                                    << fromThreshold;
  EXPECT_LT(layerCer, 0.2) << fromLayer;
}

/* Small type blurred like a cheap scanner: the diffusion path at 300 dpi,
 * the despeckle path (text mode 1 at 300 dpi) and the smoothing path at
 * 600 dpi. */
INSTANTIATE_TEST_SUITE_P(Scans, SegmentOcr,
                         testing::Values(OcrCase{300, 300, 300, 0, 2, 8}, OcrCase{300, 300, 150, 1, 2, 8},
                                         OcrCase{600, 600, 300, 0, 4, 7}));

}  // namespace
