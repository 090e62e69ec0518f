#pragma once
// The per-mod numbers that fit the one voice to a recorded instrument: filter
// frequencies, a pitch shift of the whole bank, the octave-fold limits and the
// written-pitch offset. Read from a manifest's "voicing", "play" and "range"
// sections; every missing value has a default and every present one is
// clamped, so any manifest gives a usable voicing.

#include <optional>

#include "common/json_fwd.h"

namespace ondrel {

struct Voicing {
  double bodyHz = 800;        // body band of the tone equalizer, 150...3000
  double buzzHz = 4500;       // buzz band, 1500...9000
  double airHz = 8000;        // air shelf corner, 3000...16000
  double noiseHz = 2600;      // breath-noise band, 300...9000
  double noisePeakHz = 5500;  // breath-noise peak, 1000...12000
  double exciteLowHz = 1200;  // exciter high-pass before saturation, 200...6000
  double exciteHighHz = 2200; // exciter high-pass after saturation, 300...9000
  double shiftSemis = 0;      // whole semitones, -36...36
  std::optional<int> foldLow;   // 12...120, else none (the bank's own limit)
  std::optional<int> foldHigh;  // 12...127, else none
  int writtenOffset = 9;      // written = sounding + this, -36...36

  Voicing() = default;
  // Never fails.
  explicit Voicing(const Json& manifest);
  explicit Voicing(const OrderedJson& manifest);
};

}  // namespace ondrel
