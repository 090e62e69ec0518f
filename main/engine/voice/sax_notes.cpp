// Note logic: which slot plays a note, attack or legato transition, deferred
// releases, end tapers and voice stealing. Render thread.

#include <algorithm>
#include <cmath>

#include "common/numbers.h"
#include "engine/dsp/dsp.h"
#include "engine/voice/layer_weights.h"
#include "engine/voice/sax.h"

namespace ondrel {

void Sax::fade(int slot, double to, double ms) noexcept {
  Source& s = src[slot];
  s.gainTarget = to;
  s.gainStep = std::abs(to - s.gain) / std::max(ms / 1000 * sr, 1.0);
}

void Sax::noteOn(int note, int velocity) noexcept {
  input.velocity = velocity;
  held.erase(std::remove(held.begin(), held.end(), note), held.end());
  // Distinct MIDI notes never exceed the reserved capacity.
  if (held.size() < held.capacity()) held.push_back(note);

  if (notes.pendingRelease >= 0) {
    // The old note was let go within the grace time: it continues into this one.
    notes.pendingRelease = -1;
    slurTo(note);
  } else if (mainSounding()) {
    slurTo(note);
  } else if (sampleTime - notes.lastReleaseTime < samplesOf(0.05) && input.legatoSwitch &&
             breath.level > p(ParamId::breathThreshold)) {
    slurTo(note);
  } else {
    notes.pendingNote = -1;
    attack(note);
  }
}

void Sax::noteOff(int note) noexcept {
  if (held.empty()) return;
  const int last = held.back();
  held.erase(std::remove(held.begin(), held.end(), note), held.end());
  // Letting go of an older held key changes nothing else.
  if (note != last || main < 0) return;
  if (!held.empty()) {
    slurTo(held.back());
    return;
  }
  notes.pendingNote = -1;
  const std::int64_t grace = samplesOf(p(ParamId::legatoGraceMs) / 1000);
  if (grace > 0 && input.breathTarget > p(ParamId::breathThreshold) && input.breathTarget >= 0.5 * breath.peak) {
    // Still blowing: a new key within the grace time becomes a slur.
    notes.pendingRelease = sampleTime + grace;
  } else {
    releaseMain();
  }
}

void Sax::slurTo(int note) noexcept {
  const std::int64_t settle = samplesOf(p(ParamId::noteSettleMs) / 1000);
  if (settle <= 0) {
    legatoTo(note);
    return;
  }
  // A passing note of an uneven fingering replaces the pending one but does
  // not move its time.
  if (notes.pendingNote < 0) notes.pendingNoteAt = sampleTime + settle;
  notes.pendingNote = note;
}

// Where an attack starts reading its recording, and its loop of loopLen.
void Sax::placeAttack(Source& s, const Layer& recording, double loopLen) const noexcept {
  // Skip the swelling start of the recorded attack: entry k of attackCross
  // serves attackSkipDb = -30 + 3k.
  const double skipDb = p(ParamId::attackSkipDb);
  s.attackPos = 0;
  if (skipDb < 0 && !recording.attackCross.empty()) {
    const auto count = static_cast<std::int64_t>(recording.attackCross.size());
    const double k = roundHalfAway((skipDb + 30) / 3);
    const std::int64_t i = k <= 0 ? 0 : std::min(static_cast<std::int64_t>(k), count - 1);
    const double entry = static_cast<double>(recording.attackCross[i]);
    const double r = static_cast<double>(recording.attackLen) - static_cast<double>(recording.xfade) - 1;
    s.attackPos = r < 0 ? std::min(entry, 0.0) : std::min(entry, r);
  }
  // The loop runs from the start so that it meets the attack where their
  // crossfade begins.
  const double crossfadeStart = static_cast<double>(recording.attackLen) - static_cast<double>(recording.xfade);
  const double phase = static_cast<double>(recording.loopPosAtXfade) - crossfadeStart + s.attackPos;
  double pos = std::fmod(phase, loopLen);
  if (pos < 0) pos += loopLen;
  if (pos >= loopLen) pos = 0;
  s.pos = pos;
}

void Sax::attack(int note) noexcept {
  ++probe.attacks;
  const double prev = notes.lastPlayMidi;
  const bool phraseStarts = main < 0 || sampleTime - notes.lastReleaseTime > samplesOf(0.4);

  cancelNoise(NoiseVoice::releaseTag, 5);
  cancelNoise(NoiseVoice::inhaleTag, 40);

  if (phraseStarts) {
    notes.phraseStart = sampleTime;
    notes.foldFresh = true;
  }

  if (main >= 0 && src[main].active) {
    src[main].released = true;
    fade(main, 0, src[main].taper.on ? 8 : 10);
  }

  const int slot = freeSlot();
  setup(slot, note);
  Source& s = src[slot];

  if (prev >= 0 && !phraseStarts) keyNoise(s.playMidi - prev, -2);

  const double dyn = attackDynamics();

  // Velocity relative to the player's running average.
  const double d = input.velocity - notes.velocityAverage;
  const double velDev = clamp(d / 40, -1, 1);
  notes.velocityAverage += 0.1 * d;

  const BankNote& bn = bank->notes()[s.noteIdx];
  int layer = (velDev > 0.6 || dyn >= p(ParamId::ffAttackDyn)) ? kLayerFF : kLayerMF;
  if (!bn.layers[layer].attackOk) layer = kLayerMF;
  const Layer& recording = bn.layers[layer];

  const double velAccent = p(ParamId::velAccent);
  s.accent = 1 + 0.35 * velAccent * velDev;
  s.inAttack = true;
  s.attackLayer = layer;

  placeAttack(s, recording, static_cast<double>(bn.loopLen));
  attackTransient.trigger(p(ParamId::attackBite) * (1 + 0.4 * velAccent * velDev));

  s.gain = 0;
  fade(slot, 1, std::max(p(ParamId::attackFadeMs), 1.0));

  main = slot;
  notes.mainNote = note;
  notes.noteStartAt = sampleTime;
  notes.lastPlayMidi = s.playMidi;
  tele.set(TL::attackT, static_cast<double>(sampleTime) / sr);
  tele.set(TL::velocity, input.velocity);
}

void Sax::legatoTo(int note) noexcept {
  if (main < 0) {
    attack(note);
    return;
  }
  ++probe.slurs;
  if (sampleTime - probe.lastSlur < samplesOf(0.03)) ++probe.quickSlurs;
  probe.lastSlur = sampleTime;

  const double dur = static_cast<double>(sampleTime - notes.noteStartAt) / sr;
  // Never above the setting, never longer than an eighth of the old note, never below 4 ms.
  const double xf = std::min(std::max(4.0, p(ParamId::legatoXfadeMs)), std::max(4.0, 125 * dur));

  const int o = main;
  src[o].released = true;
  src[o].equalPower = true;
  fade(o, 0, 0.75 * xf);

  const int w = freeSlot();
  setup(w, note);

  const double u = rng.next();
  Source& nw = src[w];
  const Source& old = src[o];
  const auto loopLen = static_cast<double>(bank->notes()[nw.noteIdx].loopLen);
  nw.pos = std::min(loopLen - 1, std::floor(loopLen * (u + 1) / 2));
  nw.inAttack = false;
  nw.gain = 0;
  nw.equalPower = true;

  // Vibrato, loudness and note age carry on across the transition.
  nw.loud = old.loud;
  nw.vib.traj = old.vib.traj;
  nw.vib.trajPos = old.vib.trajPos;
  nw.vib.smoothDepth = old.vib.smoothDepth;
  nw.noteBreath = old.noteBreath;
  nw.vib.phase = old.vib.phase;
  nw.vib.rate = old.vib.rate;
  nw.age = old.age;

  const double maturity = smoothstep(clamp((dur - 0.08) / 0.22, 0, 1));
  const double interval = nw.playMidi - old.playMidi;

  cancelNoise(NoiseVoice::releaseTag, 5);
  cancelNoise(NoiseVoice::inhaleTag, 40);
  keyNoise(interval, 0);

  double glideMs;
  if (input.portaOn) {
    nw.glide = -100 * interval;
    glideMs = std::max(input.portaTime * 1000, 20.0);
  } else {
    nw.glide = -clamp(100 * interval * p(ParamId::legatoGlideAmt) * maturity, -150, 150);
    glideMs = p(ParamId::legatoGlideMs);
  }
  nw.glideStep = glideMs > 0 ? std::abs(nw.glide) / (glideMs / 1000 * sr) : std::abs(nw.glide);

  fade(w, 1, xf);

  mix.dipDb = maturity * p(ParamId::legatoDipDb);
  const std::int64_t len = samplesOf(xf / 1000 * 1.6);
  mix.dipLen = len < 2 ? 1 : static_cast<int>(std::min<std::int64_t>(len, 1 << 30));
  mix.dipLeft = mix.dipDb > 0.01 ? mix.dipLen : 0;

  main = w;
  notes.mainNote = note;
  notes.noteStartAt = sampleTime;
  notes.lastPlayMidi = nw.playMidi;
  tele.set(TL::legatoT, static_cast<double>(sampleTime) / sr);
}

void Sax::releaseMain() noexcept {
  notes.pendingRelease = -1;
  notes.pendingNote = -1;
  if (main < 0) return;
  notes.lastReleaseTime = sampleTime;
  releaseCues();

  Source& s = src[main];
  if (s.taper.on) {
    s.released = true;
    return;
  }
  if (p(ParamId::endTaperMs) > 0 && s.loudHold > 1e-4 && s.age >= p(ParamId::endTaperMinNote) && !s.inAttack) {
    startTail(s, breath.peak > 0.4);
    s.released = true;
  } else {
    s.released = true;
    fade(main, 0, p(ParamId::releaseMs));
  }
}

void Sax::startTail(Source& s, bool abrupt) noexcept {
  s.taper.on = true;
  s.taper.env = abrupt ? 0.6 : 1.0;
  s.taper.loud = s.loudHold;
  s.taper.dynamics = heard.heldDynamics;
  s.taper.depth = s.vib.smoothDepth;
  double c = p(ParamId::endTaperMs) / 1000;
  if (s.vib.smoothDepth < 6) c *= 0.65;
  if (!abrupt) c *= 0.4;
  c = std::max(c, 0.03);
  s.taper.rate = 5.19295685089021 / c;  // ln 180: the envelope falls by 180 in c seconds
  s.gainTarget = s.gain;
  s.gainStep = 0;
}

int Sax::freeSlot() noexcept {
  for (int i = 0; i < kVoices; ++i) {
    if (!src[i].active) return i;
  }
  // Steal the quietest voice other than the main one.
  int victim = -1;
  double quietest = 0;
  for (int i = 0; i < kVoices; ++i) {
    if (i == main) continue;
    const double level = src[i].gain * src[i].loud;
    if (victim < 0 || level < quietest) {
      victim = i;
      quietest = level;
    }
  }
  if (victim < 0) victim = 0;
  const Source& v = src[victim];
  // The cut's step decays in the declick offset instead of clicking.
  mix.declick += v.lastOut;
  ++probe.steals;
  const double ref = main >= 0 ? std::max(src[main].loud, 1e-9) : 1.0;
  const double rel = 20 * std::log10(std::max(v.gain * v.loud, 1e-9) / ref);
  if (rel > -40) ++probe.audibleSteals;
  probe.worstStealDb = std::max(probe.worstStealDb, rel);
  return victim;
}

void Sax::allOff() noexcept {
  held.clear();
  input.breathTarget = 0;
  notes.pendingRelease = -1;
  for (auto& s : src) {
    if (!s.active) continue;
    s.released = true;
    s.gainTarget = 0;
    s.gainStep = std::abs(s.gain) / std::max(0.02 * sr, 1.0);
  }
}

}  // namespace ondrel
