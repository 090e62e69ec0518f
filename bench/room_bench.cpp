// The room reverb's cost: one 256-frame convolver block for responses of 2 s
// and 4 s (the mean, and the worst block: the larger partitions' work must be
// spread, not land on one block), and the whole room stage (echo and reverb of
// a 3 s room) per device buffer of 64, 128 and 256 frames.

#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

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
  // The worst block: the largest partitions repeat their schedule every 64
  // blocks, so each block of that cycle is timed over many cycles and its
  // fastest time kept (a busy machine only ever adds time); the worst of
  // those is what the convolver's own work costs at its heaviest block. The
  // time is this thread's processor time: waits for the processor do not count.
  auto threadUs = [] {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
  };
  constexpr int kCycle = 64;
  std::vector<double> fastest(kCycle, 1e30);
  int phase = 0;
  for (auto _ : state) {
    const double start = threadUs();
    conv.push(in.data(), Convolver::B, left.data(), right.data());
    const double us = threadUs() - start;
    fastest[static_cast<std::size_t>(phase)] = std::min(fastest[static_cast<std::size_t>(phase)], us);
    phase = (phase + 1) % kCycle;
    benchmark::DoNotOptimize(left.data());
    benchmark::ClobberMemory();
  }
  state.counters["partitions"] = conv.partitions();
  if (state.iterations() >= 8 * kCycle) {
    state.counters["worst_block_us"] = *std::max_element(fastest.begin(), fastest.end());
  }
  // How much of one core the reverb takes at 48 kHz.
  state.counters["core_at_48k"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * Convolver::B / 48000.0,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(ConvolverBlock)->Arg(2)->Arg(4)->ArgName("seconds")->Unit(benchmark::kMicrosecond);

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
