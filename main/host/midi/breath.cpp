#include "host/midi/breath.h"

#include "common/numbers.h"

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
  return ev.kind == EvKind::cc && (ev.a == 2 || ev.a == 11 || ev.a == 74) && ev.b >= 1;
}

void BreathWatchdog::noteBreath(int value, double uptime) {
  std::lock_guard lock(lock_);
  lastBreath_ = value;
  lastBreathAt_ = uptime;
}

bool BreathWatchdog::tick(double uptime) {
  std::lock_guard lock(lock_);
  if (lastBreath_ >= 1 && lastBreath_ <= kHangMax && uptime - lastBreathAt_ > kHangSeconds) {
    lastBreath_ = 0;
    return true;
  }
  return false;
}

}  // namespace ondrel
