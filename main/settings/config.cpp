/*
 * Holds the current value of every parameter and option, starting from the schema defaults.
 * Writers check a value, then store it under lock_ and raise the version; parameter values are
 * read from atomics without the lock, while option strings are read under it. apply is the way in
 * for whole JSON documents, including those load reads, and goes through the same set and
 * setOption checks, adding the presets that chosen options bring.
 */
#include "settings/config.h"

#include <cmath>
#include <iostream>

#include "common/atomic_file.h"
#include "common/json_read.h"
#include "common/numbers.h"
#include "settings/apply_result.h"

namespace ondrel {

namespace {

constexpr std::string_view kNoSuchKey = "không có tham số này";
constexpr std::string_view kValidChoices = "giá trị hợp lệ: ";
constexpr std::string_view kNeedNumber = "cần một số";

// Clamp to the row's range, then round whole-number kinds half away from zero.
double fitToRow(const ParamDef& row, double v) {
  // The rounding below adds the largest double under 0.5, not 0.5 itself. Within the range, 2.5
  // still becomes 3 and -2.5 becomes -3, while 0.49999999999999994 sums to just under 1 and
  // truncates to 0; adding 0.5 would have made it 1.
  if (v <= row.min) v = row.min;
  if (v > row.max) v = row.max;
  // Adding +0.0 turns a rounded -0 into 0, so documents never show "-0.0".
  if (row.kind != PKind::number) v = std::trunc(v + std::copysign(0.49999999999999994, v)) + 0.0;
  return v;
}

std::string choiceList(const OptionDef& row) {
  std::string out(kValidChoices);
  for (std::size_t i = 0; i < row.choices.size(); ++i) {
    if (i > 0) out += ", ";
    out += row.choices[i].value;
  }
  return out;
}

// A boolean, a number, or a text that is entirely a number.
std::optional<double> numberOf(const Json& v) {
  if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
  if (v.is_number()) return v.get<double>();
  if (v.is_string()) return parseDouble(v.get_ref<const std::string&>());
  return std::nullopt;
}

// The code published beside an option's text: its choice index, or -1.
int codeOf(const OptionDef& row, std::string_view value) { return row.choiceIndex(value); }

}  // namespace

// Slot i belongs to row i of the schema table, while the setters find slots through indexOf(id).
// The table order and the id order must therefore agree, here and in snapshot and resetSound.
Config::Config() {
  for (std::size_t i = 0; i < PARAM_DEFS.size(); ++i) values_[i].store(PARAM_DEFS[i].def, std::memory_order_relaxed);
  for (std::size_t i = 0; i < OPTION_DEFS.size(); ++i) {
    opts_[i] = std::string(OPTION_DEFS[i].def);
    texts_[i].publish(OPTION_DEFS[i].def);
    codes_[i].store(codeOf(OPTION_DEFS[i], OPTION_DEFS[i].def), std::memory_order_relaxed);
  }
}

// An unknown key reads as 0.0, the same as a stored zero; def tells the two apart.
double Config::value(std::string_view key) const noexcept {
  auto id = paramId(key);
  return id ? get(*id) : 0.0;
}

std::optional<std::string> Config::option(std::string_view key) const {
  auto id = optionId(key);
  if (!id) return std::nullopt;
  std::lock_guard guard(lock_);
  return opts_[indexOf(*id)];
}

std::map<std::string, std::string> Config::str() const {
  std::map<std::string, std::string> out;
  std::lock_guard guard(lock_);
  for (std::size_t i = 0; i < OPTION_KEYS.size(); ++i) out.emplace(std::string(OPTION_KEYS[i]), opts_[i]);
  return out;
}

const ParamDef* Config::def(std::string_view key) noexcept {
  auto id = paramId(key);
  return id ? &paramDef(*id) : nullptr;
}

const OptionDef* Config::optionDef(std::string_view key) noexcept {
  for (const OptionDef& row : OPTION_DEFS)
    if (row.key == key) return &row;
  return nullptr;
}

// Compares against ASCII ranges directly, so the locale has no say in what counts as a letter.
bool Config::openChoiceOK(std::string_view text) noexcept {
  // Every accepted character is one ASCII byte, so counting bytes counts characters.
  if (text.empty() || text.size() > 40) return false;
  for (char c : text) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// Comes after the relaxed stores it announces. A reader that loads the version with acquire and
// sees the new count also sees those values.
void Config::bumpVersion() noexcept { version_.fetch_add(1, std::memory_order_release); }

// The caller holds lock_. Returns the number after clamping and rounding, which can differ from
// the one passed in.
double Config::storeLocked(ParamId id, double v) {
  double stored = fitToRow(paramDef(id), v);
  values_[indexOf(id)].store(stored, std::memory_order_relaxed);
  bumpVersion();
  return stored;
}

// The caller holds lock_. The string, the published text and the code describe one choice and have
// to change together.
void Config::storeOptionLocked(OptionId id, std::string_view value, int code) {
  opts_[indexOf(id)].assign(value);
  texts_[indexOf(id)].publish(value);
  codes_[indexOf(id)].store(code, std::memory_order_relaxed);
  bumpVersion();
}

std::optional<double> Config::set(ParamId id, double v) {
  // NaN would pass both comparisons in fitToRow and be stored, and an infinity would silently
  // become a range limit, so both are refused first.
  if (!std::isfinite(v)) return std::nullopt;
  std::lock_guard guard(lock_);
  return storeLocked(id, v);
}

std::optional<double> Config::set(std::string_view key, double v) {
  auto id = paramId(key);
  if (!id) return std::nullopt;
  return set(*id, v);
}

bool Config::setOption(std::string_view key, std::string_view value) {
  const OptionDef* row = optionDef(key);
  if (!row) return false;
  int code = codeOf(*row, value);
  // A listed choice has a code of 0 or more. An open row also takes unlisted text of the permitted
  // form, which is stored with code -1.
  if (code < 0 && !(row->open && openChoiceOK(value))) return false;
  auto id = optionId(key);
  std::lock_guard guard(lock_);
  // Relies on optionId knowing every key that OPTION_DEFS lists.
  storeOptionLocked(*id, value, code);
  return true;
}

// Not one atomic step: each set and setOption takes lock_ for itself, so another thread can see a
// batch half applied. A value that is not an object changes nothing and gives an empty result.
ApplyResult Config::apply(const Json& values) {
  ApplyResult result;
  if (!values.is_object()) return result;

  // Options first, so that a parameter named in the same batch wins over the
  // preset of an option that would set it.
  for (const auto& [key, v] : values.items()) {
    if (paramId(key)) continue;
    const OptionDef* row = optionDef(key);
    if (!row) {
      result.rejected[key] = std::string(kNoSuchKey);
      continue;
    }
    if (!v.is_string() || !setOption(key, v.get_ref<const std::string&>())) {
      result.rejected[key] = choiceList(*row);
      continue;
    }
    const std::string& choice = v.get_ref<const std::string&>();
    result.applied[key] = choice;
    const OptionPreset* preset = findPreset(key, choice);
    if (!preset) continue;
    for (const PresetValue& pv : preset->values) {
      std::string_view pkey = paramKey(pv.param);
      // Naming the parameter is enough, even with an unusable value: the preset is skipped, the
      // second loop rejects the entry, and the parameter keeps its old number.
      if (values.contains(pkey)) continue;
      if (auto stored = set(pv.param, pv.value)) result.applied[std::string(pkey)] = *stored;
    }
  }

  for (const auto& [key, v] : values.items()) {
    auto id = paramId(key);
    if (!id) continue;
    std::optional<double> stored;
    // A number out of range is not rejected but clamped, and the result reports what was stored:
    // 150 against a maximum of 100 is applied as 100. Rejection is for values that are not a
    // finite number.
    if (auto n = numberOf(v)) stored = set(*id, *n);
    if (stored)
      result.applied[key] = *stored;
    else
      result.rejected[key] = std::string(kNeedNumber);
  }
  return result;
}

Json Config::snapshot(bool includeDevice) const {
  Json out = Json::object();
  for (std::size_t i = 0; i < PARAM_DEFS.size(); ++i) {
    if (!includeDevice && DEVICE_KEYS.contains(PARAM_KEYS[i])) continue;
    out[std::string(PARAM_KEYS[i])] = values_[i].load(std::memory_order_relaxed);
  }
  // str takes lock_ itself and returns a copy, so the lock is not held here. Parameters were read
  // without it and may come from a slightly different moment than the options.
  for (const auto& [key, text] : str()) {
    if (!includeDevice && DEVICE_KEYS.contains(key)) continue;
    out[key] = text;
  }
  return out;
}

void Config::resetSound() {
  std::lock_guard guard(lock_);
  for (std::size_t i = 0; i < PARAM_DEFS.size(); ++i) {
    if (DEVICE_KEYS.contains(PARAM_KEYS[i])) continue;
    values_[i].store(PARAM_DEFS[i].def, std::memory_order_relaxed);
  }
  for (std::size_t i = 0; i < OPTION_DEFS.size(); ++i) {
    const OptionDef& row = OPTION_DEFS[i];
    if (DEVICE_KEYS.contains(row.key)) continue;
    opts_[i].assign(row.def);
    texts_[i].publish(row.def);
    codes_[i].store(codeOf(row, row.def), std::memory_order_relaxed);
  }
  // One increment covers the whole reset, after the last store.
  bumpVersion();
}

void Config::load(const std::filesystem::path& path) {
  std::optional<Json> doc;
  if (auto bytes = readFile(path)) doc = parseJson(*bytes);
  if (!doc || !doc->is_object()) {
    std::cout << "! could not read config " << path.string() << std::endl;
    return;
  }
  // Nothing is reset first: a key the file lacks keeps its present value unless a preset sets it.
  // Rejected entries are dropped without a message.
  apply(*doc);
}

}  // namespace ondrel
