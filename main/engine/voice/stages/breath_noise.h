#pragma once
// Breath noise: white noise (one draw per sample from the engine's
// generator) through a band-pass and a peak, at a level that follows the
// main voice's loudness and is relatively louder when the player blows soft.
// It joins the tone after the exciter.
// Render thread; `design` runs in the engine's constructor.

#include "engine/dsp/biquad.h"
#include "engine/dsp/dsp.h"
#include "engine/rt/realtime.h"
#include "engine/voice/stages/sub_block.h"

namespace ondrel {

struct BreathNoise {
  // Two samples between the band and the peak keep the hand-over off the
  // peak's recurrence.
  static constexpr int kSeriesLag = 2;

  Biquad band;
  Biquad peak;
  PowMemo levelOfDb;          // 10^(noiseDb / 20), while the setting holds

  void design(double bandHz, double peakHz, double sr) noexcept {
    band.bandpass(bandHz, 0.7, sr);
    peak.peak(peakHz, 0.8, 4, sr);
  }

  // The gain of the filtered noise: noiseLoud is the main voice's loudness,
  // dynamics its dynamics 0...2.
  double gain(double noiseLoud, double noiseDb, double dynamics) noexcept ONDREL_NONBLOCKING {
    const double level = levelOfDb(10.0, noiseDb / 20.0);  // dbToLin
    const double softness = 1 + 1.2 * (1 - 0.5 * dynamics);
    return noiseLoud * 0.2 * level * 4 * softness;
  }

  // The draws of m samples through band and peak, in place.
  void filter(double* noise, int m) noexcept ONDREL_NONBLOCKING {
    processSeriesLagged<kSeriesLag, kMaxSubBlock>(band, peak, noise, m, [](double v) { return v; });
  }

  // After a non-finite sample.
  void clear() noexcept {
    band.clear();
    peak.clear();
  }
};

}  // namespace ondrel
