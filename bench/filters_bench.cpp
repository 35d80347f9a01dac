// Filter modules through the translation library: image rows written as an
// LZW, Flate or ASCII85 stream to a memory block, with and without row
// predictors, and LZW and Flate streams read back row by row. The LZW
// encoder costs one hash probe sequence per byte; the decoder walks its
// string table; the predictors add one pass over the raw bytes.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <vector>

#include "ryxcore.h"

namespace {

const int32_t kWidth = 2000, kHeight = 1000;

ryx_info *newRecord() {
  return _ryxCreateInfo(malloc, free, realloc, nullptr, nullptr, nullptr, 0, RYX_VERSION_MAJOR,
                        RYX_VERSION_MINOR, RYX_VERSION_MICRO);
}

std::vector<uint8_t> rgbRows() {
  std::vector<uint8_t> rows(size_t(kWidth) * 3 * kHeight);
  for (size_t i = 0; i < rows.size(); ++i) rows[i] = uint8_t((i / 3) % 200 + (i % 3) * 20 + (i / 6000) % 7);
  return rows;
}

std::vector<uint8_t> encode(const std::vector<uint8_t> &rows, int32_t format, int32_t predictor) {
  ryx_info *info = newRecord();
  uint8_t *block = nullptr;
  uint32_t length = 0;
  ryxSetRawSourceInfo(info, ryxRAWRGB, kWidth, kHeight);
  ryxSetDestinationType(info, format);
  ryxSetDestinationPredictor(info, predictor);
  ryxSetDestinationBuffer(info, &block, &length);
  for (int32_t y = 0; y < kHeight; ++y)
    if (!ryxWriteNextScanLine(info, rows.data() + size_t(y) * kWidth * 3, kWidth * 3)) break;
  ryxDestroyInfo(&info);
  std::vector<uint8_t> out(block, block + length);
  free(block);
  return out;
}

void Write(benchmark::State &state, int32_t format, int32_t predictor) {
  std::vector<uint8_t> rows = rgbRows();
  for (auto _ : state) benchmark::DoNotOptimize(encode(rows, format, predictor));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(rows.size()));
}

void Read(benchmark::State &state, int32_t format, int32_t predictor) {
  std::vector<uint8_t> stream = encode(rgbRows(), format, predictor);
  std::vector<uint8_t> row(size_t(kWidth) * 3);
  for (auto _ : state) {
    ryx_info *info = newRecord();
    ryxSetSourceType(info, format);
    ryxSetSourceBuffer(info, stream.data(), uint32_t(stream.size()));
    ryxSetFlateSourceInfo(info, ryxRAWRGB, kWidth, kHeight, predictor);
    for (int32_t y = 0; y < kHeight; ++y)
      if (!ryxReadNextScanLine(info, row.data(), int32_t(row.size()))) break;
    ryxDestroyInfo(&info);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(row.size()) * kHeight);
}

}  // namespace

BENCHMARK_CAPTURE(Write, lzw_plain, ryxLZW, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Write, lzw_tiff, ryxLZW, 2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Write, lzw_paeth, ryxLZW, 15)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Write, flate_paeth, ryxFLATE, 15)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Write, ascii85, ryxASC85, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Read, lzw_plain, ryxLZW, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Read, lzw_tiff, ryxLZW, 2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Read, flate_paeth, ryxFLATE, 15)->Unit(benchmark::kMillisecond);
