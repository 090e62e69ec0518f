// Air noise: set-up (control thread, in the engine's constructor) and the
// clearing after a non-finite sample (render thread).

#include "engine/voice/stages/air_noise.h"

#include <algorithm>
#include <cmath>

namespace ondrel {

void AirNoise::design(double sr) {
  comb = std::make_unique<double[]>(kCombSize);
  band1.bandpass(1500, 0.7, sr);
  band2.bandpass(4200, 0.9, sr);
  // The gain that brings the two bands to unit RMS, measured on half a
  // second of white noise from a generator of its own.
  Rng noise;
  Biquad a1 = band1;
  Biquad a2 = band2;
  const auto count = static_cast<std::int64_t>(std::floor(sr / 2));
  double sumSq = 0;
  for (std::int64_t i = 0; i < count; ++i) {
    const double r = noise.next();
    const double y = a1.process(r) + 0.6 * a2.process(r);
    sumSq += y * y;
  }
  const double rms = std::sqrt(sumSq / (sr / 2));
  norm = 1.0 / std::max(rms, 1e-6);
}

void AirNoise::clear() noexcept {
  band1.clear();
  band2.clear();
  level = 0;
  combLowPass = 0;
  for (int i = 0; i < kCombSize; ++i) comb[i] = 0;
}

}  // namespace ondrel
