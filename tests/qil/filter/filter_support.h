/* Helpers of the filter tests: images made in the test, a stage run from a
 * memory buffer, a plain reference convolution written from the filter's
 * rules, and libvips as an outside oracle. */
#ifndef TESTS_QIL_FILTER_SUPPORT_H
#define TESTS_QIL_FILTER_SUPPORT_H

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "../colour/colour_pipeline.h"
#include "raster_checks.h"
#include "tool_run.h"
#include "uvoqil.h"

namespace filter_test {

/* A reproducible image of pseudo-random samples (8 or 16 bits). */
inline RawImage noiseImage(uint32_t rows, uint32_t cols, uint32_t channels, uint32_t bits = 8,
                           uint32_t seed = 1) {
  uint32_t s = seed * 2654435761u + 12345u;
  auto next = [&s]() {
    s = s * 214013u + 2531011u;
    return s >> 8;
  };
  if (bits == 16)
    return makeImage16(rows, cols, channels, [&](uint32_t, uint32_t) { return uint16_t(next()); });
  return makeImage8(rows, cols, channels, [&](uint32_t, uint32_t) { return uint8_t(next()); });
}

/* Runs in -> setup -> out; false when the set-up returns nonzero or the run
 * fails. */
inline bool runStage(const RawImage &in, const std::function<int(ProcessADT *)> &setup, RawImage &out) {
  Pipeline pipe(in);
  if (pipe.inputRc() != 0 || setup(pipe.process()) != 0) return false;
  return pipe.pull(out);
}

inline RawImage runOk(const RawImage &in, const std::function<int(ProcessADT *)> &setup) {
  RawImage out;
  EXPECT_TRUE(runStage(in, setup, out));
  return out;
}

/* Sample i of row r of an 8- or 16-bit image. */
inline int32_t sampleAt(const RawImage &im, uint32_t r, uint32_t i) {
  return im.bits == 16 ? sample16(im, r, i) : im.row(r)[i];
}

/* One kernel of the general filter. */
struct Kernel {
  uint32_t h, w;
  std::vector<int32_t> k;
  uint32_t divisor = 1;
  int32_t offset = 0;
};

/* The filter's rules, written plainly: rows beyond the image repeat its
 * first or last row, the 32-bit sum is divided with rounding half away from
 * zero, offset and clamped; columns outside the computed range repeat the
 * nearest computed one. kernels[ch] (or kernels[0] for every channel when
 * perChannel is false) filters channel ch; channels without a kernel keep
 * their samples. */
inline RawImage referenceFilter(const RawImage &in, const std::vector<Kernel> &kernels, bool perChannel) {
  RawImage out = in;
  const int32_t maxV = in.bits == 16 ? 65535 : 255;
  uint32_t window = 1;
  for (const Kernel &k : kernels) window = std::max(window, k.h);
  window = std::max<uint32_t>(window, 2);
  for (uint32_t ch = 0; ch < in.channels; ++ch) {
    if (perChannel && ch >= kernels.size()) continue;
    const Kernel &K = perChannel ? kernels[ch] : kernels[0];
    if (K.w > in.cols) continue;
    for (uint32_t r = 0; r < in.rows; ++r) {
      std::vector<int32_t> computed;
      for (uint32_t x = 0; x + K.w <= in.cols; ++x) {
        uint32_t sum = 0;
        for (uint32_t i = 0; i < K.h; ++i) {
          int64_t rr = int64_t(r) - int64_t(window / 2) + int64_t(window / 2 - K.h / 2) + i;
          rr = std::min<int64_t>(std::max<int64_t>(rr, 0), in.rows - 1);
          for (uint32_t j = 0; j < K.w; ++j)
            sum +=
                uint32_t(K.k[i * K.w + j]) * uint32_t(sampleAt(in, uint32_t(rr), (x + j) * in.channels + ch));
        }
        const int64_t s = int32_t(sum), d = K.divisor, half = d / 2;
        int64_t q = s >= 0 ? (s + half) / d : -((half - s) / d);
        q = std::min<int64_t>(std::max<int64_t>(q + K.offset, 0), maxV);
        computed.push_back(int32_t(q));
      }
      for (uint32_t x = 0; x < in.cols; ++x) {
        int64_t idx = int64_t(x) - K.w / 2;
        idx = std::min<int64_t>(std::max<int64_t>(idx, 0), int64_t(computed.size()) - 1);
        const int32_t v = computed[size_t(idx)];
        const size_t at = (size_t(r) * in.cols + x) * in.channels + ch;
        if (in.bits == 16)
          memcpy(&out.data[at * 2], &v, 2);
        else
          out.data[at] = uint8_t(v);
      }
    }
  }
  return out;
}

/* Writes an 8-bit gray or RGB image as binary PGM/PPM. */
inline void writePnm(const RawImage &im, const std::string &path) {
  std::ofstream f(path, std::ios::binary);
  f << (im.channels == 1 ? "P5" : "P6") << "\n" << im.cols << " " << im.rows << "\n255\n";
  f.write(reinterpret_cast<const char *>(im.data.data()), std::streamsize(im.data.size()));
}

/* A vips matrix file: width, height, scale, offset, then the rows. */
inline void writeMask(const Kernel &k, const std::string &path) {
  std::ofstream f(path);
  f << k.w << " " << k.h << " " << k.divisor << " " << k.offset << "\n";
  for (uint32_t i = 0; i < k.h; ++i) {
    for (uint32_t j = 0; j < k.w; ++j) f << k.k[i * k.w + j] << (j + 1 < k.w ? " " : "\n");
  }
}

/* Runs vips with one thread and its plain C paths (args after the program
 * name), then reads the PGM/PPM it wrote to out. */
inline uvo_test::Raster runVips(const std::vector<std::string> &args, const std::string &out) {
  std::vector<std::string> cmd = {"/usr/bin/env", "VIPS_CONCURRENCY=1", "/usr/bin/vips", "--vips-novector"};
  cmd.insert(cmd.end(), args.begin(), args.end());
  uvo_test::ToolResult r = uvo_test::runTool(cmd);
  EXPECT_EQ(r.exitCode, 0) << "vips is needed (libvips-tools): " << r.output;
  return uvo_test::readPnm(out);
}

/* Compares the samples of columns [margin, cols - margin) of every row. */
inline void expectInteriorEqual(const RawImage &ours, const uvo_test::Raster &theirs, uint32_t margin,
                                const std::string &what) {
  ASSERT_EQ(int(ours.cols), theirs.width) << what;
  ASSERT_EQ(int(ours.rows), theirs.height) << what;
  ASSERT_EQ(int(ours.channels), theirs.channels) << what;
  int mismatches = 0;
  for (uint32_t r = 0; r < ours.rows; ++r)
    for (uint32_t x = margin; x + margin < ours.cols; ++x)
      for (uint32_t c = 0; c < ours.channels; ++c)
        if (ours.row(r)[x * ours.channels + c] != theirs.at(int(x), int(r), int(c)) && ++mismatches <= 5) {
          ADD_FAILURE() << what << ": row " << r << " column " << x << " channel " << c << ": ours "
                        << int(ours.row(r)[x * ours.channels + c]) << ", vips "
                        << theirs.at(int(x), int(r), int(c));
        }
  EXPECT_EQ(mismatches, 0) << what;
}

}  // namespace filter_test

#endif
