#pragma once
// Settings under which the voice adds nothing of its own to the bank's tone:
// flat equalizer, no exciter, growl, rasp, noises, drift, scoop, breath pitch,
// vibrato or compression, unity trim, no room or echo. Breath maps linearly
// to dynamics: dyn = 2 * breath. Pitch and level then read cleanly, in voice
// tests and end to end.

#include "settings/config.h"
#include "settings/params.h"

namespace ondrel::testing {

inline void neutralVoice(Config& c) {
  c.set(ParamId::edge, 0);
  c.set(ParamId::noiseDb, -90);
  c.set(ParamId::keyNoiseDb, -90);
  c.set(ParamId::inhaleDb, -90);
  c.set(ParamId::airDb, -90);
  c.set(ParamId::raspAmt, 0);
  c.set(ParamId::growl, 0);
  c.set(ParamId::driftCents, 0);
  c.set(ParamId::breathPitchCents, 0);
  c.set(ParamId::autoVibrato, 0);
  c.set(ParamId::vibHumanize, 0);
  c.set(ParamId::autoScoopCents, 0);
  c.set(ParamId::attackBite, 0);
  c.set(ParamId::compRatio, 1);
  c.set(ParamId::outTrimDb, 0);
  c.set(ParamId::volumeDb, 0);
  c.set(ParamId::masterGainDb, 0);
  c.set(ParamId::lowBreathFadeDb, 0);
  c.set(ParamId::levelSmooth, 0);
  c.set(ParamId::speakThreshold, 0);
  c.set(ParamId::breathThreshold, 0);
  c.set(ParamId::breathGamma, 1);
  c.set(ParamId::dynGamma, 1);
  c.set(ParamId::dynAtFullBreath, 2);
  c.set(ParamId::refLevelDb, -6);
  c.set(ParamId::reverbWet, 0);
  c.set(ParamId::echoMix, 0);
}

}  // namespace ondrel::testing
