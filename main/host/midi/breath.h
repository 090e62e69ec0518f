#pragma once
// Which input carries the breath, and the stuck-breath check: some
// controllers stop sending while the breath still reads a small value, which
// would leave a note sounding; the watchdog then sends breath 0.

#include <atomic>
#include <cstdint>
#include <optional>

#include "engine/events/event.h"
#include "engine/rt/realtime.h"

namespace ondrel {

// Controller 0-127, or channel pressure.
struct BreathSource {
  bool pressure = false;
  int controller = 2;

  // The breath value the event carries, if it is a breath message.
  std::optional<int> valueOf(const Ev& ev) const;
  // Breath 0 from this source.
  Ev zeroEvent() const;
};

// The breathCC setting: 0-127 that controller, 128 channel pressure, anything
// else (-1, automatic) the breath controller seen in use, else controller 2.
BreathSource resolveBreathSource(double breathCC, std::optional<int> seen);

// Controllers 2, 11 and 74 with a value of at least 1 reveal how the
// instrument sends breath.
bool revealsBreathController(const Ev& ev);

class BreathWatchdog {
 public:
  static constexpr double kTickSeconds = 0.1;
  static constexpr double kHangSeconds = 0.35;
  static constexpr int kHangMax = 16;  // values above this are a held breath, not a hang

  // Any thread, the render thread included: a breath value (0...127)
  // arrived at `uptime` seconds.
  void noteBreath(int value, double uptime) noexcept ONDREL_NONBLOCKING;
  // One tick: true when the breath hung at 1...16 for longer than 0.35 s; the
  // value is then taken as 0, so one hang is rescued once. A breath noted
  // meanwhile wins: it is not taken.
  bool tick(double uptime) noexcept;

 private:
  // The last value and when it came, in one word so that the render thread
  // notes a breath without a lock: the value in the low byte, the time in
  // microseconds above it.
  std::atomic<std::uint64_t> last_{0};
};

}  // namespace ondrel
