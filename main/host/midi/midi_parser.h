#pragma once
// Turns the raw bytes of a MIDI stream into events, every channel merged.
// State is kept between calls, so a message split across packets completes;
// running status is kept; real-time bytes are ignored wherever they appear;
// system messages cancel running status; system-exclusive data ends at F7 or
// at any other status byte.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engine/events/event.h"
#include "engine/rt/realtime.h"

namespace ondrel {

struct MidiParser {
  std::uint8_t status = 0;  // running status, 0 when none
  std::array<std::uint8_t, 2> data{};
  std::uint8_t dataCount = 0;  // data bytes of the message being assembled
  bool inSysEx = false;

  // Every event has time 0 (now).
  std::vector<Ev> feed(std::span<const std::uint8_t> bytes);

  // The same without building a list: `emit(ev)` for each event, in order.
  // Allocates nothing (the real-time receive path).
  template <class Emit>
  void feedEach(std::span<const std::uint8_t> bytes, Emit&& emit) noexcept(noexcept(emit(Ev{}))) {
    for (std::uint8_t b : bytes) {
      if (auto ev = step(b)) emit(*ev);
    }
  }

 private:
  // One byte; the event it completes, if any.
  std::optional<Ev> step(std::uint8_t b) noexcept ONDREL_NONBLOCKING;
};

}  // namespace ondrel
