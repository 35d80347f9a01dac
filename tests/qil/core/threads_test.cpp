// Conversions on several threads at once, each thread with its own process
// and translation records: every format module, every family of stages and
// the whole-file shortcuts, each output compared byte for byte with the
// same conversion run alone. Built with ThreadSanitizer (scripts/test.sh),
// the same run also shows that no process-wide table is raced on.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "conversion_mix.h"
#include "scratch_dir.h"

namespace {

using uvo_mix::Bytes;

const unsigned kThreads = 8;
const unsigned kRounds = 2;

class ConcurrentConversions : public uvo_test::ScratchDirTest {};

TEST_F(ConcurrentConversions, EveryThreadGetsTheBytesOfTheConversionRunAlone) {
  const uvo_mix::Sources sources = uvo_mix::makeSources(path(""), 48, 40);
  const std::vector<uvo_mix::Conversion> mix = uvo_mix::conversions();

  std::vector<Bytes> alone(mix.size());
  const std::string soloDir = path("alone");
  ASSERT_EQ(mkdir(soloDir.c_str(), 0700), 0);
  for (size_t i = 0; i < mix.size(); ++i)
    ASSERT_TRUE(mix[i].run(sources, soloDir, &alone[i])) << mix[i].name << " fails when run alone";

  std::mutex faultsLock;
  std::vector<std::string> faults;
  std::atomic<unsigned> runs{0};
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < kThreads; ++t) {
    const std::string dir = path("thread" + std::to_string(t));
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    threads.emplace_back([&, t, dir] {
      // Every thread starts at a different place in the mix, so that
      // different conversions overlap in every round.
      for (unsigned round = 0; round < kRounds; ++round)
        for (size_t k = 0; k < mix.size(); ++k) {
          const size_t i = (k + t * 5 + round) % mix.size();
          Bytes got;
          const bool ok = mix[i].run(sources, dir, &got);
          ++runs;
          if (!ok || got != alone[i]) {
            std::lock_guard<std::mutex> hold(faultsLock);
            faults.push_back(mix[i].name + (ok ? ": different bytes" : ": failed") + " on thread " +
                             std::to_string(t));
          }
        }
    });
  }
  for (std::thread &t : threads) t.join();
  EXPECT_EQ(runs.load(), kThreads * kRounds * mix.size());
  for (const std::string &f : faults) ADD_FAILURE() << f;
}

}  // namespace
