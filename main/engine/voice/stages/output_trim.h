#pragma once
// The output trim: outTrimDb plus volumeDb, gliding to a new setting over
// about 20 ms (a render starts at it).
// Render thread.

#include <bit>
#include <cmath>
#include <cstdint>

#include "engine/dsp/dsp.h"
#include "engine/rt/realtime.h"

namespace ondrel {

struct OutputTrim {
  double gain = 0.3;
  double target = 0.3;
  double k = 0.002;           // share of the way per sample

  // From the settings; before the first sample the gain starts at its target.
  void set(double db, double sr, bool atStart) noexcept {
    target = dbToLin(db);
    k = 1 - std::exp(-1 / (0.02 * sr));
    if (atStart) gain = target;
  }

  // True when a step leaves the gain as it is: it then stays so for the
  // whole sub-block.
  bool holds() const noexcept {
    return std::bit_cast<std::uint64_t>(gain + (target - gain) * k) == std::bit_cast<std::uint64_t>(gain);
  }

  void step() noexcept ONDREL_NONBLOCKING { gain += (target - gain) * k; }

  // After a non-finite sample.
  void clear() noexcept {
    if (!std::isfinite(gain)) gain = 1;
  }
};

}  // namespace ondrel
