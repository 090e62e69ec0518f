#pragma once
// Built-in saxophone phrases as JSON event lists: note-on and note-off plus a
// breath stream (controller 2) every 10 ms with tonguing dips, legato overlaps
// and release ramps, so a phrase sounds played without a controller.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_fwd.h"

namespace ondrel {

struct PhraseEntry {
  std::int64_t note = 0;
  double duration = 0;      // seconds
  double level = 0;         // breath 0...1
  std::string articulation; // "t" tongued, "l" legato, "r" rest
  std::string shape;        // "flat", "swell", "dim", "climax"
};

inline constexpr std::array<std::string_view, 12> FLAT_NAMES = {
    "C", "Db", "D", "Eb", "E", "F", "Gb", "G", "Ab", "A", "Bb", "B"};

// Entries in generation order (not sorted); the last one, a breath of 0 at
// 2.5 s after the phrase, marks its end.
Json phraseEvents(const std::vector<PhraseEntry>& entries);

Json demoEvents();
Json balladEvents();
Json scaleEvents();

// One tongued, flat note held for `seconds` (at least 0.1 s; not a number
// counts as 0.1) at a breath level limited to 0.05...1.
Json noteEvents(std::int64_t note, double breath, double seconds);

// "C4" for 60, "B-1" for -1.
std::string noteName(std::int64_t n);

}  // namespace ondrel
