// Control rate, once per sub-block (after the breath, sax_breath.cpp): pitch
// drift, the update of every active voice (taper, vibrato, glide, pitch, fall,
// playback rate, loudness), the main voice's values for the sample chain and
// the sub-block's telemetry. Render thread.

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>

#include "engine/dsp/dsp.h"
#include "engine/dsp/portable_math.h"
#include "engine/voice/layer_weights.h"
#include "engine/voice/sax.h"

namespace ondrel {

namespace {
// (1 - 0.02)^(i + 1): the loudness ramp's remaining distance after sample i.
constexpr std::array<double, Sax::kSubBlock> kRampLeft = [] {
  std::array<double, Sax::kSubBlock> r{};
  double q = 1;
  for (double& x : r) x = q *= 1 - 0.02;
  return r;
}();
}  // namespace

void Sax::pitchDrift(const Block& blk) noexcept {
  const double r = rng.next();
  drift.target += (-0.02 * drift.target + 0.5 * r) * blk.dt * 4;
  drift.value += (drift.target - drift.value) * decays.driftStep;
}

// The settings the voice update reads once per sub-block.
struct Sax::VoiceSettings {
  double endTaperMs;
  double endTaperMinNote;
  double driftCents;
  double bendCents;
  double breathPitchCents;
  double endPitchDropCents;
  double fallSeconds;
  double fallCents;
  double rateScale;  // bank samples per output sample at the recorded pitch
};

namespace {
// The scoop and the glide toward the note's pitch over m samples, and the
// velocity accent's decay.
void easeOffsets(Source& s, int m, double accentDecay) noexcept {
  if (s.scoop < 0) s.scoop = std::min(s.scoop + s.scoopStep * m, 0.0);
  if (s.glide != 0) {
    const double step = s.glideStep * m;
    if (std::abs(s.glide) <= step) {
      s.glide = 0;
    } else {
      s.glide += s.glide > 0 ? -step : step;
    }
  }
  if (s.accent != 1) s.accent = 1 + (s.accent - 1) * accentDecay;
}
}  // namespace

// A voice's pitch offset in cents at this sub-block; a fall also sets its
// gain (fallGain) and, at its end, releases the voice.
[[gnu::always_inline]] inline double Sax::voiceCents(Source& s, const Vib& vib, const Block& blk,
                                                     const VoiceSettings& vs, double& fallGain) noexcept {
  const double d = s.taper.on ? (0.55 + 0.45 * s.taper.env) * s.taper.dynamics : blk.dynamics;
  // Louder than mf sharpens, softer flattens.
  double c = s.glide + s.scoop + drift.value * vs.driftCents + vib.cents + vs.bendCents +
             clamp(d - 1, -1, 1) * vs.breathPitchCents;
  if (s.taper.on) c -= (1 - s.taper.env) * vs.endPitchDropCents;

  fallGain = 1;
  if (s.fallT >= 0) {
    s.fallT += blk.dt;
    const double x = std::min(s.fallT / vs.fallSeconds, 1.0);
    c -= portablePow(x, 1.7) * vs.fallCents;
    fallGain = portablePow(1 - x, 1.4);
    if (x >= 1) {
      s.released = true;
      s.gainTarget = 0;
      s.gainStep = std::max(s.gainStep, s.gain / std::max(sr * 0.01, 1.0));
    }
  }
  return c;
}

// One active voice at control rate: age, end taper, vibrato, pitch and
// playback rate, loudness target.
[[gnu::always_inline]] inline void Sax::updateVoice(int slot, const Block& blk, const VoiceSettings& vs) noexcept {
  Source& s = src[slot];
  s.age += blk.dt;
  s.noteBreath = std::max(breath.level, s.noteBreath * decays.noteBreath);

  if (s.taper.on) {
    if (!s.released && blk.breathLevel > 0.02) s.taper.on = false;  // the player blows again
  } else if (slot == main && !s.released && blk.breathLevel <= 0 && vs.endTaperMs > 0 && s.age >= vs.endTaperMinNote &&
             s.loudHold > 1e-4 && !s.inAttack) {
    startTail(s, breath.peak > 0.4);
  }

  const Vib vib = vibratoStep(s, blk);
  easeOffsets(s, blk.m, decays.accent);
  double fallGain;
  const double c = voiceCents(s, vib, blk, vs, fallGain);
  s.cents = c;
  s.vib.depth = vib.depth;

  const BankNote& note = bank->notes()[s.noteIdx];
  const double rate = octavesToRatio(((c + tuneCents) / 100 + s.playMidi - note.midi) / 12) * vs.rateScale;
  // Whatever the pitch arithmetic gives, a read position must stay inside
  // its buffer and move by a finite amount.
  s.rate = rate >= 0 && rate <= kMaxRate ? rate : (rate > kMaxRate ? kMaxRate : 0.0);

  const double ampGain = vib.depth <= 0 ? 1.0 : dbToLin(clamp(vib.db, -4, 4));
  if (s.taper.on) {
    s.loudTarget = s.taper.loud * s.taper.env * ampGain;
    if (s.taper.env < 0.003) {
      // The taper has died away: silent from the next sample.
      s.released = true;
      s.gainTarget = 0;
      s.gainStep = 1;
    }
  } else {
    const double loud = loudness(s.noteIdx, blk.breathLevel, blk.dynamics);
    if (slot == main) {
      heard.voiceLoudness = loud;
      heard.voiceLoudnessAt = sampleTime;
    }
    const double accented = s.accent * loud;
    s.loudTarget = fallGain * ampGain * accented;
    s.loudHold = accented >= s.loudHold ? accented : s.loudHold + (accented - s.loudHold) * decays.hold;
  }
}

ONDREL_ISA_CLONES
void Sax::updateVoices(const Block& blk) noexcept {
  const VoiceSettings vs{p(ParamId::endTaperMs),
                         p(ParamId::endTaperMinNote),
                         p(ParamId::driftCents),
                         input.bend * p(ParamId::bendRange) * 100,
                         p(ParamId::breathPitchCents),
                         p(ParamId::endPitchDropCents),
                         std::max(p(ParamId::fnFallMs) / 1000, 0.05),
                         p(ParamId::fnFallCents),
                         bank->sampleRate() / sr};
  for (int slot = 0; slot < kVoices; ++slot) {
    if (src[slot].active) updateVoice(slot, blk, vs);
  }
  ramps();
}

void Sax::ramps() noexcept {
  // Each sample's loudness straight from the distance left, 2 % less per
  // sample: independent products that vector code does side by side, where
  // the step-by-step glide was a chain of dependent operations.
  // All kSubBlock samples, a fixed count; the mix reads the first m.
  mix.activeVoices = 0;
  for (int slot = 0; slot < kVoices; ++slot) {
    if (!src[slot].active) continue;
    ++mix.activeVoices;
    const double target = src[slot].loudTarget;
    const double dist = src[slot].loud - target;
    double* ramp = mix.loudRamp[static_cast<std::size_t>(slot)].data();
    for (int i = 0; i < kSubBlock; ++i) ramp[i] = target + dist * kRampLeft[static_cast<std::size_t>(i)];
  }
}

// Inlined into mainVoiceValues, in its processor's build.
[[gnu::always_inline]] inline void Sax::updateStages(const Block& blk, const Source* mainVoice, bool tapering) noexcept {
  if (mainVoice) growl.followPitch(mainVoice->cents + tuneCents, mainVoice->playMidi);
  const double growlThreshold = p(ParamId::growlThreshold);
  // Growl from the breath, from overblowing and from a function input.
  const double fromBreath =
      p(ParamId::growl) * clamp((blk.breathLevel - growlThreshold) / std::max(1 - growlThreshold, 0.01), 0, 1);
  double fromOverblow = 0, fromInput = 0;
  if (mainVoice) {
    fromOverblow = blk.breathLevel > 0.4 ? input.overblow * p(ParamId::overblowGrowl) : 0.0;
    fromInput = blk.breathLevel > 0.05 ? blk.fnGrowl * p(ParamId::fnGrowlAmt) : 0.0;
  }
  growl.update(std::max({fromBreath, fromOverblow, fromInput}), p(ParamId::growlVoiceHz), p(ParamId::growlRate));

  rasp.update(mainVoice && !tapering, heard.dynamics, p(ParamId::raspAmt));
  if (equalizer.designDue(blk.m)) equalizer.design(heard.dynamics, eqSettings());
  toneLevel.update(mainVoice && !mainVoice->released && !tapering && blk.breathLevel > 0.05);
  air.update(p(ParamId::airDb), breath.level, p(ParamId::breathThreshold), p(ParamId::speakThreshold),
             blk.breathLevel, tapering);
  air.followNote(notes.lastPlayMidi, sr);
}

ONDREL_ISA_CLONES
void Sax::mainVoiceValues(const Block& blk) noexcept {
  const double dt = blk.dt;
  const bool hasMain = hasMainVoice();
  const Source* mv = hasMain ? &src[main] : nullptr;

  if (mv) {
    const double level = mv->loud * mv->shapedGain();
    // The main voice alone (the common case) overlaps nothing.
    if (level > 1e-4 && mix.activeVoices > 1) {
      for (int i = 0; i < kVoices; ++i) {
        if (i == main || !src[i].active) continue;
        if (src[i].shapedGain() * src[i].loud > 0.25 * level) {
          probe.overlapMs += dt * 1000;
          break;
        }
      }
    }
  }

  const double before = heard.heldDynamics;
  heard.heldDynamics = blk.dynamics >= before ? blk.dynamics : before + (blk.dynamics - before) * decays.hold;
  const bool tail = mv && mv->taper.on;
  heard.dynamics = tail ? (0.55 + 0.45 * mv->taper.env) * mv->taper.dynamics : blk.dynamics;
  // The main voice's loudness was just worked out by the voice update.
  if (mv && !tail) {
    heard.loudness = heard.voiceLoudnessAt == sampleTime ? heard.voiceLoudness
                                                         : loudness(mv->noteIdx, blk.breathLevel, blk.dynamics);
  } else {
    heard.loudness = 0.0;
  }
  updateStages(blk, mv, tail);
}

DynamicEq::Settings Sax::eqSettings() const noexcept {
  return {p(ParamId::edge), p(ParamId::eq800), p(ParamId::eqMidFreq), p(ParamId::eqMid), p(ParamId::eq4k5),
          p(ParamId::eqAir)};
}

void Sax::blockTelemetry(const Block& blk) noexcept {
  const Source* mv = hasMainVoice() ? &src[main] : nullptr;
  const bool sounding = mv && !mv->released;
  tele.set(TL::active, sounding && (blk.breathLevel > 0 || mv->taper.on) ? 1.0 : 0.0);
  if (mv) {
    tele.set(TL::midi, mv->playMidi);
    tele.set(TL::cents, mv->cents);
    tele.set(TL::vibDepth, mv->vib.depth);
    tele.set(TL::vibRate, mv->vib.rate);
  }
  tele.set(TL::breath, breath.level);
  tele.set(TL::breathTarget, input.breathTarget);
  tele.set(TL::dyn, blk.dynamics);
  const std::array<double, kLayers> weights = layerWeights(blk.dynamics);
  tele.set(TL::wpp, weights[kLayerPP]);
  tele.set(TL::wmf, weights[kLayerMF]);
  tele.set(TL::wff, weights[kLayerFF]);
  constexpr double kDbPerNeper = 8.6858896380650365530;  // 20 / ln 10
  tele.set(TL::loudDb, kDbPerNeper * portableLog(std::max(heard.loudness, 1e-6)));
  tele.set(TL::autoVib, p(ParamId::autoVibrato));
  tele.set(TL::growl, growl.amount);
  tele.set(TL::edge, equalizer.edgeHeard);
  tele.set(TL::noise, sounding ? clamp((p(ParamId::noiseDb) + 90) / 60, 0, 1) : 0.0);
  tele.set(TL::bendCents, input.bend * p(ParamId::bendRange) * 100);
  tele.set(TL::time, static_cast<double>(sampleTime) / sr);
  tele.set(TL::held, static_cast<double>(held.size()));
  tele.set(TL::bite, input.bite);
  tele.set(TL::overblow, input.overblow);
  tele.set(TL::porta, input.portaOn ? input.portaTime : 0.0);
  tele.set(TL::glide, mv ? mv->glide : 0.0);
}

}  // namespace ondrel
