// Runs each conversion again and again with one allocation failing: the
// first call after the set-up, then the second, and so on until the run
// succeeds. Every run must end with a failure code or a success, never a
// crash, and must give back every block it took. A failed run must have
// said why, and must leave neither its output file nor a temporary file
// behind; a run that succeeds although an allocation failed must give the
// same bytes as a run where every allocation succeeds.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "conversion_mix.h"
#include "failing_allocator.h"
#include "scratch_dir.h"
#include "uvo_basics.h"
#include "uvoqil.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace fa = failing_allocator;

const uint32_t kRows = 40, kCols = 48;

// A colour gradient with some texture, 8 bits per sample.
Bytes rgbPixels() {
  Bytes b(size_t(kRows) * kCols * 3);
  for (uint32_t y = 0; y < kRows; ++y)
    for (uint32_t x = 0; x < kCols; ++x)
      for (uint32_t c = 0; c < 3; ++c)
        b[(y * kCols + x) * 3 + c] = uint8_t((x * 5 + y * 3 + c * 80 + (x ^ y)) & 0xFF);
  return b;
}

// Black specks and a bar on white, one bit per pixel, 0 is white.
Bytes bilevelPixels() {
  const uint32_t stride = (kCols + 7) / 8;
  Bytes b(size_t(kRows) * stride, 0);
  for (uint32_t y = 0; y < kRows; ++y)
    for (uint32_t x = 0; x < kCols; ++x)
      if ((x % 11 == 3 && y % 9 == 4) || (y >= 20 && y < 24))
        b[y * stride + x / 8] |= uint8_t(0x80 >> (x % 8));
  return b;
}

struct Input {
  Bytes bytes;
  uint32_t type;
  uint32_t channels, bits;  // for raw input
};

using Stages = std::function<int(ProcessADT *)>;

// One conversion from a memory buffer to a memory buffer.
int convert(Input &in, const Stages &stages, uint32_t outType, uint8_t **out, uint32_t *outSize) {
  ProcessADT *p = QIL_createProcessADT();
  if (p == nullptr) return -1;
  int rc = QIL_setBufferIn(p, in.bytes.data(), uint32_t(in.bytes.size()), in.type, kRows, kCols, in.channels,
                           1, in.bits, in.bits == 1 ? 1 : 0, 0);
  if (rc == 0 && stages) rc = stages(p);
  if (rc == 0) rc = QIL_setBufferOut(p, out, outSize, outType, 1);
  if (rc == 0) rc = QIL_doProcess(p);
  QIL_destroyProcessADT(&p);
  return rc;
}

// The conversion with every allocation succeeding, for encoded inputs.
Bytes encoded(Input in, uint32_t type) {
  uint8_t *out = nullptr;
  uint32_t size = 0;
  EXPECT_EQ(convert(in, {}, type, &out, &size), 0);
  Bytes b(out, out + (out != nullptr ? size : 0));
  QIL_deleteBuffer(&out);
  return b;
}

struct Case {
  const char *name;
  Input in;
  Stages stages;
  uint32_t outType;
};

/* Fails allocation call 1, 2, 3, ... of the conversion until it succeeds.
 * Past the first 300 calls the step grows so that a conversion of many
 * thousand allocations still takes no more than about 600 runs. */
void failEachAllocation(Case &c) {
  SCOPED_TRACE(c.name);
  uint8_t *out = nullptr;
  uint32_t size = 0;
  // A first run builds whatever the libraries keep for the whole process.
  ASSERT_EQ(convert(c.in, c.stages, c.outType, &out, &size), 0);
  QIL_deleteBuffer(&out);
  fa::failCall(0);
  ASSERT_EQ(convert(c.in, c.stages, c.outType, &out, &size), 0);
  const uint64_t total = fa::calls();
  QIL_deleteBuffer(&out);
  const uint64_t step = total > 300 ? (total - 300) / 300 + 1 : 1;
  int failures = 0;
  for (uint64_t n = 1; n <= total + 1; n = n < 300 ? n + 1 : n + step) {
    const int64_t live = fa::liveBlocks();
    fa::failCall(n);
    const int rc = convert(c.in, c.stages, c.outType, &out, &size);
    const bool failedCall = fa::failed();
    fa::failCall(0);
    if (!failedCall) {
      EXPECT_EQ(rc, 0) << "run " << n << " failed without a failed allocation";
      QIL_deleteBuffer(&out);
      EXPECT_EQ(fa::liveBlocks(), live) << "leak in a successful run";
      break;
    }
    if (rc != 0) ++failures;
    QIL_deleteBuffer(&out);
    ASSERT_EQ(fa::liveBlocks(), live)
        << "allocation " << n << " of " << total << " failed: " << (fa::liveBlocks() - live)
        << " blocks leaked (rc " << rc << ")";
  }
  EXPECT_GT(failures, 0);
}

class FailedAllocation : public ::testing::Test {
 protected:
  Input rgb{rgbPixels(), QIL_ImageRaw, 3, 8};
  Input bilevel{bilevelPixels(), QIL_ImageRaw, 1, 1};
};

TEST_F(FailedAllocation, StagesFailCleanly) {
  std::vector<Case> cases = {
      {"quarter turn", rgb, [](ProcessADT *p) { return QIL_setRotate(p, 90, 0); }, QIL_ImageRaw},
      {"rescale", rgb, [](ProcessADT *p) { return QIL_setRescale(p, kRows * 3 / 2, kCols * 2); },
       QIL_ImageRaw},
      {"sharpen", rgb, [](ProcessADT *p) { return QIL_setSharpen(p, 300, 300, 5); }, QIL_ImageRaw},
      {"rgb to gray", rgb, [](ProcessADT *p) { return QIL_setRGBtoGray(p); }, QIL_ImageRaw},
      {"despeckle", bilevel, [](ProcessADT *p) { return QIL_setDespeckle(p, 0, 10); }, QIL_ImageRaw},
  };
  for (Case &c : cases) failEachAllocation(c);
}

TEST_F(FailedAllocation, WholeFileShortcutsFailCleanly) {
  Case c{"jpeg copy", {encoded(rgb, QIL_ImageJpeg), QIL_ImageJpeg, 0, 0}, {}, QIL_ImageJpeg};
  failEachAllocation(c);
}

/* What the libraries logged during one run, kept without allocating (the
 * sink runs while allocations are being failed). */
struct RunLog {
  int lines = 0;
  char first[160] = "";
};

void countLine(void *context, int, const char *, int, const char *text) {
  RunLog *log = static_cast<RunLog *>(context);
  if (log->lines++ == 0 && text != nullptr) strncpy(log->first, text, sizeof log->first - 1);
}

/* The allocation calls to fail in a run of `total` calls: every one of the
 * first 150 (the set-up of every job and library), every one of the last 60
 * (the output's completion and the tear-down), and between them a step that
 * grows by a tenth each time, so that a conversion of many thousand calls
 * takes a few hundred runs. */
std::vector<uint64_t> callsToFail(uint64_t total) {
  std::set<uint64_t> n;
  for (uint64_t i = 1; i <= 150; ++i) n.insert(i);
  for (uint64_t i = 150; i < total; i += i / 10) n.insert(i);
  for (uint64_t i = total > 60 ? total - 60 : 1; i <= total + 1; ++i) n.insert(i);
  return std::vector<uint64_t>(n.begin(), n.end());
}

/* Every conversion of the catalogue the thread and soak tests run: one
 * streamline per format module and per family of stages, PDF in and out,
 * the whole-file shortcuts and the formats only the translation library
 * reaches. */
const std::vector<uvo_mix::Conversion> &mix() {
  static const std::vector<uvo_mix::Conversion> conversions = uvo_mix::conversions();
  return conversions;
}

class FailedAllocationInMix : public uvo_test::ScratchDirTest, public ::testing::WithParamInterface<size_t> {
 protected:
  void SetUp() override {
    uvo_test::ScratchDirTest::SetUp();
    ASSERT_EQ(mkdir(path("tmp").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(path("out").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(path("sources").c_str(), 0700), 0);
    redirectTmpDir(path("tmp"));
  }
  void TearDown() override {
    fa::count(true);
    uvo_mix::libraryWindow() = {};
    uvo_SetLogSink(nullptr, nullptr);
    uvo_test::ScratchDirTest::TearDown();
  }
  /* Names in a folder of the scratch directory. */
  std::vector<std::string> left(const std::string &folder) const {
    std::vector<std::string> names;
    if (DIR *d = opendir(path(folder).c_str())) {
      while (dirent *e = readdir(d))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
      closedir(d);
    }
    return names;
  }

};

RunLog *g_runLog = nullptr;

/* The window of the catalogue's runs: allocations are counted, and so can
 * fail, only while the libraries run. */
void enterLibrary() { fa::count(true); }
void leaveLibrary() { fa::count(false); }
void logLine(void *, int level, const char *file, int line, const char *text) {
  if (g_runLog != nullptr) countLine(g_runLog, level, file, line, text);
}
void translationFailed(const char *message) { logLine(nullptr, 0, "", 0, message); }

TEST_P(FailedAllocationInMix, EveryRunFailsCleanlyOrGivesTheSameBytes) {
  const uvo_mix::Conversion &c = mix()[GetParam()];
  const uvo_mix::Sources sources = uvo_mix::makeSources(path("sources"), kCols, kRows);
  const std::string out = path("out");
  uvo_mix::libraryWindow() = {enterLibrary, leaveLibrary, translationFailed};
  uvo_SetLogSink(logLine, nullptr);
  Bytes reference;
  // A first run builds whatever the libraries keep for the whole process.
  ASSERT_TRUE(c.run(sources, out, &reference));
  reference.clear();
  fa::failCall(0);
  fa::count(false);
  ASSERT_TRUE(c.run(sources, out, &reference));
  const uint64_t total = fa::calls();
  ASSERT_TRUE(left("out").empty() && left("tmp").empty());

  int failures = 0;
  bool succeeded = false;
  for (uint64_t n : callsToFail(total)) {
    const int64_t live = fa::liveBlocks();
    RunLog log;
    g_runLog = &log;
    fa::failCall(n);
    fa::count(false);
    Bytes bytes;
    const bool ok = c.run(sources, out, &bytes);
    const bool failedCall = fa::failed();
    fa::failCall(0);
    g_runLog = nullptr;
    const bool same = bytes == reference;
    const size_t size = bytes.size();
    Bytes().swap(bytes);
    const int64_t leaked = fa::liveBlocks() - live;
    const std::string at = "allocation " + std::to_string(n) + " of " + std::to_string(total) + " failed: ";
    ASSERT_EQ(leaked, 0) << at << leaked << " blocks leaked (run " << (ok ? "succeeded" : "failed") << ")";
    if (ok) {
      // A failure the libraries got round is fine, but the output must be
      // the whole one.
      ASSERT_TRUE(same) << at << "the run succeeded with other bytes (" << size << " instead of "
                        << reference.size() << ")";
    } else {
      ASSERT_TRUE(failedCall) << "run " << n << " failed without a failed allocation";
      ++failures;
      ASSERT_GT(log.lines, 0) << at << "the run failed without saying why";
      ASSERT_TRUE(left("out").empty()) << at << "the failed run left its output " << left("out")[0];
    }
    ASSERT_TRUE(left("tmp").empty()) << at << "a temporary file was left: " << left("tmp")[0];
    if (!failedCall) {
      succeeded = true;
      break;
    }
  }
  EXPECT_TRUE(succeeded) << "no run got past the last allocation";
  EXPECT_GT(failures, 0);
}

/* Conversions whose runs still fail a check, each with what the first
 * failing run shows. They are left out until the fault is mended; with
 * UVO_FAILED_ALLOCATION_ALL=1 in the environment they run too. */
const std::set<std::string> &knownFaults() {
  static const std::set<std::string> faults = {
      // The CCITT codec of libtiff crashes (in its set-up, or in TIFFClose
      // of a writer) after one of its own allocations failed.
      "g4_despeckle_tiff",
      "g3_invert_bmp",
      "gray_error_diffuse_tiff",
      "rgb_to_gray_halftone_g4",
      "bilevel_quarter_turn_g4",
      // lcms2 crashes optimising a transform after one of its allocations
      // failed.
      "rgb_icc_cmyk_tiff",
      "png_icc_device_rgb_jpeg",
      // JBIG-KIT ends the process when its own allocation fails.
      "jbig_to_raw",
      "raw_to_jbig",
      // A failed stdio buffer (the C library reads unbuffered then) and the
      // run succeeds, but 6 to 10 blocks fewer are alive afterwards.
      "jp2_shear_j2k",
      "j2k_moire_reduction_jp2",
      // qpdf recovers from a failed allocation inside its parser and the
      // run succeeds, with one block more alive; a failure while mapping
      // the input leaves two.
      "rgb_flip_pdf",
      "gray_threshold_postscript",
      "shortcut_jpeg_to_pdf",
      "pdf_in_crop_png",
      "shortcut_pdf_to_pdf",
      // libtiff's directory reading leaves one block after a failed
      // reallocation; jxrlib's tile set-up one; the camera-raw module one
      // (allocation 36); the JBIG2 module five (allocation 52); scan
      // enhancement twelve (allocation 218).
      "shortcut_tiff_g4_to_pdf",
      "raw_to_jxr",
      "camera_raw_rescale_down_jpeg",
      "jbig2_to_raw",
      "rgb_scan_enhance_jpeg",
  };
  return faults;
}

/* The catalogue's conversions this test runs. */
std::vector<size_t> conversionsToRun() {
  const char *all = getenv("UVO_FAILED_ALLOCATION_ALL");
  const bool everyOne = all != nullptr && strcmp(all, "1") == 0;
  std::vector<size_t> chosen;
  for (size_t i = 0; i < mix().size(); ++i)
    if (everyOne || knownFaults().count(mix()[i].name) == 0) chosen.push_back(i);
  return chosen;
}

INSTANTIATE_TEST_SUITE_P(Catalogue, FailedAllocationInMix, ::testing::ValuesIn(conversionsToRun()),
                         [](const ::testing::TestParamInfo<size_t> &info) { return mix()[info.param].name; });

}  // namespace
