#pragma once
// Exciter: the tone through a high-pass, a saturator and a second high-pass,
// added back at a mix the attack transient raises. Breath noise joins here:
// when every sample of a sub-block is excited, the exciter's two filters and
// the breath noise's two run as one pipeline.
// Render thread; `design` runs in the engine's constructor.

#include <algorithm>

#include "engine/dsp/biquad.h"
#include "engine/dsp/portable_math.h"
#include "engine/rt/realtime.h"
#include "engine/voice/stages/breath_noise.h"
#include "engine/voice/stages/sub_block.h"

namespace ondrel {

struct Exciter {
  // Samples the first high-pass runs ahead of the second: enough to cover
  // the saturator's latency.
  static constexpr int kLag = 4;

  double mix = 0;             // excite x edge; 0 rests the stage
  double drive = 22;          // into the saturator
  Biquad inputHighPass;
  Biquad outputHighPass;

  void design(double lowHz, double highHz, double sr) noexcept {
    inputHighPass.highPass(lowHz, sr, 0.707);
    outputHighPass.highPass(highHz, sr, 0.707);
  }

  void setAmount(double newMix, double newDrive) noexcept {
    mix = newMix;
    drive = std::max(newDrive, 1.0);
  }

  // out[i] = tone[i] + amount[i] x excited tone, where amount[i] > 0; the
  // breath draws through the breath noise's filters, in place.
  // Inlined into the output chain, so its filters stay in registers there.
  [[gnu::always_inline]] void process(const double* tone, const double* amount, double* out, BreathNoise& breath,
                                      double* breathDraws, int m) noexcept ONDREL_NONBLOCKING {
    int excited = 0;
    for (int i = 0; i < m; ++i) excited += amount[i] > 0;
    if (m > 0 && excited == m) {
      // The first high-pass runs a few samples ahead of the second, so the
      // saturation between them stays off the second's recurrence; the
      // breath noise's two filters share the vectors.
      const double back = 2 / drive;
      const double into = drive;
      for (int i = 0; i < m; ++i) out[i] = tone[i];
      processTwoSeriesLagged<kLag, kMaxSubBlock>(
          inputHighPass, outputHighPass, out, [into, back](double e1) { return fastTanh(e1 * into) * back; },
          breath.band, breath.peak, breathDraws, [](double v) { return v; }, m);
      for (int i = 0; i < m; ++i) out[i] = tone[i] + amount[i] * out[i];
      return;
    }
    breath.filter(breathDraws, m);
    Biquad first = inputHighPass;
    Biquad second = outputHighPass;
    for (int i = 0; i < m; ++i) {
      out[i] = tone[i];
      if (amount[i] > 0) {
        const double e1 = first.process(tone[i]);
        const double e2 = second.process(fastTanh(e1 * drive) * (2 / drive));
        out[i] = tone[i] + amount[i] * e2;
      }
    }
    inputHighPass = first;
    outputHighPass = second;
  }

  // After a non-finite sample.
  void clear() noexcept {
    inputHighPass.clear();
    outputHighPass.clear();
  }
};

}  // namespace ondrel
