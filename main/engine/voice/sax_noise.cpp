// Recorded noise clips (key clicks, release clicks, inhales) and the edge
// actions of the function inputs.
// Render thread. Each random draw goes into a local first: the order of draws
// is part of what makes renders repeat.

#include <algorithm>
#include <cmath>

#include "engine/dsp/dsp.h"
#include "engine/voice/sax.h"

namespace ondrel {

namespace {
// Decides when a recorded click or inhale sounds, how loud and how late, and starts it through
// playNoise. The cues take level and delay variation from the shared random stream, whose values
// are used as lying between -1 and 1. A cue stopped by its first test draws nothing, so changing
// such a test shifts every later draw. Tags let a new note withdraw clips still waiting from the
// last release. Function inputs are separate: fnInput stores each value and acts on upward
// crossings.
constexpr int kKeyClip = 0;
constexpr int kInhaleClip = 2;

bool near(double m, double target) { return std::abs(m - target) <= 0.5; }
}  // namespace

void Sax::playNoise(int kind, double db, double delayMs, int tag) noexcept {
  const NoiseBank* nb = bank->noise();
  if (!nb || db <= -80 || kind < 0 || kind > 2) return;
  if (nb->byKind()[kind].empty()) return;
  // A clip that fails to start must not reach the key-click counts below.
  if (!noiseClips.start(*nb, kind, dbToLin(db), samplesOf(delayMs / 1000), tag, rng, sr)) return;
  if (kind == kKeyClip) {
    ++probe.keyNoises;
    if (sampleTime - probe.lastKey < samplesOf(0.1)) ++probe.keyNoisesFast;
    probe.lastKey = sampleTime;
  }
}

void Sax::cancelNoise(int tag, double fadeMs) noexcept { noiseClips.cancel(tag, sr * fadeMs / 1000); }

void Sax::keyNoise(double interval, double extraDb) noexcept {
  const double keyDb = p(ParamId::keyNoiseDb);
  if (keyDb <= -80 || std::abs(interval) < 0.5 || sampleTime - noiseClips.lastKeyAt <= samplesOf(0.09)) return;
  const double chance = rng.next();
  if (chance > 0.75) return;

  // Stamped only once the chance draw has passed, so a skipped click does not begin the 90 ms
  // pause. The second click below goes straight to playNoise and is not held back by it.
  noiseClips.lastKeyAt = sampleTime;
  const double m = std::abs(interval);
  const double uLevel = rng.next();
  // With keyDb -30, extraDb -2 and a zero draw, a rise of 2 semitones gives -32 - 3 - 2 = -37 dB.
  double level = keyDb + extraDb + 2.5 * uLevel;
  if (interval > 0) level -= 3;
  if (near(m, 12) || near(m, 24)) {
    level -= 4;
  } else if (m <= 2) {
    level -= 2;
  }
  const double uDelay = rng.next();
  playNoise(kKeyClip, level, 1 + 2.5 * (uDelay + 1), NoiseVoice::keyTag);

  // A wide interval moves more keys: sometimes a second, softer click.
  if (m >= 5 && !near(m, 12)) {
    const double second = rng.next();
    if (second > 0.2) {
      const double uLate = rng.next();
      // Lands 10 to 26 ms on, after the first click's 1 to 6 ms.
      playNoise(kKeyClip, level - 6, 10 + 8 * (uLate + 1), NoiseVoice::keyTag);
    }
  }
}

void Sax::releaseCues() noexcept {
  const double keyDb = p(ParamId::keyNoiseDb);
  if (keyDb > -80) {
    const double chance = rng.next();
    if (chance > 0.2) {
      const double uLevel = rng.next();
      const double uDelay = rng.next();
      // The 90 to 250 ms wait lets a following attack or slur cancel this click by its tag.
      playNoise(kKeyClip, keyDb - 5 + 2 * uLevel, 90 + 80 * (uDelay + 1), NoiseVoice::releaseTag);
    }
  }
  // Long phrases make an inhale likelier.
  const double inhaleDb = p(ParamId::inhaleDb);
  const double phraseSeconds = static_cast<double>(sampleTime - notes.phraseStart) / sr;
  if (inhaleDb > -80 && phraseSeconds > 1.2) {
    const double chance = rng.next();
    // A 2 s phrase gives 0.8 times inhaleProb; from 3 s the factor stays at 1.
    if ((chance + 1) / 2 < std::min(1.0, phraseSeconds / 5 + 0.4) * p(ParamId::inhaleProb)) {
      const double uLevel = rng.next();
      const double uDelay = rng.next();
      playNoise(kInhaleClip, inhaleDb + 2 * uLevel, 220 + 120 * (uDelay + 1), NoiseVoice::inhaleTag);
    }
  }
}

void Sax::breathOnsetCue(double v) noexcept {
  // Needs input.breathTarget to hold the value from before v, otherwise no onset is seen.
  if (v > 0.02 && input.breathTarget <= 0.01 && sampleTime - input.breathOnAt > samplesOf(0.6)) {
    const double chance = rng.next();
    if (chance > 0.4) {
      const double uLevel = rng.next();
      playNoise(kKeyClip, p(ParamId::keyNoiseDb) - 6 + 2 * uLevel, 0, NoiseVoice::keyTag);
      // Also silences keyNoise for the next 90 ms.
      noiseClips.lastKeyAt = sampleTime;
    }
  }
}

void Sax::inhaleCue() noexcept {
  if (p(ParamId::inhaleOnSignal) > 0.5 && sampleTime - noiseClips.lastInhaleAt > samplesOf(0.6)) {
    noiseClips.lastInhaleAt = sampleTime;
    cancelNoise(NoiseVoice::inhaleTag, 20);
    const double uLevel = rng.next();
    playNoise(kInhaleClip, p(ParamId::inhaleDb) + 1.5 * uLevel, 0, NoiseVoice::inhaleTag);
  }
}

void Sax::fnInput(int index, double value) noexcept {
  const double threshold = p(ParamId::fnThreshold) / 127;
  const double prev = fn.value[index];
  fn.value[index] = value;
  fn.stale = true;
  // Only a rising crossing acts.
  if (!(value >= threshold && prev < threshold)) return;
  switch (fn.action[index]) {
    case fn_action::fall: {
      if (main >= 0) {
        Source& s = src[main];
        // Zero starts the fall, which voiceCents then advances; a fall under way is not restarted.
        if (s.active && !s.released && s.fallT < 0 && !s.taper.on) s.fallT = 0;
      }
      break;
    }
    case fn_action::nextStyle:
      tele.add(TL::appNext, 1);
      break;
    case fn_action::previousStyle:
      tele.add(TL::appPrev, 1);
      break;
    default:  // held actions are read every sub-block
      break;
  }
}

}  // namespace ondrel
