#pragma once
// The limiter (instant attack, 150 ms release, gain 1 at its knee and
// approaching its ceiling) and the soft clip after it, which keeps every
// sample under 1 in magnitude.
// Render thread.

#include <cmath>

#include "engine/dsp/portable_math.h"
#include "engine/rt/realtime.h"
#include "engine/voice/sax_probe.h"

namespace ondrel {

struct Limiter {
  static constexpr double kCeiling = 0.89;
  static constexpr double kKnee = 0.6;

  double envelope = 0;
  double release = 0.9999;    // per sample

  void design(double sr) noexcept { release = std::exp(-1 / (0.15 * sr)); }

  // The gain for an envelope above the knee: 1 at the knee, approaching
  // kCeiling / env for a large envelope.
  static double gain(double env) noexcept ONDREL_NONBLOCKING {
    constexpr double w = kCeiling - kKnee;
    return (kCeiling - w * portableExp(-(env - kKnee) / w)) / env;
  }

  // One sample; the probe counts the limited ones.
  double apply(double s, SaxProbe& probe) noexcept ONDREL_NONBLOCKING {
    const double mag = std::abs(s);
    envelope = mag > envelope ? mag : envelope * release;
    if (envelope > kKnee) {
      ++probe.limited;
      s *= gain(envelope);
    }
    return s;
  }

  // After a non-finite sample.
  void clear() noexcept { envelope = 0; }
};

// Shapes samples above 0.95 so that none exceeds 1 in magnitude.
inline double softClip(double s) noexcept ONDREL_NONBLOCKING {
  const double mag = std::abs(s);
  if (mag <= 0.95) return s;
  return std::copysign(0.95 + 0.05 * portableTanh((mag - 0.95) / 0.05), s);
}

}  // namespace ondrel
