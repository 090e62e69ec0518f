/*
 * Sets up the telemetry slots and checks raw slot numbers before they become a TL. Slot accesses
 * are relaxed, so seeing one slot's new value says nothing about another's.
 */
#include "engine/voice/telemetry.h"

namespace ondrel {

static_assert(std::atomic<double>::is_always_lock_free);
static_assert(static_cast<int>(TL::fnSemis) == kTelemetrySlots - 1);

std::optional<TL> tlFromRaw(int raw) noexcept {
  if (raw < 0 || raw >= kTelemetrySlots) return std::nullopt;
  return static_cast<TL>(raw);
}

const std::array<TL, kTelemetrySlots>& allTL() noexcept {
  static const std::array<TL, kTelemetrySlots> all = [] {
    std::array<TL, kTelemetrySlots> a{};
    for (int i = 0; i < kTelemetrySlots; ++i) a[i] = static_cast<TL>(i);
    return a;
  }();
  return all;
}

Telemetry::Telemetry() noexcept {
  for (auto& s : slots_) s.store(0.0, std::memory_order_relaxed);
  // Times of events that have not happened yet read as long ago.
  set(TL::legatoT, -100.0);
  set(TL::attackT, -100.0);
}

void Telemetry::raiseTo(TL slot, double v) noexcept {
  auto& a = at(slot);
  double cur = a.load(std::memory_order_relaxed);
  // A failed exchange reloads cur, so each retry compares v with the newest value, such as the 0
  // that take() leaves.
  while (v > cur && !a.compare_exchange_weak(cur, v, std::memory_order_relaxed)) {
  }
}

}  // namespace ondrel
