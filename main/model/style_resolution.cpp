/*
 * Builds a style's complete sound settings by writing layers over one another in two maps, then
 * hands the finished maps to a Config. The schema rows alone decide which keys exist; later layers
 * replace values but add no keys, which keeps unknown and device keys out of the result.
 */
#include "model/style_resolution.h"

#include "common/json_read.h"
#include "content/mods/mod_manifest.h"
#include "settings/apply_result.h"
#include "settings/config.h"

namespace ondrel {

namespace {
template <typename Map, typename Source>
void overwritePresent(Map& into, const Source& from) {
  for (const auto& [key, value] : from) {
    auto it = into.find(key);
    if (it != into.end()) it->second = value;
  }
}
}  // namespace

ResolvedStyle resolveStyle(const ModManifest* mod, const std::map<std::string, double>& params,
                           const std::map<std::string, std::string>& options) {
  ResolvedStyle r;
  for (const ParamDef& row : PARAM_DEFS)
    if (!DEVICE_KEYS.contains(row.key)) r.params.emplace(std::string(row.key), row.def);
  for (const OptionDef& row : OPTION_DEFS)
    if (!DEVICE_KEYS.contains(row.key)) r.options.emplace(std::string(row.key), std::string(row.def));
  if (mod) {
    overwritePresent(r.options, mod->defaultOptions);
    overwritePresent(r.params, mod->defaultParams);
  }
  overwritePresent(r.options, options);
  // Looks at the final option choices, so it must follow the style's options, and precedes the
  // style's parameters so those win: mod default 0.3, preset 0.5, style 0.7 gives 0.7, or 0.5
  // without the style's own entry.
  for (const OptionPreset& preset : OPTION_PRESETS) {
    auto chosen = r.options.find(std::string(preset.option));
    if (chosen == r.options.end() || chosen->second != preset.choice) continue;
    for (const PresetValue& v : preset.values) {
      auto it = r.params.find(std::string(paramKey(v.param)));
      if (it != r.params.end()) it->second = v.value;
    }
  }
  overwritePresent(r.params, params);
  return r;
}

void applyResolvedStyle(Config& cfg, const ResolvedStyle& resolved) {
  cfg.resetSound();
  // Parameters and options go in one batch because Config::apply skips a preset's value for any
  // parameter the batch names; the resolved numbers therefore stand.
  Json values = Json::object();
  for (const auto& [key, v] : resolved.params) values[key] = v;
  for (const auto& [key, v] : resolved.options) values[key] = v;
  cfg.apply(values);
}

}  // namespace ondrel
