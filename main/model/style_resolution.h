#pragma once
// A style stores only overrides. Resolution lays them over the schema
// defaults and the mod's defaults in a fixed order, giving the complete sound
// settings the style stands for; the player's device keys never come from a
// style. Any thread.

#include <map>
#include <string>

namespace ondrel {

class Config;
struct ModManifest;

struct ResolvedStyle {
  std::map<std::string, double> params;        // every non-device parameter
  std::map<std::string, std::string> options;  // every non-device option

  bool operator==(const ResolvedStyle&) const = default;
};

// Lowest first: schema defaults, the mod's default options and parameters,
// the style's options, the presets of the options so chosen, the style's
// parameters. Values are copied unchecked; `mod` may be null (unknown mod).
ResolvedStyle resolveStyle(const ModManifest* mod, const std::map<std::string, double>& params,
                           const std::map<std::string, std::string>& options);

// Resets the sound to the schema defaults, then applies the resolved values
// through the store's checks (refused values are dropped). Device keys keep
// their values.
void applyResolvedStyle(Config& cfg, const ResolvedStyle& resolved);

}  // namespace ondrel
