// Coefficients derived from the settings, the dynamic equalizer and the set-up
// of a voice slot for a new note. Render thread (the constructor also calls
// refreshDerived once and makes the equalizer's first design, before the
// engine is handed over).

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <string_view>

#include "common/numbers.h"
#include "engine/dsp/dsp.h"
#include "engine/voice/sax.h"

namespace ondrel {

std::int64_t Sax::samplesOf(double seconds) const noexcept {
  return saturateToInt64(std::floor(seconds * sr));
}

const std::vector<VibTraj>* Sax::selectVibSet() const noexcept {
  const int code = cfg->optionCode(OptionId::vibStyle);
  if (code >= 0) {
    const auto i = static_cast<std::size_t>(code);
    if (i < vibrato.choiceSets.size() && vibrato.choiceSets[i]) return vibrato.choiceSets[i];
    return &bank->vibrato();
  }
  // An id outside the listed choices names a set of this bank, if any. While
  // a writer is mid-way the current set stays (null: ask again later).
  std::array<char, kOptionTextMax> text;
  const auto length = cfg->optionText(OptionId::vibStyle, text);
  if (!length) return nullptr;
  const std::string_view name(text.data(), *length);
  for (const auto& [setName, set] : bank->vibSets()) {
    if (setName == name) return &set;
  }
  return &bank->vibrato();
}

void Sax::refreshDerived() noexcept {
  const std::uint64_t v = cfg->version();
  if (static_cast<std::int64_t>(v) == seenVersion) return;
  seenVersion = static_cast<std::int64_t>(v);

  breath.riseK = 1 - std::exp(-1 / (std::max(p(ParamId::breathRiseMs), 0.5) / 1000 * sr));
  breath.fallK = 1 - std::exp(-1 / (std::max(p(ParamId::breathFallMs), 0.5) / 1000 * sr));
  // Before the first sample the trim starts at its target; later it glides.
  trim.set(p(ParamId::outTrimDb) + p(ParamId::volumeDb), sr, sampleTime == 0);
  exciter.setAmount(p(ParamId::excite) * p(ParamId::edge), p(ParamId::exciteDrive));
  tuneCents = 1200 * std::log2(std::max(p(ParamId::tuneA4), 1.0) / 440);
  attackTransient.setTimes(p(ParamId::attackBiteMs), sr);
  mix.declickK = std::exp(-1 / (0.002 * sr));
  compressor.set({p(ParamId::compRatio), p(ParamId::compAttackMs), p(ParamId::compReleaseMs),
                  p(ParamId::compThresholdDb), p(ParamId::compMakeupDb), p(ParamId::outTrimDb)},
                 sr);

  if (const auto* set = selectVibSet()) {
    vibrato.set = set;
  } else {
    seenVersion = -1;  // the option's text was being written: look again next sub-block
  }

  static_assert(FN_INPUT_IDS.size() == kFnInputs);
  // The choices of a function input are the actions in code order.
  for (int i = 0; i < kFnInputs; ++i) {
    fn.action[i] = std::max(fn_action::none, cfg->optionCode(FN_INPUT_IDS[static_cast<std::size_t>(i)]));
  }
  fn.stale = true;
  fn.cc[kCustomFnInput] = saturateToInt(p(ParamId::fnCustomCC), -1, 127);
  fn.programSwitches = cfg->optionCode(OptionId::fnProgram) != 0;  // 0 is "none"
}

int Sax::randomTraj() noexcept {
  const auto n = static_cast<std::int64_t>(vibrato.set->size());
  if (n == 0) return 0;
  const double u = rng.next();
  return static_cast<int>(std::min<std::int64_t>(n - 1, static_cast<std::int64_t>(std::floor(n * (u + 1) / 2))));
}

void Sax::setup(int slot, int note) noexcept {
  double pitch = note + p(ParamId::transpose) + fn.semis + bank->voicing().shiftSemis;
  const double body = p(ParamId::bodyShift);

  if (p(ParamId::octaveFold) > 0.5) {
    const double lo = bank->foldLow();
    const double hi = bank->foldHigh();
    double m = notes.foldFresh ? 0.0 : notes.foldShift;
    while (pitch + m > hi - body) m -= 12;
    while (pitch + m < lo - body) m += 12;
    if (!notes.foldFresh && m != notes.foldShift) ++probe.octaveBreaks;
    notes.foldShift = m;
    pitch += m;
  }
  notes.foldFresh = false;

  // The recording played: the body shift picks another note's recording
  // without changing the sounding pitch.
  const double wanted = roundHalfAway(pitch + body);
  const double n = std::clamp(wanted, static_cast<double>(bank->lowMidi()), static_cast<double>(bank->highMidi()));

  const double u = rng.next();
  const double rate = p(ParamId::vibRate) * (1 + 0.5 * p(ParamId::vibRateJitter) * u);
  const int traj = randomTraj();

  double scoop = 0, scoopStep = 0;
  const double scoopCents = p(ParamId::autoScoopCents);
  if (scoopCents > 0) {
    scoop = -scoopCents;
    scoopStep = scoopCents / std::max(p(ParamId::autoScoopMs) / 1000 * sr, 1.0);
  }

  Source s;
  s.active = true;
  s.noteIdx = static_cast<int>(n) - bank->lowMidi();
  s.playMidi = pitch;
  s.vib.rate = rate;
  s.scoop = scoop;
  s.scoopStep = scoopStep;
  s.vib.traj = traj;
  s.noteBreath = std::max(breath.level, input.breathTarget);
  src[slot] = s;
}

}  // namespace ondrel
