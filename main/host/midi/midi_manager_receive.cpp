// The receive path: flush window, capture lines, latency, parsing, breath
// tracking and delivery, on a read thread or in two halves around the audio
// thread; the breath watchdog.
#include <algorithm>
#include <chrono>
#include <limits>

#include "host/midi/capture_lines.h"
#include "host/midi/midi_manager.h"
#include "settings/config.h"

namespace ondrel {

namespace {
constexpr std::size_t kMaxPacketBytes = 256;
constexpr double kLatencyWeight = 0.08;
// How often the input thread looks for what the audio thread left it: the
// audio thread makes no system call to wake it. Events it delivers itself
// (no audio cycle followed) do wake it.
constexpr auto kFollowPoll = std::chrono::milliseconds(5);

// What the audio thread leaves the input thread of one packet; its bytes
// and its events follow it in the record.
struct Arrival {
  MidiTimeStamp stamp = 0;    // the packet's time stamp; 0 none
  MidiTimeStamp arrived = 0;  // when the audio thread took it
  std::uint32_t byteCount = 0;
  std::uint32_t eventCount = 0;
  bool delivered = false;  // the events reached the engine on the audio thread
  bool breath = false;     // a breath value among them: the watchdog runs
};

// The note-off that lets go of a stale key.
constexpr Ev staleKeyOff(int note) noexcept { return Ev{0, EvKind::noteOff, note, 0}; }

template <class T>
std::span<const std::byte> bytesOf(const T* p, std::size_t n) {
  return std::as_bytes(std::span<const T>(p, n));
}
}  // namespace

void MidiManager::receive(MidiPacketList list) {
  // The flush window runs on the monotonic clock: a step of the wall clock
  // must not silence the instrument.
  if (hostNow_() < flushUntil_.load(std::memory_order_acquire)) {
    dropped_.fetch_add(static_cast<std::int64_t>(list.size()), std::memory_order_relaxed);
    return;
  }
  for (const MidiPacket& packet : list) {
    const std::span<const std::uint8_t> bytes(packet.data, std::min(packet.size, kMaxPacketBytes));

    {
      std::lock_guard lock(capLock_);
      if (capFd_ >= 0 && !bytes.empty()) {
        const MidiTimeStamp stamp = packet.timeStamp != 0 ? packet.timeStamp : hostNow_();
        const double t = static_cast<double>(stamp) * kHostTicksToSeconds - capStart_;
        capCount_ += static_cast<std::int64_t>(appendCaptureLines(capBuffer_, t, bytes));
      }
    }

    if (packet.timeStamp != 0) {
      const MidiTimeStamp now = hostNow_();
      if (now >= packet.timeStamp) {
        const double lat = static_cast<double>(now - packet.timeStamp) * kHostTicksToSeconds;
        if (lat < 1.0) {  // older stamps are clock artefacts
          std::lock_guard lock(latLock_);
          latEMA_ = latEMA_ < 0 ? lat : kLatencyWeight * lat + (1 - kLatencyWeight) * latEMA_;
        }
      }
    }

    noteInputGaps();
    for (const Ev& ev : parser_.feed(bytes)) {
      if (revealsBreathController(ev)) breathCCSeen_.store(static_cast<int>(ev.a), std::memory_order_relaxed);
      const BreathSource source = resolveBreathSource(cfg_.get(ParamId::breathCC), breathCCSeen());
      const std::optional<int> value = source.valueOf(ev);
      if (value) {
        breath_.noteBreath(*value, hostSeconds());
        startWatchdogOnce();
      }
      staleKeys_.before(ev, value, hostSeconds(), [&](int note) { emit(staleKeyOff(note), packet.timeStamp); });
      lastActivityNs_.store(std::chrono::duration_cast<std::chrono::nanoseconds>(wallNow_().time_since_epoch()).count(),
                            std::memory_order_relaxed);
      emit(ev, packet.timeStamp);
    }
  }
}

void MidiManager::noteInputGaps() noexcept {
  const std::int64_t gaps = system_->inputGaps();
  if (gaps != inputGapsSeen_) staleKeys_.inputLost();
  inputGapsSeen_ = gaps;
}

void MidiManager::emit(const Ev& ev, MidiTimeStamp arrived) {
  std::lock_guard lock(emitLock_);
  if (onEvent_) onEvent_(ev, arrived);
}

void MidiManager::receiveNow(MidiPacketList list) noexcept {
  const MidiTimeStamp now = hostNow_();
  if (now < flushUntil_.load(std::memory_order_acquire)) {
    dropped_.fetch_add(static_cast<std::int64_t>(list.size()), std::memory_order_relaxed);
    return;
  }
  bool wake = false;
  const double nowSeconds = static_cast<double>(now) * kHostTicksToSeconds;
  noteInputGaps();
  for (const MidiPacket& packet : list) {
    const std::span<const std::uint8_t> bytes(packet.data, std::min(packet.size, kMaxPacketBytes));
    // A byte completes at most one event.
    Ev parsed[kMaxPacketBytes];
    std::size_t parsedCount = 0;
    parser_.feedEach(bytes, [&](const Ev& ev) noexcept { parsed[parsedCount++] = ev; });

    Arrival a;
    a.stamp = packet.timeStamp;
    a.arrived = now;
    a.byteCount = static_cast<std::uint32_t>(bytes.size());
    a.delivered = packet.cycleFrame >= 0 && onEventNow_;
    // What was handed on: the parsed events, and before them the note-offs
    // of stale keys, which the take's log hears of too.
    Ev events[kMaxPacketBytes + StaleKeys::kKeys];
    std::size_t count = 0;
    auto handOn = [&](const Ev& ev) noexcept {
      events[count++] = ev;
      if (a.delivered) onEventNow_(ev, packet.cycleFrame);
    };
    for (std::size_t i = 0; i < parsedCount; ++i) {
      const Ev& ev = parsed[i];
      if (revealsBreathController(ev)) breathCCSeen_.store(static_cast<int>(ev.a), std::memory_order_relaxed);
      const BreathSource source = resolveBreathSource(cfg_.get(ParamId::breathCC), breathCCSeen());
      const std::optional<int> value = source.valueOf(ev);
      if (value) {
        breath_.noteBreath(*value, nowSeconds);
        a.breath = true;
      }
      staleKeys_.before(ev, value, nowSeconds, [&](int note) noexcept { handOn(staleKeyOff(note)); });
      lastActivityNs_.store(std::chrono::duration_cast<std::chrono::nanoseconds>(wallNow_().time_since_epoch()).count(),
                            std::memory_order_relaxed);
      handOn(ev);
    }
    a.eventCount = static_cast<std::uint32_t>(count);
    if (!arrivals_->write({bytesOf(&a, 1), std::as_bytes(bytes), bytesOf(events, count)})) {
      arrivalsLost_.fetch_add(1, std::memory_order_relaxed);
    }
    wake = wake || !a.delivered;
  }
  // No audio of ours follows on this thread: waking the input thread costs
  // the sound nothing.
  if (wake) followerWake_.release();
}

void MidiManager::followLoop() {
  std::vector<std::byte> record;
  for (;;) {
    const bool stopping = followerStop_.load(std::memory_order_acquire);
    while (arrivals_->read(record)) follow(record);
    if (stopping) return;
    (void)followerWake_.try_acquire_for(kFollowPoll);
  }
}

void MidiManager::follow(std::span<const std::byte> record) {
  Arrival a;
  if (record.size() < sizeof a) return;
  std::memcpy(&a, record.data(), sizeof a);
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(record.data() + sizeof a),
                                            std::min<std::size_t>(a.byteCount, record.size() - sizeof a));
  const std::size_t eventsAt = sizeof a + bytes.size();
  std::vector<Ev> events(std::min<std::size_t>(a.eventCount, (record.size() - eventsAt) / sizeof(Ev)));
  if (!events.empty()) std::memcpy(events.data(), record.data() + eventsAt, events.size() * sizeof(Ev));

  const MidiTimeStamp at = a.stamp != 0 ? a.stamp : a.arrived;
  {
    std::lock_guard lock(capLock_);
    if (capFd_ >= 0 && !bytes.empty()) {
      const double t = static_cast<double>(at) * kHostTicksToSeconds - capStart_;
      capCount_ += static_cast<std::int64_t>(appendCaptureLines(capBuffer_, t, bytes));
    }
  }
  if (a.stamp != 0 && a.arrived >= a.stamp) {
    const double lat = static_cast<double>(a.arrived - a.stamp) * kHostTicksToSeconds;
    if (lat < 1.0) {  // older stamps are clock artefacts
      std::lock_guard lock(latLock_);
      latEMA_ = latEMA_ < 0 ? lat : kLatencyWeight * lat + (1 - kLatencyWeight) * latEMA_;
    }
  }
  if (a.breath) startWatchdogOnce();
  for (const Ev& ev : events) {
    if (a.delivered) {
      if (onArrived_) onArrived_(ev, at);
    } else {
      emit(ev, at);
    }
  }
}

void MidiManager::stopFollower() {
  if (!follower_.joinable()) return;
  followerStop_.store(true, std::memory_order_release);
  followerWake_.release();
  follower_.join();
}

void MidiManager::startWatchdogOnce() {
  std::call_once(watchdogOnce_, [this] {
    using namespace std::chrono;
    const auto tick = duration_cast<nanoseconds>(duration<double>(BreathWatchdog::kTickSeconds));
    watchdogQueue_ = std::make_unique<SerialQueue>("pemblo.breath-watchdog");
    watchdogTimer_ = watchdogQueue_->schedule(tick, tick, [this] { watchdogTick(); });
  });
}

void MidiManager::watchdogTick() {
  if (!breath_.tick(hostSeconds())) return;
  breathRescues_.fetch_add(1, std::memory_order_relaxed);
  emit(resolveBreathSource(cfg_.get(ParamId::breathCC), breathCCSeen()).zeroEvent(), 0);
}

std::optional<int> MidiManager::breathCCSeen() const {
  const int seen = breathCCSeen_.load(std::memory_order_relaxed);
  return seen < 0 ? std::nullopt : std::optional<int>(seen);
}

std::optional<std::string> MidiManager::fluteMode() const {
  const auto seen = breathCCSeen();
  if (seen == 2) return "normal";
  if (seen == 11 || seen == 74) return "midi";
  return std::nullopt;
}

std::optional<double> MidiManager::inputLatencyMs() const {
  std::lock_guard lock(latLock_);
  if (latEMA_ < 0) return std::nullopt;
  return latEMA_ * 1000;
}

std::optional<std::chrono::system_clock::time_point> MidiManager::lastActivity() const {
  const auto ns = lastActivityNs_.load(std::memory_order_relaxed);
  if (ns == std::numeric_limits<std::int64_t>::min()) return std::nullopt;
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(ns)));
}

}  // namespace ondrel
