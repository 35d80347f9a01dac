// PNG and BMP modules through the translation library: raw RGB rows written
// to a memory block (BMP gathers them in strips and seeks back once per
// strip) and read back row by row (one absolute seek per BMP row).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <vector>

#include "ryxcore.h"

namespace {

const int32_t kWidth = 2400, kHeight = 1600;

ryx_info *newRecord() {
  return _ryxCreateInfo(malloc, free, realloc, nullptr, nullptr, nullptr, 0, RYX_VERSION_MAJOR,
                        RYX_VERSION_MINOR, RYX_VERSION_MICRO);
}

std::vector<uint8_t> rgbRow(int32_t y) {
  std::vector<uint8_t> row(size_t(kWidth) * 3);
  for (size_t i = 0; i < row.size(); ++i) row[i] = uint8_t(i * 7 + size_t(y) * 13);
  return row;
}

// Writes the image and returns the encoded block (empty on failure).
std::vector<uint8_t> encode(int32_t format) {
  ryx_info *info = newRecord();
  uint8_t *block = nullptr;
  uint32_t length = 0;
  ryxSetSourceType(info, ryxRAW);
  ryxSetRawSourceInfo(info, ryxRAWRGB, kWidth, kHeight);
  ryxSetDestinationType(info, format);
  ryxSetDestinationBuffer(info, &block, &length);
  for (int32_t y = 0; y < kHeight; ++y) {
    std::vector<uint8_t> row = rgbRow(y);
    if (!ryxWriteNextScanLine(info, row.data(), int32_t(row.size()))) break;
  }
  ryxDestroyInfo(&info);
  std::vector<uint8_t> out(block, block + length);
  free(block);
  return out;
}

void writeRows(benchmark::State &state, int32_t format) {
  for (auto _ : state) benchmark::DoNotOptimize(encode(format));
  state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 3);
}

void readRows(benchmark::State &state, int32_t format) {
  const std::vector<uint8_t> encoded = encode(format);
  std::vector<uint8_t> row(size_t(kWidth) * 3);
  for (auto _ : state) {
    ryx_info *info = newRecord();
    ryxSetSourceType(info, format);
    ryxSetSourceBuffer(info, encoded.data(), uint32_t(encoded.size()));
    ryxGetImageInfo(info);
    for (int32_t y = 0; y < kHeight; ++y)
      if (!ryxReadNextScanLine(info, row.data(), int32_t(row.size()))) break;
    ryxDestroyInfo(&info);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 3);
}

void BM_BmpWriteRgbRows(benchmark::State &state) { writeRows(state, ryxBMP); }
void BM_BmpReadRgbRows(benchmark::State &state) { readRows(state, ryxBMP); }
void BM_PngWriteRgbRows(benchmark::State &state) { writeRows(state, ryxPNG); }
void BM_PngReadRgbRows(benchmark::State &state) { readRows(state, ryxPNG); }

BENCHMARK(BM_BmpWriteRgbRows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BmpReadRgbRows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngWriteRgbRows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngReadRgbRows)->Unit(benchmark::kMillisecond);

}  // namespace
