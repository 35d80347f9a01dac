// Raw memory-buffer streamlines: how fast rows travel from a raw input
// buffer to a raw output buffer (new buffer and in place) and through
// QIL_getNextScanLines.
#include <benchmark/benchmark.h>

#include <vector>

#include "uvoqil.h"

namespace {

// Both benchmarks create and destroy a ProcessADT in every timed iteration, so set-up counts in
// the result, while the source image is allocated once before the loop. One passes the whole image
// through QIL_doProcess; the other pulls it in blocks into a buffer of its own. Throughput counts
// input bytes, 2000 * 2000 * 3 = 12,000,000 per iteration.
const uint32_t kRows = 2000, kCols = 2000, kChannels = 3;

void BufferToBuffer(benchmark::State &state) {
  const uint32_t reusable = (uint32_t)state.range(0);
  std::vector<uint8_t> image((size_t)kRows * kCols * kChannels, 0x5A);
  for (auto _ : state) {
    ProcessADT *p = QIL_createProcessADT();
    uint8_t *out = nullptr;
    uint32_t size = 0;
    QIL_setBufferIn(p, image.data(), (uint32_t)image.size(), QIL_ImageRaw, kRows, kCols, kChannels, 1, 8, 0,
                    reusable);
    QIL_setBufferOut(p, &out, &size, QIL_ImageRaw, 1);
    if (QIL_doProcess(p) != 0) state.SkipWithError("QIL_doProcess failed");
    QIL_destroyProcessADT(&p);
    // In place, out can point into the vector's own storage, which the vector frees; only a
    // separate block goes to QIL_deleteBuffer.
    if (out != image.data()) QIL_deleteBuffer(&out);
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)image.size());
}
BENCHMARK(BufferToBuffer)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void ScanLines(benchmark::State &state) {
  std::vector<uint8_t> image((size_t)kRows * kCols * kChannels, 0x5A);
  // Must hold the 64 rows requested per call: 64 * 2000 * 3 = 384,000 bytes.
  std::vector<uint8_t> rows((size_t)64 * kCols * kChannels);
  for (auto _ : state) {
    ProcessADT *p = QIL_createProcessADT();
    QIL_setBufferIn(p, image.data(), (uint32_t)image.size(), QIL_ImageRaw, kRows, kCols, kChannels, 1, 8, 0,
                    0);
    while (QIL_getNextScanLines(p, rows.data(), 0, 64) > 0) {
    }
    QIL_destroyProcessADT(&p);
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)image.size());
}
BENCHMARK(ScanLines)->Unit(benchmark::kMillisecond);

}  // namespace
