#pragma once
// Attack transient, the output chain's second stage: at a tongued attack the
// tone's upper band (a high-pass of it) is added for a moment, and the exciter
// after it is driven harder. The envelope rises quickly to the attack's goal,
// then decays.
// Render thread; `design` runs in the engine's constructor.

#include <algorithm>
#include <cmath>

#include "engine/dsp/biquad.h"
#include "engine/rt/realtime.h"

namespace ondrel {

struct AttackTransient {
  double envelope = 0;
  double goal = 0;            // the level the envelope rises to; 0 once reached
  double riseK = 0.1;         // share of the way to the goal per sample
  double decay = 0.999;       // per sample, once the goal is reached
  Biquad highPass;            // the tone's upper band

  void design(double sr) noexcept { highPass.highPass(1800, sr, 0.707); }

  // From the settings: the rise takes 2.5 ms, the decay attackBiteMs.
  void setTimes(double attackBiteMs, double sr) noexcept {
    decay = std::exp(-1 / (std::max(attackBiteMs, 5.0) / 1000 * sr));
    riseK = 1 - std::exp(-1 / (0.0025 * sr));
  }

  // An attack asks for a transient of this level (the larger one wins).
  void trigger(double level) noexcept { goal = std::max(goal, level); }

  // Neither rising nor audible: the tone passes unchanged.
  bool resting() const noexcept { return !(goal > 0) && !(envelope > 1e-4); }

  // Adds the transient to the tone: tone[i] += 2 envelope upper[i], where
  // upper is the tone's high-pass; exciteAmount[i] is the exciter's mix,
  // raised with the envelope.
  void process(double* tone, const double* upper, double exciteMix, double* exciteAmount,
               int m) noexcept ONDREL_NONBLOCKING {
    if (resting()) {
      for (int i = 0; i < m; ++i) exciteAmount[i] = exciteMix;
      return;
    }
    for (int i = 0; i < m; ++i) {
      bool reached = true;
      if (goal > 0) {
        envelope += (goal - envelope) * riseK;
        if (envelope >= 0.97 * goal) {
          goal = 0;
        } else {
          reached = false;
        }
      }
      exciteAmount[i] = exciteMix;
      if (envelope > 1e-4) {
        exciteAmount[i] = exciteMix * (1 + 1.5 * envelope);
        tone[i] += 2 * envelope * upper[i];
        if (reached) envelope *= decay;
      }
    }
  }

  // After a non-finite sample: the filter and the envelope start afresh.
  void clear() noexcept {
    highPass.clear();
    envelope = 0;
  }
};

}  // namespace ondrel
