// Outputs on a disk that fills up. A write that fails part-way (the file size
// limit of the process, so that write() fails with EFBIG after a few
// kilobytes) or a caller's stream whose every flush fails (/dev/full) fails
// the run for every output type; a named output keeps the bytes it had, a
// file pages are appended to keeps its bytes where it is (a TIFF appended to
// through a stream its earlier pages), and no temporary file is left.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "scratch_dir.h"
#include "uvoqil.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes readAll(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

void writeAll(const std::string &path, const Bytes &bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}

struct OutputCase {
  const char *name;
  uint32_t type;
  uint32_t bits;  // 1 for the fax streams, 8 for the rest (RGB)
};

// Every type the library writes to a file.
const OutputCase kOutputs[] = {
    {"out.tif", QIL_ImageTiff, 8},       {"out.jpg", QIL_ImageJpeg, 8},
    {"out.png", QIL_ImagePng, 8},        {"out.bmp", QIL_ImageBmp, 8},
    {"out.jp2", QIL_ImageJp2, 8},        {"out.j2k", QIL_ImageJ2k, 8},
    {"out.pdf", QIL_ImagePdf, 8},        {"out.ps", QIL_ImagePostScript, 8},
    {"out.raw", QIL_ImageRaw, 8},        {"out.lzw", QIL_ImageCompressedRaw, 8},
    {"out.flate", QIL_ImageFlateRaw, 8}, {"out.rle", QIL_ImageCompressedRaw2, 8},
    {"out.jxr", QIL_ImageJpegXr, 8},     {"out.g4", QIL_ImageCcittG4, 1},
    {"out.g3", QIL_ImageCcittG3, 1},
};

const uint32_t kCols = 320, kRows = 240;

// Noise, so that no coding makes the output smaller than the size limit.
Bytes noise(uint32_t bits) {
  const size_t size = bits == 1 ? size_t(kCols + 7) / 8 * kRows : size_t(kCols) * 3 * kRows;
  Bytes b(size);
  uint32_t seed = 12345;
  for (uint8_t &v : b) {
    seed = seed * 214013 + 2531011;
    v = uint8_t(seed >> 16);
  }
  return b;
}

int setNoiseIn(ProcessADT *p, Bytes &pixels, uint32_t bits) {
  return QIL_setBufferIn(p, pixels.data(), uint32_t(pixels.size()), QIL_ImageRaw, kRows, kCols,
                         bits == 1 ? 1 : 3, 1, bits, 0, 0);
}

// Runs body in a child process whose files may grow to `limit` bytes, with
// TMPDIR set to tmp; returns the child's exit code (128 + signal if it died).
int runLimited(rlim_t limit, const std::string &tmp, const std::function<int()> &body) {
  fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    const struct rlimit r = {limit, limit};
    setrlimit(RLIMIT_FSIZE, &r);
    setenv("TMPDIR", tmp.c_str(), 1);
    _exit(body() == 0 ? 0 : 1);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int convert(const std::function<int(ProcessADT *)> &setUp) {
  ProcessADT *p = QIL_createProcessADT();
  int rc = p == nullptr ? -1 : setUp(p);
  if (rc == 0) rc = QIL_doProcess(p);
  QIL_destroyProcessADT(&p);
  return rc;
}

class FullDisk : public uvo_test::ScratchDirTest {
 public:
  using ScratchDirTest::entries;
  using ScratchDirTest::path;
  const std::string &tmp() const { return tmp_; }
  void SetUp() override {
    ScratchDirTest::SetUp();
    tmp_ = path("tmp");
    ASSERT_EQ(mkdir(tmp_.c_str(), 0700), 0);
  }
  bool tmpIsEmpty() const {
    std::vector<std::string> names = entries();
    return std::find(names.begin(), names.end(), "tmp") != names.end() &&
           uvo_test::runTool({"find", tmp_, "-mindepth", "1"}).output.empty();
  }

 protected:
  std::string tmp_;
};

TEST_F(FullDisk, AWriteThatFailsPartWayFailsTheRunAndKeepsTheOldFile) {
  const Bytes old = {'o', 'l', 'd', ' ', 'b', 'y', 't', 'e', 's', '\n'};
  for (const OutputCase &c : kOutputs) {
    SCOPED_TRACE(c.name);
    const std::string out = path(c.name);
    writeAll(out, old);
    const std::vector<std::string> before = entries();
    Bytes pixels = noise(c.bits);
    const int rc = runLimited(4096, tmp_, [&] {
      return convert([&](ProcessADT *p) {
        int r = setNoiseIn(p, pixels, c.bits);
        return r != 0 ? r : QIL_setFileNameOut(p, out.c_str(), c.type, 1);
      });
    });
    EXPECT_EQ(rc, 1) << "the run must fail, not succeed or crash";
    EXPECT_EQ(readAll(out), old);
    EXPECT_EQ(entries(), before) << "a temporary file was left behind";
    EXPECT_TRUE(tmpIsEmpty()) << "a temporary file was left in TMPDIR";
  }
}

TEST_F(FullDisk, ACallersStreamThatCannotBeFlushedFailsTheRun) {
  for (const OutputCase &c : kOutputs) {
    SCOPED_TRACE(c.name);
    Bytes pixels = noise(c.bits);
    const int rc = runLimited(RLIM_INFINITY, tmp_, [&] {
      FILE *full = fopen("/dev/full", "wb");
      if (full == nullptr) return 2;
      const int r = convert([&](ProcessADT *p) {
        int s = setNoiseIn(p, pixels, c.bits);
        return s != 0 ? s : QIL_setFilePointerOut(p, full, c.type, 1);
      });
      fclose(full);
      return r;
    });
    EXPECT_EQ(rc, 1) << "the run must fail, not succeed or crash";
    EXPECT_TRUE(tmpIsEmpty()) << "a temporary file was left in TMPDIR";
  }
}

// A failed append leaves the pages that were there: by name (the file is
// cut back to its old length) and through a caller's stream standing at the
// end of the file.
void failedTiffAppendKeepsTheEarlierPages(FullDisk &t, bool byStream) {
  const std::string tif = t.path("pages.tif");
  Bytes pixels = noise(8);
  ASSERT_EQ(convert([&](ProcessADT *p) {
              int r = setNoiseIn(p, pixels, 8);
              return r != 0 ? r : QIL_setFileNameAppend(p, tif.c_str(), QIL_ImageTiff, 1);
            }),
            0);
  const Bytes onePage = readAll(tif);
  const std::vector<std::string> before = t.entries();
  const int rc = runLimited(onePage.size() + 4096, t.tmp(), [&] {
    return convert([&](ProcessADT *p) {
      int r = setNoiseIn(p, pixels, 8);
      if (r != 0 || !byStream) return r != 0 ? r : QIL_setFileNameAppend(p, tif.c_str(), QIL_ImageTiff, 1);
      FILE *f = fopen(tif.c_str(), "r+b");
      if (f == nullptr || fseek(f, 0, SEEK_END) != 0) return -1;
      return QIL_setFilePointerAppend(p, f, QIL_ImageTiff, 1);
    });
  });
  EXPECT_EQ(rc, 1);
  const Bytes after = readAll(tif);
  ASSERT_GE(after.size(), onePage.size());
  EXPECT_TRUE(std::equal(onePage.begin(), onePage.end(), after.begin())) << "the first page was changed";
  auto info = uvo_test::runTool({"/usr/bin/tiffinfo", tif});
  EXPECT_EQ(info.exitCode, 0) << info.output;
  EXPECT_EQ(t.entries(), before) << "a temporary file was left behind";
  EXPECT_TRUE(t.tmpIsEmpty());
}

// A page appended by name is written into the file where it is: when the
// disk fills part-way through it, the file is cut back to the bytes it had
// (the same file, byte for byte), for every type pages are appended to.
TEST_F(FullDisk, AFailedAppendByNameLeavesTheFileWhereItIsByteForByte) {
  for (const auto &c :
       {std::make_pair("pages.tif", QIL_ImageTiff), std::make_pair("pages.pdf", QIL_ImagePdf)}) {
    SCOPED_TRACE(c.first);
    const std::string out = path(c.first);
    Bytes pixels = noise(8);
    const auto append = [&] {
      return convert([&](ProcessADT *p) {
        int r = setNoiseIn(p, pixels, 8);
        return r != 0 ? r : QIL_setFileNameAppend(p, out.c_str(), c.second, 1);
      });
    };
    ASSERT_EQ(append(), 0);
    // Another image, so that the PDF writer cannot point at the stored one.
    for (uint8_t &v : pixels) v = uint8_t(v ^ 0x5A);
    const Bytes onePage = readAll(out);
    struct stat before;
    ASSERT_EQ(stat(out.c_str(), &before), 0);
    const std::vector<std::string> names = entries();
    EXPECT_EQ(runLimited(onePage.size() + 4096, tmp(), append), 1);
    EXPECT_EQ(readAll(out), onePage);
    struct stat after;
    ASSERT_EQ(stat(out.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(entries(), names) << "a temporary file was left behind";
    EXPECT_TRUE(tmpIsEmpty());
  }
}

TEST_F(FullDisk, AFailedTiffAppendByNameKeepsTheEarlierPages) {
  failedTiffAppendKeepsTheEarlierPages(*this, false);
}

TEST_F(FullDisk, AFailedTiffAppendThroughAStreamKeepsTheEarlierPages) {
  failedTiffAppendKeepsTheEarlierPages(*this, true);
}

}  // namespace
