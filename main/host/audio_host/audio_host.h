#pragma once
// The live output of the instrument: the audio engine on the default output
// device, the output graph, the engine holder with the playing voice and the
// spectrum analyzer. It follows the default output and its buffer size,
// watches the render thread once a second and restarts the output when it
// stalls or the audio configuration changes, switches banks with a
// crossfade, re-applies room, echo, monitor volume and buffer size after a
// settings change, takes input events into the playing voice, and measures
// meters and the spectrum.
//
// Threads: start, the watchdog, restarts, applyLive and the delayed purge
// run on the main thread (through the MainQueue); switchBank, midiEvent,
// midiEventAt, logEvent and the readers run on any thread; the render thread
// runs the graph, and eventNow just before it (input that arrived on the
// render thread itself: JACK MIDI in the client that plays the output).

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/events/event.h"
#include "engine/voice/telemetry.h"
#include "host/audio/audio_device.h"
#include "host/graph/audio_engine.h"
#include "host/graph/output_graph.h"
#include "host/spectrum/spectrum_analyzer.h"
#include "host/recording/take_recorder.h"

namespace ondrel {

class Bank;
class Config;
class MainQueue;
class MainTimer;
class Sax;
class SaxHost;

// A setting reaches the render thread by one of two roads. The voice pulls
// every parameter by ParamId each sub-block, so most changes need nothing
// more. The settings whose schema row says `pushed` go into the output graph
// through AudioHost::applyLive instead; a controller that changes settings
// hands it the changed keys (all of them: the others are ignored).

struct Meters {
  double peak = 0;
  double rms = 0;
};

class AudioHost {
 public:
  static constexpr int kQueueCapacity = 8192;

  // No audio starts yet. `mainQueue` must outlive the host.
  AudioHost(std::shared_ptr<const Bank> bank, std::shared_ptr<Config> cfg, std::unique_ptr<AudioDevice> device,
            MainQueue& mainQueue);
  // Main thread.
  ~AudioHost();
  AudioHost(const AudioHost&) = delete;
  AudioHost& operator=(const AudioHost&) = delete;

  // Main thread. Opens the live output; throws AudioDeviceError when the
  // device does not start (the graph and holder stay built, no watchdog).
  void start();

  // Any thread. Before start only the stored bank changes; afterwards a new
  // voice for it crossfades in at the next block.
  void switchBank(std::shared_ptr<const Bank> bank);
  // Main thread, after a settings change: the keys whose values changed.
  void applyLive(const std::set<std::string>& keys);
  // ---- The engines ----
  // Two engines matter to other threads: the one that receives input (the
  // pending one while a swap waits, so nothing played during a swap is lost)
  // and the one being heard. Nothing else of them is offered.
  //
  // Any thread: `ev` into the event queue of the engine that receives
  // input; false before start.
  bool pushEvent(const Ev& ev);
  // Any thread: pushEvent, and into the running take's performance log.
  void midiEvent(const Ev& ev);
  // Any thread: `ev`, which arrived at `arrivedNs` (host clock, as MIDI time
  // stamps; 0: now), due a fixed time after it arrived on the output's clock
  // (one block; SaxHost::pushArrived), whenever the caller ran; and into
  // the take's log at its arrival.
  void midiEventAt(const Ev& ev, std::int64_t arrivedNs);
  // Render thread, before the block it belongs to: `ev` into that block at
  // frame `frame`. Not logged: logEvent follows from another thread.
  void eventNow(const Ev& ev, int frame) noexcept ONDREL_NONBLOCKING;
  // Any thread: an event that already reached the engine (eventNow) into
  // the running take's log, at its arrival (host clock).
  void logEvent(const Ev& ev, std::int64_t arrivedNs);
  // Any thread: the telemetry slots of the engine being heard (its note,
  // breath, levels and controller state), which keep that engine alive while
  // held; null before start.
  std::shared_ptr<const Telemetry> liveTelemetry() const;
  // Any thread: the last `frames` (at most Sax::ringSize) output samples of
  // the engine being heard (its scope ring), oldest first; empty before
  // start.
  std::vector<float> liveScope(int frames) const;

  // ---- Takes ----
  // Any thread, after start. Starts a take of what the player hears in
  // `folder`, or returns the running take's location; throws when the
  // output has not started or the folder or file cannot be made.
  std::filesystem::path startRecording(const std::filesystem::path& folder, const std::optional<std::string>& name);
  // The same at exactly <folder>/<base>.wav (a capture's audio beside its
  // other files); std::system_error EEXIST when that file exists.
  std::filesystem::path startRecordingExact(const std::filesystem::path& folder, const std::string& base);
  // Any thread. The finished take; nothing when none ran.
  std::optional<TakeResult> stopRecording();
  TakeStatus recording() const { return takes_.status(); }

  // Any thread. Peak and RMS of what the engine being heard rendered since
  // the last reading (`host.live` telemetry); meters() repeats the last
  // reading without taking.
  Meters takeMeters();
  Meters meters() const;
  // Any thread, after start: 96 band levels of the heard engine's output.
  std::vector<double> spectrumNow();

  // ---- Status ----
  std::shared_ptr<const Bank> bank() const;
  std::string outputName() const;
  bool outputBT() const;
  double sampleRate() const noexcept { return sampleRate_.load(std::memory_order_acquire); }
  // What a sound server imposes on the output (JACK: its period and the
  // playback latency of our ports), as of the last start, restart or
  // watchdog tick; nothing when the output follows the bufferFrames setting.
  std::optional<AudioDevice::ServerTiming> serverTiming() const;
  int audioRestarts() const noexcept { return audioRestarts_.load(); }
  // Times the output was late (JACK's xruns), as of the last watchdog tick.
  std::int64_t xruns() const noexcept { return xruns_.load(std::memory_order_relaxed); }
  bool audioStalled() const noexcept { return audioStalled_.load(); }
  const SpectrumAnalyzer& spectrum() const noexcept { return spectrum_; }

  // Whether the host sets the device's buffer size (cleared in test mode).
  void setManageDevice(bool manage) { manageDevice_ = manage; }
  bool manageDevice() const { return manageDevice_; }

  // Installed by the controller; both called on the main thread.
  // After every restart caused by a configuration change, after the attempt.
  void setOnOutputChange(std::function<void()> callback) { onOutputChange_ = std::move(callback); }
  // A user-visible message after a successful stall restart and after
  // failed restarts (the 1st, 15th, 30th …).
  void setOnAudioRestart(std::function<void(const std::string&)> callback) { onAudioRestart_ = std::move(callback); }

 private:
  friend struct AudioHostTestAccess;

  // The output graph (null before start), the engine running it and the
  // engine holder (null before start).
  GraphNodes* nodes() noexcept { return nodes_ ? &*nodes_ : nullptr; }
  AudioEngine& engine() noexcept { return engine_; }
  SaxHost* holder() const noexcept { return holder_.load(std::memory_order_acquire); }
  void watchdogTick();
  void restartAudio(const std::optional<std::string>& reason);
  void configChanged();
  void readServerTiming();
  unsigned deviceBufferFrames() const;
  // A task for the main queue that runs only while the host lives.
  std::function<void()> guarded(std::function<void(AudioHost&)> work);

  std::shared_ptr<const Bank> bank_;
  mutable std::mutex bankLock_;
  const std::shared_ptr<Config> cfg_;
  MainQueue& mainQueue_;
  AudioEngine engine_;
  std::unique_ptr<SaxHost> saxHost_;
  std::atomic<SaxHost*> holder_{nullptr};  // saxHost_ as other threads see it
  std::optional<GraphNodes> nodes_;
  // After the graph: a running take ends before its recording mixer goes.
  TakeRecorder takes_;

  mutable std::mutex statusLock_;  // outputName_, outputBT_
  std::string outputName_ = "?";
  bool outputBT_ = false;
  std::atomic<double> sampleRate_{48000};
  // serverTiming: 0 frames of period when none is imposed.
  std::atomic<unsigned> serverPeriod_{0};
  std::atomic<unsigned> serverLatency_{0};
  SpectrumAnalyzer spectrum_;

  std::function<void()> onOutputChange_;
  std::function<void(const std::string&)> onAudioRestart_;
  bool manageDevice_ = true;

  std::unique_ptr<MainTimer> watchdog_;
  std::int64_t lastSampleTime_ = -1;
  int stalledTicks_ = 0;
  int restartFailures_ = 0;
  std::atomic<int> audioRestarts_{0};
  std::atomic<std::int64_t> xruns_{0};
  std::atomic<bool> audioStalled_{false};

  mutable std::mutex meterLock_;
  Meters lastMeters_;

  std::shared_ptr<char> alive_ = std::make_shared<char>(0);
};

}  // namespace ondrel
