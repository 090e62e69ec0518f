#pragma once
// What MidiManager's receive path knows of the connected source's input:
// the flush window after a connection and the packets it dropped, the
// controller that carries the breath and its last value (for the
// watchdog), when the last event came, the parser's running status, and the
// keys held, with those a gap in the input may have left stale. Both halves
// of the receive path keep it: the read thread's, or the real-time half's
// on JACK's process thread.
//
// Threads: flushUntil is set on the main thread at each connection;
// flushing, noteGaps and take run on the receiving thread only, without a
// lock or an allocation; the atomics are read on any thread.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>

#include "engine/events/event.h"
#include "engine/rt/realtime.h"
#include "host/midi/breath.h"
#include "host/midi/midi_parser.h"
#include "host/midi/midi_system.h"
#include "host/midi/stale_keys.h"

namespace ondrel {

// Bytes of a packet the receive path reads; the rest are ignored.
inline constexpr std::size_t kMidiPacketBytesRead = 256;

struct MidiInputState {
  static constexpr std::int64_t kNone = std::numeric_limits<std::int64_t>::min();

  std::atomic<MidiTimeStamp> flushUntil{kNone};  // host clock
  std::atomic<std::int64_t> dropped{0};          // packets dropped in flush windows
  std::atomic<int> breathCCSeen{-1};             // -1: none yet
  std::atomic<std::int64_t> lastActivityNs{kNone};  // since the epoch; kNone: none yet
  BreathWatchdog breath;
  // The receiving thread's alone.
  MidiParser parser;
  StaleKeys staleKeys;
  std::int64_t gapsSeen = 0;

  // True while the flush window is open at `now`; the packets are then
  // counted as dropped.
  bool flushing(MidiTimeStamp now, std::size_t packets) noexcept ONDREL_NONBLOCKING;
  // The service's count of gaps in the input: when it grew, the keys held
  // now may have lost their note-offs.
  void noteGaps(std::int64_t gaps) noexcept ONDREL_NONBLOCKING;
  std::optional<int> seenBreathController() const noexcept;

  // One parsed event, at `now` seconds of the host clock and `wallNs` of
  // the wall clock, with the breathCC setting: learns the breath
  // controller, notes a breath value (returned), hands each stale key's
  // note-off to letGo before the event, and notes the activity. Nonblocking
  // when letGo is.
  template <class LetGo>
  std::optional<int> take(const Ev& ev, double breathCC, double now, std::int64_t wallNs, LetGo&& letGo) {
    if (revealsBreathController(ev)) breathCCSeen.store(static_cast<int>(ev.a), std::memory_order_relaxed);
    const std::optional<int> value = resolveBreathSource(breathCC, seenBreathController()).valueOf(ev);
    if (value) breath.noteBreath(*value, now);
    staleKeys.before(ev, value, now, [&](int note) { letGo(Ev{0, EvKind::noteOff, note, 0}); });
    lastActivityNs.store(wallNs, std::memory_order_relaxed);
    return value;
  }
};

}  // namespace ondrel
