// The settings file: the player's live state from one run to the next.

#include <iostream>

#include "common/atomic_file.h"
#include "common/json_read.h"
#include "common/main_queue.h"
#include "content/mods/mod_catalog.h"
#include "content/mods/mod_paths.h"
#include "core/app_core.h"
#include "model/json_format.h"
#include "model/style_store.h"
#include "model/style_resolution.h"
#include "host/midi/midi_manager.h"
#include "settings/apply_result.h"
#include "settings/config.h"

namespace ondrel {

// Returns the first mismatch as a message, or nothing if the document can be used. A missing or
// null member is accepted. With "values" holding an array the result is "values phải là đối
// tượng".
std::optional<std::string> AppCore::settingsProblem(const Json& doc) {
  // A member of ours holding another type means the file is not what we
  // wrote: reading around it would quietly drop the player's settings. The
  // version keeps its lenient reading.
  struct Member {
    const char* key;
    bool (Json::*is)() const noexcept;
    const char* type;
  };
  static constexpr Member kMembers[] = {
      {"mod", &Json::is_string, "chữ"},          {"profile", &Json::is_string, "chữ"},
      {"styles", &Json::is_object, "đối tượng"}, {"values", &Json::is_object, "đối tượng"},
      {"midi", &Json::is_object, "đối tượng"},
  };
  for (const Member& m : kMembers) {
    const Json* v = jsonMember(doc, m.key);
    if (v && !v->is_null() && !(v->*m.is)()) return std::string(m.key) + " phải là " + m.type;
  }
  return std::nullopt;
}

// Gives nothing for a test run that does not persist, an unreadable file, broken JSON or a member
// of the wrong type. One bad member refuses the whole file, and the caller then starts as if there
// were none.
std::optional<Json> AppCore::readSettings(const Paths& paths, const LaunchOptions& opts) {
  if (opts.test && !opts.persist) return std::nullopt;
  auto bytes = readModFile(paths.settings());
  if (!bytes) return std::nullopt;
  auto doc = parseJson(*bytes);
  if (!doc || !doc->is_object() || settingsProblem(*doc)) return std::nullopt;
  return doc;
}

// The active mod must be set before this runs, since every style is checked against it. The order
// matters: the last-used map, then the active style, then that style's values, and the player's
// saved values on top.
void AppCore::loadSettings() {
  settingsFile_.loaded = true;
  const std::string mod = activeModId();
  auto belongs = [&](const std::string& id) {
    auto p = styles_->get(id);
    return p && p->modId == mod;
  };
  Json values = Json::object();
  if (auto saved = readSettings(*paths_, opts_)) {
    const Json& s = *saved;
    // Lenient: a version written as 4.0 is 4.
    const std::int64_t version = memberInt(s, "version").value_or(1);
    if (const Json* styles = jsonMember(s, "styles"); styles && styles->is_object()) {
      // A single entry that is not text discards the whole map. In a good map, entries whose style
      // is gone or now belongs to another mod are dropped one by one.
      bool allText = true;
      for (const auto& [key, v] : styles->items()) allText = allText && v.is_string();
      if (allText) {
        std::map<std::string, std::string> kept;
        for (const auto& [key, v] : styles->items()) {
          auto p = styles_->get(v.get<std::string>());
          if (p && p->modId == key) kept[key] = p->id;
        }
        setLastStyle(std::move(kept));
      }
    }
    std::optional<std::string> candidate;
    // From version 3 the map entry for the active mod decides, and "profile" is only the fallback.
    // Older files go straight to "profile".
    if (version >= 3) {
      auto last = lastStyle();
      if (auto it = last.find(mod); it != last.end()) candidate = it->second;
    }
    if (!candidate) candidate = memberString(s, "profile");
    if (candidate && belongs(*candidate)) setActiveStyleId(*candidate);
    if (const Json* v = jsonMember(s, "values"); v && v->is_object()) values = *v;
    // Files of version 1, or with no version, carry over only these four values; the rest comes
    // from the style applied below.
    if (version <= 1) {
      Json kept = Json::object();
      for (const char* key : {"monitorVolume", "noteDisplay", "bufferFrames", "masterGainDb"})
        if (values.contains(key)) kept[key] = values[key];
      values = std::move(kept);
    }
    // Up to version 3 a stored biteCC of -1 is dropped, so the style or the existing setting
    // decides. In later files -1 is kept as the player's value. The fraction is cut first, so -1.0
    // and -1.5 both match.
    if (version <= 3) {
      if (const Json* bite = jsonMember(values, "biteCC")) {
        auto n = jsonNumber(*bite);
        if (n && std::trunc(*n) == -1) values.erase("biteCC");
      }
    }
    // Only "off" is taken over; any other mode leaves savedMode as it was.
    if (const Json* midi = jsonMember(s, "midi"); midi && midi->is_object())
      if (memberString(*midi, "mode") == "off") midiFollow_.savedMode = "off";
  }
  // The active style must belong to the active mod.
  if (!belongs(activeStyleId())) {
    std::string choice = activeStyleId();
    auto manifest = mods_->get(mod);
    if (manifest && manifest->defaultStyle && styles_->get(*manifest->defaultStyle)) {
      choice = *manifest->defaultStyle;
    } else if (auto list = styles_->forMod(mod); !list.empty()) {
      choice = list.front().id;
    }
    setActiveStyleId(choice);
  }
  auto last = lastStyle();
  last[mod] = activeStyleId();
  setLastStyle(std::move(last));

  // The style is applied before the saved values so that the player's own changes win: with 0.2 in
  // the style and 0.35 in the file, the setting ends at 0.35.
  if (auto style = styles_->get(activeStyleId())) {
    const ResolvedStyle r = styles_->resolved(*style);
    Json resolved = Json::object();
    for (const auto& [k, v] : r.params) resolved[k] = v;
    for (const auto& [k, v] : r.options) resolved[k] = v;
    cfg_->apply(resolved);
  }
  // Keys found in neither table, such as a setting that no longer exists, are left out before the
  // store sees them.
  Json known = Json::object();
  for (const auto& [key, v] : values.items())
    if (Config::def(key) || Config::optionDef(key)) known[key] = v;
  cfg_->apply(known);
}

void AppCore::saveSettingsNow() {
  if (settingsFile_.keptOff) return;
  Json values = cfg_->snapshot(true);
  {
    // Held values replace the live ones in the file only; the running settings are not touched.
    // The lock covers this merge and is released before the slow disk write.
    std::lock_guard guard(held_.lock);
    for (const auto& [key, v] : held_.values) values[key] = v;
  }
  // Until the MIDI input has started, the manager's mode does not speak for the player, so the
  // mode read from the file is written back.
  const std::string midiMode = midiFollow_.started ? midi_->mode() : midiFollow_.savedMode;
  // Any MIDI mode but "off" is stored as "auto", so a source picked by hand is not remembered as
  // such.
  Json doc{{"version", settingsVersion},
           {"mod", activeModId()},
           {"styles", lastStyle()},
           {"profile", activeStyleId()},
           {"values", std::move(values)},
           {"midi", Json{{"mode", midiMode == "off" ? "off" : "auto"}}}};
  try {
    writeFileAtomically(paths_->settings(), prettyJson(doc));
    settingsFile_.saveFailed = false;
  } catch (const std::exception& e) {
    // Said once until a save succeeds again; the next change or the
    // shutdown tries again.
    if (settingsFile_.saveFailed.exchange(true)) return;
    const std::string line = "Không lưu được file cài đặt: " + whyNotWritten(e);
    std::cout << "! " << line << std::endl;
    log_.add("app", "", line);
  }
}

// Saves one second after the last request. Requests at 0, 400 and 900 ms take generations 1, 2 and
// 3; their timers fire at about 1000, 1400 and 1900 ms, and only the last still matches the
// counter and writes. The counter is raised and compared in main-queue tasks.
void AppCore::scheduleSave() {
  if (!persists()) return;
  main_->post(weakTask([](AppCore& self) {
    // A newer request supersedes the pending one: only the last one saves.
    const std::uint64_t generation = ++self.settingsFile_.saveGeneration;
    self.main_->postAfter(std::chrono::milliseconds(1000), self.weakTask([generation](AppCore& again) {
      if (again.settingsFile_.saveGeneration == generation) again.saveSettingsNow();
    }));
  }));
}

}  // namespace ondrel
