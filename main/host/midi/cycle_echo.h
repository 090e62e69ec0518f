#pragma once
// Knows a JACK cycle's MIDI input when it is the last cycle's again. A
// sending client that was not run in a cycle (an xrun) leaves its port
// buffer as it was, and the next reader finds the same events at the same
// frames a second time. A real controller never repeats a cycle exactly: it
// would be a second note-on of a held key, the same breath value again, or
// the same note pressed and released twice within the same frames, so a
// repeat is dropped whole.
//
// Threads: JACK's process thread only (the MIDI input part).

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/rt/realtime.h"

namespace ondrel {

class CycleEcho {
 public:
  // Bytes of a cycle's events remembered; a busier cycle is never called a
  // repeat, nor is the one after it.
  static constexpr std::size_t kBytes = 1024;

  // One cycle: begin, add each event in order, end.
  void begin() noexcept ONDREL_NONBLOCKING;
  void add(std::uint32_t frame, std::span<const std::uint8_t> bytes) noexcept ONDREL_NONBLOCKING;
  // True when the cycle had events and they were exactly the last cycle's.
  // The cycle is remembered either way (a third copy is a repeat too).
  bool end() noexcept ONDREL_NONBLOCKING;

 private:
  struct Cycle {
    std::array<std::uint8_t, kBytes> bytes{};
    std::size_t size = 0;
    std::uint32_t events = 0;
    bool complete = false;  // every event fitted
  };
  void put(const void* data, std::size_t n) noexcept ONDREL_NONBLOCKING;

  std::array<Cycle, 2> cycles_{};
  std::size_t current_ = 0;  // the one being filled; the other is the last
};

}  // namespace ondrel
