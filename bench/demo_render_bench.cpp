// The cost of a long offline render as a user makes it: the demo phrase played
// 20 times back to back through ondrel-render's path (renderOffline, blocks of
// 1024 frames at 48 kHz, the built-in alto sound), dry (reverb and echo off)
// and at the default settings; as nanoseconds per sample and as real-time
// factor.
//
// The same performance can be written out for other players, which is what
// scripts/bench-vs-fluidsynth compares against:
//   demo_render_bench --events=PATH  the JSON event list (ondrel-render --events)
//   demo_render_bench --midi=PATH    a standard MIDI file: program 65, breath as
//                                    controllers 2 and 11
//   --repeat=N                       plays the phrase N times (default 20)
// Run with ONDREL_TEST_RESOURCES=<build>/resources (the built-in sound and rooms).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_read.h"
#include "engine/events/event_list.h"
#include "engine/phrases/phrases.h"
#include "render_job.h"
#include "support/temp_dir.h"

namespace {

using namespace ondrel;

constexpr double kRate = 48000;
int gRepeat = 20;

// The demo `repeat` times in a row, each start one phrase length after the last.
std::vector<Ev> performance(int repeat) {
  const EventList demo = toEvents(demoEvents(), kRate);
  const auto period = static_cast<std::int64_t>(std::llround(demo.seconds * kRate));
  std::vector<Ev> out;
  out.reserve(demo.events.size() * static_cast<std::size_t>(repeat));
  for (int r = 0; r < repeat; ++r) {
    for (Ev e : demo.events) {
      e.t += period * r;
      out.push_back(e);
    }
  }
  return out;
}

void writeEvents(const std::vector<Ev>& events, const std::filesystem::path& path) {
  OrderedJson list = OrderedJson::array();
  for (const Ev& e : events) list.push_back(evToDict(e, static_cast<double>(e.t) / kRate));
  std::ofstream f(path);
  f << list.dump() << '\n';
  if (!f) throw std::runtime_error("cannot write " + path.string());
}

// Format 0, one track, 1000 ticks per quarter at one quarter per second: a tick is 1 ms.
void writeMidi(const std::vector<Ev>& events, const std::filesystem::path& path) {
  std::string track;
  auto varLen = [&](std::uint32_t v) {
    char bytes[5];
    int n = 0;
    bytes[n++] = static_cast<char>(v & 0x7F);
    while ((v >>= 7) != 0) bytes[n++] = static_cast<char>(0x80 | (v & 0x7F));
    while (n > 0) track.push_back(bytes[--n]);
  };
  std::int64_t lastTick = 0;
  auto message = [&](std::int64_t tick, std::initializer_list<int> bytes) {
    varLen(static_cast<std::uint32_t>(tick - lastTick));
    lastTick = tick;
    for (int b : bytes) track.push_back(static_cast<char>(b));
  };
  message(0, {0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40});  // tempo: 1 000 000 µs per quarter
  message(0, {0xC0, 65});                              // alto saxophone
  for (const Ev& e : events) {
    const std::int64_t tick = std::llround(static_cast<double>(e.t) * 1000.0 / kRate);
    const int a = static_cast<int>(e.a);
    const int b = static_cast<int>(e.b);
    switch (e.kind) {
      case EvKind::noteOn: message(tick, {0x90, a, b}); break;
      case EvKind::noteOff: message(tick, {0x80, a, 0}); break;
      case EvKind::cc:
        message(tick, {0xB0, a, b});
        if (a == 2) message(tick, {0xB0, 11, b});  // breath also drives expression
        break;
      case EvKind::bend: message(tick, {0xE0, b & 0x7F, b >> 7}); break;
      case EvKind::pressure: message(tick, {0xD0, a}); break;
      case EvKind::program: message(tick, {0xC0, a}); break;
    }
  }
  message(lastTick, {0xFF, 0x2F, 0x00});
  auto be32 = [](std::uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
  };
  std::ofstream f(path, std::ios::binary);
  f << "MThd" << be32(6) << std::string("\x00\x00\x00\x01\x03\xE8", 6);
  f << "MTrk" << be32(static_cast<std::uint32_t>(track.size())) << track;
  if (!f) throw std::runtime_error("cannot write " + path.string());
}

// One render of the whole performance per iteration.
void DemoRender(benchmark::State& state) {
  const bool dry = state.range(0) == 0;
  testing::TempDir dir;
  const auto events = performance(gRepeat);
  writeEvents(events, dir / "demo.json");

  render::RenderOptions o;
  o.resources = testing::builtResources();
  o.eventsFile = dir / "demo.json";
  o.out = dir / "demo.wav";
  if (dry) o.sets = {{"reverbWet", "0"}, {"echoMix", "0"}};

  std::chrono::steady_clock::duration busy{};
  std::int64_t frames = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    frames += render::runRender(o).frames;
    busy += std::chrono::steady_clock::now() - start;
  }
  const double seconds = std::chrono::duration<double>(busy).count();
  state.counters["ns_per_sample"] = seconds * 1e9 / static_cast<double>(frames);
  state.counters["realtime_factor"] = static_cast<double>(frames) / kRate / seconds;
  state.counters["audio_s"] = static_cast<double>(frames) / kRate / static_cast<double>(state.iterations());
  state.SetLabel(dry ? "dry" : "default settings");
}
BENCHMARK(DemoRender)->Arg(0)->Arg(1)->ArgName("room")->Iterations(1)->Unit(benchmark::kSecond);

bool takeFlag(std::string_view arg, std::string_view name, std::string& value) {
  if (arg.substr(0, name.size()) != name) return false;
  value = std::string(arg.substr(name.size()));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string eventsPath, midiPath, repeat;
  std::vector<char*> rest{argv[0]};
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (takeFlag(arg, "--events=", eventsPath) || takeFlag(arg, "--midi=", midiPath)) continue;
    if (takeFlag(arg, "--repeat=", repeat)) {
      gRepeat = std::stoi(repeat);
      if (gRepeat < 1) {
        std::cerr << "--repeat needs a count of at least 1\n";
        return 2;
      }
      continue;
    }
    rest.push_back(argv[i]);
  }
  try {
    if (!eventsPath.empty()) writeEvents(performance(gRepeat), eventsPath);
    if (!midiPath.empty()) writeMidi(performance(gRepeat), midiPath);
  } catch (const std::exception& e) {
    std::cerr << e.what() << '\n';
    return 1;
  }
  if (!eventsPath.empty() || !midiPath.empty()) return 0;

  int n = static_cast<int>(rest.size());
  benchmark::Initialize(&n, rest.data());
  if (benchmark::ReportUnrecognizedArguments(n, rest.data())) return 2;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
