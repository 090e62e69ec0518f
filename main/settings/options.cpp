/*
 * Splits a transposition into the tone key's preset offset, whole octaves and leftover semitones,
 * then rebuilds it when the key or octave changes. Only key and transpose are stored; the parts
 * are recomputed on each call and add up again as base + 12 * octave + extra.
 */
#include "settings/options.h"

#include <cstdint>
#include <limits>

#include "common/json_read.h"
#include "common/numbers.h"
#include "settings/config.h"

namespace ondrel {

namespace {

constexpr int kTransposeLimit = 24;

int presetTranspose(std::string_view key) {
  if (const OptionPreset* p = findPreset("toneKey", key))
    for (const PresetValue& v : p->values)
      if (v.param == ParamId::transpose) return static_cast<int>(v.value);
  return 0;
}

}  // namespace

ToneState::ToneState(const Config& cfg)
    : key(cfg.option("toneKey").value_or("C")),
      transpose(saturateToInt(roundHalfAway(cfg.get(ParamId::transpose)), std::numeric_limits<int>::min(),
                              std::numeric_limits<int>::max())) {}

int ToneState::base() const noexcept { return presetTranspose(key); }

int ToneState::octave() const noexcept {
  // Eb with transpose 14: base is 3, 11 / 12 rounds to octave 1, and extra becomes -1.
  return static_cast<int>(roundHalfAway(static_cast<double>(transpose - base()) / 12.0));
}

int ToneState::extra() const noexcept { return (transpose - base()) - 12 * octave(); }

ToneState ToneState::withKey(std::string_view newKey) const {
  int t = presetTranspose(newKey) + 12 * octave() + extra();
  // D at 24 moved to Gb gives 6 + 24 - 2 = 28, held at 24, so extra shrinks.
  if (t < -kTransposeLimit) t = -kTransposeLimit;
  if (t > kTransposeLimit) t = kTransposeLimit;
  return ToneState(std::string(newKey), t);
}

std::optional<ToneState> ToneState::shifted(int octaves) const {
  std::int64_t t = static_cast<std::int64_t>(transpose) + 12 * static_cast<std::int64_t>(octaves);
  if (t < -kTransposeLimit || t > kTransposeLimit) return std::nullopt;
  return ToneState(key, static_cast<int>(t));
}

Json ToneState::values() const {
  return Json{{"toneKey", key}, {"transpose", static_cast<double>(transpose)}};
}

}  // namespace ondrel
