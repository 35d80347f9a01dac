// Images written by the output tests: pixels made in the test, run from a
// raw memory buffer into the output under test, and decoded again by
// outside code (ImageMagick, libtiff, djpeg, the openjpeg tools) for the
// comparison.
#ifndef QIL_TESTS_OUTPUT_FIXTURES_H
#define QIL_TESTS_OUTPUT_FIXTURES_H

#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "pdf_fixture.h"
#include "tool_run.h"
#include "uvoqil.h"

namespace output_test {

using Bytes = std::vector<uint8_t>;

struct Image {
  uint32_t rows, cols, channels, bits;
  uint32_t whiteIsZero;
  Bytes pixels;  // rows of cols x channels samples, 1-bit rows packed
};

inline uint32_t rowBytesOf(const Image &im) {
  return im.bits == 1 ? (im.cols + 7) / 8 : im.cols * im.channels * im.bits / 8;
}

// A busy pattern: every byte differs from its neighbours.
inline Image makeImage(uint32_t rows, uint32_t cols, uint32_t channels, uint32_t bits, uint32_t seed,
                       uint32_t whiteIsZero = 0) {
  Image im{rows, cols, channels, bits, whiteIsZero, {}};
  im.pixels.resize((size_t)rows * rowBytesOf(im));
  for (size_t i = 0; i < im.pixels.size(); ++i) im.pixels[i] = (uint8_t)(seed + i * 131 + (i >> 7));
  return im;
}

// Smooth 8-bit ramps, one direction per channel: what a lossy coder keeps
// close.
inline Image makeSmoothImage(uint32_t rows, uint32_t cols, uint32_t channels) {
  Image im{rows, cols, channels, 8, 0, {}};
  for (uint32_t y = 0; y < rows; ++y)
    for (uint32_t x = 0; x < cols; ++x)
      for (uint32_t c = 0; c < channels; ++c) {
        uint32_t v = c == 0 ? x * 200 / cols : c == 1 ? y * 200 / rows : (x + y) * 100 / (rows + cols);
        im.pixels.push_back((uint8_t)(30 + v));
      }
  return im;
}

inline std::string tempPath(const std::string &name) {
  return testing::TempDir() + "qil_output_" + std::to_string(getpid()) + "_" + name;
}

// Runs raw buffer input -> (outputs appended by addOutput) and returns the
// result of QIL_doProcess; the process record is destroyed before return,
// which finishes every encoded output.
inline int runPipeline(Image &im, const std::function<int(ProcessADT *)> &addOutput) {
  ProcessADT *p = QIL_createProcessADT();
  if (p == nullptr) return -2;
  int rc = QIL_setBufferIn(p, im.pixels.data(), (uint32_t)im.pixels.size(), QIL_ImageRaw, im.rows, im.cols,
                           im.channels, 1, im.bits, im.whiteIsZero, 0);
  if (rc == 0) rc = addOutput(p);
  if (rc == 0) rc = QIL_doProcess(p);
  QIL_destroyProcessADT(&p);
  return rc;
}

inline Bytes fileBytes(const std::string &path) {
  std::string s = uvo_test::readBytes(path);
  return Bytes(s.begin(), s.end());
}

// Pixels of an image file as ImageMagick decodes them: 8-bit gray or RGB.
inline Bytes decodeWithMagick(const std::string &path, uint32_t channels) {
  std::string map = channels == 1 ? "gray:-" : channels == 3 ? "rgb:-" : "rgba:-";
  auto r = uvo_test::runTool({"/usr/bin/convert", path, "-depth", "8", map});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  return Bytes(r.output.begin(), r.output.end());
}

// 1-bit rows (first pixel in the high bit, 1 black unless whiteIsZero is
// 0) as 8-bit gray, 0 black and 255 white.
inline Bytes expandBits(const Image &im) {
  Bytes gray;
  uint32_t rowBytes = (im.cols + 7) / 8;
  for (uint32_t y = 0; y < im.rows; ++y)
    for (uint32_t x = 0; x < im.cols; ++x) {
      bool set = im.pixels[(size_t)y * rowBytes + x / 8] & (0x80 >> (x % 8));
      bool black = im.whiteIsZero ? set : !set;
      gray.push_back(black ? 0 : 255);
    }
  return gray;
}

// A binary PGM or PPM (maxval 255) as written by djpeg and opj_decompress:
// its samples, with the width, height and channel count.
struct Pnm {
  uint32_t cols = 0, rows = 0, channels = 0;
  Bytes samples;
};

inline Pnm readPnm(const std::string &path) {
  Pnm pnm;
  Bytes b = fileBytes(path);
  size_t at = 0;
  auto token = [&]() {
    std::string t;
    while (at < b.size() && (isspace(b[at]) || b[at] == '#')) {
      if (b[at] == '#')
        while (at < b.size() && b[at] != '\n') ++at;
      else
        ++at;
    }
    while (at < b.size() && !isspace(b[at])) t.push_back((char)b[at++]);
    return t;
  };
  std::string magic = token();
  if (magic != "P5" && magic != "P6") return pnm;
  pnm.channels = magic == "P5" ? 1 : 3;
  pnm.cols = (uint32_t)std::stoul(token());
  pnm.rows = (uint32_t)std::stoul(token());
  if (token() != "255") return Pnm{};
  ++at;  // the single white space after the maxval
  pnm.samples.assign(b.begin() + (long)std::min(at, b.size()), b.end());
  return pnm;
}

// Largest difference between two sample vectors of the same length, and
// their mean absolute difference.
struct Difference {
  int largest = 0;
  double mean = 0;
};

inline Difference difference(const Bytes &a, const Bytes &b) {
  Difference d;
  if (a.size() != b.size() || a.empty()) return Difference{256, 256};
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    int e = abs((int)a[i] - (int)b[i]);
    d.largest = std::max(d.largest, e);
    sum += e;
  }
  d.mean = sum / (double)a.size();
  return d;
}

// A caller's write function collecting every byte it is offered.
struct Collected {
  Bytes bytes;
  int32_t refuseAfter = -1;  // take fewer bytes than offered from this call on
  int calls = 0;
};

inline int32_t collect(const uint8_t *bytes, int32_t count, void *user) {
  auto *c = static_cast<Collected *>(user);
  if (c->refuseAfter >= 0 && c->calls++ >= c->refuseAfter) return count - 1;
  c->bytes.insert(c->bytes.end(), bytes, bytes + count);
  return count;
}

}  // namespace output_test

#endif
