#pragma once
// Rasp: band-passed noise bursts on the positive half of each reed cycle,
// which the player hears when blowing hard. Here the breath noise, the tone
// and the rasp come together, for the equalizer after.
// Render thread; `design` runs in the engine's constructor.

#include <cmath>

#include "engine/dsp/biquad.h"
#include "engine/dsp/dsp.h"
#include "engine/rt/realtime.h"

namespace ondrel {

struct Rasp {
  double amount = 0;          // 0 rests the stage: no draws, no filtering
  double envelope = 0;        // the tone's recent magnitude
  double envelopeK = 0.007;   // share of the way per sample (3 ms)
  Biquad band;                // the noise's band

  void design(double sr) noexcept {
    band.bandpass(3000, 0.8, sr);
    envelopeK = 1 - std::exp(-1 / (0.003 * sr));
  }

  // Control rate. Rasp starts above mf and is full at dynamics 1.9 (-24 dB
  // at raspAmt 1); a main voice in its end taper (or none) has none.
  void update(bool heard, double dynamics, double raspAmt) noexcept {
    amount = heard ? smoothstep(clamp((dynamics - 1) / 0.9, 0, 1)) * raspAmt * 0.06309573444801933 : 0.0;
  }

  bool sounding() const noexcept { return amount > 0; }

  // out[i] = breath[i] + tone[i] + the rasp from draws[i] (read only while
  // sounding); noiseLoud is the main voice's loudness.
  void process(const double* tone, const double* breath, const double* draws, double noiseLoud, double* out,
               int m) noexcept ONDREL_NONBLOCKING {
    if (!sounding()) {
      // The + 0.0 is meant: it turns a sum of -0 into +0, and the bits of
      // renders depend on it.
      for (int i = 0; i < m; ++i) out[i] = breath[i] + tone[i] + 0.0;
      return;
    }
    Biquad bp = band;
    double env = envelope;
    for (int i = 0; i < m; ++i) {
      env += (std::abs(tone[i]) - env) * envelopeK;
      const double noise = bp.process(draws[i]);
      const double q = clamp(tone[i] / (2 * env + 1e-9) + 0.5, 0, 1.25);
      const double rasp = amount * noise * q * q * noiseLoud;
      out[i] = breath[i] + tone[i] + rasp;
    }
    band = bp;
    envelope = env;
  }

  // After a non-finite sample.
  void clear() noexcept {
    band.clear();
    envelope = 0;
    amount = 0;
  }
};

}  // namespace ondrel
