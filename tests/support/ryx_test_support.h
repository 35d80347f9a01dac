// Helpers of the libryxcore tests: the test module's format codes, images of
// its format built in memory, and records with the C heap.
#pragma once

#include "ryxcore.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace ryxtest {

// The version test of a module as libryxcore loads it (by name, from its own
// directory): the long report names the file the test runs in, which must be
// the module's, not a test program that compiled its objects in. NULL when
// the module or the export is missing.
inline ryx_version_export loadedVersionTest(const char *module, const char *name) {
  void *lib = dlopenwr(module, 0);
  return lib ? reinterpret_cast<ryx_version_export>(dlsymwr(lib, name)) : nullptr;
}

// Codes the tests give the test module (libryxtestfmt.so).
const int32_t kTestFormat = 200;     // rows through ryxTestReadNextScanLine
const int32_t kFrameFormat = 201;    // the same format read only as a frame
const int32_t kMissingFormat = 202;  // a module file that does not exist
const int32_t kTooNewFormat = 203;   // asks the module for 1.2.4 (it has 1.2.3)

inline void registerTestFormats() {
  ryxRegisterFormatModule(kTestFormat, "ryxtestfmt", "Test", "Test", 1, 2, 3);
  ryxRegisterFormatModule(kFrameFormat, "ryxtestfmt", "Frame", "Frame", 1, 2, 3);
  ryxRegisterFormatModule(kMissingFormat, "ryxnosuchmodule", "Test", "Test", 1, 0, 0);
  ryxRegisterFormatModule(kTooNewFormat, "ryxtestfmt", "Test", "Test", 1, 2, 4);
}

// A page of pixel rows: row r, byte i holds (r * 31 + i * 7 + page) & 0xFF.
struct Page {
  int32_t width, height, layout, bits;
};

inline int32_t rowBytes(const Page &p) {
  int32_t samples = p.layout == ryxRAWRGB ? 3 : p.layout == ryxRAWCMYK ? 4 : 1;
  int32_t bits = p.layout == ryxRAWBILEVEL ? 1 : p.bits;
  return (p.width * samples * bits + 7) / 8;
}

inline std::vector<uint8_t> pixels(const Page &p, int page) {
  std::vector<uint8_t> out(static_cast<size_t>(rowBytes(p)) * p.height);
  for (int32_t r = 0; r < p.height; ++r)
    for (int32_t i = 0; i < rowBytes(p); ++i)
      out[static_cast<size_t>(r) * rowBytes(p) + i] = static_cast<uint8_t>(r * 31 + i * 7 + page);
  return out;
}

inline void put32(std::vector<uint8_t> &out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// One page of the test format, coded as the module codes it.
inline std::vector<uint8_t> encodePage(const Page &p, int page, int pages) {
  std::vector<uint8_t> out = {'R', 'X', 'T', 'P'};
  put32(out, static_cast<uint32_t>(p.width));
  put32(out, static_cast<uint32_t>(p.height));
  out.push_back(static_cast<uint8_t>(p.layout));
  out.push_back(static_cast<uint8_t>(p.bits));
  out.push_back(static_cast<uint8_t>(pages));
  out.push_back(p.layout == ryxRAWBILEVEL ? 1 : 0);  // bilevel pages have 1 as black
  for (uint8_t b : pixels(p, page)) out.push_back(b ^ 0xA5);
  for (char c : std::string("END!")) out.push_back(static_cast<uint8_t>(c));
  return out;
}

inline std::vector<uint8_t> encodeImage(const Page &p, int pages) {
  std::vector<uint8_t> out;
  for (int i = 1; i <= pages; ++i) {
    std::vector<uint8_t> one = encodePage(p, i, i == 1 ? pages : 1);
    out.insert(out.end(), one.begin(), one.end());
  }
  return out;
}

inline ryx_info *newRecord() {
  ryx_info *info = _ryxCreateInfo(malloc, free, realloc, nullptr, nullptr, nullptr, 0, RYX_VERSION_MAJOR,
                                  RYX_VERSION_MINOR, RYX_VERSION_MICRO);
  if (info) ryxUseDefaultHandlers(info);
  return info;
}

inline std::vector<std::string> messages(ryx_info *info) {
  std::vector<std::string> out;
  for (int32_t i = 0; i < ryxGetMessageCount(info); ++i) {
    const char *text = nullptr;
    ryxGetMessageAt(info, i, &text, nullptr, nullptr);
    out.push_back(text);
  }
  return out;
}

inline std::string lastMessage(ryx_info *info) {
  const char *text = "";
  ryxGetMessage(info, &text, nullptr, nullptr);
  return text;
}

inline std::string tempPath(const std::string &name) {
  const char *dir = getenv("TMPDIR");
  return std::string(dir ? dir : "/tmp") + "/ryxcore_" + name + "_" + std::to_string(getpid());
}

inline void writeFile(const std::string &path, const std::vector<uint8_t> &bytes) {
  FILE *fp = fopen(path.c_str(), "wb");
  ASSERT_NE(fp, nullptr);
  fwrite(bytes.data(), 1, bytes.size(), fp);
  fclose(fp);
}

inline std::vector<uint8_t> readFile(const std::string &path) {
  std::vector<uint8_t> out;
  FILE *fp = fopen(path.c_str(), "rb");
  if (!fp) return out;
  int c;
  while ((c = fgetc(fp)) != EOF) out.push_back(static_cast<uint8_t>(c));
  fclose(fp);
  return out;
}

// Test fixture: the test formats registered, one record per test.
class RecordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    registerTestFormats();
    info = newRecord();
    ASSERT_NE(info, nullptr);
  }
  void TearDown() override { ryxDestroyInfo(&info); }

  // Reads every row of the current page.
  std::vector<uint8_t> readAll(int32_t bytesPerRow, int32_t rows) {
    std::vector<uint8_t> out(static_cast<size_t>(bytesPerRow) * rows);
    for (int32_t r = 0; r < rows; ++r)
      if (!ryxReadNextScanLine(info, out.data() + static_cast<size_t>(r) * bytesPerRow, bytesPerRow)) {
        ADD_FAILURE() << "row " << r << ": " << lastMessage(info);
        return {};
      }
    return out;
  }

  ryx_info *info = nullptr;
};

// A record test that may use one file and one stream, removed afterwards.
class FileTest : public RecordTest {
 protected:
  void TearDown() override {
    RecordTest::TearDown();
    if (stream) fclose(stream);
    if (!path.empty()) remove(path.c_str());
  }
  std::string path;
  FILE *stream = nullptr;
};

}  // namespace ryxtest
