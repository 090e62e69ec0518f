/*
 * Picks the breath value out of events and clears a breath that hangs at a low value.
 * resolveBreathSource chooses the source that valueOf and zeroEvent then follow. noteBreath and
 * tick share one atomic word, so value and time are read and replaced together.
 */
#include "host/midi/breath.h"

#include <cmath>

#include "common/numbers.h"
#include "engine/voice/controller_numbers.h"

namespace ondrel {

std::optional<int> BreathSource::valueOf(const Ev& ev) const {
  if (pressure) {
    if (ev.kind == EvKind::pressure) return static_cast<int>(ev.a);
  } else if (ev.kind == EvKind::cc && ev.a == controller) {
    return static_cast<int>(ev.b);
  }
  return std::nullopt;
}

Ev BreathSource::zeroEvent() const {
  return pressure ? Ev{0, EvKind::pressure, 0, 0} : Ev{0, EvKind::cc, controller, 0};
}

BreathSource resolveBreathSource(double breathCC, std::optional<int> seen) {
  const int n = saturateToInt(breathCC, -1, 128);
  if (n >= 0 && n <= 127) return BreathSource{false, n};
  if (n == 128) return BreathSource{true, 0};
  return BreathSource{false, seen.value_or(2)};
}

bool revealsBreathController(const Ev& ev) {
  return ev.kind == EvKind::cc && isBreathController(ev.a) && ev.b >= 1;
}

namespace {

constexpr std::uint64_t kValueMask = 0xFF;

std::uint64_t pack(int value, double uptime) noexcept {
  const double us = uptime > 0 ? std::round(uptime * 1e6) : 0.0;
  // Value 5 at 2 s is stored as 2000000 * 256 + 5.
  return (static_cast<std::uint64_t>(us) << 8) | (static_cast<std::uint64_t>(value) & kValueMask);
}

}  // namespace

void BreathWatchdog::noteBreath(int value, double uptime) noexcept {
  last_.store(pack(value < 0 ? 0 : (value > 127 ? 127 : value), uptime), std::memory_order_relaxed);
}

bool BreathWatchdog::tick(double uptime) noexcept {
  std::uint64_t seen = last_.load(std::memory_order_relaxed);
  const int value = static_cast<int>(seen & kValueMask);
  const double at = static_cast<double>(seen >> 8) * 1e-6;
  // A value of 10 noted at 1.0 s is left alone at 1.3 s and taken at 1.4 s.
  if (value < 1 || value > kHangMax || uptime - at <= kHangSeconds) return false;
  // Taken as 0 unless a breath came in since the look.
  return last_.compare_exchange_strong(seen, seen & ~kValueMask, std::memory_order_relaxed);
}

}  // namespace ondrel
