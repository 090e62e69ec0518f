// The room reverb's cost: one 256-frame convolver block for responses of 2 s
// and 4 s (the mean, the median, and the worst block: the larger partitions'
// work must be spread, not land on one block), and the whole room stage (echo and reverb of
// a 3 s room) per device buffer of 64, 128 and 256 frames.
// And FFTW's planning flags at the convolver's FFT sizes: one forward and one
// inverse real transform per iteration with plans made by FFTW_ESTIMATE,
// FFTW_MEASURE and FFTW_PATIENT (plan_ms: the planning time, from no wisdom;
// same_as_estimate: 1 when the plan is the estimated one), on split spectra
// (layout 0) and on interleaved ones (layout 1, what RealFft runs).

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "engine/fft/aligned_floats.h"
#include "engine/rt/realtime.h"
#include "engine/room/convolver.h"
#include "engine/room/room_fx.h"
#include "engine/room/room_irs.h"
#include "support/temp_dir.h"

namespace {

using namespace ondrel;

std::vector<float> noise(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> dist(-0.1f, 0.1f);
  std::vector<float> v(n);
  for (float& x : v) x = dist(gen);
  return v;
}

void ConvolverBlock(benchmark::State& state) {
  enableFlushToZero();
  const auto frames = static_cast<std::size_t>(state.range(0)) * 48000;
  Convolver conv(noise(2 * frames, 1), frames);
  const std::vector<float> in = noise(Convolver::B, 2);
  std::vector<float> left(Convolver::B), right(Convolver::B);
  // A whole cycle of the largest partitions first, so every block's work is seen.
  for (int i = 0; i < 256; ++i) conv.push(in.data(), Convolver::B, left.data(), right.data());
  // The worst block: the largest partitions repeat their schedule every 128
  // blocks or fewer, so each block of that cycle is timed over many cycles and its
  // fastest time kept (a busy machine only ever adds time); the worst of
  // those is what the convolver's own work costs at its heaviest block. The
  // time is this thread's processor time: waits for the processor do not count.
  auto threadUs = [] {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
  };
  constexpr int kCycle = 128;
  std::vector<double> fastest(kCycle, 1e30);
  std::vector<double> all;
  all.reserve(1 << 20);
  int phase = 0;
  for (auto _ : state) {
    const double start = threadUs();
    conv.push(in.data(), Convolver::B, left.data(), right.data());
    const double us = threadUs() - start;
    fastest[static_cast<std::size_t>(phase)] = std::min(fastest[static_cast<std::size_t>(phase)], us);
    if (all.size() < all.capacity()) all.push_back(us);
    phase = (phase + 1) % kCycle;
    benchmark::DoNotOptimize(left.data());
    benchmark::ClobberMemory();
  }
  state.counters["partitions"] = conv.partitions();
  if (!all.empty()) {
    auto middle = all.begin() + static_cast<std::ptrdiff_t>(all.size() / 2);
    std::nth_element(all.begin(), middle, all.end());
    state.counters["median_block_us"] = *middle;
  }
  if (state.iterations() >= 8 * kCycle) {
    state.counters["worst_block_us"] = *std::max_element(fastest.begin(), fastest.end());
  }
  // How much of one core the reverb takes at 48 kHz.
  state.counters["core_at_48k"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * Convolver::B / 48000.0,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(ConvolverBlock)->Arg(2)->Arg(4)->ArgName("seconds")->Unit(benchmark::kMicrosecond);

struct FftwPlans {
  fftwf_plan forward = nullptr, inverse = nullptr;
  std::string text;
  FftwPlans(int n, unsigned flags, bool interleaved, float* time, float* spectrum) {
    // Wisdom from an earlier, more patient planning would be reused: start afresh.
    fftwf_forget_wisdom();
    if (interleaved) {
      auto* c = reinterpret_cast<fftwf_complex*>(spectrum);
      forward = fftwf_plan_dft_r2c_1d(n, time, c, flags | FFTW_PRESERVE_INPUT);
      inverse = fftwf_plan_dft_c2r_1d(n, c, time, flags | FFTW_DESTROY_INPUT);
    } else {
      float* re = spectrum;
      float* im = spectrum + n / 2 + 1;
      fftwf_iodim dim{n, 1, 1};
      forward = fftwf_plan_guru_split_dft_r2c(1, &dim, 0, nullptr, time, re, im, flags | FFTW_PRESERVE_INPUT);
      inverse = fftwf_plan_guru_split_dft_c2r(1, &dim, 0, nullptr, re, im, time, flags);
    }
    for (fftwf_plan p : {forward, inverse}) {
      char* t = fftwf_sprint_plan(p);
      text += t;
      std::free(t);
    }
  }
  ~FftwPlans() {
    fftwf_destroy_plan(forward);
    fftwf_destroy_plan(inverse);
  }
};

constexpr unsigned kFftwFlags[] = {FFTW_ESTIMATE, FFTW_MEASURE, FFTW_PATIENT};
constexpr const char* kFftwFlagNames[] = {"estimate", "measure", "patient"};

void FftwPlanning(benchmark::State& state) {
  enableFlushToZero();
  const int n = static_cast<int>(state.range(0));
  const auto which = static_cast<std::size_t>(state.range(1));
  const bool interleaved = state.range(2) != 0;
  AlignedFloats time(static_cast<std::size_t>(n)), spectrum(static_cast<std::size_t>(n + 2));
  const std::string estimated = FftwPlans(n, FFTW_ESTIMATE, interleaved, time.data(), spectrum.data()).text;
  const auto t0 = std::chrono::steady_clock::now();
  FftwPlans plans(n, kFftwFlags[which], interleaved, time.data(), spectrum.data());
  const double planMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  const std::vector<float> in = noise(static_cast<std::size_t>(n), 5);
  for (auto _ : state) {
    std::copy(in.begin(), in.end(), time.data());
    fftwf_execute(plans.forward);
    fftwf_execute(plans.inverse);
    benchmark::DoNotOptimize(time.data());
    benchmark::ClobberMemory();
  }
  state.SetLabel(std::string(kFftwFlagNames[which]) + (interleaved ? " interleaved" : " split"));
  state.counters["plan_ms"] = planMs;
  state.counters["same_as_estimate"] = plans.text == estimated ? 1 : 0;
  fftwf_forget_wisdom();
}
BENCHMARK(FftwPlanning)
    ->ArgsProduct({{512, 2048, 8192}, {0, 1, 2}, {0, 1}})
    ->ArgNames({"size", "flags", "layout"})
    ->Unit(benchmark::kMicrosecond);

void RoomFXProcess(benchmark::State& state) {
  enableFlushToZero();
  testing::TempDir dir;
  std::string bytes;
  std::mt19937 gen(3);
  for (int i = 0; i < 2 * 3 * 48000; ++i) {
    const auto h = static_cast<std::uint16_t>(0x2000 | (gen() & 0x83FF));  // small values, either sign
    bytes.push_back(static_cast<char>(h & 0xFF));
    bytes.push_back(static_cast<char>(h >> 8));
  }
  dir.write("room.json", "{}");
  dir.write("largeHall.f16", bytes);
  RoomIRs::shared().setDirectory(dir.path());

  const int frames = static_cast<int>(state.range(0));
  RoomFX fx(48000);
  fx.setEcho(340, 30, 4500, 20);
  fx.setReverb("largeHall", 30);
  std::vector<float> left = noise(static_cast<std::size_t>(frames), 4), right = left;
  fx.process(frames, left.data(), right.data());  // takes the convolver
  for (auto _ : state) {
    fx.process(frames, left.data(), right.data());
    benchmark::DoNotOptimize(left.data());
    benchmark::ClobberMemory();
  }
  state.counters["core_at_48k"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * frames / 48000.0,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(RoomFXProcess)->Arg(64)->Arg(128)->Arg(256)->ArgName("frames")->Unit(benchmark::kMicrosecond);

}  // namespace
