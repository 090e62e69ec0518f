// The style and mod documents the routes serve: one style, the style lists
// and the mods with their style counts. Each active value is read once; no
// lock is held across a document, so one built during a switch may mix the
// states just before and after it.

#include "common/json_read.h"
#include "content/mods/mod_catalog.h"
#include "core/app_core.h"
#include "model/style_store.h"

namespace ondrel {

namespace {

// The catalog's names by id, read once per document.
std::map<std::string, std::string> modNames(const ModCatalog& catalog) {
  std::map<std::string, std::string> names;
  for (const auto& mod : catalog.mods()) names[mod.id] = mod.name;
  return names;
}

Json styleDocument(const Style& style, bool full, const std::map<std::string, std::string>& names,
                   const std::string& active) {
  Json doc = style.json(full);
  auto it = names.find(style.modId);
  doc["mod_name"] = it != names.end() ? it->second : style.modId;
  doc["active"] = style.id == active;
  return doc;
}

Json styleList(const std::vector<Style>& styles, const std::map<std::string, std::string>& names,
               const std::string& active) {
  Json list = Json::array();
  for (const auto& style : styles) list.push_back(styleDocument(style, false, names, active));
  return list;
}

std::vector<Style> ofMod(const std::vector<Style>& all, const std::string& modId) {
  std::vector<Style> out;
  for (const auto& style : all)
    if (style.modId == modId) out.push_back(style);
  return out;
}

}  // namespace

Json AppCore::styleJSON(const Style& style, bool full) const {
  return styleDocument(style, full, modNames(*mods_), activeStyleId());
}

Json AppCore::stylesJSON(const std::optional<std::string>& mod) const {
  const std::string active = activeStyleId();
  const std::string activeMod = activeModId();
  const std::string which = mod.value_or(activeMod);
  const auto all = styles_->all();
  return Json{{"active", active},
              {"active_mod", activeMod},
              {"modified", styleModified()},
              {"mod", which},
              {"styles", styleList(which == "all" ? all : ofMod(all, which), modNames(*mods_), active)}};
}

Json AppCore::profilesRouteJSON(bool all) const {
  const std::string active = activeStyleId();
  const std::string activeMod = activeModId();
  const auto styles = styles_->all();
  return Json{{"active", active},
              {"modified", styleModified()},
              {"mod", activeMod},
              {"profiles", styleList(all ? styles : ofMod(styles, activeMod), modNames(*mods_), active)}};
}

Json AppCore::modsJSON() const {
  const std::string activeMod = activeModId();
  const auto last = lastStyle();
  std::map<std::string, std::int64_t> counts;
  for (const auto& style : styles_->all()) ++counts[style.modId];
  Json list = Json::array();
  for (const auto& mod : mods_->mods()) {
    Json entry = mod.summary();
    entry["styles"] = counts[mod.id];
    entry["active"] = mod.id == activeMod;
    auto it = last.find(mod.id);
    entry["last_style"] = it != last.end() ? Json(it->second) : Json(nullptr);
    list.push_back(std::move(entry));
  }
  return Json{{"active", activeMod}, {"mods", std::move(list)}};
}

}  // namespace ondrel
