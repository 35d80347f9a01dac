// A 600-dpi letter page (5100 x 6600, 8-bit gray) thresholded and
// error-diffused to 1 bit, row by row as the stages do it. Rows per second
// are reported as items per second.
#include <benchmark/benchmark.h>

#include <stdint.h>

#include <vector>

#include "colour/error_diffuse.h"
#include "colour/threshold.h"
#include "uvoqil.h"

namespace {

// Measures thresholding and error diffusion of one synthetic gray page in two ways: by calling the
// row functions directly, and by pulling the finished rows from a QIL process. All benchmarks read
// the same page, which is built once on first use. The direct ones allocate their buffers before
// timing and overwrite the same output rows throughout, while the streamline ones create and
// destroy a process in each iteration.
constexpr uint32_t kCols = 5100, kRows = 6600;

const std::vector<uint8_t> &page() {
  static const std::vector<uint8_t> pixels = [] {
    std::vector<uint8_t> p(static_cast<size_t>(kCols) * kRows);
    uint32_t seed = 12345;
    for (uint32_t r = 0; r < kRows; ++r)
      for (uint32_t x = 0; x < kCols; ++x) {
        // The fixed seed and wrapping unsigned arithmetic give the same page on every run.
        seed = seed * 1103515245u + 12345u;
        // A ramp from 0 to 254 across the row plus noise of 0 to 31 from the top five bits. The
        // mask wraps the sum: at x = 5099, 254 + 31 = 285 becomes 29.
        p[static_cast<size_t>(r) * kCols + x] = static_cast<uint8_t>((x * 255 / kCols + (seed >> 27)) & 0xFF);
      }
    return p;
  }();
  return pixels;
}

void BM_ThresholdPage(benchmark::State &state) {
  const std::vector<uint8_t> &in = page();
  std::vector<uint8_t> row(kCols);
  for (auto _ : state) {
    for (uint32_t r = 0; r < kRows; ++r) {
      const uint8_t *src = in.data() + static_cast<size_t>(r) * kCols;
      qil_thresholdRow8(src, row.data(), kCols, nullptr, 128, 0);
    }
    benchmark::DoNotOptimize(row.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kRows);
}
BENCHMARK(BM_ThresholdPage)->Unit(benchmark::kMillisecond);

void BM_ErrorDiffusePage(benchmark::State &state) {
  const std::vector<uint8_t> &in = page();
  std::vector<uint8_t> row(kCols + 4);
  std::vector<int32_t> e0(kCols + 4), e1(kCols + 4);
  QIL_errorDiffuseParams params{};
  // params keeps bare pointers into e0 and e1, so both vectors must outlive it and must not be
  // resized. They start at zero and are not cleared here between iterations.
  params.errorRow[0] = e0.data();
  params.errorRow[1] = e1.data();
  for (auto _ : state) {
    for (uint32_t r = 0; r < kRows; ++r)
      errorDiffuseRow(in.data() + static_cast<size_t>(r) * kCols, row.data(), kCols, &params, 0);
    benchmark::DoNotOptimize(row.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kRows);
}
BENCHMARK(BM_ErrorDiffusePage)->Unit(benchmark::kMillisecond);

void BM_FastErrorDiffusePage(benchmark::State &state) {
  const std::vector<uint8_t> &in = page();
  std::vector<uint8_t> upper(kCols), lower(kCols);
  std::vector<int32_t> e0(kCols + 4), e1(kCols + 4);
  QIL_errorDiffuseParams params{};
  params.errorRow[0] = e0.data();
  params.errorRow[1] = e1.data();
  // The patterns are built once, outside the timed loop, so their cost is not part of the result.
  buildFastErrorDiffusePatterns(params.patterns);
  for (auto _ : state) {
    for (uint32_t r = 0; r < kRows; ++r) {
      const uint8_t *src = in.data() + static_cast<size_t>(r) * kCols;
      // Successive calls overlap: r = 0 passes rows 0 and 1, r = 1 passes rows 1 and 2. The last
      // row, 6599, has none beneath it and is passed twice, as the next address would lie past the
      // page.
      const uint8_t *below = r + 1 < kRows ? src + kCols : src;
      fastErrorDiffuseRows(src, below, kCols, &params, upper.data(), lower.data(), 0);
    }
    benchmark::DoNotOptimize(upper.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kRows);
}
BENCHMARK(BM_FastErrorDiffusePage)->Unit(benchmark::kMillisecond);

/* The whole streamline: the page from a memory buffer through the stage,
 * its rows pulled into a caller buffer. */
template <typename Setup>
void runPagePipeline(benchmark::State &state, Setup setup) {
  // page() returns a const reference; the copy gives a writable buffer and is made before timing
  // starts.
  std::vector<uint8_t> in = page();
  std::vector<uint8_t> out;
  uint32_t outRows = 0;
  for (auto _ : state) {
    ProcessADT *process = QIL_createProcessADT();
    QIL_setBufferIn(process, in.data(), static_cast<uint32_t>(in.size()), 0, kRows, kCols, 1, 1, 8, 0, 0);
    // The stage must be in place before the output size is asked for, because the buffer is sized
    // from that answer.
    setup(process);
    uint32_t cols = 0, channels = 0, bits = 0, whiteIsZero = 0;
    QIL_getImageInfoOut(process, &outRows, &cols, &channels, &bits, &whiteIsZero);
    // Rows of 1-bit pixels are rounded up to whole bytes: 5100 columns take (5100 + 7) / 8 = 638
    // bytes.
    out.resize(static_cast<size_t>(outRows) * ((cols + 7) / 8));
    if (QIL_getNextScanLines(process, out.data(), 0, outRows) != static_cast<int>(outRows))
      state.SkipWithError("the streamline failed");
    QIL_destroyProcessADT(&process);
  }
  // Items are input rows, so the rate stays comparable with the direct benchmarks whatever outRows
  // is.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kRows);
}

void BM_ThresholdStreamline(benchmark::State &state) {
  runPagePipeline(state, [](ProcessADT *p) { QIL_setThreshold(p, 128, 0); });
}
BENCHMARK(BM_ThresholdStreamline)->Unit(benchmark::kMillisecond);

void BM_ErrorDiffuseStreamline(benchmark::State &state) {
  runPagePipeline(state, [](ProcessADT *p) { QIL_setErrorDiffuse(p, 0, nullptr, 0); });
}
BENCHMARK(BM_ErrorDiffuseStreamline)->Unit(benchmark::kMillisecond);

}  // namespace
