// Test images for the geometry stages: random raw images at 1, 8 and 16
// bits, a raw-buffer-to-raw-buffer run through the public interface, a
// fake upstream job with tag planes for the internal tests, and ImageMagick
// as the oracle (every channel as its own PGM/PBM, all in one run).
#ifndef TESTS_QIL_GEOMETRY_FIXTURES_H
#define TESTS_QIL_GEOMETRY_FIXTURES_H

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "uvoqil.h"

extern char **environ;

namespace geomtest {

struct RawImage {
  uint32_t rows = 0, cols = 0, channels = 1, bits = 8, bytesPerRow = 0;
  std::vector<uint8_t> data;

  uint32_t sample(uint32_t y, uint32_t x, uint32_t c) const {
    const uint8_t *row = data.data() + size_t(y) * bytesPerRow;
    if (bits == 1) return (row[x / 8] >> (7 - x % 8)) & 1;
    if (bits == 8) return row[size_t(x) * channels + c];
    uint16_t v;
    memcpy(&v, row + 2 * (size_t(x) * channels + c), 2);
    return v;
  }
  void setSample(uint32_t y, uint32_t x, uint32_t c, uint32_t v) {
    uint8_t *row = data.data() + size_t(y) * bytesPerRow;
    if (bits == 1) {
      const uint8_t bit = uint8_t(0x80 >> (x % 8));
      row[x / 8] = v ? (row[x / 8] | bit) : (row[x / 8] & ~bit);
    } else if (bits == 8) {
      row[size_t(x) * channels + c] = uint8_t(v);
    } else {
      const uint16_t s = uint16_t(v);
      memcpy(row + 2 * (size_t(x) * channels + c), &s, 2);
    }
  }
};

inline uint32_t rowBytes(uint32_t cols, uint32_t channels, uint32_t bits, uint32_t alignment = 1) {
  if (bits == 8) return cols * channels;
  const uint64_t bitsPerRow = uint64_t(cols) * bits * channels;
  return uint32_t((bitsPerRow + 8 * alignment - 1) / (8 * alignment) * alignment);
}

// Random samples; every byte of the rows is random, so padding bits and
// padding bytes carry noise too.
inline RawImage randomImage(uint32_t rows, uint32_t cols, uint32_t channels, uint32_t bits, unsigned seed,
                            uint32_t alignment = 1) {
  RawImage img;
  img.rows = rows;
  img.cols = cols;
  img.channels = channels;
  img.bits = bits;
  img.bytesPerRow = rowBytes(cols, channels, bits, alignment);
  img.data.resize(size_t(rows) * img.bytesPerRow);
  std::mt19937 gen(seed);
  for (auto &b : img.data) b = uint8_t(gen());
  return img;
}

// Runs raw buffer input -> ops -> raw buffer output and returns the output
// image as the library reports it.
inline RawImage runRaw(const RawImage &in, const std::function<void(ProcessADT *)> &ops,
                       uint32_t inAlignment = 1) {
  RawImage out;
  ProcessADT *p = QIL_createProcessADT();
  EXPECT_NE(p, nullptr);
  if (!p) return out;
  std::vector<uint8_t> src = in.data;
  EXPECT_EQ(QIL_setBufferIn(p, src.data(), uint32_t(src.size()), 0, in.rows, in.cols, in.channels,
                            inAlignment, in.bits, 0, 0),
            0);
  ops(p);
  uint8_t *buf = nullptr;
  uint32_t len = 0;
  EXPECT_EQ(QIL_setBufferOut(p, &buf, &len, 0, 1), 0);
  EXPECT_EQ(QIL_doProcess(p), 0);
  uint32_t whiteIsZero = 0;
  EXPECT_EQ(QIL_getImageInfoOut(p, &out.rows, &out.cols, &out.channels, &out.bits, &whiteIsZero), 0);
  if (buf && out.rows) {
    out.bytesPerRow = len / out.rows;
    out.data.assign(buf, buf + len);
  }
  QIL_deleteBuffer(&buf);
  QIL_destroyProcessADT(&p);
  return out;
}

inline std::string tempDir() {
  const char *t = getenv("TMPDIR");
  std::string pattern = std::string(t && *t ? t : "/tmp") + "/geomXXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  const char *dir = mkdtemp(buf.data());
  EXPECT_NE(dir, nullptr);
  return dir ? dir : "/tmp";
}

// Runs a program with an argument vector (no shell); returns its exit code.
inline int runTool(const std::vector<std::string> &args) {
  std::vector<char *> argv;
  for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) < 0) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::vector<uint8_t> readFile(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// One channel of img as a binary PBM (1 bit, 1 = black, as a 1-bit sample
// 1 here) or PGM (big-endian 16-bit samples).
inline void writePlane(const RawImage &img, uint32_t c, const std::string &path) {
  std::ofstream f(path, std::ios::binary);
  if (img.bits == 1) {
    f << "P4\n" << img.cols << " " << img.rows << "\n";
    for (uint32_t y = 0; y < img.rows; ++y)
      for (uint32_t xb = 0; xb < (img.cols + 7) / 8; ++xb) {
        uint8_t v = 0;
        for (uint32_t b = 0; b < 8 && xb * 8 + b < img.cols; ++b)
          if (img.sample(y, xb * 8 + b, 0)) v |= uint8_t(0x80 >> b);
        f.put(char(v));
      }
    return;
  }
  f << "P5\n" << img.cols << " " << img.rows << "\n" << (img.bits == 8 ? 255 : 65535) << "\n";
  for (uint32_t y = 0; y < img.rows; ++y)
    for (uint32_t x = 0; x < img.cols; ++x) {
      const uint32_t v = img.sample(y, x, c);
      if (img.bits == 16) f.put(char(v >> 8));
      f.put(char(v & 0xFF));
    }
}

// Reads a PBM/PGM written by ImageMagick into channel c of img, whose
// geometry must match.
inline void readPlane(const std::string &path, RawImage &img, uint32_t c) {
  const std::vector<uint8_t> bytes = readFile(path);
  ASSERT_GT(bytes.size(), 2u) << path;
  size_t pos = 2;
  auto number = [&]() {
    while (pos < bytes.size() && (isspace(bytes[pos]) || bytes[pos] == '#')) {
      if (bytes[pos] == '#')
        while (pos < bytes.size() && bytes[pos] != '\n') ++pos;
      else
        ++pos;
    }
    uint32_t v = 0;
    while (pos < bytes.size() && isdigit(bytes[pos])) v = v * 10 + (bytes[pos++] - '0');
    return v;
  };
  const bool bitmap = bytes[1] == '4';
  const uint32_t w = number(), h = number(), maxval = bitmap ? 1 : number();
  ++pos;
  ASSERT_EQ(w, img.cols) << path;
  ASSERT_EQ(h, img.rows) << path;
  ASSERT_EQ(maxval, img.bits == 1 ? 1u : (img.bits == 8 ? 255u : 65535u)) << path;
  const uint32_t sampleBytes = img.bits == 16 ? 2 : 1;
  const size_t rowLen = bitmap ? (w + 7) / 8 : size_t(w) * sampleBytes;
  ASSERT_GE(bytes.size(), pos + rowLen * h) << path;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      const uint8_t *row = bytes.data() + pos + y * rowLen;
      uint32_t v;
      if (bitmap)
        v = (row[x / 8] >> (7 - x % 8)) & 1;
      else if (sampleBytes == 1)
        v = row[x];
      else
        v = (uint32_t(row[2 * x]) << 8) | row[2 * x + 1];
      img.setSample(y, x, c, v);
    }
}

// Reads the images ImageMagick wrote as dir/out<k><ext>, one file a channel
// counted across the images, into results, whose geometry is set; zeroed
// padding. The files are removed.
inline void readResultPlanes(const std::string &dir, const std::string &ext, std::vector<RawImage> &results) {
  size_t plane = 0;
  for (RawImage &out : results) {
    out.bytesPerRow = rowBytes(out.cols, out.channels, out.bits);
    out.data.assign(size_t(out.rows) * out.bytesPerRow, 0);
    for (uint32_t c = 0; c < out.channels; ++c, ++plane) {
      const std::string path = dir + "/out" + std::to_string(plane) + ext;
      readPlane(path, out, c);
      remove(path.c_str());
    }
  }
}

// ImageMagick's result of op (for example {"-rotate", "90"} or {"-flop"})
// on each image, channel by channel, all in one run. The images share one
// depth; each result comes back with the geometry the turn gives it
// (rows and columns exchanged when `swapped`), or outRows x outCols when
// given, and zeroed padding.
inline std::vector<RawImage> magickAll(const std::vector<RawImage> &imgs, const std::vector<std::string> &op,
                                       bool swapped, uint32_t outRows = 0, uint32_t outCols = 0) {
  const std::string dir = tempDir();
  const uint32_t bits = imgs.empty() ? 8 : imgs[0].bits;
  const char *ext = bits == 1 ? ".pbm" : ".pgm";
  std::vector<std::string> args = {"/usr/bin/convert"};
  std::vector<std::string> files;
  for (const RawImage &img : imgs)
    for (uint32_t c = 0; c < img.channels; ++c) {
      files.push_back(dir + "/in" + std::to_string(files.size()) + ext);
      writePlane(img, c, files.back());
      args.push_back(files.back());
    }
  args.insert(args.end(), op.begin(), op.end());
  if (bits != 1) {
    args.push_back("-depth");
    args.push_back(std::to_string(bits));
  }
  args.push_back("+adjoin");
  args.push_back(dir + "/out%d" + ext);
  EXPECT_EQ(runTool(args), 0) << "ImageMagick (/usr/bin/convert) must be installed";
  std::vector<RawImage> results;
  for (const RawImage &img : imgs) {
    RawImage out;
    out.rows = outRows ? outRows : swapped ? img.cols : img.rows;
    out.cols = outCols ? outCols : swapped ? img.rows : img.cols;
    out.channels = img.channels;
    out.bits = img.bits;
    results.push_back(std::move(out));
  }
  readResultPlanes(dir, ext, results);
  for (const auto &f : files) remove(f.c_str());
  rmdir(dir.c_str());
  return results;
}

// Every pixel sample equal (padding not compared).
inline void expectSamePixels(const RawImage &got, const RawImage &want, const std::string &what) {
  ASSERT_EQ(got.rows, want.rows) << what;
  ASSERT_EQ(got.cols, want.cols) << what;
  ASSERT_EQ(got.channels, want.channels) << what;
  ASSERT_EQ(got.bits, want.bits) << what;
  for (uint32_t y = 0; y < got.rows; ++y)
    for (uint32_t x = 0; x < got.cols; ++x)
      for (uint32_t c = 0; c < got.channels; ++c)
        ASSERT_EQ(got.sample(y, x, c), want.sample(y, x, c))
            << what << ": row " << y << " col " << x << " channel " << c;
}

}  // namespace geomtest

#endif
