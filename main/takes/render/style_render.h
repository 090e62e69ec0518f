#pragma once
// Offline renders through a stored style. Each render fills a fresh settings
// store from the style resolved against its mod (and, where the render needs
// the player's set-up, from device values) and renders with the mod's bank;
// the live settings are never touched. Equal inputs give equal audio, which
// is what lets the render caches trust an existing file.
// Runs on the calling thread (a render-pool worker); the services are read
// under their own locks.

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_read.h"
#include "model/style_resolution.h"
#include "engine/events/event.h"

namespace ondrel {

class BankCache;
class Config;
class ModCatalog;
class StyleStore;
struct Style;

// The services every offline render reads; the controller owns them.
struct RenderServices {
  const ModCatalog& mods;
  const StyleStore& profiles;
  BankCache& banks;
};

// The values of a raw style document: numbers (true/false as 1/0) of its
// "params", texts of its "options"; other members are skipped.
struct StyleValues {
  std::map<std::string, double> params;
  std::map<std::string, std::string> options;
};
StyleValues styleValues(const Json& document);

// Device keys that reach a render: every device key except "monitorVolume"
// and "bufferFrames".
bool isRenderDeviceKey(std::string_view key);

// The resolved parameters (as numbers) and options (as texts) in one map, for
// one Config::apply.
Json resolvedValues(const ResolvedStyle& resolved);

// A fresh store holding the style resolved against its mod, then the render
// device keys among `device`; refused keys are dropped.
std::shared_ptr<Config> styleConfig(const ResolvedStyle& resolved, const Json& device);

// Renders `events` (sample times at 48 kHz) for `seconds` through `style`
// into `out`, without a seed. Throws CoreError "dòng sax của style '<name>'
// chưa có bộ âm" when the style's mod is missing or not ready, and passes the
// bank cache's and the offline renderer's errors on.
void renderThroughStyle(const RenderServices& services, const std::vector<Ev>& events, double seconds,
                        const Style& style, const Json& device, const std::filesystem::path& out);

}  // namespace ondrel
