#pragma once
// Keys the instrument holds as far as its messages tell, and the ones whose
// note-off may have been lost on the way. A key left held by a lost
// note-off stays in the voice's list of held keys, and releasing a later
// note then slurs back to it. What shows that input was lost: the MIDI
// service reports a gap (a JACK cycle the client missed, an xrun), or a
// note-on comes for a key already held. The keys held at that moment are
// suspect. A suspect key is let go (a note-off handed on before the next
// event) once the breath has rested for kRestSeconds: a wind controller
// sends note-off whenever the player stops blowing, so a key still held
// after such a rest is stale. While the player blows nothing changes, so
// fallbacks to keys really held (legato) play as before.
//
// Threads: the receive path's thread only (the read thread, or JACK's
// process thread); no lock, no allocation.

#include <bitset>
#include <cstdint>
#include <optional>

#include "engine/events/event.h"
#include "engine/rt/realtime.h"

namespace ondrel {

class StaleKeys {
 public:
  static constexpr double kRestSeconds = 0.5;
  // A breath value this low is no blowing: the watchdog's hanging range.
  static constexpr int kRestMax = 16;
  static constexpr int kKeys = 128;

  // Input may have been lost before the next event.
  void inputLost() noexcept ONDREL_NONBLOCKING;
  // Before `ev` is handed on at `now` seconds, with the breath value it
  // carries if it is the breath: calls letGo(note) for each stale key to
  // release first, then takes note of `ev`.
  // Nonblocking when letGo is.
  template <class LetGo>
  void before(const Ev& ev, std::optional<int> breath, double now, LetGo&& letGo) {
    if (suspect_.any() && restSince_ && now - *restSince_ >= kRestSeconds) {
      for (int k = 0; k < kKeys; ++k) {
        if (!suspect_.test(static_cast<std::size_t>(k))) continue;
        held_.reset(static_cast<std::size_t>(k));
        ++letGoCount_;
        letGo(k);
      }
      suspect_.reset();
    }
    take(ev, breath, now);
  }

  bool held(int note) const noexcept { return note >= 0 && note < kKeys && held_.test(static_cast<std::size_t>(note)); }
  bool suspect(int note) const noexcept {
    return note >= 0 && note < kKeys && suspect_.test(static_cast<std::size_t>(note));
  }
  // Keys let go so far.
  std::int64_t letGoCount() const noexcept { return letGoCount_; }

 private:
  void take(const Ev& ev, std::optional<int> breath, double now) noexcept ONDREL_NONBLOCKING;

  std::bitset<kKeys> held_;
  std::bitset<kKeys> suspect_;
  std::optional<double> restSince_;  // since when the breath rests; none while blowing
  std::int64_t letGoCount_ = 0;
};

}  // namespace ondrel
