// The room reverb's cost: one 256-frame convolver block for responses of 2 s
// and 4 s, and the whole room stage (echo and reverb of a 3 s room) per
// device buffer of 64, 128 and 256 frames.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "engine/realtime.h"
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
  for (auto _ : state) {
    conv.push(in.data(), Convolver::B, left.data(), right.data());
    benchmark::DoNotOptimize(left.data());
    benchmark::ClobberMemory();
  }
  state.counters["partitions"] = conv.partitions();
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
