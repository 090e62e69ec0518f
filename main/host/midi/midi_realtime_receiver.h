#pragma once
// The real-time half of MidiManager's receive path, for a MIDI service that
// hands its input over on the audio thread (JACK: MidiSystem::realtimeInput).
// For each packet of a cycle: the flush window, the parser, the breath and
// activity tracking and the stale keys (MidiInputState), then each event to
// the engine at its frame of the cycle rendered next (onEventNow). What
// would lock or allocate (capture lines, the latency estimate, the take's
// log, the ordinary delivery of events no audio cycle follows) goes to the
// manager's input thread as one record per packet, through a lock-free ring.
//
// Threads: receive runs on the audio thread and neither locks, allocates nor
// makes a system call, except to wake the input thread for a packet no
// audio cycle of ours follows (then the sound does not wait on it). next,
// wait and the constructor run on control threads.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <semaphore>
#include <vector>

#include "engine/events/event.h"
#include "engine/rt/realtime.h"
#include "engine/rt/spsc_byte_ring.h"
#include "host/midi/midi_input_state.h"
#include "host/midi/midi_system.h"

namespace ondrel {

class Config;

// One packet as the input thread gets it.
struct MidiArrival {
  MidiTimeStamp stamp = 0;    // the packet's time stamp; 0 none
  MidiTimeStamp arrived = 0;  // when the audio thread took it
  std::vector<std::uint8_t> bytes;
  // What was handed on: the parsed events, each stale key's note-off
  // before the event that found it stale.
  std::vector<Ev> events;
  bool delivered = false;  // the events reached the engine on the audio thread
  bool breath = false;     // a breath value among them: the watchdog runs
};

class MidiRealtimeReceiver {
 public:
  // On the audio thread: the event, at frame `frame` of the cycle rendered next.
  using EventNowHandler = std::function<void(const Ev&, int frame)>;
  // `state`, `cfg` and `system` outlive the receiver.
  MidiRealtimeReceiver(MidiInputState& state, const Config& cfg, const MidiSystem& system,
                       std::function<MidiTimeStamp()> hostNow,
                       std::function<std::chrono::system_clock::time_point()> wallNow, EventNowHandler onEventNow);

  // The audio thread: one cycle's packets.
  void receive(MidiPacketList list) noexcept ONDREL_NONBLOCKING;

  // The input thread: the next packet, if the audio thread left one.
  std::optional<MidiArrival> next();
  // The input thread: until woken (a packet no cycle follows, or wake) or
  // `limit` passes.
  void wait(std::chrono::milliseconds limit);
  void wake();
  // Packets the full ring refused (their capture lines and log entries).
  std::int64_t lost() const noexcept { return lost_.load(std::memory_order_relaxed); }

 private:
  MidiInputState& state_;
  const Config& cfg_;
  const MidiSystem& system_;
  std::function<MidiTimeStamp()> hostNow_;
  std::function<std::chrono::system_clock::time_point()> wallNow_;
  EventNowHandler onEventNow_;
  std::unique_ptr<SpscByteRing> ring_;  // audio thread -> input thread
  std::atomic<std::int64_t> lost_{0};
  std::counting_semaphore<> wake_{0};
  std::vector<std::byte> record_;  // input thread
};

}  // namespace ondrel
