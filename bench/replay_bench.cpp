// Capture replay at its largest: a 900 s capture (the built-in phrases over
// and over, breath about 100 messages a second) replayed through eight user
// styles of the built-in alto and tenor with different rooms and vibrato.
// Reported: the cold wall time of one replay request, each style's render_ms
// and the process CPU time it took, the same request again (all cached), one
// style alone with its CPU time, and reading plus hashing the capture.
// Targets: cold under 60 s on 8 cores, cached under 1 s.
//
// Run from the build folder (or with ONDREL_TEST_RESOURCES=<build>/resources);
// `taskset -c 0,1` gives the two-core figures (the render pool sizes itself to
// the cores the process may use).

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <time.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/json_read.h"
#include "content/mods/bank_cache.h"
#include "content/mods/mod_catalog.h"
#include "model/change_log.h"
#include "model/style_store.h"
#include "engine/events/event_list.h"
#include "engine/phrases/phrases.h"
#include "engine/room/room_irs.h"
#include "host/offline/render_offline.h"
#include "support/temp_dir.h"
#include "takes/cache/cache_names.h"
#include "takes/capture/capture_reader.h"
#include "takes/render/render_pool.h"
#include "takes/render/style_render.h"
#include "takes/replay/replays.h"

namespace {

using namespace ondrel;
namespace fs = std::filesystem;

constexpr double kCaptureSeconds = 900;

double processCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double threadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// One MIDI log line per event of the phrases, as the capture writes them.
std::string captureLog(double seconds) {
  std::string out;
  char line[96];
  double start = 0.5;
  const Json phrases[] = {demoEvents(), balladEvents(), scaleEvents()};
  for (int i = 0; start < seconds; ++i) {
    const Json& phrase = phrases[i % 3];
    double end = start;
    for (const Json& e : phrase) {
      const double t = start + e["t"].get<double>();
      if (t >= seconds) break;
      const std::string type = e["type"];
      const int a = e["a"], b = e["b"];
      const int status = type == "on" ? 0x90 : type == "off" ? 0x80 : 0xB0;
      std::snprintf(line, sizeof line, "{\"t\":%.5f,\"bytes\":[%d,%d,%d]}\n", t, status, a, type == "off" ? 0 : b);
      out += line;
      end = std::max(end, t);
    }
    start = end + 0.2;
  }
  return out;
}

struct Setup {
  testing::TempDir tmp;
  fs::path captures = tmp / "captures";
  fs::path styles = tmp / "styles";
  std::shared_ptr<ModCatalog> catalog;
  std::unique_ptr<StyleStore> store;
  BankCache banks;
  ChangeLog log;
  std::vector<std::string> ids;

  Setup() {
    fs::create_directories(captures);
    fs::create_directories(styles);
    std::ofstream(captures / "long.midi.jsonl") << captureLog(kCaptureSeconds);
    RoomIRs::shared().setDirectory(testing::builtResources() / "room");
    catalog = std::make_shared<ModCatalog>(std::vector<ModRoot>{{testing::builtResources() / "mods", true}});
    const char* rooms[] = {"smallRoom", "mediumRoom", "largeRoom", "mediumHall", "largeHall", "plate", "cathedral", "largeHall"};
    const char* vibrato[] = {"iowa", "zkv", "zkv_qh", "zkv_rmgt"};
    for (int i = 0; i < 8; ++i) {
      const std::string id = "bench-" + std::to_string(i);
      const Json doc = {{"id", id},
                        {"name", id},
                        {"modId", i < 4 ? "alto" : "tenor"},
                        {"params", {{"reverbWet", 0.06 + 0.03 * i}, {"vibDepth", 0.2 + 0.1 * (i % 4)}}},
                        {"options", {{"reverb", rooms[i]}, {"vibStyle", vibrato[i % 4]}}}};
      std::ofstream(styles / (id + ".json")) << doc.dump();
      ids.push_back(id);
    }
    store = std::make_unique<StyleStore>(catalog, styles);
  }

  Replays replays(const fs::path& folder) {
    return Replays(RenderServices{*catalog, *store, banks}, log, {captures, folder, tmp / "exports"},
                   {[] { return Json::object(); }, [](const std::string& t, const std::string&) { return t; }},
                   buildTag());
  }
};

Setup& setup() {
  static Setup s;
  return s;
}

void BM_ReplayEightStylesCold(benchmark::State& state) {
  Setup& s = setup();
  int run = 0;
  for (auto _ : state) {
    auto replays = s.replays(s.tmp / ("cold-" + std::to_string(run++)));
    const double cpu0 = processCpuSeconds();
    const Json reply = replays.replayRender("long", s.ids, false, "api");
    const double cpu = processCpuSeconds() - cpu0;
    state.counters["cpu_s"] = cpu;
    state.counters["seconds"] = reply["seconds"].get<double>();
    for (std::size_t i = 0; i < reply["renders"].size(); ++i) {
      state.counters["render_ms_" + std::to_string(i)] = reply["renders"][i]["render_ms"].get<double>();
    }
  }
  state.counters["workers"] = RenderPool::shared().workers();
}
BENCHMARK(BM_ReplayEightStylesCold)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_ReplayEightStylesCached(benchmark::State& state) {
  Setup& s = setup();
  auto replays = s.replays(s.tmp / "cold-0");
  for (auto _ : state) benchmark::DoNotOptimize(replays.replayRender("long", s.ids, false, "api"));
}
BENCHMARK(BM_ReplayEightStylesCached)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OneStyleAlone(benchmark::State& state) {
  Setup& s = setup();
  const Capture cap = readCapture(s.captures / "long.midi.jsonl");
  std::vector<Ev> events;
  for (const CaptureEvent& e : cap.events) events.push_back(Ev{static_cast<std::int64_t>(e.t * kOfflineRate), e.kind, e.a, e.b});
  const auto style = *s.store->get(s.ids[4]);
  int run = 0;
  for (auto _ : state) {
    const double cpu0 = threadCpuSeconds();
    renderThroughStyle(RenderServices{*s.catalog, *s.store, s.banks}, events, cap.last + 2.5, style, Json::object(),
                       s.tmp / ("alone-" + std::to_string(run++) + ".wav"));
    state.counters["cpu_s"] = threadCpuSeconds() - cpu0;
  }
}
BENCHMARK(BM_OneStyleAlone)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_ReadAndHashCapture(benchmark::State& state) {
  Setup& s = setup();
  std::size_t bytes = 0, events = 0;
  for (auto _ : state) {
    const Capture cap = readCapture(s.captures / "long.midi.jsonl");
    benchmark::DoNotOptimize(fnv({}, cap.data));
    bytes = cap.data.size();
    events = cap.events.size();
  }
  state.counters["bytes"] = static_cast<double>(bytes);
  state.counters["events"] = static_cast<double>(events);
}
BENCHMARK(BM_ReadAndHashCapture)->Unit(benchmark::kMillisecond);

}  // namespace
