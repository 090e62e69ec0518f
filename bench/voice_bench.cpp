// The voice's cost: one second of the demo phrase at the default settings,
// the voice alone and the voice followed by the default room, in device blocks
// of 1024 frames at 48 kHz; as nanoseconds per sample, as real-time factor,
// and the allocations counted while rendering (they must be 0).
//
// And the engine's own worst device block at 64 frames: the whole demo, voice
// and room, rendered in 64-frame blocks three times over; each block's figure
// is the least render-thread CPU time of its three passes (the same samples,
// so the same work: what is left is the work, not the machine's other load),
// and the worst block is compared with the 1333 us period.
//
// Run with ONDREL_TEST_RESOURCES=<build>/resources to play the built-in alto
// sound and the built-in rooms; without them a generated test bank plays dry.

#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "content/mods/mod_manifest.h"
#include "engine/bank/bank.h"
#include "engine/events/event_list.h"
#include "engine/phrases/phrases.h"
#include "engine/rt/realtime.h"
#include "engine/room/room_fx.h"
#include "engine/room/room_irs.h"
#include "engine/voice/sax.h"
#include "settings/config.h"
#include "support/alloc_counter.h"
#include "support/bank_builder.h"
#include "support/temp_dir.h"

namespace {

using namespace ondrel;
using ondrel::testing::AllocCounter;

constexpr int kRate = 48000;
constexpr int kBlock = 1024;

struct Sound {
  std::shared_ptr<const Bank> bank;
  std::string name;
};

const Sound& sound() {
  static const Sound s = [] {
    const auto resources = ondrel::testing::builtResources();
    if (auto mod = ModManifest::read(resources / "mods" / "alto", true); mod && mod->ready()) {
      return Sound{mod->loadBank(), "alto"};
    }
    static ondrel::testing::TempDir dir;
    ondrel::testing::BankSpec recipe;
    recipe.lowMidi = 46;
    recipe.noteCount = 40;
    return Sound{loadBank(ondrel::testing::writeBank(dir / "bank", recipe)), "test bank"};
  }();
  return s;
}

const EventList& demo() {
  static const EventList list = toEvents(demoEvents(), kRate);
  return list;
}

// A voice playing the demo from its start, with the default room if asked.
struct Player {
  std::shared_ptr<Config> cfg = std::make_shared<Config>();
  std::unique_ptr<Sax> sax;
  std::unique_ptr<RoomFX> room;
  std::int64_t rendered = 0;

  explicit Player(bool withRoom) {
    sax = std::make_unique<Sax>(sound().bank, cfg, kRate, static_cast<int>(demo().events.size()) + 16);
    for (const Ev& e : demo().events) sax->events.push(e);
    if (withRoom) {
      room = std::make_unique<RoomFX>(kRate);
      room->setEcho(cfg->get(ParamId::echoTimeMs), cfg->get(ParamId::echoFeedback), cfg->get(ParamId::echoToneHz),
                    cfg->get(ParamId::echoMix));
      room->setReverb(cfg->option("reverb").value_or("largeHall"), cfg->get(ParamId::reverbWet));
    }
  }

  void second(std::vector<float>& left, std::vector<float>& right) {
    for (int off = 0; off < kRate; off += kBlock) {
      const int n = std::min(kBlock, kRate - off);
      sax->render(n, left.data(), right.data());
      if (room) room->process(n, left.data(), right.data());
    }
    rendered += kRate;
  }
};

// Seconds 1 to 14 of the demo in turn, so the figure averages over its
// attacks, slurs, rests and climax; a new player starts when the phrase ends.
void VoiceDemoSecond(benchmark::State& state) {
  enableFlushToZero();
  const bool withRoom = state.range(0) != 0;
  RoomIRs::shared().setDirectory(ondrel::testing::builtResources() / "room");
  std::vector<float> left(kBlock), right(kBlock);
  auto player = std::make_unique<Player>(withRoom);
  player->second(left, right);  // warm-up: the first attack and the room's hand-over
  AllocCounter::reset();
  std::chrono::steady_clock::duration busy{};
  for (auto _ : state) {
    if (player->rendered >= 15 * kRate) {
      state.PauseTiming();
      player = std::make_unique<Player>(withRoom);
      player->second(left, right);
      state.ResumeTiming();
    }
    const auto start = std::chrono::steady_clock::now();
    AllocCounter::arm();
    player->second(left, right);
    AllocCounter::disarm();
    busy += std::chrono::steady_clock::now() - start;
    benchmark::DoNotOptimize(left.data());
  }
  const double seconds = std::chrono::duration<double>(busy).count();
  const double audio = static_cast<double>(state.iterations());
  state.counters["ns_per_sample"] = seconds * 1e9 / (audio * kRate);
  state.counters["realtime_factor"] = audio / seconds;
  state.counters["allocations"] = static_cast<double>(AllocCounter::allocations() + AllocCounter::releases());
  state.SetLabel(sound().name + (withRoom ? " + room" : ""));
}
BENCHMARK(VoiceDemoSecond)->Arg(0)->Arg(1)->ArgName("room")->Unit(benchmark::kMillisecond);

std::int64_t threadCpuNs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void VoiceWorstBlock64(benchmark::State& state) {
  enableFlushToZero();
  constexpr int kFrames = 64;
  RoomIRs::shared().setDirectory(ondrel::testing::builtResources() / "room");
  const auto blocks = static_cast<std::size_t>((demo().seconds + 2) * kRate / kFrames);
  std::vector<std::int64_t> least(blocks, INT64_MAX);
  std::vector<float> left(kFrames), right(kFrames);
  for (auto _ : state) {
    for (int pass = 0; pass < 3; ++pass) {
      Player player(true);
      for (std::size_t b = 0; b < blocks; ++b) {
        const std::int64_t t0 = threadCpuNs();
        player.sax->render(kFrames, left.data(), right.data());
        player.room->process(kFrames, left.data(), right.data());
        least[b] = std::min(least[b], threadCpuNs() - t0);
      }
    }
  }
  const auto worst = std::max_element(least.begin(), least.end());
  std::int64_t sum = 0;
  for (std::int64_t v : least) sum += v;
  const double periodUs = kFrames * 1e6 / kRate;
  state.counters["worst_block_us"] = static_cast<double>(*worst) / 1000;
  state.counters["worst_block_share"] = static_cast<double>(*worst) / 1000 / periodUs;
  state.counters["worst_block_at_s"] = static_cast<double>(worst - least.begin()) * kFrames / kRate;
  state.counters["mean_block_share"] = static_cast<double>(sum) / static_cast<double>(blocks) / 1000 / periodUs;
  state.SetLabel(sound().name + " + room");
}
BENCHMARK(VoiceWorstBlock64)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
