// Runs each conversion again and again with one allocation failing: the
// first call after the set-up, then the second, and so on until the run
// succeeds. Every run must end with a failure code or a success, never a
// crash, and must give back every block it took. A failed run must have
// said why, and must leave neither its output file nor a temporary file
// behind; a run that succeeds although an allocation failed must give the
// same bytes as a run where every allocation succeeds. A failure the toolkit
// library meets itself must be named in its log.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#include <functional>
#include <map>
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
  bool namesAllocation = false;  // a line says that memory could not be had
};

/* The wordings of a failed allocation: "can't malloc %d bytes for...",
 * "Can't malloc ...", "can't calloc ...", "ERROR - memory allocation",
 * "Can't allocate space ...", "Memory allocation error." */
bool namesAllocation(const char *text) {
  for (const char *words : {"malloc", "calloc", "memory allocation", "can't allocat", "out of memory"})
    if (strcasestr(text, words) != nullptr) return true;
  return false;
}

void countLine(void *context, int, const char *, int, const char *text) {
  RunLog *log = static_cast<RunLog *>(context);
  if (log->lines++ == 0 && text != nullptr) strncpy(log->first, text, sizeof log->first - 1);
  if (text != nullptr && namesAllocation(text)) log->namesAllocation = true;
}

/* The allocation calls to fail in a run of `total` calls: every one of the
 * first 150 (the set-up of every job and library), every one of the last 60
 * (the output's completion and the tear-down), and between them a step that
 * grows by a tenth each time, so that a conversion of many thousand calls
 * takes a few hundred runs. */
std::vector<uint64_t> callsToFail(uint64_t total) {
  // UVO_FAILED_ALLOCATION_ONLY=N fails call N alone, to follow one run in a
  // debugger; UVO_FAILED_ALLOCATION_ONLY=M-N fails calls M to N in turn.
  if (const char *only = getenv("UVO_FAILED_ALLOCATION_ONLY")) {
    char *end = nullptr;
    const uint64_t first = strtoull(only, &end, 10);
    const uint64_t last = *end == '-' ? strtoull(end + 1, nullptr, 10) : first;
    std::vector<uint64_t> n;
    for (uint64_t i = first; i <= last; ++i) n.push_back(i);
    return n;
  }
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
    // With TZ unset, the C library makes its time zone text anew at every
    // local-time conversion (the camera-raw converter makes one), freeing
    // the old one: a block made in one run and freed in the next. A TZ it
    // has seen keeps the text it has.
    setenv("TZ", "UTC", 1);
    tzset();
    ASSERT_EQ(mkdir(path("tmp").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(path("out").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(path("sources").c_str(), 0700), 0);
    redirectTmpDir(path("tmp"));
  }
  void TearDown() override {
    fa::exempt(nullptr);
    fa::trace(false);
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

/* Conversions that meet a library which cannot survive a failed
 * allocation of its own, and those libraries: their own allocations are not
 * failed in them (our code's still are, before, around and after it). With
 * UVO_FAILED_ALLOCATION_ALL=1 in the environment they are failed too, to
 * see whether a newer library copes. */
const std::map<std::string, const char *> &fragileLibraries() {
  static const std::map<std::string, const char *> libraries = {
      // libtiff 4.5: when TIFFSetField(TIFFTAG_COMPRESSION) fails inside the
      // CCITT codec's set-up (a reallocation through _TIFFCheckRealloc while
      // the codec merges its tag fields), TIFFClose of that handle crashes
      // in TIFFFlush, although the failure is seen and nothing more is
      // written.
      {"g4_despeckle_tiff", "libtiff.so"},
      {"g3_invert_bmp", "libtiff.so"},
      {"gray_error_diffuse_tiff", "libtiff.so"},
      {"rgb_to_gray_halftone_g4", "libtiff.so"},
      {"bilevel_quarter_turn_g4", "libtiff.so"},
      // libtiff 4.5: TIFFReadDirectory (in TIFFClientOpenExt) keeps one
      // block when a reallocation through _TIFFCheckRealloc fails while it
      // reads a tag's array. The page then goes into a PDF: qpdf as below.
      {"shortcut_tiff_g4_to_pdf", "libtiff.so libqpdf.so libgnutls.so"},
      // lcms2 2.14: cmsCreateExtendedTransform crashes in
      // _cmsOptimizePipeline (cmsStageSampleCLut16bit, _cmsMAT3per) after
      // one of its allocations failed; and when one of the tone curves it
      // builds for a matrix-shaper output profile (cmsBuildParametricToneCurve)
      // cannot be made, _cmsReadOutputLUT gives up without freeing those it
      // made (12 blocks). The transform comes back NULL and our code stops.
      {"rgb_icc_cmyk_tiff", "liblcms2.so"},
      {"png_icc_device_rgb_jpeg", "liblcms2.so"},
      {"rgb_scan_enhance_jpeg", "liblcms2.so"},
      // JBIG-KIT: its checked_malloc ends the process when an allocation
      // fails; jbg_enc_init, jbg_enc_out and jbg_dec_in allocate as they
      // go, and the library takes no allocator of the caller's.
      {"jbig_to_raw", "libjbig.so"},
      {"raw_to_jbig", "libjbig.so"},
      // OpenJPEG 2.5: opj_decode crashes after one of its allocations
      // failed while decoding the tiles.
      {"jp2_shear_j2k", "libopenjp2.so"},
      {"j2k_moire_reduction_jp2", "libopenjp2.so"},
      // qpdf 11: when an allocation fails while QPDF::processMemoryFile or
      // processInputSource reads the cross-reference table, qpdf rebuilds
      // the table, the run succeeds, and one block qpdf made stays alive.
      // Its writer takes the file identifier's MD5 from GnuTLS, which keeps
      // a block when an allocation in gnutls_hash_init fails.
      {"rgb_flip_pdf", "libqpdf.so libgnutls.so"},
      {"gray_threshold_postscript", "libqpdf.so libgnutls.so"},
      {"shortcut_jpeg_to_pdf", "libqpdf.so libgnutls.so"},
      {"pdf_in_crop_png", "libqpdf.so libgnutls.so"},
      {"shortcut_pdf_to_pdf", "libqpdf.so libgnutls.so"},
      // jxrlib: ImageStrEncInit keeps its codec context when an allocation
      // after it fails; PKImageEncode_Release never learns of it.
      {"raw_to_jxr", "libjpegxr.so"},
      // LibRaw 0.20: the LibRaw constructor does not check the calloc of
      // its memory manager's table, and open_file then crashes in
      // LibRaw::recycle; the caller cannot tell that the object is unusable.
      // The TIFF it writes is read with libtiff, whose TIFFReadDirectory
      // crashes in TIFFSetField after one of its allocations failed.
      {"camera_raw_rescale_down_jpeg", "libraw_r.so libtiff.so"},
  };
  return libraries;
}

/* Conversions that read a PDF file: the PDF library keeps the image list,
 * page sizes and parsed document of the file for the next run on it, told
 * by its stamp alone once the file has not changed for two seconds (before,
 * by a digest of its bytes read at every run as well). */
bool readsPdfFile(const std::string &conversion) {
  return conversion == "pdf_in_crop_png" || conversion == "shortcut_pdf_to_pdf";
}

/* Whether the failed call was asked for by the toolkit library itself,
 * whose stages name a failed allocation in their log ("... can't malloc %d
 * bytes for ..."). */
bool askedByTheToolkit(const void *asker) {
  Dl_info where{};
  return asker != nullptr && dladdr(asker, &where) != 0 && where.dli_fname != nullptr &&
         strstr(where.dli_fname, "libuvoqil.so") != nullptr;
}

/* The rescaling stages' work areas (weights, totals, tables, accumulator
 * rows) fail without a message of their own: the row function gives no row
 * and the run fails. Conversions through them are not held to a message. */
bool namesEveryAllocation(const std::string &conversion) {
  static const std::set<std::string> workAreas = {"jpeg_rescale_up_png", "tiff_rescale_down_jpeg",
                                                  "j2k_moire_reduction_jp2", "camera_raw_rescale_down_jpeg"};
  return workAreas.count(conversion) == 0;
}

/* The libraries whose own allocations the conversion does not fail, or
 * NULL. */
const char *exemptedLibrary(const std::string &conversion) {
  const char *all = getenv("UVO_FAILED_ALLOCATION_ALL");
  if (all != nullptr && strcmp(all, "1") == 0) return nullptr;
  const auto found = fragileLibraries().find(conversion);
  return found != fragileLibraries().end() ? found->second : nullptr;
}

TEST_P(FailedAllocationInMix, EveryRunFailsCleanlyOrGivesTheSameBytes) {
  const uvo_mix::Conversion &c = mix()[GetParam()];
  const uvo_mix::Sources sources = uvo_mix::makeSources(path("sources"), kCols, kRows);
  const std::string out = path("out");
  uvo_mix::libraryWindow() = {enterLibrary, leaveLibrary, translationFailed};
  uvo_SetLogSink(logLine, nullptr);
  Bytes reference;
  // A first run builds whatever the libraries keep for the whole process
  // (of a PDF file, once the file has settled).
  if (readsPdfFile(c.name)) {
    const struct timespec settle = {2, 200000000};
    nanosleep(&settle, nullptr);
  }
  ASSERT_TRUE(c.run(sources, out, &reference));
  reference.clear();
  fa::failCall(0);
  fa::count(false);
  ASSERT_TRUE(c.run(sources, out, &reference));
  const uint64_t total = fa::calls();
  ASSERT_TRUE(left("out").empty() && left("tmp").empty());
  fa::exempt(exemptedLibrary(c.name));

  // UVO_FAILED_ALLOCATION_TRACE=1 prints where the blocks a run leaked
  // were allocated.
  const bool tracing = getenv("UVO_FAILED_ALLOCATION_TRACE") != nullptr;
  int failures = 0;
  bool succeeded = false;
  for (uint64_t n : callsToFail(total)) {
    fa::trace(tracing);
    const int64_t live = fa::liveBlocks();
    RunLog log;
    g_runLog = &log;
    fa::failCall(n);
    fa::count(false);
    Bytes bytes;
    const bool ok = c.run(sources, out, &bytes);
    const bool failedCall = fa::failed();
    const bool passedOver = fa::passedOver();
    const void *asker = fa::failedCaller();
    fa::failCall(0);
    g_runLog = nullptr;
    const bool same = bytes == reference;
    const size_t size = bytes.size();
    Bytes().swap(bytes);
    const int64_t leaked = fa::liveBlocks() - live;
    if (leaked != 0 && tracing) fa::printTraced(2);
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
      if (askedByTheToolkit(asker) && namesEveryAllocation(c.name)) {
        ASSERT_TRUE(log.namesAllocation)
            << at << "the run did not say that memory could not be had (\"" << log.first << "\")";
      }
      ASSERT_TRUE(left("out").empty()) << at << "the failed run left its output " << left("out")[0];
    }
    ASSERT_TRUE(left("tmp").empty()) << at << "a temporary file was left: " << left("tmp")[0];
    if (!failedCall && !passedOver) {
      succeeded = true;
      break;
    }
  }
  EXPECT_TRUE(succeeded) << "no run got past the last allocation";
  EXPECT_GT(failures, 0);
}

INSTANTIATE_TEST_SUITE_P(Catalogue, FailedAllocationInMix, ::testing::Range(size_t(0), mix().size()),
                         [](const ::testing::TestParamInfo<size_t> &info) { return mix()[info.param].name; });

}  // namespace
