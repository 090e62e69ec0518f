// The receive path: on a read thread (flush window, capture lines, latency,
// parsing, breath tracking, stale keys and delivery), or the input thread
// behind the real-time half (midi_realtime_receiver.h); the breath watchdog.
#include <algorithm>
#include <chrono>
#include <limits>

#include "host/midi/capture_lines.h"
#include "host/midi/midi_manager.h"
#include "settings/config.h"

namespace ondrel {

namespace {
constexpr double kLatencyWeight = 0.08;
// How often the input thread looks for what the audio thread left it: the
// audio thread makes no system call to wake it. Events it delivers itself
// (no audio cycle followed) do wake it.
constexpr auto kFollowPoll = std::chrono::milliseconds(5);
}  // namespace

std::int64_t MidiManager::wallNs() const {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(wallNow_().time_since_epoch()).count();
}

void MidiManager::captureLines(MidiTimeStamp at, std::span<const std::uint8_t> bytes) {
  std::lock_guard lock(capture_.lock);
  if (capture_.fd < 0 || bytes.empty()) return;
  const double t = static_cast<double>(at) * kHostTicksToSeconds - capture_.start;
  capture_.count += static_cast<std::int64_t>(appendCaptureLines(capture_.buffer, t, bytes));
}

void MidiManager::noteLatency(MidiTimeStamp stamp, MidiTimeStamp now) {
  if (stamp == 0 || now < stamp) return;
  const double lat = static_cast<double>(now - stamp) * kHostTicksToSeconds;
  if (lat >= 1.0) return;  // older stamps are clock artefacts
  std::lock_guard lock(latency_.lock);
  latency_.ema = latency_.ema < 0 ? lat : kLatencyWeight * lat + (1 - kLatencyWeight) * latency_.ema;
}

void MidiManager::receive(MidiPacketList list) {
  // The flush window runs on the monotonic clock: a step of the wall clock
  // must not silence the instrument.
  if (input_.flushing(hostNow_(), list.size())) return;
  for (const MidiPacket& packet : list) {
    const std::span<const std::uint8_t> bytes(packet.data, std::min(packet.size, kMidiPacketBytesRead));
    captureLines(packet.timeStamp != 0 ? packet.timeStamp : hostNow_(), bytes);
    if (packet.timeStamp != 0) noteLatency(packet.timeStamp, hostNow_());
    input_.noteGaps(system_->inputGaps());
    for (const Ev& ev : input_.parser.feed(bytes)) {
      const auto emitNow = [&](const Ev& e) { emit(e, packet.timeStamp); };
      if (input_.take(ev, cfg_.get(ParamId::breathCC), hostSeconds(), wallNs(), emitNow)) startWatchdogOnce();
      emit(ev, packet.timeStamp);
    }
  }
}

void MidiManager::emit(const Ev& ev, MidiTimeStamp arrived) {
  std::lock_guard lock(delivery_.lock);
  if (delivery_.onEvent) delivery_.onEvent(ev, arrived);
}

void MidiManager::followLoop() {
  for (;;) {
    const bool stopping = follower_.stop.load(std::memory_order_acquire);
    while (auto arrival = realtime_->next()) follow(*arrival);
    if (stopping) return;
    realtime_->wait(kFollowPoll);
  }
}

void MidiManager::follow(const MidiArrival& a) {
  const MidiTimeStamp at = a.stamp != 0 ? a.stamp : a.arrived;
  captureLines(at, a.bytes);
  noteLatency(a.stamp, a.arrived);
  if (a.breath) startWatchdogOnce();
  for (const Ev& ev : a.events) {
    if (a.delivered) {
      if (delivery_.onArrived) delivery_.onArrived(ev, at);
    } else {
      emit(ev, at);
    }
  }
}

void MidiManager::stopFollower() {
  if (!follower_.thread.joinable()) return;
  follower_.stop.store(true, std::memory_order_release);
  realtime_->wake();
  follower_.thread.join();
}

void MidiManager::startWatchdogOnce() {
  std::call_once(watchdog_.once, [this] {
    using namespace std::chrono;
    const auto tick = duration_cast<nanoseconds>(duration<double>(BreathWatchdog::kTickSeconds));
    watchdog_.queue = std::make_unique<SerialQueue>("pemblo.breath-watchdog");
    watchdog_.timer = watchdog_.queue->schedule(tick, tick, [this] { watchdogTick(); });
  });
}

void MidiManager::watchdogTick() {
  if (!input_.breath.tick(hostSeconds())) return;
  watchdog_.rescues.fetch_add(1, std::memory_order_relaxed);
  emit(resolveBreathSource(cfg_.get(ParamId::breathCC), breathCCSeen()).zeroEvent(), 0);
}

std::optional<int> MidiManager::breathCCSeen() const { return input_.seenBreathController(); }

std::optional<std::string> MidiManager::fluteMode() const {
  const auto seen = breathCCSeen();
  if (seen == 2) return "normal";
  if (seen == 11 || seen == 74) return "midi";
  return std::nullopt;
}

std::optional<double> MidiManager::inputLatencyMs() const {
  std::lock_guard lock(latency_.lock);
  if (latency_.ema < 0) return std::nullopt;
  return latency_.ema * 1000;
}

std::optional<std::chrono::system_clock::time_point> MidiManager::lastActivity() const {
  const auto ns = input_.lastActivityNs.load(std::memory_order_relaxed);
  if (ns == MidiInputState::kNone) return std::nullopt;
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(ns)));
}

}  // namespace ondrel
