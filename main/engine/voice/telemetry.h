#pragma once
// The voice's telemetry: 36 slots that the render thread writes and that
// meters, status documents and the gesture poll read on other threads.

#include <array>
#include <atomic>
#include <optional>

namespace ondrel {

// Slot names; the raw value is the slot index.
enum class TL : int {
  active = 0,
  midi,
  cents,
  breath,
  breathTarget,
  dyn,
  wpp,
  wmf,
  wff,
  loudDb,
  peak,
  sumSq,
  nSq,
  vibDepth,
  vibRate,
  autoVib,
  legatoT,
  attackT,
  growl,
  edge,
  noise,
  bendCents,
  time,
  held,
  bite,
  overblow,
  velocity,
  porta,
  glide,
  lastCtl,
  lastCtlVal,
  lastCtlTime,
  appNext,
  appPrev,
  fnState,
  fnSemis,
};

inline constexpr int kTelemetrySlots = 36;

// lastCtl holds a program change as this plus its program number.
inline constexpr int kLastCtlProgramBase = 1000;

// The slot of a raw value, nothing outside 0...35.
std::optional<TL> tlFromRaw(int raw) noexcept;

// Every slot in raw-value order.
const std::array<TL, kTelemetrySlots>& allTL() noexcept;

// One atomic word per slot. Readers accept values from slightly different
// moments; the meter slots are taken by exchange, so the render thread only
// ever changes them with read-modify-write operations.
class Telemetry {
 public:
  Telemetry() noexcept;

  double get(TL slot) const noexcept { return at(slot).load(std::memory_order_relaxed); }
  void set(TL slot, double v) noexcept { at(slot).store(v, std::memory_order_relaxed); }
  void add(TL slot, double v) noexcept { at(slot).fetch_add(v, std::memory_order_relaxed); }
  // Stores max(current, v) without losing a concurrent reset.
  void raiseTo(TL slot, double v) noexcept;
  // Reads the slot and leaves 0 in it (the meters' reading).
  double take(TL slot) noexcept { return at(slot).exchange(0.0, std::memory_order_relaxed); }

 private:
  std::atomic<double>& at(TL slot) noexcept { return slots_[static_cast<int>(slot)]; }
  const std::atomic<double>& at(TL slot) const noexcept { return slots_[static_cast<int>(slot)]; }

  std::array<std::atomic<double>, kTelemetrySlots> slots_;
};

}  // namespace ondrel
