// Each fuzz target's seeds decode; every malformed input made from them,
// every saved crasher and every real file of the fuzz corpus comes back
// with a clean result (decoded, refused or too large for the harness) in
// under a second of processor time and 256 MiB of memory, under the
// libraries' memory bound the fuzz programs set.
#include <dirent.h>
#include <stdlib.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <fstream>
#include <iterator>
#include <string>

#include "fuzz_targets.h"
#include "malformed.h"
#include "resource_use.h"
#include "uvo_basics.h"

namespace {

using uvo_fuzz::Bytes;
using uvo_fuzz::Target;

const double kMostSeconds = 1.0 * uvo_test::timeAllowance();
// The camera-raw decoder works with OpenMP threads, whose waits spin and
// count as the process's processor time: on a machine busy with other
// tests an input would seem to cost several times its work. One thread
// (set before the module, and OpenMP with it, is loaded) measures the work.
const int kOneOpenMpThread = setenv("OMP_NUM_THREADS", "1", 0);
const uint64_t kMostGrowthKb = 256 * 1024 * uvo_test::memoryAllowance();
constexpr size_t kLeastMalformedFiles = 50;

struct Outcome {
  int rc;
  double seconds;
  uint64_t growthKb;
};

double childSeconds() {
  rusage u;
  getrusage(RUSAGE_CHILDREN, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Runs one input; the JBIG2 decoder's child programs count in its time.
Outcome run(const Target &t, const Bytes &b) {
  uvo_test::resetPeak();
  const uint64_t base = uvo_test::statusKb("VmRSS:");
  const double start = uvo_test::cpuSeconds() + childSeconds();
  Outcome o;
  o.rc = t.decode(b.data(), b.size());
  o.seconds = uvo_test::cpuSeconds() + childSeconds() - start;
  const uint64_t peak = uvo_test::statusKb("VmHWM:");
  o.growthKb = peak > base ? peak - base : 0;
  return o;
}

void expectClean(const Target &t, const std::string &what, const Bytes &b) {
  const Outcome o = run(t, b);
  EXPECT_TRUE(o.rc == 0 || o.rc == -1 || o.rc == 1) << what << ": " << o.rc;
  EXPECT_LT(o.seconds, kMostSeconds) << what;
  EXPECT_LT(o.growthKb, kMostGrowthKb) << what;
}

std::vector<std::string> filesIn(const std::string &dir) {
  std::vector<std::string> out;
  if (DIR *d = opendir(dir.c_str())) {
    while (dirent *e = readdir(d))
      if (e->d_name[0] != '.') out.push_back(dir + "/" + e->d_name);
    closedir(d);
  }
  return out;
}

class FuzzCorpus : public ::testing::TestWithParam<std::string> {
 protected:
  static void SetUpTestSuite() {
    uvo_SetLogSink([](void *, int, const char *, int, const char *) {}, nullptr);
    uvo_fuzz::boundLibraryMemory();
  }
  static void TearDownTestSuite() { uvo_SetLogSink(nullptr, nullptr); }
  const Target &target() const { return *uvo_fuzz::findTarget(GetParam()); }
};

TEST_P(FuzzCorpus, SeedsDecode) {
  const std::vector<Bytes> seeds = uvo_fuzz::imageSeeds(target().name);
  ASSERT_FALSE(seeds.empty());
  for (size_t i = 0; i < seeds.size(); ++i)
    EXPECT_EQ(target().decode(seeds[i].data(), seeds[i].size()), 0) << i;
}

TEST_P(FuzzCorpus, MalformedInputsFailCleanlyAtOnceInLittleMemory) {
  size_t files = 0;
  for (const Bytes &seed : uvo_fuzz::imageSeeds(target().name))
    for (const uvo_fuzz::Malformed &m : uvo_fuzz::malformedFrom(seed, target().prefix)) {
      expectClean(target(), m.what, m.bytes);
      ++files;
    }
  EXPECT_GE(files, kLeastMalformedFiles);
}

TEST_P(FuzzCorpus, SavedCrashersFailCleanly) {
  for (const std::string &path :
       filesIn(std::string(UVO_TEST_SOURCE_DIR) + "/fuzz/regressions/" + target().name)) {
    std::ifstream f(path, std::ios::binary);
    expectClean(target(), path, Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()));
  }
}

// The corpus of real files other programs wrote (scripts/fuzz_corpus.py
// fetches it; scripts/test.sh names it in UVO_FUZZ_CORPUS).
TEST_P(FuzzCorpus, RealFilesDecodeOrFailCleanly) {
  const char *corpus = getenv("UVO_FUZZ_CORPUS");
  if (corpus == nullptr || *corpus == '\0') GTEST_SKIP() << "UVO_FUZZ_CORPUS names no corpus of real files";
  for (const std::string &path : filesIn(std::string(corpus) + "/corpus/" + target().name)) {
    std::ifstream f(path, std::ios::binary);
    expectClean(target(), path, Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()));
  }
}

std::vector<std::string> targetNames() {
  std::vector<std::string> out;
  for (const Target &t : uvo_fuzz::targets()) out.push_back(t.name);
  return out;
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzCorpus, ::testing::ValuesIn(targetNames()),
                         [](const ::testing::TestParamInfo<std::string> &info) { return info.param; });

}  // namespace
