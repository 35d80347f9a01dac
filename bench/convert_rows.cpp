// The streamlines qilconvert builds, with the file ends taken away: raw RGB
// rows in memory through no operation, a quarter turn or a mirror, into an
// encoded memory buffer (TIFF without compression, JPEG at the default
// level). Reports rows per second of the output image.
#include <benchmark/benchmark.h>

#include <vector>

#include "uvoqil.h"

namespace {

const uint32_t kRows = 2000, kCols = 2400, kChannels = 3;

enum Operation { kNone, kRotate90, kFlip };

std::vector<uint8_t> gradient() {
  std::vector<uint8_t> image((size_t)kRows * kCols * kChannels);
  for (size_t i = 0; i < image.size(); ++i)
    image[i] = (uint8_t)(i / kChannels + i % kChannels * 85 + i / (kCols * kChannels));
  return image;
}

void Streamline(benchmark::State &state, uint32_t type, Operation operation) {
  std::vector<uint8_t> image = gradient();
  for (auto _ : state) {
    ProcessADT *p = QIL_createProcessADT();
    uint8_t *out = nullptr;
    uint32_t size = 0;
    QIL_setBufferIn(p, image.data(), (uint32_t)image.size(), QIL_ImageRaw, kRows, kCols, kChannels, 1, 8, 0,
                    0);
    if (operation == kRotate90) QIL_setRotate(p, 90, 1);
    if (operation == kFlip) QIL_setHorizontalFlip(p);
    QIL_setBufferOut(p, &out, &size, type, 1);
    if (QIL_doProcess(p) != 0) state.SkipWithError("QIL_doProcess failed");
    QIL_destroyProcessADT(&p); /* hands the encoded buffer over */
    benchmark::DoNotOptimize(size);
    QIL_deleteBuffer(&out);
  }
  const uint32_t outRows = operation == kRotate90 ? kCols : kRows;
  state.counters["rows/s"] =
      benchmark::Counter((double)state.iterations() * outRows, benchmark::Counter::kIsRate);
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)image.size());
}

BENCHMARK_CAPTURE(Streamline, tiff_copy, QIL_ImageTiff, kNone)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Streamline, tiff_rotate90, QIL_ImageTiff, kRotate90)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(Streamline, tiff_flip, QIL_ImageTiff, kFlip)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Streamline, jpeg, QIL_ImageJpeg, kNone)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Streamline, raw_copy, QIL_ImageRaw, kNone)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
