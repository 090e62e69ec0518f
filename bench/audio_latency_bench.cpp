// Latency and load of the live output over JACK (dummy driver), at 64 and
// 128 frames per period:
//   latency_frames  - frames from a note-on pushed through midiEvent to the
//                     first sample above -80 dBFS at the program's output
//                     ports (median, minimum and maximum over the trials),
//                     the sum of:
//   wait_frames     - frames from the push to the start of the first period
//                     whose callback took the event (up to a period, more
//                     when the machine is too busy to keep the period), and
//   engine_frames   - frames from the start of that period to the first
//                     audible sample: what the engine itself adds, to be
//                     compared with voice_onset_frames, the same measured on
//                     the voice alone without any device;
//   callback_share  - time spent in the render callback as a share of the
//                     period (mean and maximum over every callback).
// The live load also says where its worst callback came from: the render
// thread's CPU time in it (worst_callback_cpu_share; far below the wall
// share when the thread was not running), the most CPU any callback used
// (cpu_share_max), page faults on the render thread (all, and in the worst),
// the worst one's index, and the callbacks over a quarter and over the whole
// period.
// And the live load as a player meets it: the demo phrase played over and
// over through the MIDI path at the default settings (built-in alto sound,
// default room) at 64 frames per period, for ONDREL_LIVE_SECONDS (default
// 600): callback_share mean and maximum, and the xruns JACK reported.
// Run by hand: ONDREL_TEST_RESOURCES=build/default/resources build/default/bench/audio_latency_bench

#include <benchmark/benchmark.h>
#include <glib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <thread>

#include <sys/resource.h>
#include <time.h>
#include <vector>

#include "common/main_queue.h"
#include "content/mods/mod_manifest.h"
#include "engine/bank/bank.h"
#include "engine/events/event_list.h"
#include "engine/phrases/phrases.h"
#include "engine/room/room_irs.h"
#include "engine/voice/sax.h"
#include "host/audio/audio_device.h"
#include "host/audio/rtaudio_device.h"
#include "host/audio_host/audio_host.h"
#include "settings/apply_result.h"
#include "settings/config.h"
#include "support/bank_builder.h"
#include "support/jack_audio_recorder.h"
#include "support/jack_server.h"
#include "support/temp_dir.h"

namespace ondrel {
namespace {

using namespace std::chrono_literals;

// Wraps a device and times every render callback.
class TimedDevice final : public AudioDevice, private AudioRenderer {
 public:
  explicit TimedDevice(std::unique_ptr<AudioDevice> inner) : inner_(std::move(inner)) {}
  ~TimedDevice() override { stop(); }

  std::string defaultOutputId() override { return inner_->defaultOutputId(); }
  OutputInfo defaultOutputInfo() override { return inner_->defaultOutputInfo(); }
  double defaultOutputRate() override { return inner_->defaultOutputRate(); }
  bool isRunning() override { return inner_->isRunning(); }
  unsigned bufferFrames() override { return inner_->bufferFrames(); }
  int channelCount() override { return inner_->channelCount(); }

  std::int64_t callbacks() const { return count_.load(); }
  double meanNs() const { return count_ ? static_cast<double>(sumNs_.load()) / count_.load() : 0; }
  double maxNs() const { return static_cast<double>(maxNs_.load()); }
  // Where the worst callbacks come from: the render thread's own CPU time in
  // the worst one (far below its wall time: the thread was not running), the
  // most CPU time any callback took, page faults taken on the render thread,
  // and how many callbacks passed a quarter and the whole of the period.
  double cpuNsOfMax() const { return static_cast<double>(cpuOfMax_.load()); }
  double maxCpuNs() const { return static_cast<double>(maxCpu_.load()); }
  double faults() const { return static_cast<double>(faults_.load()); }
  double faultsOfMax() const { return static_cast<double>(faultsOfMax_.load()); }
  double indexOfMax() const { return static_cast<double>(indexOfMax_.load()); }
  double overQuarter() const { return static_cast<double>(overQuarter_.load()); }
  double overPeriod() const { return static_cast<double>(overPeriod_.load()); }
  void reset(double periodNs) {
    count_ = 0;
    sumNs_ = 0;
    maxNs_ = 0;
    cpuOfMax_ = 0;
    maxCpu_ = 0;
    faults_ = 0;
    faultsOfMax_ = 0;
    indexOfMax_ = 0;
    overQuarter_ = 0;
    overPeriod_ = 0;
    periodNs_ = static_cast<std::int64_t>(periodNs);
  }

 protected:
  void openStream(double rate, unsigned frames, AudioRenderer& target) override {
    target_ = &target;
    inner_->open(rate, frames, *this);
  }
  void startStream() override { inner_->start(); }
  void stopStream() noexcept override { inner_->stop(); }

 private:
  // The measuring itself makes two system calls per callback, outside the
  // timed span; the engine's own code makes none.
  static std::int64_t threadCpuNs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
  }
  static std::int64_t threadFaults() {
    rusage ru{};
    getrusage(RUSAGE_THREAD, &ru);
    return ru.ru_minflt + ru.ru_majflt;
  }

  void renderAudio(int frames, float* const* channels, int count) noexcept override {
    const std::int64_t f0 = threadFaults();
    const std::int64_t c0 = threadCpuNs();
    const auto t0 = std::chrono::steady_clock::now();
    target_->renderAudio(frames, channels, count);
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count();
    const std::int64_t cpu = threadCpuNs() - c0;
    const std::int64_t faults = threadFaults() - f0;
    const std::int64_t index = count_.fetch_add(1);
    sumNs_.fetch_add(ns);
    faults_.fetch_add(faults);
    const std::int64_t period = periodNs_.load();
    if (period > 0 && ns * 4 > period) overQuarter_.fetch_add(1);
    if (period > 0 && ns > period) overPeriod_.fetch_add(1);
    if (cpu > maxCpu_.load()) maxCpu_ = cpu;
    if (ns > maxNs_.load()) {
      maxNs_ = ns;
      cpuOfMax_ = cpu;
      faultsOfMax_ = faults;
      indexOfMax_ = index;
    }
  }

  std::unique_ptr<AudioDevice> inner_;
  AudioRenderer* target_ = nullptr;
  std::atomic<std::int64_t> count_{0}, sumNs_{0}, maxNs_{0};
  std::atomic<std::int64_t> cpuOfMax_{0}, maxCpu_{0}, faults_{0}, faultsOfMax_{0}, indexOfMax_{0};
  std::atomic<std::int64_t> overQuarter_{0}, overPeriod_{0}, periodNs_{0};
};

struct Figures {
  double latencyMedian = 0, latencyMax = 0, latencyMin = 0;
  double shareMean = 0, shareMax = 0;
  double waitMedian = 0, engineMedian = 0, engineMax = 0;
  int notSilent = 0;
  double onset = 0;
  int measured = 0;
};

// Frames from a note-on at time 0 to the first sample above -80 dBFS in the
// voice itself, without any device: what the latency must not exceed by
// more than one period.
double voiceOnset(const std::shared_ptr<const Bank>& bank, const std::shared_ptr<const Config>& cfg) {
  Sax sax(bank, cfg, 48000);
  sax.events.push(Ev{0, EvKind::cc, 2, 110});
  sax.events.push(Ev{0, EvKind::noteOn, 62, 100});
  std::vector<float> l(4800), r(4800);
  sax.render(4800, l.data(), r.data());
  for (std::size_t i = 0; i < l.size(); ++i) {
    if (std::abs(l[i]) > 1e-4f) return static_cast<double>(i);
  }
  return -1;
}

Figures measure(int period, int trials) {
  testing::JackServer server(period);
  server.makeDefault();
  setenv("ONDREL_AUDIO_BACKEND", "jack", 1);
  GMainContext* context = g_main_context_new();
  Figures fig;
  {
    GlibMainQueue queue(context);
    testing::TempDir dir;
    testing::BankSpec recipe = testing::measurementBankSpec();
    recipe.lowMidi = 55;
    recipe.noteCount = 20;
    auto bank = loadBank(testing::writeBank(dir / "bank", recipe));
    auto cfg = std::make_shared<Config>();
    for (auto [key, value] : {std::pair{"noiseDb", -90.0}, {"keyNoiseDb", -90.0}, {"inhaleDb", -90.0},
                              {"airDb", -90.0}, {"reverbWet", 0.0}, {"echoMix", 0.0}}) {
      cfg->set(key, value);
    }
    auto timed = std::make_unique<TimedDevice>(std::make_unique<RtAudioDevice>("Ondrel"));
    TimedDevice* device = timed.get();
    AudioHost host(bank, cfg, std::move(timed), queue);
    host.start();
    testing::JackAudioRecorder recorder("recorder", 1, 120);
    recorder.waitAndConnect("Ondrel", 5s);
    auto idle = [&](std::chrono::milliseconds d) {
      const auto until = std::chrono::steady_clock::now() + d;
      while (std::chrono::steady_clock::now() < until) {
        while (g_main_context_iteration(context, FALSE)) {
        }
        std::this_thread::sleep_for(1ms);
      }
    };
    idle(300ms);
    device->reset(period * 1e9 / 48000);

    std::vector<double> latencies, waits, engine;
    for (int t = 0; t < trials; ++t) {
      host.midiEvent(Ev{0, EvKind::noteOff, 62, 0});
      host.midiEvent(Ev{0, EvKind::cc, 2, 0});
      idle(400ms + std::chrono::milliseconds(t * 7 % 11));  // silence, at varying phases of the period
      const jack_nframes_t pushed = recorder.now();
      host.midiEvent(Ev{0, EvKind::cc, 2, 110});
      host.midiEvent(Ev{0, EvKind::noteOn, 62, 100});
      idle(150ms);
      const std::int64_t at = recorder.frameAt(pushed);
      if (at < 0) continue;
      const auto before = recorder.channel(0, at - 2 * period, at);
      if (std::any_of(before.begin(), before.end(), [](float v) { return std::abs(v) > 1e-4f; })) {
        ++fig.notSilent;  // the last note's tail was still sounding: no measurement
        continue;
      }
      const auto x = recorder.channel(0, at, at + 48000 / 10);
      for (std::size_t i = 0; i < x.size(); ++i) {
        if (std::abs(x[i]) > 1e-4f) {
          const std::int64_t audible = at + static_cast<std::int64_t>(i);
          const std::int64_t cycle = recorder.cycleStartOf(audible);
          latencies.push_back(static_cast<double>(i));
          waits.push_back(static_cast<double>(cycle - at));
          engine.push_back(static_cast<double>(audible - cycle));
          break;
        }
      }
    }
    fig.measured = static_cast<int>(latencies.size());
    fig.onset = voiceOnset(bank, cfg);
    auto median = [](std::vector<double> v) {
      std::sort(v.begin(), v.end());
      return v.empty() ? -1.0 : v[v.size() / 2];
    };
    if (!latencies.empty()) {
      fig.latencyMedian = median(latencies);
      fig.latencyMin = *std::min_element(latencies.begin(), latencies.end());
      fig.latencyMax = *std::max_element(latencies.begin(), latencies.end());
      fig.waitMedian = median(waits);
      fig.engineMedian = median(engine);
      fig.engineMax = *std::max_element(engine.begin(), engine.end());
    }
    const double periodNs = period * 1e9 / 48000;
    fig.shareMean = device->meanNs() / periodNs;
    fig.shareMax = device->maxNs() / periodNs;
  }
  g_main_context_unref(context);
  unsetenv("ONDREL_AUDIO_BACKEND");
  return fig;
}

void BM_JackNoteOnLatency(benchmark::State& state) {
  const int period = static_cast<int>(state.range(0));
  Figures fig;
  for (auto _ : state) fig = measure(period, 24);
  state.counters["latency_frames_median"] = fig.latencyMedian;
  state.counters["latency_frames_min"] = fig.latencyMin;
  state.counters["latency_frames_max"] = fig.latencyMax;
  state.counters["callback_share_mean"] = fig.shareMean;
  state.counters["callback_share_max"] = fig.shareMax;
  state.counters["wait_frames_median"] = fig.waitMedian;
  state.counters["engine_frames_median"] = fig.engineMedian;
  state.counters["engine_frames_max"] = fig.engineMax;
  state.counters["voice_onset_frames"] = fig.onset;
  state.counters["trials_measured"] = fig.measured;
}
BENCHMARK(BM_JackNoteOnLatency)->Arg(64)->Arg(128)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_JackDemoLoad(benchmark::State& state) {
  const int period = static_cast<int>(state.range(0));
  const char* env = std::getenv("ONDREL_LIVE_SECONDS");
  const double seconds = env ? std::atof(env) : 600.0;
  const auto resources = testing::builtResources();
  const auto mod = ModManifest::read(resources / "mods" / "alto", true);
  if (!mod || !mod->ready()) {
    state.SkipWithError("no built-in alto sound: set ONDREL_TEST_RESOURCES");
    return;
  }
  RoomIRs::shared().setDirectory(resources / "room");
  auto cfg = std::make_shared<Config>();
  Json defaults = Json::object();
  for (const auto& [key, value] : mod->defaultOptions) defaults[key] = value;
  for (const auto& [key, value] : mod->defaultParams) defaults[key] = value;
  cfg->apply(defaults);
  const EventList demo = toEvents(demoEvents(), 48000);

  double shareMean = 0, shareMax = 0, callbacks = 0, xruns = 0;
  double cpuShareOfMax = 0, cpuShareMax = 0, faults = 0, faultsOfMax = 0, indexOfMax = 0, overQuarter = 0,
         overPeriod = 0;
  for (auto _ : state) {
    // Real-time priority as on a player's machine; other load on the machine
    // then does not show as the voice's cost.
    testing::JackServer server(period, /*realtime=*/true);
    server.makeDefault();
    setenv("ONDREL_AUDIO_BACKEND", "jack", 1);
    GMainContext* context = g_main_context_new();
    {
      GlibMainQueue queue(context);
      auto timed = std::make_unique<TimedDevice>(std::make_unique<RtAudioDevice>("Ondrel"));
      TimedDevice* device = timed.get();
      AudioHost host(mod->loadBank(), cfg, std::move(timed), queue);
      host.start();
      testing::JackAudioRecorder recorder("recorder", 1, 2);
      recorder.waitAndConnect("Ondrel", 5s);
      std::this_thread::sleep_for(300ms);
      device->reset(period * 1e9 / 48000);
      // The phrase's events at their times, as a controller would send them.
      const auto start = std::chrono::steady_clock::now();
      const auto phrase = std::chrono::duration<double>(demo.seconds);
      for (double elapsed = 0; elapsed < seconds;) {
        const auto from = std::chrono::steady_clock::now();
        std::size_t next = 0;
        while (next < demo.events.size()) {
          const double due = static_cast<double>(demo.events[next].t) / 48000.0;
          while (next < demo.events.size() && static_cast<double>(demo.events[next].t) / 48000.0 <= due) {
            Ev e = demo.events[next++];
            e.t = 0;
            host.midiEvent(e);
          }
          while (g_main_context_iteration(context, FALSE)) {
          }
          if (next < demo.events.size()) {
            std::this_thread::sleep_until(from + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                     std::chrono::duration<double>(
                                                         static_cast<double>(demo.events[next].t) / 48000.0)));
          }
        }
        std::this_thread::sleep_until(from + std::chrono::duration_cast<std::chrono::steady_clock::duration>(phrase));
        elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      }
      const double periodNs = period * 1e9 / 48000;
      shareMean = device->meanNs() / periodNs;
      shareMax = device->maxNs() / periodNs;
      callbacks = static_cast<double>(device->callbacks());
      xruns = recorder.xruns();
      cpuShareOfMax = device->cpuNsOfMax() / periodNs;
      cpuShareMax = device->maxCpuNs() / periodNs;
      faults = device->faults();
      faultsOfMax = device->faultsOfMax();
      indexOfMax = device->indexOfMax();
      overQuarter = device->overQuarter();
      overPeriod = device->overPeriod();
    }
    g_main_context_unref(context);
    unsetenv("ONDREL_AUDIO_BACKEND");
  }
  state.counters["callback_share_mean"] = shareMean;
  state.counters["callback_share_max"] = shareMax;
  state.counters["callbacks"] = callbacks;
  state.counters["xruns"] = xruns;
  state.counters["worst_callback_cpu_share"] = cpuShareOfMax;
  state.counters["cpu_share_max"] = cpuShareMax;
  state.counters["page_faults"] = faults;
  state.counters["worst_callback_faults"] = faultsOfMax;
  state.counters["worst_callback_index"] = indexOfMax;
  state.counters["callbacks_over_quarter"] = overQuarter;
  state.counters["callbacks_over_period"] = overPeriod;
}
BENCHMARK(BM_JackDemoLoad)->Arg(64)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace ondrel
