/*
 * Keeps the sax voice sounding on the default output. start() builds the voice, its holder and the
 * audio graph, opens the stream and sets a watchdog that reopens it when the sound stalls. Events,
 * meters, scope and bank switches reach the voice through holder_, an atomic pointer published
 * once the graph stands; before that they do nothing, return an empty result or throw. What the
 * device reports is copied into atomics and locked fields, so the readers do not have to ask the
 * device itself.
 */
#include "host/audio_host/audio_host.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "common/main_queue.h"
#include "engine/bank/bank.h"
#include "engine/room/room_fx.h"
#include "engine/voice/sax.h"
#include "host/engine_holder/sax_host.h"
#include "settings/config.h"
#include "settings/options.h"
#include "settings/params.h"

namespace ondrel {

namespace {

constexpr auto kWatchdogPeriod = std::chrono::milliseconds(1000);
constexpr auto kPurgeDelay = std::chrono::milliseconds(500);
constexpr double kFallbackRate = 48000;

}  // namespace

AudioHost::AudioHost(std::shared_ptr<const Bank> bank, std::shared_ptr<Config> cfg,
                     std::unique_ptr<AudioDevice> device, MainQueue& mainQueue)
    : bank_(std::move(bank)), cfg_(std::move(cfg)), mainQueue_(mainQueue), engine_(std::move(device)) {
  if (!bank_ || !cfg_) throw std::invalid_argument("the audio host needs a bank and a settings store");
}

// The order matters: resetting alive_ first turns work still queued into nothing, the device then
// loses a handler that holds this object, and the engine stops while the holder and the graph it
// renders still exist.
AudioHost::~AudioHost() {
  alive_.reset();
  watchdog_.reset();
  engine_.device()->setConfigurationChangeHandler(nullptr);
  engine_.stop();
}

// The token is tested when the work runs, not when it is queued. The lock is released right after
// the test, so the work and the destructor must run on the same thread.
std::function<void()> AudioHost::guarded(std::function<void(AudioHost&)> work) {
  std::weak_ptr<char> alive = alive_;
  return [this, alive, work = std::move(work)] {
    if (alive.lock()) work(*this);
  };
}

unsigned AudioHost::deviceBufferFrames() const {
  // Leaving the size to the device when the host does not manage it.
  if (!manageDevice_) return 0;
  return static_cast<unsigned>(cfg_->get(ParamId::bufferFrames));
}

void AudioHost::start() {
  AudioDevice& device = *engine_.device();
  {
    const OutputInfo info = device.defaultOutputInfo();
    std::lock_guard<std::mutex> guard(statusLock_);
    outputName_ = info.name;
    outputBT_ = info.bluetooth;
  }
  const unsigned frames = deviceBufferFrames();
  const double rate = engine_.outputSampleRate();
  // A rate of 0, a negative or a non-finite one means the device could not tell, and 48000 is
  // used. The rate is then kept for later restarts and new voices.
  sampleRate_.store(rate > 0 && std::isfinite(rate) ? rate : kFallbackRate, std::memory_order_release);
  const StreamFormat format{sampleRate(), 2};

  auto voice = std::make_shared<Sax>(bank(), cfg_, format.sampleRate, kQueueCapacity);
  saxHost_ = std::make_unique<SaxHost>(std::move(voice), format.sampleRate);
  // The render function keeps this bare pointer, so saxHost_ must outlive the graph's use of it.
  SaxHost* holder = saxHost_.get();
  nodes_ = buildGraph(engine_, *cfg_, format,
                      [holder](int n, float* l, float* r) { holder->render(n, l, r); });
  // The release store pairs with the acquire loads elsewhere: whoever sees the pointer also sees
  // the finished nodes_.
  holder_.store(holder, std::memory_order_release);
  engine_.setOutputVolume(static_cast<float>(cfg_->get(ParamId::monitorVolume)));

  engine_.start(format.sampleRate, frames);  // throws; no watchdog then
  readServerTiming();

  applyRoom(*nodes_->room, *cfg_);
  device.setConfigurationChangeHandler([this] { configChanged(); });
  watchdog_ = mainQueue_.repeat(kWatchdogPeriod, guarded([](AudioHost& h) { h.watchdogTick(); }));
}

void AudioHost::watchdogTick() {
  SaxHost* holder = holder_.load(std::memory_order_acquire);
  if (!holder) return;
  // RtAudio announces no device changes: the check compares the default
  // output and notices a stream that stopped, and posts a restart.
  engine_.device()->checkConfiguration();
  readServerTiming();  // JACK's period may change while it runs

  const std::int64_t t = holder->playingSampleTime();
  // Both signs are needed: a stream can claim to run while the sample time stands still.
  if (engine_.isRunning() && t != lastSampleTime_) {
    lastSampleTime_ = t;
    stalledTicks_ = 0;
    audioStalled_ = false;
    return;
  }
  lastSampleTime_ = t;
  ++stalledTicks_;
  // One tick without progress is let pass; the second, about two seconds after the last progress,
  // restarts. A successful restart clears the count, while after a failed one it stays, so the
  // next tick tries again.
  if (stalledTicks_ >= 2) {
    audioStalled_ = true;
    // The first reason is for a stream that runs without progress, the second for one that has
    // stopped.
    restartAudio(engine_.isRunning() ? "bị treo" : "bị dừng");
  }
}

void AudioHost::restartAudio(const std::optional<std::string>& reason) {
  AudioDevice& device = *engine_.device();
  // The stream is reopened even when it still runs: only one render thread
  // may ever pull the graph, and the device may have changed underneath.
  engine_.stop();
  {
    const OutputInfo info = device.defaultOutputInfo();
    std::lock_guard<std::mutex> guard(statusLock_);
    outputName_ = info.name;
    outputBT_ = info.bluetooth;
  }
  engine_.setOutputVolume(static_cast<float>(cfg_->get(ParamId::monitorVolume)));
  try {
    // At the engines' own rate: the voices survive the restart unchanged.
    engine_.start(sampleRate(), deviceBufferFrames());
    readServerTiming();
  } catch (const std::exception& e) {
    // Read on failure too, so that the period of the stream just closed does not linger.
    readServerTiming();
    ++restartFailures_;
    // Reported at failures 1, 15, 30 and so on; with one try per second that is about every 15
    // seconds instead of at each tick.
    if ((restartFailures_ == 1 || restartFailures_ % 15 == 0) && onAudioRestart_) {
      onAudioRestart_(std::string("Không bật lại được âm thanh (") + e.what() + "), đang thử lại…");
    }
    return;
  }
  if (nodes_) applyRoom(*nodes_->room, *cfg_);
  // A restart without a reason follows a change of device or settings and is neither counted nor
  // announced here.
  if (reason) {
    ++audioRestarts_;
    stalledTicks_ = 0;
    if (onAudioRestart_) onAudioRestart_("Âm thanh " + *reason + ", đã tự khởi động lại (" + outputName() + ")");
  }
  restartFailures_ = 0;
}

void AudioHost::configChanged() {
  // Posted and not run in place, because the caller may be in the middle of checkConfiguration()
  // or applyLive(), and the restart stops the engine.
  mainQueue_.post(guarded([](AudioHost& h) {
    h.restartAudio(std::nullopt);
    if (h.onOutputChange_) h.onOutputChange_();
  }));
}

void AudioHost::switchBank(std::shared_ptr<const Bank> bank) {
  if (!bank) throw std::invalid_argument("no bank to switch to");
  {
    std::lock_guard<std::mutex> guard(bankLock_);
    // Stored before the holder is looked at, so a bank chosen before start() is the one start()
    // builds its voice from.
    bank_ = bank;
  }
  SaxHost* holder = holder_.load(std::memory_order_acquire);
  if (!holder) return;
  // Built here, never on the render thread.
  holder->switchTo(std::make_shared<Sax>(std::move(bank), cfg_, sampleRate(), kQueueCapacity));
  // Guarded because the host may be destroyed before the delay is over.
  mainQueue_.postAfter(kPurgeDelay, guarded([](AudioHost& h) {
    if (SaxHost* hold = h.holder()) hold->purge();
  }));
}

void AudioHost::applyLive(const std::set<std::string>& keys) {
  if (!nodes_) return;
  // Several keys may lead to the same target; the flags make each target apply once per call.
  bool room = false, echo = false, volume = false, buffer = false;
  for (const std::string& key : keys) {
    switch (pushedTo(key)) {
      case PushedTo::none: break;
      case PushedTo::room: room = true; break;
      case PushedTo::echo: echo = true; break;
      case PushedTo::monitorVolume: volume = true; break;
      case PushedTo::bufferFrames: buffer = true; break;
    }
  }
  if (room) applyRoom(*nodes_->room, *cfg_);
  if (echo) applyEcho(*nodes_->room, *cfg_);
  if (volume) engine_.setOutputVolume(static_cast<float>(cfg_->get(ParamId::monitorVolume)));
  // A stream's block size is fixed when it opens: a new size means
  // reopening, as the device does after any change of its format. A sound
  // server's period (JACK's) does not follow the setting: reopening would
  // only interrupt the sound.
  if (buffer && manageDevice_ && !serverTiming()) {
    // Nothing is reopened when the stream already runs at the wanted size.
    if (deviceBufferFrames() != engine_.device()->bufferFrames()) configChanged();
  }
}

bool AudioHost::pushEvent(const Ev& ev) {
  SaxHost* holder = holder_.load(std::memory_order_acquire);
  if (!holder) return false;
  holder->push(ev);
  return true;
}

void AudioHost::midiEvent(const Ev& ev) {
  // An event that reached no voice is not logged, so a take does not hold notes that were not sent
  // on.
  if (pushEvent(ev)) takes_.logEvent(ev);
}

void AudioHost::midiEventAt(const Ev& ev, std::int64_t arrivedNs) {
  // An arrival time of 0 means none is known, and the event is handled as arriving now.
  if (arrivedNs == 0) {
    midiEvent(ev);
    return;
  }
  SaxHost* holder = holder_.load(std::memory_order_acquire);
  if (!holder) return;
  holder->pushArrived(ev, arrivedNs);
  logEvent(ev, arrivedNs);
}

// Unlike midiEvent(), this does not log the event into the take.
void AudioHost::eventNow(const Ev& ev, int frame) noexcept {
  if (SaxHost* holder = holder_.load(std::memory_order_acquire)) holder->pushNow(ev, frame);
}

void AudioHost::logEvent(const Ev& ev, std::int64_t arrivedNs) {
  // The take's clock is the steady clock: the event's age carries over.
  const std::int64_t age = std::max<std::int64_t>(hostClockNs() - arrivedNs, 0);
  // An event that arrived 3 ms ago is logged 3 ms before now. The age is held at 0 or above, so an
  // arrival time ahead of the clock does not put the event in the future.
  takes_.logEvent(ev, PerformanceLog::Clock::now() - std::chrono::nanoseconds(age));
}

// The values are stored one by one, so a reader on another thread may briefly pair a new period
// with the old latency.
void AudioHost::readServerTiming() {
  const auto timing = engine_.device()->serverTiming();
  serverPeriod_.store(timing ? timing->periodFrames : 0, std::memory_order_relaxed);
  serverLatency_.store(timing ? timing->latencyFrames : 0, std::memory_order_relaxed);
  xruns_.store(engine_.device()->xruns(), std::memory_order_relaxed);
}

std::optional<AudioDevice::ServerTiming> AudioHost::serverTiming() const {
  const unsigned period = serverPeriod_.load(std::memory_order_relaxed);
  if (period == 0) return std::nullopt;
  return AudioDevice::ServerTiming{period, serverLatency_.load(std::memory_order_relaxed)};
}

std::shared_ptr<const Telemetry> AudioHost::liveTelemetry() const {
  SaxHost* holder = holder_.load(std::memory_order_acquire);
  if (!holder) return nullptr;
  std::shared_ptr<Sax> voice = holder->playing();
  const Telemetry* tele = &voice->tele;
  // The result points at the telemetry but shares ownership of the whole voice, so it stays valid
  // for its holder after a bank switch.
  return std::shared_ptr<const Telemetry>(std::move(voice), tele);
}

std::vector<float> AudioHost::liveScope(int frames) const {
  SaxHost* holder = holder_.load(std::memory_order_acquire);
  if (!holder || frames <= 0) return {};
  const std::shared_ptr<Sax> voice = holder->playing();
  const std::int64_t end = voice->ringPosition();
  // Limited to what the ring holds and to what has been written so far, so a new voice gives a
  // shorter result.
  const std::int64_t n = std::min<std::int64_t>({frames, Sax::ringSize, end});
  std::vector<float> out(static_cast<std::size_t>(n));
  // Runs from oldest to newest: with end at 100 and n at 4 it reads positions 96 to 99. The mask
  // wraps them into the ring and needs a ring size that is a power of two.
  for (std::int64_t i = 0; i < n; ++i) out[static_cast<std::size_t>(i)] = voice->ringSample(static_cast<int>((end - n + i) & (Sax::ringSize - 1)));
  return out;
}

std::filesystem::path AudioHost::startRecording(const std::filesystem::path& folder,
                                                const std::optional<std::string>& name) {
  // The holder is published after the graph is built.
  if (!holder_.load(std::memory_order_acquire)) throw std::logic_error("the audio output has not started");
  return takes_.start(*nodes_->recMixer, folder, name);
}

std::filesystem::path AudioHost::startRecordingExact(const std::filesystem::path& folder, const std::string& base) {
  if (!holder_.load(std::memory_order_acquire)) throw std::logic_error("the audio output has not started");
  return takes_.startExact(*nodes_->recMixer, folder, base);
}

std::optional<TakeResult> AudioHost::stopRecording() { return takes_.stop(); }

Meters AudioHost::takeMeters() {
  Meters m;
  if (SaxHost* holder = holder_.load(std::memory_order_acquire)) {
    const std::shared_ptr<Sax> voice = holder->playing();
    const double peak = voice->tele.take(TL::peak);
    const double sumSq = voice->tele.take(TL::sumSq);
    const double nSq = voice->tele.take(TL::nSq);
    m.peak = peak;
    // A sum of squares of 2 over 8 samples gives an rms of 0.5; with no samples it is 0, which
    // avoids dividing by zero.
    m.rms = nSq > 0 ? std::sqrt(sumSq / nSq) : 0.0;
  }
  std::lock_guard<std::mutex> guard(meterLock_);
  // Kept so that meters() can repeat the last reading without taking from the telemetry again.
  lastMeters_ = m;
  return m;
}

Meters AudioHost::meters() const {
  std::lock_guard<std::mutex> guard(meterLock_);
  return lastMeters_;
}

std::vector<double> AudioHost::spectrumNow() {
  SaxHost* holder = holder_.load(std::memory_order_acquire);
  // Before the start each band reads the floor, so the caller gets the usual number of values.
  if (!holder) return std::vector<double>(spectrum_.freqs().size(), SpectrumAnalyzer::floorDb);
  const std::shared_ptr<Sax> voice = holder->playing();
  return spectrum_.compute(voice->scopeRing(), Sax::ringSize, voice->ringPosition(), sampleRate());
}

// Returns a shared pointer copied under the lock, so the caller's bank lives on when switchBank()
// replaces it.
std::shared_ptr<const Bank> AudioHost::bank() const {
  std::lock_guard<std::mutex> guard(bankLock_);
  return bank_;
}

std::string AudioHost::outputName() const {
  std::lock_guard<std::mutex> guard(statusLock_);
  return outputName_;
}

bool AudioHost::outputBT() const {
  std::lock_guard<std::mutex> guard(statusLock_);
  return outputBT_;
}

}  // namespace ondrel
