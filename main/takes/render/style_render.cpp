/*
 * Turns a style and optional device values into a filled Config and renders events with it.
 * renderThroughStyle looks up the mod and bank, has the style store resolve the style, and hands
 * the result to styleConfig. That applies resolvedValues first and the filtered device values
 * second, each time to a new Config, so concurrent renders share no settings.
 */
#include "takes/render/style_render.h"

#include "common/json_read.h"
#include "content/mods/bank_cache.h"
#include "content/mods/mod_catalog.h"
#include "model/core_error.h"
#include "model/style_store.h"
#include "host/offline/render_offline.h"
#include "settings/apply_result.h"
#include "settings/config.h"
#include "settings/options.h"

namespace ondrel {

StyleValues styleValues(const Json& document) {
  StyleValues out;
  if (const Json* params = jsonMember(document, "params"); params && params->is_object()) {
    for (auto it = params->begin(); it != params->end(); ++it) {
      // Entries of another type are left out rather than rejected, so one bad value does not lose
      // the rest of the document.
      if (auto v = jsonNumber(it.value(), NumberRules{.boolCounts = true})) out.params[it.key()] = *v;
    }
  }
  if (const Json* options = jsonMember(document, "options"); options && options->is_object()) {
    for (auto it = options->begin(); it != options->end(); ++it) {
      if (it.value().is_string()) out.options[it.key()] = it.value().get<std::string>();
    }
  }
  return out;
}

// Decides which device values styleConfig passes on; a key outside DEVICE_KEYS is refused too, so
// device can't override a parameter that belongs to the style alone.
bool isRenderDeviceKey(std::string_view key) {
  return DEVICE_KEYS.contains(key) && key != "monitorVolume" && key != "bufferFrames";
}

Json resolvedValues(const ResolvedStyle& resolved) {
  Json values = Json::object();
  for (const auto& [key, v] : resolved.params) values[key] = v;
  // Options are written second, so an option would win over a parameter with the same key.
  for (const auto& [key, v] : resolved.options) values[key] = v;
  return values;
}

std::shared_ptr<Config> styleConfig(const ResolvedStyle& resolved, const Json& device) {
  auto cfg = std::make_shared<Config>();
  cfg->apply(resolvedValues(resolved));
  // Anything but an object leaves the style's own values as they are.
  if (device.is_object()) {
    Json kept = Json::object();
    for (auto it = device.begin(); it != device.end(); ++it)
      if (isRenderDeviceKey(it.key())) kept[it.key()] = it.value();
    cfg->apply(kept);
  }
  return cfg;
}

void renderThroughStyle(const RenderServices& services, const std::vector<Ev>& events, double seconds,
                        const Style& style, const Json& device, const std::filesystem::path& out) {
  const auto mod = services.mods.get(style.modId);
  // Checked before the bank is requested, so a missing mod ends the call before anything is
  // written to out.
  if (!mod || !mod->ready()) throw CoreError("dòng sax của style '" + style.name + "' chưa có bộ âm");
  auto bank = services.banks.get(*mod);
  auto cfg = styleConfig(services.profiles.resolved(style), device);
  renderOffline(std::move(bank), std::move(cfg), events, seconds, out);
}

}  // namespace ondrel
