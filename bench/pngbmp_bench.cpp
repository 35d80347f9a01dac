// PNG and BMP modules through the translation library: raw RGB rows written
// to a memory block (BMP gathers them in strips and seeks back once per
// strip) and read back row by row (one absolute seek per BMP row); and PNG
// files whose image data comes in 16-byte chunks, interlaced or not, read
// row by row from a file (the reader weighs the chunks before decoding).
#include <benchmark/benchmark.h>
#include <png.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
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

// A PNG file of the benchmark's image written by libpng with its image data
// in chunks of chunkBytes; the file's name, empty on failure.
std::string pngFileInChunks(size_t chunkBytes, bool interlace) {
  char name[] = "/tmp/pngbmp_bench_XXXXXX";
  const int fd = mkstemp(name);
  FILE *file = fd >= 0 ? fdopen(fd, "wb") : nullptr;
  if (!file) return std::string();
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop pinfo = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &pinfo);
    fclose(file);
    unlink(name);
    return std::string();
  }
  png_init_io(png, file);
  png_set_compression_buffer_size(png, chunkBytes);
  png_set_IHDR(png, pinfo, kWidth, kHeight, 8, PNG_COLOR_TYPE_RGB,
               interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, pinfo);
  // The benchmark's rows with noise in the low four bits of each sample:
  // image data of some 6 MB, near 400000 chunks of 16 bytes.
  std::vector<std::vector<uint8_t>> rows;
  std::vector<png_bytep> pointers;
  uint32_t noise = 1;
  for (int32_t y = 0; y < kHeight; ++y) {
    rows.push_back(rgbRow(y));
    for (uint8_t &sample : rows.back()) {
      noise = noise * 1103515245u + 12345u;
      sample = uint8_t((sample & 0xF0) | (noise >> 20 & 0x0F));
    }
  }
  for (std::vector<uint8_t> &row : rows) pointers.push_back(row.data());
  png_write_image(png, pointers.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &pinfo);
  fclose(file);
  return name;
}

void readFileRows(benchmark::State &state, bool interlace) {
  const std::string name = pngFileInChunks(16, interlace);
  if (name.empty()) {
    state.SkipWithError("libpng could not write the file");
    return;
  }
  std::vector<uint8_t> row(size_t(kWidth) * 3);
  for (auto _ : state) {
    ryx_info *info = newRecord();
    ryxSetSourceType(info, ryxPNG);
    ryxSetSourceFile(info, name.c_str());
    ryxGetImageInfo(info);
    for (int32_t y = 0; y < kHeight; ++y)
      if (!ryxReadNextScanLine(info, row.data(), int32_t(row.size()))) state.SkipWithError("a row failed");
    ryxDestroyInfo(&info);
  }
  unlink(name.c_str());
  state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 3);
}

void BM_BmpWriteRgbRows(benchmark::State &state) { writeRows(state, ryxBMP); }
void BM_BmpReadRgbRows(benchmark::State &state) { readRows(state, ryxBMP); }
void BM_PngWriteRgbRows(benchmark::State &state) { writeRows(state, ryxPNG); }
void BM_PngReadRgbRows(benchmark::State &state) { readRows(state, ryxPNG); }
void BM_PngReadFileIn16ByteChunks(benchmark::State &state) { readFileRows(state, false); }
void BM_PngReadInterlacedFileIn16ByteChunks(benchmark::State &state) { readFileRows(state, true); }

BENCHMARK(BM_BmpWriteRgbRows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BmpReadRgbRows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngWriteRgbRows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngReadRgbRows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngReadFileIn16ByteChunks)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngReadInterlacedFileIn16ByteChunks)->Unit(benchmark::kMillisecond);

}  // namespace
