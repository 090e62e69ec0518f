// MIDI to sound as a player meets it, beside FluidSynth. On one private
// dummy JACK server (48 kHz; real-time with ONDREL_BENCH_JACK_RT set, as a
// player's jackd -R runs, else as the end-to-end tests' servers run) at 64
// and 256 frames per period, a probe in a JACK client of its own sends
// breath (controller 2, 110) and a note-on at frame 0 of a cycle from its
// MIDI output and listens at its audio input for the first sample above
// -60 dBFS; the frames between are one note's latency. Over 40 notes per
// instrument: the median, the 90th percentile and the worst; quiet, and with
// 8 busy threads beside it (the machine's other load comes on top: it is
// printed). A note whose message a missed cycle lost never sounds: it is
// counted apart.
//
// A probe in one client closes a loop with an instrument whose MIDI input
// and audio output are one client too (probe -> instrument -> probe), which
// JACK breaks with a period's delay: such an instrument is then heard one
// period late at best. One that takes MIDI in one client and plays in
// another makes no loop, but its own hop between them costs it at least that
// period. So every row is also measured with the probe's sender and listener
// in clients of their own ("apart"), as a player's set-up is: a controller
// in, the speakers out, no loop.
//
// The instruments, each in turn on the same server:
//   ondrel       the program built beside the benchmarks (or
//                ONDREL_BENCH_PROGRAM), headless on its built-in alto, MIDI
//                through JACK (ONDREL_MIDI_BACKEND=jack), dry: no room, no
//                echo, no key or breath noises;
//   ondrel-base  the same of another build, when ONDREL_BENCH_BASE_PROGRAM
//                names its program (to compare two builds in one run);
//   fluidsynth   Debian's FluidSynth on FluidR3 (-a jack -m jack: its MIDI
//                and audio in one client), reverb and chorus off, its default
//                program.
// Run by hand (a Release build; the resources of any build):
//   ONDREL_TEST_RESOURCES=build/default/resources build/release/bench/midi_to_sound_bench

#include <benchmark/benchmark.h>
#include <jack/jack.h>
#include <jack/midiport.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/json_read.h"
#include "support/http_client.h"
#include "support/jack_server.h"
#include "support/ondrel_process.h"
#include "support/temp_dir.h"

extern char** environ;

namespace ondrel {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr float kThreshold = 0.001f;  // -60 dBFS
constexpr int kNotes = 40;
constexpr int kBusyThreads = 8;
constexpr std::uint8_t kNote = 62;
constexpr std::uint8_t kBreath = 110;
constexpr const char* kSoundFont = "/usr/share/sounds/sf2/FluidR3_GM.sf2";

// The probe: a MIDI output and an audio input, in one JACK client (as the
// issue's probe: the loop above) or in two, a sender and a listener (a
// player's set-up: controller in, speakers out, no loop).
class Probe {
 public:
  explicit Probe(bool apart) {
    sender_ = open("LumaroProbe");
    listener_ = apart ? open("ProbeEar") : sender_;
    out_ = jack_port_register(sender_, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    in_ = jack_port_register(listener_, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    if (!out_ || !in_) throw std::runtime_error("the probe's ports did not open");
    if (apart) {
      jack_set_process_callback(sender_, &Probe::sendOnly, this);
      jack_set_process_callback(listener_, &Probe::listenOnly, this);
    } else {
      jack_set_process_callback(sender_, &Probe::both, this);
    }
    jack_set_xrun_callback(
        sender_, [](void* self) { static_cast<Probe*>(self)->xruns_.fetch_add(1); return 0; }, this);
    if (jack_activate(sender_) != 0 || (apart && jack_activate(listener_) != 0))
      throw std::runtime_error("the probe did not start");
  }
  ~Probe() {
    if (listener_ != sender_) jack_client_close(listener_);
    jack_client_close(sender_);
  }
  Probe(const Probe&) = delete;
  Probe& operator=(const Probe&) = delete;

  int xruns() const { return xruns_.load(); }

  // Connects the first audio output port of the clients named `prefix`… to
  // the probe's input, and with `midi` the probe's output to their first
  // MIDI input; false until they have such ports.
  bool connect(const std::string& prefix, bool midi) {
    const std::string pattern = "^" + prefix;
    const auto audio = ports(pattern, JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
    if (audio.empty()) return false;
    if (midi) {
      const auto inputs = ports(pattern, JACK_DEFAULT_MIDI_TYPE, JackPortIsInput);
      if (inputs.empty()) return false;
      jack_connect(sender_, jack_port_name(out_), inputs.front().c_str());
    }
    jack_connect(listener_, audio.front().c_str(), jack_port_name(in_));
    return true;
  }

  // One note after a quiet quarter second: frames from the frame that sent
  // it to the first loud sample; nothing when the instrument stays silent.
  std::optional<double> note() {
    result_.store(-1);
    command_.store(kFire);
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < until) {
      if (const std::int64_t r = result_.load(); r >= 0) return static_cast<double>(r);
      std::this_thread::sleep_for(1ms);
    }
    command_.store(kNone);
    listening_.store(false);
    return std::nullopt;
  }
  // Lets the note go and silences the instrument.
  void release() {
    command_.store(kRelease);
    while (command_.load() == kRelease) std::this_thread::sleep_for(1ms);
  }

 private:
  enum : int { kNone, kFire, kRelease };
  static constexpr std::int64_t kQuietNeeded = 48000 / 4;  // the last note's tail is gone

  static jack_client_t* open(const char* name) {
    jack_status_t status{};
    jack_client_t* c = jack_client_open(name, JackNoStartServer, &status);
    if (!c) throw std::runtime_error(std::string("the probe's client ") + name + " did not open");
    return c;
  }

  static int both(jack_nframes_t frames, void* self) {
    static_cast<Probe*>(self)->send(frames);
    static_cast<Probe*>(self)->listen(frames);
    return 0;
  }
  static int sendOnly(jack_nframes_t frames, void* self) {
    static_cast<Probe*>(self)->send(frames);
    return 0;
  }
  static int listenOnly(jack_nframes_t frames, void* self) {
    static_cast<Probe*>(self)->listen(frames);
    return 0;
  }

  void send(jack_nframes_t frames) {
    void* midi = jack_port_get_buffer(out_, frames);
    jack_midi_clear_buffer(midi);
    const int command = command_.load();
    if (command == kFire && quiet_.load() >= kQuietNeeded) {
      const std::uint8_t breath[3] = {0xB0, 2, kBreath};
      const std::uint8_t on[3] = {0x90, kNote, 100};
      jack_midi_event_write(midi, 0, breath, 3);
      jack_midi_event_write(midi, 0, on, 3);
      sentAt_.store(jack_last_frame_time(sender_));
      listening_.store(true);
      command_.store(kNone);
    } else if (command == kRelease) {
      const std::uint8_t off[3] = {0x80, kNote, 0};
      const std::uint8_t breath[3] = {0xB0, 2, 0};
      const std::uint8_t soundOff[3] = {0xB0, 120, 0};
      jack_midi_event_write(midi, 0, off, 3);
      jack_midi_event_write(midi, 0, breath, 3);
      jack_midi_event_write(midi, 0, soundOff, 3);
      listening_.store(false);
      command_.store(kNone);
    }
  }

  void listen(jack_nframes_t frames) {
    const auto* in = static_cast<const float*>(jack_port_get_buffer(in_, frames));
    const jack_nframes_t cycle = jack_last_frame_time(listener_);
    std::int64_t quiet = quiet_.load();
    for (jack_nframes_t i = 0; i < frames; ++i) {
      if (std::abs(in[i]) <= kThreshold) {
        ++quiet;
        continue;
      }
      quiet = 0;
      if (listening_.exchange(false)) {
        // Frame times wrap around; their difference stays right.
        result_.store(static_cast<std::int32_t>(cycle + i - sentAt_.load()));
      }
    }
    quiet_.store(quiet);
  }

  std::vector<std::string> ports(const std::string& pattern, const char* type, unsigned long flags) const {
    std::vector<std::string> out;
    if (const char** names = jack_get_ports(sender_, pattern.c_str(), type, flags)) {
      for (const char** n = names; *n; ++n) out.emplace_back(*n);
      jack_free(names);
    }
    return out;
  }

  jack_client_t* sender_ = nullptr;
  jack_client_t* listener_ = nullptr;
  jack_port_t* out_ = nullptr;
  jack_port_t* in_ = nullptr;
  std::atomic<int> command_{kNone};
  std::atomic<std::int64_t> result_{-1};
  std::atomic<int> xruns_{0};
  // Written by the process threads.
  std::atomic<std::int64_t> quiet_{0};
  std::atomic<jack_nframes_t> sentAt_{0};
  std::atomic<bool> listening_{false};
};

// Threads that keep the processor busy beside the sound, at normal priority.
class BusyThreads {
 public:
  explicit BusyThreads(int count) {
    for (int i = 0; i < count; ++i) {
      threads_.emplace_back([this, i] {
        volatile double x = 1 + i;
        while (!stop_.load(std::memory_order_relaxed)) {
          for (int k = 0; k < 10000; ++k) x = std::sqrt(x * x + 1.0) - 0.5;
        }
      });
    }
  }
  ~BusyThreads() {
    stop_.store(true);
    for (auto& t : threads_) t.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

struct Figures {
  double median = -1, p90 = -1, worst = -1;
  int measured = 0;
  int missed = 0;
  int xruns = 0;
};

Figures play(Probe& probe) {
  std::vector<double> got;
  Figures f;
  const int xruns = probe.xruns();
  for (int i = 0; i < kNotes; ++i) {
    if (const auto frames = probe.note()) {
      got.push_back(*frames);
    } else {
      ++f.missed;
    }
    std::this_thread::sleep_for(150ms);
    probe.release();
  }
  f.xruns = probe.xruns() - xruns;
  f.measured = static_cast<int>(got.size());
  if (got.empty()) return f;
  std::sort(got.begin(), got.end());
  f.median = got[got.size() / 2];
  f.p90 = got[static_cast<std::size_t>(std::ceil(0.9 * static_cast<double>(got.size()))) - 1];
  f.worst = got.back();
  return f;
}

template <class Pred>
bool waitFor(Pred done, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// FluidSynth on the server: its shell reads a pipe we hold open; closing it
// ends the program.
class FluidSynth {
 public:
  explicit FluidSynth(const testing::JackServer& server) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> args = {"fluidsynth", "-a", "jack", "-m", "jack", "-r", "48000", "-R", "0", "-C", "0",
                                     kSoundFont};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envText;
    for (char** e = environ; *e; ++e) {
      if (std::string(*e).rfind("JACK_DEFAULT_SERVER=", 0) != 0) envText.emplace_back(*e);
    }
    envText.push_back("JACK_DEFAULT_SERVER=" + server.name());
    std::vector<char*> envp;
    for (auto& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);
    const int rc = posix_spawnp(&pid_, "fluidsynth", &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[0]);
    shell_ = fds[1];
    if (rc != 0) {
      ::close(shell_);
      throw std::runtime_error("cannot start fluidsynth (package fluidsynth)");
    }
  }
  ~FluidSynth() {
    ::close(shell_);
    for (int i = 0; i < 100; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
      std::this_thread::sleep_for(50ms);
    }
    ::kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  FluidSynth(const FluidSynth&) = delete;
  FluidSynth& operator=(const FluidSynth&) = delete;

 private:
  pid_t pid_ = -1;
  int shell_ = -1;
};

std::string post(std::uint16_t port, const std::string& target, const std::string& body) {
  return testing::roundTrip(port, testing::requestText("POST", target, port, body)).body;
}

bool midiConnected(std::uint16_t port) {
  const auto reply = testing::roundTrip(port, testing::requestText("GET", "/api/state", port));
  const auto doc = parseJson(reply.body);
  const Json* midi = doc ? jsonMember(*doc, "midi") : nullptr;
  const Json* connected = midi ? jsonMember(*midi, "connected") : nullptr;
  return connected && !connected->is_null();
}

// The ondrel program on the server, dry, its MIDI input on the probe.
Figures measureOndrel(const testing::JackServer& server, Probe& probe, const fs::path& program) {
  testing::OndrelProcess::Launch launch;
  launch.test = false;  // MIDI input on, as for a player
  launch.program = program;
  launch.env["ONDREL_MIDI_BACKEND"] = "jack";
  testing::OndrelProcess ondrel(server, launch);
  post(ondrel.port(), "/api/params", R"({"reverbWet": 0, "echoMix": 0, "noises": "off"})");
  if (!waitFor([&] { return midiConnected(ondrel.port()); }, 30s)) throw std::runtime_error("ondrel chose no MIDI source");
  if (!waitFor([&] { return probe.connect("Ondrel", false); }, 10s)) throw std::runtime_error("no output of ondrel");
  std::this_thread::sleep_for(2500ms);  // past the flush window of the new connection
  return play(probe);
}

Figures measureFluidSynth(const testing::JackServer& server, Probe& probe) {
  FluidSynth synth(server);
  if (!waitFor([&] { return probe.connect("fluidsynth", true); }, 60s)) throw std::runtime_error("no fluidsynth ports");
  std::this_thread::sleep_for(500ms);
  return play(probe);
}

double loadAverage() {
  std::ifstream in("/proc/loadavg");
  double one = 0;
  in >> one;
  return one;
}

void report(benchmark::State& state, const std::string& name, const Figures& f) {
  state.counters[name + "_median"] = f.median;
  state.counters[name + "_p90"] = f.p90;
  state.counters[name + "_worst"] = f.worst;
  state.counters[name + "_missed"] = f.missed;
  state.counters[name + "_xruns"] = f.xruns;
}

void BM_MidiToSound(benchmark::State& state) {
  const int period = static_cast<int>(state.range(0));
  const bool busy = state.range(1) != 0;
  const bool apart = state.range(2) != 0;
  const fs::path program = std::getenv("ONDREL_BENCH_PROGRAM") ? fs::path(std::getenv("ONDREL_BENCH_PROGRAM"))
                                                                : testing::ondrelProgram();
  const char* base = std::getenv("ONDREL_BENCH_BASE_PROGRAM");
  std::map<std::string, Figures> figures;
  const double loadBefore = loadAverage();
  for (auto _ : state) {
    testing::JackServer server(period, std::getenv("ONDREL_BENCH_JACK_RT") != nullptr);
    server.makeDefault();
    Probe probe(apart);
    std::optional<BusyThreads> threads;
    if (busy) threads.emplace(kBusyThreads);
    if (base) figures["ondrel-base"] = measureOndrel(server, probe, base);
    figures["ondrel"] = measureOndrel(server, probe, program);
    figures["fluidsynth"] = measureFluidSynth(server, probe);
  }
  state.counters["load_average"] = loadBefore;
  for (const auto& [name, f] : figures) report(state, name, f);
  std::printf("\n%4d frames, %-5s %s, %s (load %.1f)\n%40s %7s %7s %7s %s\n", period, busy ? "busy" : "quiet",
              apart ? "probe apart" : "probe in one client",
              std::getenv("ONDREL_BENCH_JACK_RT") ? "real-time server" : "server not real-time", loadBefore,
              "instrument", "median", "p90", "worst", "notes");
  for (const auto& [name, f] : figures) {
    std::printf("%40s %7.0f %7.0f %7.0f %d of %d, %d xruns\n", name.c_str(), f.median, f.p90, f.worst, f.measured,
                f.measured + f.missed, f.xruns);
  }
  std::fflush(stdout);
}
BENCHMARK(BM_MidiToSound)
    ->ArgsProduct({{64, 256}, {0, 1}, {0, 1}})
    ->ArgNames({"period", "busy", "apart"})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace
}  // namespace ondrel
