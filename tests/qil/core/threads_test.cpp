// Conversions on several threads at once, each thread with its own process
// and translation records: every format module, every family of stages and
// the whole-file shortcuts, each output compared byte for byte with the
// same conversion run alone. Built with ThreadSanitizer (scripts/test.sh),
// the same run also shows that no process-wide table is raced on.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <thread>
#include <vector>

#include "conversion_mix.h"
#include "resource_use.h"
#include "scratch_dir.h"

namespace {

using uvo_mix::Bytes;

const unsigned kThreads = 8;

// Rounds of the whole mix on every thread; one under valgrind, which runs
// the threads one at a time and every one some fifty times slower.
unsigned rounds() { return uvo_test::underValgrind() ? 1 : 2; }

class ConcurrentConversions : public uvo_test::ScratchDirTest {};

// The threads run first, so that the tables built on first use are built
// while eight threads want them; the lone runs come after.
TEST_F(ConcurrentConversions, EveryThreadGetsTheBytesOfTheConversionRunAlone) {
  const uvo_mix::Sources sources = uvo_mix::makeSources(path(""), 48, 40);
  const std::vector<uvo_mix::Conversion> mix = uvo_mix::conversions();
  const unsigned passes = rounds();

  struct Outcome {
    bool ok = false;
    Bytes bytes;
  };
  /* outcomes[t][round * mix.size() + i]: conversion i of a round on thread t */
  std::vector<std::vector<Outcome>> outcomes(kThreads, std::vector<Outcome>(passes * mix.size()));
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < kThreads; ++t) {
    const std::string dir = path("thread" + std::to_string(t));
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    threads.emplace_back([&, t, dir] {
      // The first round runs the mix in the same order on every thread (the
      // same first uses at once); later rounds start every thread at a
      // different place, so that different conversions overlap.
      for (unsigned round = 0; round < passes; ++round)
        for (size_t k = 0; k < mix.size(); ++k) {
          const size_t i = (k + (round == 0 ? 0 : t * 5 + round)) % mix.size();
          Outcome &o = outcomes[t][round * mix.size() + i];
          o.ok = mix[i].run(sources, dir, &o.bytes);
        }
    });
  }
  for (std::thread &t : threads) t.join();

  const std::string soloDir = path("alone");
  ASSERT_EQ(mkdir(soloDir.c_str(), 0700), 0);
  for (size_t i = 0; i < mix.size(); ++i) {
    Bytes alone;
    ASSERT_TRUE(mix[i].run(sources, soloDir, &alone)) << mix[i].name << " fails when run alone";
    for (unsigned t = 0; t < kThreads; ++t)
      for (unsigned round = 0; round < passes; ++round) {
        const Outcome &o = outcomes[t][round * mix.size() + i];
        EXPECT_TRUE(o.ok) << mix[i].name << " failed on thread " << t << " in round " << round;
        EXPECT_TRUE(!o.ok || o.bytes == alone)
            << mix[i].name << " gave other bytes on thread " << t << " in round " << round;
      }
  }
}

}  // namespace
