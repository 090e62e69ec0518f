#pragma once
// Settings that leave the voice with only the bank's own tone, so its pitch
// and level read cleanly in end-to-end tests.

#include <utility>

#include "settings/config.h"

namespace ondrel::testing {

inline void plainVoice(Config& c) {
  for (auto [key, value] : {std::pair{"edge", 0.0}, {"noiseDb", -90.0}, {"keyNoiseDb", -90.0}, {"inhaleDb", -90.0},
                            {"airDb", -90.0}, {"raspAmt", 0.0}, {"growl", 0.0}, {"driftCents", 0.0},
                            {"breathPitchCents", 0.0}, {"autoVibrato", 0.0}, {"vibHumanize", 0.0},
                            {"autoScoopCents", 0.0}, {"attackBite", 0.0}, {"compRatio", 1.0}, {"reverbWet", 0.0},
                            {"echoMix", 0.0}}) {
    c.set(key, value);
  }
}

}  // namespace ondrel::testing
