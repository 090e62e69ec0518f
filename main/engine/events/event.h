#pragma once
// One input event of the voice: a time-stamped, MIDI-shaped record. The MIDI
// parser, the breath watchdog, the scheduler, the panic operation and the
// live-state replay of an engine swap make them; the voice consumes them.

#include <cstdint>
#include <optional>
#include <string_view>

#include "engine/rt/realtime.h"

namespace ondrel {

enum class EvKind : std::uint8_t {
  noteOn = 0,    // a note, b velocity 1-127
  noteOff = 1,   // a note, b 0
  cc = 2,        // a controller, b value 0-127
  bend = 3,      // a 0, b 14-bit value 0-16383, centre 8192
  pressure = 4,  // a pressure 0-127, b 0
  program = 5,   // a program, b 0
};

inline constexpr int kEvKindCount = 6;

// Nothing for raw values outside 0...5.
constexpr std::optional<EvKind> evKindFromRaw(int raw) noexcept {
  if (raw < 0 || raw >= kEvKindCount) return std::nullopt;
  return static_cast<EvKind>(raw);
}

// The `type` of an event-list entry: "on", "off", "cc", "bend", "at", "pc".
constexpr std::string_view evKindName(EvKind k) noexcept {
  switch (k) {
    case EvKind::noteOn: return "on";
    case EvKind::noteOff: return "off";
    case EvKind::cc: return "cc";
    case EvKind::bend: return "bend";
    case EvKind::pressure: return "at";
    case EvKind::program: return "pc";
  }
  return "cc";
}

// Exact and case-sensitive; nothing for any other text.
constexpr std::optional<EvKind> evKindFromName(std::string_view name) noexcept {
  for (int raw = 0; raw < kEvKindCount; ++raw) {
    const auto k = static_cast<EvKind>(raw);
    if (evKindName(k) == name) return k;
  }
  return std::nullopt;
}

struct Ev {
  std::int64_t t = 0;  // due sample on the consuming engine's clock; 0 = at once
  EvKind kind = EvKind::noteOn;
  std::int64_t a = 0;
  std::int64_t b = 0;

  friend constexpr bool operator==(const Ev&, const Ev&) = default;
};

inline constexpr std::int64_t kMidiValueMax = 127;
inline constexpr std::int64_t kBendValueMax = 16383;

// Operands from files and the API can be any number; the voice is built for
// MIDI ranges (a huge note would become an infinite playback rate). Notes,
// controllers and 7-bit values saturate into 0...127, a bend value into
// 0...16383. Every event passes through this on its way into a queue.
constexpr Ev withMidiOperands(Ev e) noexcept ONDREL_NONBLOCKING {
  auto sat = [](std::int64_t v, std::int64_t hi) { return v < 0 ? 0 : (v > hi ? hi : v); };
  e.a = sat(e.a, kMidiValueMax);
  e.b = sat(e.b, e.kind == EvKind::bend ? kBendValueMax : kMidiValueMax);
  return e;
}

}  // namespace ondrel
