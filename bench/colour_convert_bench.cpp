// RGB 8-bit to CMYK through sRGB and Ghostscript's default CMYK profile on a
// large image, in rows per second:
// - the colour conversion stage between a raw memory buffer input and a raw
//   memory buffer output (the whole run, set-up included);
// - `vips icc_transform` on one thread on the same profiles, from an
//   uncompressed vips file (the time includes starting the program, loading
//   and saving).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "../tests/support/tool_run.h"
#include "uvoqil.h"

namespace {

constexpr uint32_t kCols = 4000, kRows = 3000;
const char *kSrgb = "/usr/share/color/icc/sRGB.icc";
const char *kCmyk = "/usr/share/color/icc/ghostscript/default_cmyk.icc";

/* A photograph-like image: smooth gradients with noise. */
std::vector<uint8_t> &sourceImage() {
  static std::vector<uint8_t> image = [] {
    std::vector<uint8_t> pixels(size_t(kCols) * kRows * 3);
    std::mt19937 random(1);
    for (uint32_t r = 0; r < kRows; ++r)
      for (uint32_t c = 0; c < kCols; ++c) {
        uint8_t *p = &pixels[(size_t(r) * kCols + c) * 3];
        p[0] = uint8_t((c * 255 / kCols + random() % 16) & 0xFF);
        p[1] = uint8_t((r * 255 / kRows + random() % 16) & 0xFF);
        p[2] = uint8_t(((r + c) * 127 / (kRows + kCols) + random() % 64) & 0xFF);
      }
    return pixels;
  }();
  return image;
}

void BM_ColourConvertStage(benchmark::State &state) {
  std::vector<uint8_t> &in = sourceImage();
  for (auto _ : state) {
    ProcessADT *p = QIL_createProcessADT();
    uint8_t *out = nullptr;
    uint32_t size = 0;
    if (p == nullptr ||
        QIL_setBufferIn(p, in.data(), uint32_t(in.size()), 0, kRows, kCols, 3, 1, 8, 0, 0) != 0 ||
        QIL_setDeviceRGBtoCMYK(p, kSrgb, kCmyk, QIL_INTENT_PERCEPTUAL) != 0 ||
        QIL_setBufferOut(p, &out, &size, 0, 1) != 0 || QIL_doProcess(p) != 0) {
      state.SkipWithError("the conversion failed");
      QIL_destroyProcessADT(&p);
      return;
    }
    benchmark::DoNotOptimize(out);
    QIL_destroyProcessADT(&p);
    QIL_deleteBuffer(&out);
  }
  state.counters["rows_per_s"] =
      benchmark::Counter(double(kRows), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_VipsIccTransformSingleThread(benchmark::State &state) {
  const char *t = getenv("TMPDIR");
  const std::string dir = t && *t ? t : "/tmp";
  const std::string raw = dir + "/colour_bench_in.raw", in = dir + "/colour_bench_in.v",
                    out = dir + "/colour_bench_out.v";
  {
    std::ofstream f(raw, std::ios::binary);
    f.write(reinterpret_cast<const char *>(sourceImage().data()), std::streamsize(sourceImage().size()));
  }
  if (uvo_test::runTool({"vips", "rawload", raw, in, std::to_string(kCols), std::to_string(kRows), "3"})
          .exitCode != 0) {
    state.SkipWithError("vips is not installed");
    return;
  }
  remove(raw.c_str());
  setenv("VIPS_CONCURRENCY", "1", 1);
  for (auto _ : state)
    if (uvo_test::runTool(
            {"vips", "icc_transform", in, out, kCmyk, "--input-profile", kSrgb, "--intent", "perceptual"})
            .exitCode != 0)
      state.SkipWithError("vips icc_transform failed");
  state.counters["rows_per_s"] =
      benchmark::Counter(double(kRows), benchmark::Counter::kIsIterationInvariantRate);
  remove(in.c_str());
  remove(out.c_str());
}

}  // namespace

BENCHMARK(BM_ColourConvertStage)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_VipsIccTransformSingleThread)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
