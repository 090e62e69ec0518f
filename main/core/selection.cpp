// Style and mod selection: the one road by which a style becomes active.

#include <cmath>

#include "common/json_read.h"
#include "content/mods/bank_cache.h"
#include "content/mods/mod_catalog.h"
#include "core/app_core.h"
#include "model/style_store.h"
#include "model/style_resolution.h"
#include "host/audio_host/audio_host.h"
#include "settings/config.h"

namespace ondrel {

// Throws CoreError for an unknown style, a mod that is not installed or a bank that does not load.
// In all three cases the style, bank and mod stay as they were and no save is scheduled.
void AppCore::selectStyle(const std::string& id, const std::string& source) {
  auto style = styles_->get(id);
  if (!style) throw CoreError("không có style này");
  auto mod = mods_->get(style->modId);
  if (!mod) throw CoreError("style thuộc dòng sax chưa cài: " + style->modId);
  bool switched = false;
  {
    std::lock_guard guard(switchMutex_);
    // Within the same mod the playing bank stays, so only the settings change and nothing has to
    // be loaded.
    if (activeModId() == style->modId) {
      applyStyle(*style, source);
      switched = true;
    } else {
      std::shared_ptr<const Bank> bank;
      try {
        // Loaded under the lock, so another selection waits for it. A load error becomes a null
        // bank and is reported by the throw after the lock is released.
        bank = banks_->get(*mod);
      } catch (const std::exception&) {
        bank = nullptr;
      }
      // Nothing is touched until the bank is in hand. The style goes first, so the settings
      // already hold its values when the host is given the new bank.
      if (bank) {
        applyStyle(*style, source);
        host_->switchBank(bank);
        setActiveModId(style->modId);
        log_.add(source, "", "Dòng sax → " + mod->name);
        switched = true;
      }
    }
    // Decided here, under the lock: a later read could see another switch.
  }
  if (!switched) throw CoreError("không nạp được bộ âm của " + mod->name);
  scheduleSave();
}

bool AppCore::trySelectStyle(const std::string& id, const std::string& source) {
  // Only an id that names nothing is "no such style"; a bank that does not
  // load is a failure of its own, said as such.
  if (!styles_->get(id)) return false;
  selectStyle(id, source);
  return true;
}

// Ends in selectStyle, which takes switchMutex_ itself, so no lock is taken here. A named style
// must belong to the mod and has no fallback. Without one the order is the style last used with
// this mod, the manifest's default, then the first in the store's list.
void AppCore::selectMod(const std::string& id, const std::optional<std::string>& style, const std::string& source) {
  auto mod = mods_->get(id);
  if (!mod) throw CoreError("không có dòng sax '" + id + "'");
  // Remembered and default ids are checked too: the style may have been deleted since, or belong
  // to another mod.
  auto usable = [&](const std::optional<std::string>& candidate) {
    if (!candidate) return false;
    auto p = styles_->get(*candidate);
    return p && p->modId == id;
  };
  const CoreError none("dòng sax " + mod->name + " chưa có style nào");
  if (style) {
    if (!usable(style)) throw none;
    selectStyle(*style, source);
    return;
  }
  std::vector<std::optional<std::string>> candidates;
  auto last = lastStyle();
  if (auto it = last.find(id); it != last.end()) candidates.emplace_back(it->second);
  candidates.push_back(mod->defaultStyle);
  if (auto list = styles_->forMod(id); !list.empty()) candidates.emplace_back(list.front().id);
  // The first usable candidate is final. If its bank does not load, selectStyle throws and the
  // rest are not tried, since they share that bank.
  for (const auto& candidate : candidates) {
    if (usable(candidate)) {
      selectStyle(*candidate, source);
      return;
    }
  }
  throw none;
}

// Keeps selectStyle from being halfway through a switch while body runs, when the new style could
// be seen with the old mod.
void AppCore::switchLockDo(const std::function<void()>& body) {
  std::lock_guard guard(switchMutex_);
  body();
}

// Runs with switchMutex_ held by selectStyle. Reading, changing and storing the last-style map are
// separate steps, and that lock keeps two selections from losing each other's entry.
void AppCore::applyStyle(const Style& style, const std::string& source) {
  const ResolvedStyle r = styles_->resolved(style);
  applyResolvedStyle(*cfg_, r);
  setActiveStyleId(style.id);
  auto last = lastStyle();
  last[style.modId] = style.id;
  setLastStyle(std::move(last));
  log_.add(source, "", "Style → " + style.name);
  std::set<std::string> keys;
  for (const auto& [k, v] : r.params) keys.insert(k);
  for (const auto& [k, v] : r.options) keys.insert(k);
  afterChange(keys);
}

bool AppCore::styleModified() const {
  auto style = styles_->get(activeStyleId());
  if (!style) return false;
  // Compared with what the store holds once the style is applied, so values
  // it clamps, rounds or refuses do not read as changes.
  Config applied;
  applyResolvedStyle(applied, styles_->resolved(*style));
  const ResolvedStyle r = styles_->resolved(*style);
  // Only keys the style sets are compared, so a change to any other setting does not mark it
  // modified. The tolerance ignores rounding noise: a difference of 0.0000001 is no change,
  // 0.00001 is one.
  for (const auto& [key, v] : r.params)
    if (std::fabs(cfg_->value(key) - applied.value(key)) > 0.000001) return true;
  const auto live = cfg_->str();
  for (const auto& [key, v] : r.options) {
    auto it = live.find(key);
    if (it == live.end() || it->second != applied.option(key)) return true;
  }
  return false;
}

// An id the store or catalog does not know stands in for its own name, so the reply has text to
// show even after a style is deleted.
Json AppCore::styleRef() const {
  const std::string id = activeStyleId();
  const std::string modId = activeModId();
  auto style = styles_->get(id);
  auto mod = mods_->get(modId);
  return Json{{"id", id},
              {"name", style ? style->name : id},
              {"modified", styleModified()},
              {"modId", modId},
              {"mod_name", mod ? mod->name : modId},
              {"mod_short", mod ? memberString(mod->json, "short").value_or(mod->name) : std::string()}};
}

}  // namespace ondrel
