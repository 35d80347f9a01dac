// A 10000 x 10000 RGB image (8-bit) run through a whole streamline from a
// raw memory buffer, pulled in batches of rows: the 3 x 3 sharpen (small
// filter), the same kernel through the general 2-D filter, and the fast
// unsharp mask against a 100 x 100 low-pass image. The pass-through run is
// the streamline's own cost. bench/sharpen_vs_vips.sh times vips on the
// same operations with one thread.
#include <benchmark/benchmark.h>

#include <stdint.h>

#include <functional>
#include <vector>

#include "uvoqil.h"

namespace {

constexpr uint32_t kCols = 10000, kRows = 10000, kChannels = 3, kBatch = 64;

std::vector<uint8_t> &image() {
  static std::vector<uint8_t> pixels = [] {
    std::vector<uint8_t> p(static_cast<size_t>(kCols) * kRows * kChannels);
    uint32_t seed = 12345;
    for (size_t i = 0; i < p.size(); ++i) {
      seed = seed * 1103515245u + 12345u;
      p[i] = static_cast<uint8_t>((i / 3 % kCols) * 255 / kCols / 2 + (seed >> 25));
    }
    return p;
  }();
  return pixels;
}

/* Input, the stage set up by `stage`, every row pulled. */
void runStreamline(benchmark::State &state, const std::function<int(ProcessADT *)> &stage) {
  std::vector<uint8_t> &in = image();
  std::vector<uint8_t> out(static_cast<size_t>(kBatch) * kCols * kChannels);
  for (auto _ : state) {
    ProcessADT *p = QIL_createProcessADT();
    QIL_setBufferIn(p, in.data(), static_cast<uint32_t>(in.size()), 0, kRows, kCols, kChannels, 1, 8, 0, 0);
    if (stage(p) != 0) state.SkipWithError("set-up failed");
    uint32_t rows = 0;
    for (int got; (got = QIL_getNextScanLines(p, out.data(), 0, kBatch)) > 0;)
      rows += static_cast<uint32_t>(got);
    if (rows != kRows) state.SkipWithError("rows missing");
    benchmark::DoNotOptimize(out.data());
    QIL_destroyProcessADT(&p);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(in.size()));
}

void BM_PassThrough(benchmark::State &state) {
  runStreamline(state, [](ProcessADT *) { return 0; });
}
BENCHMARK(BM_PassThrough)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_Sharpen3x3(benchmark::State &state) {
  runStreamline(state, [](ProcessADT *p) { return QIL_setSharpen(p, 300, 300, 0); });
}
BENCHMARK(BM_Sharpen3x3)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_General2DFilter3x3(benchmark::State &state) {
  static const int32_t kernel[9] = {0, -8, 0, -8, 64, -8, 0, -8, 0};
  static const uint32_t side[1] = {3}, divisor[1] = {32};
  runStreamline(state,
                [](ProcessADT *p) { return QIL_set2DFilter(p, kernel, side, side, divisor, nullptr, 0); });
}
BENCHMARK(BM_General2DFilter3x3)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_FastUSM(benchmark::State &state) {
  static const std::vector<uint8_t> lowPass = [] {
    std::vector<uint8_t> lp(100 * 100 * kChannels);
    for (size_t i = 0; i < lp.size(); ++i) lp[i] = static_cast<uint8_t>(64 + (i * 7) % 128);
    return lp;
  }();
  runStreamline(state, [](ProcessADT *p) {
    return QIL_setFastSharpenUSM(p, lowPass.data(), 256, 8, 40, 100, 100, kChannels, 8, 0, 0, 0, 0);
  });
}
BENCHMARK(BM_FastUSM)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
