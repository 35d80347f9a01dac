// Test images made in the test: a pattern of raw pixels, written as PNG, BMP
// and other formats by ImageMagick or zlib into a temporary directory, and
// read back through every kind of input into a raw memory-buffer output.
#ifndef QIL_TESTS_INPUT_FIXTURES_H
#define QIL_TESTS_INPUT_FIXTURES_H

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>
#include <zlib.h>

#include <fstream>
#include <string>
#include <vector>

#include "tool_run.h"
#include "uvoqil.h"

namespace input_test {

using Bytes = std::vector<uint8_t>;

inline Bytes pattern(uint32_t rows, uint32_t cols, uint32_t channels) {
  Bytes b((size_t)rows * cols * channels);
  for (size_t i = 0; i < b.size(); ++i) b[i] = (uint8_t)((i * 29 + i / 7) & 0xFF);
  return b;
}

inline void writeFile(const std::string &path, const Bytes &bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write((const char *)bytes.data(), (std::streamsize)bytes.size());
}

inline Bytes readFile(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// A directory removed with everything in it at the end of the test.
struct TempDir {
  std::string path;
  TempDir() {
    char tmpl[] = "/tmp/qil_input_XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() { uvo_test::runTool({"rm", "-rf", path}); }
  std::string file(const std::string &name) const { return path + "/" + name; }
};

// ImageMagick writes raw pixels as an image file; fails the test when it
// cannot.
inline void magickWrite(const TempDir &dir, const Bytes &pixels, uint32_t rows, uint32_t cols,
                        const char *map, const std::string &target, const char *depth = "8") {
  std::string raw = dir.file("pixels.raw");
  writeFile(raw, pixels);
  std::string size = std::to_string(cols) + "x" + std::to_string(rows);
  uvo_test::ToolResult r = uvo_test::runTool(
      {"/usr/bin/convert", "-size", size, "-depth", depth, std::string(map) + ":" + raw, target});
  ASSERT_EQ(r.exitCode, 0) << r.output;
}

inline Bytes deflateBytes(const Bytes &in) {
  uLongf size = compressBound(in.size());
  Bytes out(size);
  EXPECT_EQ(compress2(out.data(), &size, in.data(), in.size(), 9), Z_OK);
  out.resize(size);
  return out;
}

// Runs a process whose input is set, into a raw buffer output of alignment
// 1. Returns the rows, or an empty vector with ok false on failure.
inline Bytes runToRaw(ProcessADT *p, bool *ok) {
  uint8_t *out = nullptr;
  uint32_t size = 0;
  *ok = QIL_setBufferOut(p, &out, &size, QIL_ImageRaw, 1) == 0 && QIL_doProcess(p) == 0;
  Bytes result;
  if (*ok && out) result.assign(out, out + size);
  QIL_deleteBuffer(&out);
  return result;
}

}  // namespace input_test

#endif
