// A batch of conversions on 1, 2, 4 and 8 threads: 500 small images
// (48 x 40) and 20 large ones (1600 x 1200), each a conversion of the mix
// of tests/support/conversion_mix.h (every format module and family of
// stages) with its own records, the threads taking the next image from a
// shared counter. Reports images per second and the speed-up over one
// thread ("scaling"; linear would equal the thread count).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "conversion_mix.h"

namespace {

const unsigned kSmall = 500, kLarge = 20;

struct Batch {
  std::string dir;
  uvo_mix::Sources small, large;
  std::vector<uvo_mix::Conversion> mix = uvo_mix::conversions(false); /* the camera raw has a fixed size */
  Batch() {
    const char *tmp = getenv("TMPDIR");
    dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/uvobatchXXXXXX";
    if (mkdtemp(&dir[0]) == nullptr) throw std::runtime_error("no scratch directory");
    mkdir((dir + "/small").c_str(), 0700);
    mkdir((dir + "/large").c_str(), 0700);
    small = uvo_mix::makeSources(dir + "/small", 48, 40);
    large = uvo_mix::makeSources(dir + "/large", 1600, 1200);
  }
  ~Batch() { uvo_test::runTool({"rm", "-rf", "--", dir}); }
};

Batch &batch() {
  static Batch b;
  return b;
}

std::map<int64_t, double> ratesByThreads;

void BM_Batch(benchmark::State &state) {
  Batch &b = batch();
  const unsigned threads = unsigned(state.range(0));
  const unsigned total = kSmall + kLarge;
  std::atomic<unsigned> failures{0};
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    std::atomic<unsigned> next{0};
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) {
      const std::string scratch = b.dir + "/t" + std::to_string(t);
      mkdir(scratch.c_str(), 0700);
      pool.emplace_back([&, scratch] {
        for (unsigned i; (i = next++) < total;) {
          // The large images are spread through the batch rather than left
          // to its end, where they would leave threads idle.
          const bool large = i % (total / kLarge) == 0 && i / (total / kLarge) < kLarge;
          const uvo_mix::Conversion &c = b.mix[i % b.mix.size()];
          uvo_mix::Bytes out;
          if (!c.run(large ? b.large : b.small, scratch, &out)) ++failures;
        }
      });
    }
    for (std::thread &t : pool) t.join();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  if (failures.load() != 0) state.SkipWithError("a conversion failed");
  const double rate = double(total) * double(state.iterations()) / seconds;
  ratesByThreads[threads] = rate;
  state.counters["images/s"] = rate;
  if (ratesByThreads.count(1)) state.counters["scaling"] = rate / ratesByThreads[1];
}

BENCHMARK(BM_Batch)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

}  // namespace
