/*
 * Holds the receive path's flush test, gap check and breath controller lookup.
 */
#include "host/midi/midi_input_state.h"

namespace ondrel {

bool MidiInputState::flushing(MidiTimeStamp now, std::size_t packets) noexcept {
  // The end is exclusive: a packet at flushUntil itself passes, and the initial kNone is never
  // later than `now`.
  if (now >= flushUntil.load(std::memory_order_acquire)) return false;
  dropped.fetch_add(static_cast<std::int64_t>(packets), std::memory_order_relaxed);
  return true;
}

void MidiInputState::noteGaps(std::int64_t gaps) noexcept {
  // Each change of the count is reported once.
  if (gaps != gapsSeen) staleKeys.inputLost();
  gapsSeen = gaps;
}

std::optional<int> MidiInputState::seenBreathController() const noexcept {
  const int seen = breathCCSeen.load(std::memory_order_relaxed);
  return seen < 0 ? std::nullopt : std::optional<int>(seen);
}

}  // namespace ondrel
