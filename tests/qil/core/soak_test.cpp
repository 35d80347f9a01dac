// Many conversions in one process, a new process record (or translation
// record) for each: every output type and family of stages over and over,
// each output still the bytes of its first run, and resident memory and
// open descriptors after the last run where they were after the first 100.
// UVO_SOAK_RUNS sets the number of runs (scripts/soak.sh runs 20,000).
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "conversion_mix.h"
#include "resource_use.h"
#include "scratch_dir.h"

#ifdef UVO_TEST_UNDER_ASAN
// AddressSanitizer keeps freed blocks in a quarantine of 256 MB before it
// reuses them, which would show as growth; a small one lets resident memory
// settle within the first runs as it does without the sanitizer.
extern "C" const char *__asan_default_options() { return "quarantine_size_mb=4"; }
#endif

namespace {

using uvo_mix::Bytes;

// Runs, and the growth allowed between run 100 and the last (a leak of a
// few kilobytes a run exceeds it). Under AddressSanitizer a run takes
// several times longer, and under valgrind some fifty times, so the count
// is scaled down to keep the suite's time; the sanitizer's allocator, which
// keeps size classes of its own, is given twice the room.
#ifdef UVO_TEST_UNDER_ASAN
const unsigned kDefaultRuns = 500;
const long kResidentGrowthKb = 16 * 1024;
#else
const unsigned kDefaultRuns = 2000;
const long kResidentGrowthKb = 8 * 1024;
#endif
const unsigned kSettleRuns = 100;

long residentKb() {
  FILE *f = fopen("/proc/self/statm", "r");
  if (f == nullptr) return -1;
  long size = 0, resident = -1;
  if (fscanf(f, "%ld %ld", &size, &resident) != 2) resident = -1;
  fclose(f);
  return resident < 0 ? -1 : resident * (sysconf(_SC_PAGESIZE) / 1024);
}

long openDescriptors() {
  DIR *d = opendir("/proc/self/fd");
  if (d == nullptr) return -1;
  long n = 0;
  while (dirent *e = readdir(d))
    if (e->d_name[0] != '.') ++n;
  closedir(d);
  return n - 1; /* the directory stream itself */
}

unsigned runsWanted() {
  const char *text = getenv("UVO_SOAK_RUNS");
  if (text == nullptr || *text == 0) return uvo_test::underValgrind() ? 300 : kDefaultRuns;
  unsigned long n = strtoul(text, nullptr, 10);
  return n > kSettleRuns ? unsigned(n) : kSettleRuns + 1;
}

class Soak : public uvo_test::ScratchDirTest {};

TEST_F(Soak, MemoryAndDescriptorsDoNotGrowOverManyConversions) {
  const uvo_mix::Sources sources = uvo_mix::makeSources(path(""), 40, 32);
  // Without the camera raw conversion, which alone would take most of the
  // time; the thread test has it.
  const std::vector<uvo_mix::Conversion> mix = uvo_mix::conversions(false);
  const std::string scratch = path("runs");
  ASSERT_EQ(mkdir(scratch.c_str(), 0700), 0);

  const unsigned runs = runsWanted();
  std::vector<Bytes> first(mix.size());
  long settledKb = 0, settledFds = 0;
  unsigned failures = 0;
  for (unsigned r = 0; r < runs; ++r) {
    const size_t i = r % mix.size();
    Bytes got;
    if (!mix[i].run(sources, scratch, &got)) {
      if (++failures <= 5) ADD_FAILURE() << mix[i].name << " failed on run " << r;
    } else if (r < mix.size()) {
      first[i] = got;
    } else if (got != first[i] && ++failures <= 5) {
      ADD_FAILURE() << mix[i].name << " gave other bytes on run " << r;
    }
    if (r + 1 == kSettleRuns) {
      settledKb = residentKb();
      settledFds = openDescriptors();
    }
  }
  EXPECT_EQ(failures, 0u);
  const long lastKb = residentKb(), lastFds = openDescriptors();
  ASSERT_GT(settledKb, 0);
  RecordProperty("resident_kb_after_settling", std::to_string(settledKb));
  RecordProperty("resident_kb_after_last", std::to_string(lastKb));
  RecordProperty("descriptors", std::to_string(lastFds));
#ifndef UVO_TEST_UNDER_ASAN
  EXPECT_LE(lastKb - settledKb, kResidentGrowthKb * long(uvo_test::memoryAllowance()))
      << "resident " << settledKb << " kB after " << kSettleRuns << " runs, " << lastKb << " kB after "
      << runs;
#else
  // AddressSanitizer's allocator keeps what was freed in its own size-class
  // caches and shadow memory, so its resident size grows with the mix of
  // sizes, not with what is held (seen: 100 MB after 100 runs, 240 MB after
  // 500, with no leak). Under it the leak check is LeakSanitizer's at exit;
  // the release build bounds resident memory.
  (void)kResidentGrowthKb;
#endif
  EXPECT_EQ(lastFds, settledFds);
  DIR *d = opendir(scratch.c_str());
  ASSERT_NE(d, nullptr);
  std::vector<std::string> left;
  while (dirent *e = readdir(d))
    if (e->d_name[0] != '.') left.push_back(e->d_name);
  closedir(d);
  EXPECT_TRUE(left.empty()) << left.size() << " files left behind, first " << left.front();
}

}  // namespace
