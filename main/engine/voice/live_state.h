#pragma once
// The player's state as input events, handed from an outgoing engine to the
// one replacing it. Fixed storage: it is built on the render thread.

#include <array>
#include <cstddef>

#include "engine/events/event.h"

namespace ondrel {

class LiveState {
 public:
  // Breath, bite, bend, overblow and portamento, then one note-on per held
  // note; held notes are distinct MIDI notes, so at most 128.
  static constexpr std::size_t kCapacity = 5 + 128;

  void push(const Ev& e) noexcept {
    if (count_ < kCapacity) events_[count_++] = e;
  }
  std::size_t size() const noexcept { return count_; }
  bool empty() const noexcept { return count_ == 0; }
  const Ev& operator[](std::size_t i) const noexcept { return events_[i]; }
  const Ev* begin() const noexcept { return events_.data(); }
  const Ev* end() const noexcept { return events_.data() + count_; }

 private:
  std::array<Ev, kCapacity> events_{};
  std::size_t count_ = 0;
};

}  // namespace ondrel
