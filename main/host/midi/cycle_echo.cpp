/*
 * Compares a cycle's events with the previous cycle's, in two fixed buffers that change roles in
 * end. Each event is stored as frame, size and bytes, so a moved event or a different split of the
 * same bytes also differs.
 */
#include "host/midi/cycle_echo.h"

#include <cstring>

namespace ondrel {

void CycleEcho::begin() noexcept {
  Cycle& c = cycles_[current_];
  c.size = 0;
  c.events = 0;
  c.complete = true;
}

void CycleEcho::put(const void* data, std::size_t n) noexcept {
  Cycle& c = cycles_[current_];
  // After one piece fails to fit, smaller ones are refused too, which keeps the stored part free
  // of gaps.
  if (!c.complete || c.size + n > c.bytes.size()) {
    c.complete = false;
    return;
  }
  std::memcpy(c.bytes.data() + c.size, data, n);
  c.size += n;
}

void CycleEcho::add(std::uint32_t frame, std::span<const std::uint8_t> bytes) noexcept {
  const auto size = static_cast<std::uint32_t>(bytes.size());
  put(&frame, sizeof frame);
  put(&size, sizeof size);
  put(bytes.data(), bytes.size());
  ++cycles_[current_].events;
}

bool CycleEcho::end() noexcept {
  const Cycle& now = cycles_[current_];
  const Cycle& last = cycles_[1 - current_];
  const bool repeat = now.events > 0 && now.complete && last.complete && now.events == last.events &&
                      now.size == last.size && std::memcmp(now.bytes.data(), last.bytes.data(), now.size) == 0;
  current_ = 1 - current_;
  return repeat;
}

}  // namespace ondrel
