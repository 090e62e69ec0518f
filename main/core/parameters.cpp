// Parameter changes: client writes, resets to the active style, the change
// lines, the follow-up work and the parameter document.

#include <cmath>

#include "common/json_read.h"
#include "common/main_queue.h"
#include "common/numbers.h"
#include "content/mods/mod_catalog.h"
#include "core/app_core.h"
#include "model/json_format.h"
#include "model/style_store.h"
#include "model/style_resolution.h"
#include "engine/bank/bank.h"
#include "host/audio_host/audio_host.h"
#include "host/midi/midi_manager.h"
#include "settings/apply_result.h"
#include "settings/config.h"

namespace ondrel {

namespace {

// Parameters are looked up before options. A key in neither table comes back as itself, so a log
// line still names something.
std::string labelOf(const std::string& key) {
  if (const ParamDef* p = Config::def(key)) return std::string(p->label);
  if (const OptionDef* o = Config::optionDef(key)) return std::string(o->label);
  return key;
}

// Numbers of a reply rounded for display.
Json rounded(const Json& applied) {
  // Builds a copy, so the values in the store keep their full precision. Option texts pass through
  // untouched.
  Json out = Json::object();
  for (const auto& [key, v] : applied.items()) out[key] = v.is_number() ? Json(jnum(v.get<double>(), 10000)) : v;
  return out;
}

}  // namespace

// Gives the text the change log prints. A null pointer, an infinite or NaN number and any type
// other than number or string all become a question mark.
std::string AppCore::show(const Json* value) {
  if (!value) return "?";
  if (value->is_number()) {
    const double v = value->get<double>();
    if (!std::isfinite(v)) return "?";
    // Whole numbers lose their decimals: 3.0 reads 3, while 0.256 goes through the two-decimal
    // form. The test against 0 also catches negative zero, which would otherwise carry its sign
    // into the log.
    if (v == roundHalfAway(v)) return v == 0 ? "0" : formatFixed(v, 0);
    return formatFixed(v, 2);
  }
  if (value->is_string()) {
    const std::string text = value->get<std::string>();
    for (const OptionDef& row : OPTION_DEFS)
      for (const Choice& c : row.choices)
        if (c.value == text) return std::string(c.label);
    // Text that is no choice's value is shown as it stands.
    return text;
  }
  return "?";
}

// Logging, release of held values and follow-up work all run on what the store accepted, not on
// what the client sent. A partly refused write still takes effect for the accepted keys, while
// "ok" turns false as soon as one key is rejected.
Json AppCore::setParams(const Json& values, const std::string& source) {
  // Everything, not only the keys given: an option's preset changes other
  // parameters, whose old values the log must show too.
  const Json before = cfg_->snapshot(true);
  ApplyResult result = cfg_->apply(values);
  // A value just written must win over a held one: saveSettingsNow lays the held values over the
  // live ones, so a stale entry would put the old value back into the file.
  releaseHeld(result.applied);
  std::set<std::string> keys;
  bool device = false;
  for (const auto& [key, now] : result.applied.items()) {
    keys.insert(key);
    device = device || DEVICE_KEYS.contains(key);
    const Json* old = jsonMember(before, key);
    const std::string oldText = show(old), newText = show(&now);
    // The shown texts are compared, not the values. A move from 0.501 to 0.502 reads the same at
    // two decimals and leaves no line, but its key is still in the set for afterChange.
    if (oldText != newText) log_.add(source, key, labelOf(key) + ": " + oldText + " → " + newText);
  }
  if (!keys.empty()) afterChange(keys);
  // Told once per call, however many device keys changed.
  if (device) account().setupChanged();
  Json rejected = Json::object();
  for (const auto& [key, why] : result.rejected) rejected[key] = why;
  return Json{{"ok", result.rejected.empty()}, {"applied", rounded(result.applied)}, {"rejected", std::move(rejected)}};
}

// Takes the lock under which saveSettingsNow reads the same map, so a save sees a held value
// either whole or gone.
void AppCore::releaseHeld(const Json& applied) {
  std::lock_guard guard(held_.lock);
  for (const auto& [key, v] : applied.items()) held_.values.erase(key);
}

// The engine and MIDI work is posted to the main queue, so callers may return before it has run.
// The task owns a copy of the keys because the caller's set may be gone by then, and it reads the
// values when it runs.
void AppCore::afterChange(const std::set<std::string>& keys) {
  main_->post(weakTask([keys](AppCore& self) {
    self.host_->applyLive(keys);
    // The setting is the reverse of the message: a stored 1 calls sendLocal(false), a stored 0
    // calls sendLocal(true).
    if (keys.contains("localOff")) self.midi_->sendLocal(self.cfg_->value("localOff") < 0.5);
  }));
  scheduleSave();
}

// No key list means everything the style sets; a list narrows it to those names. Without a known
// active style nothing is changed or logged.
void AppCore::resetParams(const std::optional<std::vector<std::string>>& keys, const std::string& source) {
  auto style = styles_->get(activeStyleId());
  if (!style) return;
  const ResolvedStyle r = styles_->resolved(*style);
  Json target = Json::object();
  auto wanted = [&](const std::string& key) {
    return !keys || std::find(keys->begin(), keys->end(), key) != keys->end();
  };
  for (const auto& [k, v] : r.params)
    if (wanted(k)) target[k] = v;
  for (const auto& [k, v] : r.options)
    if (wanted(k)) target[k] = v;
  // Runs after the style's values are collected, so for a device parameter asked for by name the
  // table default replaces whatever the style gave. A reset without a list skips this step.
  if (keys) {
    for (const auto& key : *keys)
      if (DEVICE_KEYS.contains(key))
        if (const ParamDef* def = Config::def(key)) target[key] = def->def;
  }
  releaseHeld(cfg_->apply(target).applied);
  std::string line;
  if (keys) {
    line = "Đặt lại: ";
    for (std::size_t i = 0; i < keys->size(); ++i) line += (i ? ", " : "") + labelOf((*keys)[i]);
  } else {
    line = "Đặt lại theo bản sax " + style->name;
  }
  log_.add(source, "", line);
  // Holds every key of the target, including those whose value was already right.
  std::set<std::string> changed;
  for (const auto& [key, v] : target.items()) changed.insert(key);
  afterChange(changed);
}

Json AppCore::paramsJSON() const {
  std::optional<ResolvedStyle> resolved;
  if (auto style = styles_->get(activeStyleId())) resolved = styles_->resolved(*style);
  Json params = Json::array();
  for (const ParamDef& row : PARAM_DEFS) {
    const std::string key(row.key);
    // The default is the active style's value where it has one, otherwise the table's. With 0.5 in
    // the table and 0.7 in the style, "default" is 0.7 and "factory" stays 0.5.
    double def = row.def;
    if (resolved)
      if (auto it = resolved->params.find(key); it != resolved->params.end()) def = it->second;
    params.push_back(Json{{"key", key},
                          {"label", row.label},
                          {"group", row.group},
                          {"level", row.level},
                          {"kind", rawValue(row.kind)},
                          {"value", jnum(cfg_->value(key), 10000)},
                          {"default", jnum(def, 10000)},
                          {"factory", row.def},
                          {"min", row.min},
                          {"max", row.max},
                          {"step", row.step},
                          {"unit", row.unit},
                          {"help", row.help},
                          {"profile_scoped", !DEVICE_KEYS.contains(row.key)}});
  }
  // Read once before the loop, so all the options in one reply describe the same settings, bank
  // and mod.
  const auto live = cfg_->str();
  const auto bank = host_->bank();
  const auto mod = activeMod();
  Json options = Json::array();
  for (const OptionDef& row : OPTION_DEFS) {
    const std::string key(row.key);
    std::string def(row.def);
    if (resolved)
      if (auto it = resolved->options.find(key); it != resolved->options.end()) def = it->second;
    auto value = live.find(key);
    Json choices = Json::array();
    for (const Choice& c : row.choices) {
      // Vibrato styles are offered only if the loaded bank has a set of that name; with no bank
      // the list is empty. The current value is reported either way.
      if (key == "vibStyle" && !(bank && bank->vibSets().contains(std::string(c.value)))) continue;
      std::string label(c.label);
      // The written-pitch choice is named after the active mod. A short name of Alto and a key of
      // Eb give "Nốt viết cho sax Alto (Eb)"; without a short name the mod's full name is used.
      if (key == "noteDisplay" && c.value == "eb" && mod) {
        const auto shortName = memberString(mod->json, "short");
        const auto keyName = memberString(mod->json, "key");
        label = "Nốt viết cho sax " + shortName.value_or(mod->name) + " (" + keyName.value_or("") + ")";
      }
      choices.push_back(Json{{"value", c.value}, {"label", label}});
    }
    options.push_back(Json{{"key", key},
                           {"label", row.label},
                           {"group", row.group},
                           {"level", row.level},
                           {"value", value != live.end() ? value->second : std::string(row.def)},
                           {"default", def},
                           {"choices", std::move(choices)}});
  }
  return Json{{"params", std::move(params)}, {"options", std::move(options)}, {"mod", activeModId()}};
}

}  // namespace ondrel
