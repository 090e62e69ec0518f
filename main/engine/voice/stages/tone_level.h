#pragma once
// The tone's level: a slow mean square of the shaped tone (about 0.3 s).
// Key, inhale and air noises are scaled by its root, so they follow how
// loud the instrument has just been.
// Render thread.

#include <cmath>

#include "engine/rt/realtime.h"

namespace ondrel {

struct ToneLevel {
  double meanSquare = 0.04;
  double root = 0.2;          // sqrt(meanSquare) at this sub-block: the noises' scale
  double k = 0.00001;         // share of the way per sample
  bool following = false;     // only while the main voice sounds and is blown

  void design(double sr) noexcept { k = 1.0 / (3.0 * sr); }

  // Control rate.
  void update(bool toneSounds) noexcept {
    following = toneSounds;
    root = std::sqrt(meanSquare);
  }

  void follow(double x) noexcept ONDREL_NONBLOCKING {
    if (following) meanSquare += (x * x - meanSquare) * k;
  }

  // After a non-finite sample: the noises are scaled by the root even when
  // silent (0 x NaN).
  void clear() noexcept {
    if (!std::isfinite(meanSquare) || !std::isfinite(root)) {
      meanSquare = 0.04;
      root = 0.2;
    }
  }
};

}  // namespace ondrel
