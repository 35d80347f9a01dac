// A 10000 x 10000 RGB 8-bit image turned by 90 degrees, and by 0.5 degree
// through the two shears, raw in memory to raw in memory, beside
// references:
// - a blocked transpose written here, the memory-bandwidth floor of the
//   same pixel permutation;
// - `vips rot` (quarter turn) and `vips rotate` (any angle, bilinear) on
//   one thread from an uncompressed vips file (the time includes starting
//   the program, loading and saving).
// Each case reports the peak resident memory above what was resident before
// it (VmHWM after resetting it through /proc/self/clear_refs).
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "uvoqil.h"

extern char **environ;

namespace {

constexpr uint32_t kSide = 10000;
constexpr uint32_t kChannels = 3;
constexpr size_t kBytes = size_t(kSide) * kSide * kChannels;

std::vector<uint8_t> &sourceImage() {
  static std::vector<uint8_t> img = [] {
    std::vector<uint8_t> v(kBytes);
    for (size_t i = 0; i < v.size(); ++i) v[i] = uint8_t(i * 2654435761u >> 24);
    return v;
  }();
  return img;
}

long statusKb(const char *field) {
  std::ifstream f("/proc/self/status");
  std::string line;
  const size_t n = strlen(field);
  while (std::getline(f, line))
    if (line.compare(0, n, field) == 0) return atol(line.c_str() + n);
  return 0;
}

// Resets the peak to the current resident size and returns that size.
long resetPeak() {
  std::ofstream("/proc/self/clear_refs") << "5";
  return statusKb("VmRSS:");
}

void reportPeak(benchmark::State &state, long baseKb) {
  state.counters["peak_MB_above_start"] = double(statusKb("VmHWM:") - baseKb) / 1024.0;
  state.counters["image_MB"] = double(kBytes) / (1024.0 * 1024.0);
}

// state.range(0) 1: the input buffer is reusable, so the output is written
// into it and the stage's held copy is the only extra image.
void BM_RotateStage90(benchmark::State &state) {
  std::vector<uint8_t> &src = sourceImage();
  const uint32_t reusable = uint32_t(state.range(0));
  const long base = resetPeak();
  for (auto _ : state) {
    ProcessADT *p = QIL_createProcessADT();
    QIL_setBufferIn(p, src.data(), uint32_t(src.size()), 0, kSide, kSide, kChannels, 1, 8, 0, reusable);
    QIL_setRotate(p, 90, 1);
    uint8_t *out = nullptr;
    uint32_t len = 0;
    QIL_setBufferOut(p, &out, &len, 0, 1);
    if (QIL_doProcess(p) != 0 || len != kBytes) state.SkipWithError("rotation failed");
    benchmark::DoNotOptimize(out);
    if (!reusable) QIL_deleteBuffer(&out);
    QIL_destroyProcessADT(&p);
  }
  reportPeak(state, base);
}

void BM_SmallRotateStage(benchmark::State &state) {
  std::vector<uint8_t> &src = sourceImage();
  const long base = resetPeak();
  for (auto _ : state) {
    ProcessADT *p = QIL_createProcessADT();
    QIL_setBufferIn(p, src.data(), uint32_t(src.size()), 0, kSide, kSide, kChannels, 1, 8, 0, 0);
    QIL_setSmallRotate(p, 0.5);
    uint8_t *out = nullptr;
    uint32_t len = 0;
    QIL_setBufferOut(p, &out, &len, 0, 1);
    if (QIL_doProcess(p) != 0 || len != kBytes) state.SkipWithError("small rotation failed");
    benchmark::DoNotOptimize(out);
    QIL_deleteBuffer(&out);
    QIL_destroyProcessADT(&p);
  }
  reportPeak(state, base);
}

// The floor: the same permutation (output row d, pixel j = input row R-1-j,
// pixel d) as a blocked transpose straight from one buffer into another.
void BM_BlockedTransposeFloor(benchmark::State &state) {
  std::vector<uint8_t> &src = sourceImage();
  const long base = resetPeak();
  for (auto _ : state) {
    uint8_t *dst = static_cast<uint8_t *>(malloc(kBytes));
    constexpr size_t kBlock = 64;
    const size_t stride = size_t(kSide) * kChannels;
    for (size_t d0 = 0; d0 < kSide; d0 += kBlock)
      for (size_t j0 = 0; j0 < kSide; j0 += kBlock)
        for (size_t d = d0; d < std::min<size_t>(d0 + kBlock, kSide); ++d) {
          uint8_t *o = dst + d * stride;
          for (size_t j = j0; j < std::min<size_t>(j0 + kBlock, kSide); ++j)
            memcpy(o + j * kChannels, src.data() + (kSide - 1 - j) * stride + d * kChannels, kChannels);
        }
    benchmark::DoNotOptimize(dst);
    free(dst);
  }
  reportPeak(state, base);
}

int run(const std::vector<std::string> &args) {
  std::vector<char *> argv;
  for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// vips with one thread: `op` and its arguments after the input and output.
void BM_VipsSingleThread(benchmark::State &state, const std::string &op, const std::string &arg) {
  const char *t = getenv("TMPDIR");
  const std::string dir = t && *t ? t : "/tmp";
  const std::string raw = dir + "/rotate_bench_in.raw", in = dir + "/rotate_bench_in.v",
                    out = dir + "/rotate_bench_out.v";
  {
    std::ofstream f(raw, std::ios::binary);
    f.write(reinterpret_cast<const char *>(sourceImage().data()), std::streamsize(kBytes));
  }
  if (run({"vips", "rawload", raw, in, std::to_string(kSide), std::to_string(kSide),
           std::to_string(kChannels)}) != 0) {
    state.SkipWithError("vips is not installed");
    return;
  }
  remove(raw.c_str());
  setenv("VIPS_CONCURRENCY", "1", 1);
  for (auto _ : state)
    if (run({"vips", op, in, out, arg}) != 0) state.SkipWithError("vips failed");
  state.counters["image_MB"] = double(kBytes) / (1024.0 * 1024.0);
  remove(in.c_str());
  remove(out.c_str());
}

}  // namespace

BENCHMARK(BM_RotateStage90)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BlockedTransposeFloor)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_VipsSingleThread, rot_d90, std::string("rot"), std::string("d90"))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(BM_SmallRotateStage)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_VipsSingleThread, rotate_0_5, std::string("rotate"), std::string("0.5"))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
