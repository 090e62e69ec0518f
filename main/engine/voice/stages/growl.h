#pragma once
// Growl, the first stage of the output chain: the player's throat voice
// humming into the tone. A throat oscillator (each cycle with its own small
// pitch and strength), a sub-octave of the main voice and a flutter modulate
// the tone; the throat voice itself, through two formants and a noise band,
// is mixed in and the sum saturated.
// Render thread; `design` runs in the engine's constructor.

#include <algorithm>
#include <cmath>

#include "engine/dsp/biquad.h"
#include "engine/dsp/dsp.h"
#include "engine/dsp/portable_math.h"
#include "engine/dsp/rng.h"
#include "engine/rt/realtime.h"

namespace ondrel {

struct Growl {
  double amount = 0;           // 0...1 at this sub-block; 0 rests the stage
  double throatHz = 0;         // the throat oscillator's pitch (growlVoiceHz)
  double flutterHz = 0;        // the flutter's rate (growlRate)
  // The throat oscillator.
  double throatPhase = 0;      // radians
  double throatWander = 0;     // slow random drift of its pitch
  double cyclePitch = 1;       // this cycle's pitch factor
  double cycleStrength = 1;    // this cycle's strength
  double subPhase = 0;         // the sub-octave's phase, radians
  double flutterPhase = 0;     // radians
  // The main voice's pitch, for the sub-octave: worked out in Hz only while
  // growl is heard, from the cents and note it last followed.
  double mainHz = 440;
  double mainCents = 0;
  double mainPlayMidi = 69;
  bool mainHzStale = false;
  double sr = 48000;
  Biquad highPass;             // the tone's upper band, shaped apart from the rest
  Biquad throatNoise;          // the noise band of the throat voice
  Biquad formant1, formant2;   // the throat voice's two formants

  void design(double sampleRate) noexcept {
    sr = sampleRate;
    highPass.highPass(1200, sr, 0.707);
    throatNoise.bandpass(2200, 0.8, sr);
    formant1.bandpass(560, 4, sr);
    formant2.bandpass(1150, 5, sr);
  }

  // Control rate: the main voice's tuned pitch, at a sub-block that has one.
  void followPitch(double cents, double playMidi) noexcept {
    mainCents = cents;
    mainPlayMidi = playMidi;
    mainHzStale = true;
  }

  // Control rate: the amount and the settings of this sub-block.
  void update(double newAmount, double newThroatHz, double newFlutterHz) noexcept {
    amount = newAmount;
    throatHz = newThroatHz;
    flutterHz = newFlutterHz;
    // Only the sub-octave reads the pitch in Hz: its two divisions and
    // exponential wait until growl is heard.
    if (amount > 0 && mainHzStale) {
      mainHz = 440 * octavesToRatio((mainCents / 100 + mainPlayMidi - 69) / 12);
      mainHzStale = false;
    }
  }

  bool sounding() const noexcept { return amount > 0; }

  // The tone of m samples, in[i] into out[i], while growl sounds. Each sample
  // takes its own random draws, then calls afterSample(i), whose draws come
  // next. noiseLoud scales the throat voice with the main voice's loudness.
  // Inlined into the output chain, so its state stays in registers there.
  template <class AfterSample>
  [[gnu::always_inline]] void process(const double* in, double* out, int m, Rng& rng, double noiseLoud,
                                      AfterSample&& afterSample) noexcept ONDREL_NONBLOCKING {
    constexpr double kPi = 3.14159265358979323846;
    constexpr double kTwoPi = 6.283185307179586;
    const double share = amount * amount;  // the throat voice's share of the sound
    const double subDepth = std::min(2.2 * amount, 1.0) * 0.1;
    const double flutterDepth = 0.22 * amount;
    const double drive = 1 + 2.5 * amount;
    const double makeup = 1 + 0.3 * amount;
    for (int i = 0; i < m; ++i) {
      double x = in[i];
      const double wanderDraw = rng.next();
      throatWander += (-0.01 * throatWander + 0.5 * wanderDraw) * 0.002;
      throatPhase += (1 + 0.05 * throatWander) * throatHz * kTwoPi * cyclePitch / sr;
      if (throatPhase > kTwoPi) {
        // Each cycle of the throat voice gets its own small pitch and strength.
        throatPhase -= kTwoPi;
        const double pitchDraw = rng.next();
        const double strengthDraw = rng.next();
        cyclePitch = 1 + 0.015 * pitchDraw;
        cycleStrength = 1 + 0.12 * strengthDraw;
      }
      // The portable sin and pow: growl repeats bit for bit on every machine.
      const double pulse = portablePow(0.5 + 0.5 * portableSin(throatPhase), 1.6) * cycleStrength;
      const double flutterDraw = rng.next();
      subPhase += mainHz * kPi / sr;
      flutterPhase += flutterHz * kTwoPi * (1 + 0.35 * flutterDraw) / sr;
      if (subPhase > kTwoPi) subPhase -= kTwoPi;
      if (flutterPhase > kTwoPi) flutterPhase -= kTwoPi;
      x *= (1 - (0.5 + 0.5 * portableSin(subPhase)) * subDepth) *
           (1 - (0.5 + 0.5 * portableSin(flutterPhase)) * flutterDepth);

      const double upper = highPass.process(x);
      const double f1 = formant1.process(pulse - 0.4);
      const double f2 = formant2.process(pulse - 0.4);
      const double noiseDraw = rng.next();
      const double noise = throatNoise.process(noiseDraw);
      const double band = (upper * (1 - share + share * (1.5 * pulse + 0.02)) +
                           (x - upper) * (1 - share + share * (0.75 * pulse + 0.25))) /
                          (1 - 0.4 * share);
      const double voice = (0.5 * pulse * noise + 0.35 * (f1 + 0.6 * f2)) * 0.2 * noiseLoud * share;
      out[i] = fastTanh((voice + band) * drive) / drive * makeup;
      afterSample(i);
    }
  }

  // After a non-finite sample: filters, phases and amount start afresh.
  void clear() noexcept {
    for (Biquad* f : {&highPass, &throatNoise, &formant1, &formant2}) f->clear();
    amount = throatPhase = flutterPhase = throatWander = subPhase = 0;
    if (!std::isfinite(cyclePitch)) cyclePitch = 1;
    if (!std::isfinite(cycleStrength)) cycleStrength = 1;
  }
};

}  // namespace ondrel
