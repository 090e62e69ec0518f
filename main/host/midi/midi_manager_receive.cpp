// The receive path: flush window, capture lines, latency, parsing, breath
// tracking and delivery; the breath watchdog.
#include <algorithm>
#include <limits>

#include "host/midi/capture_lines.h"
#include "host/midi/midi_manager.h"
#include "settings/config.h"

namespace ondrel {

namespace {
constexpr std::size_t kMaxPacketBytes = 256;
constexpr double kLatencyWeight = 0.08;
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

    for (const Ev& ev : parser_.feed(bytes)) {
      if (revealsBreathController(ev)) breathCCSeen_.store(static_cast<int>(ev.a), std::memory_order_relaxed);
      const BreathSource source = resolveBreathSource(cfg_.get(ParamId::breathCC), breathCCSeen());
      if (auto value = source.valueOf(ev)) {
        breath_.noteBreath(*value, hostSeconds());
        startWatchdogOnce();
      }
      lastActivityNs_.store(std::chrono::duration_cast<std::chrono::nanoseconds>(wallNow_().time_since_epoch()).count(),
                            std::memory_order_relaxed);
      emit(ev);
    }
  }
}

void MidiManager::emit(const Ev& ev) {
  std::lock_guard lock(emitLock_);
  if (onEvent_) onEvent_(ev);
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
  emit(resolveBreathSource(cfg_.get(ParamId::breathCC), breathCCSeen()).zeroEvent());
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
