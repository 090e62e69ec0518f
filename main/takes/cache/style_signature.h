#pragma once
// The texts that stand for everything a style contributes to a render, for
// the render cache keys. Any thread.

#include <string>
#include <string_view>

#include "model/style_resolution.h"

namespace ondrel {

class ModCatalog;
class StyleStore;
struct Style;

// "k=v,…" of the resolved parameters (shortest exact numbers), then "k=v,…"
// of the resolved options, then "|<mod id>@<mod version>" (the version empty
// when the catalog does not have the mod).
std::string styleSignature(const Style& style, const StyleStore& profiles, const ModCatalog& mods);

// The key text of a preview: resolved parameters then options as "k=v" items
// sorted by key and joined with nothing, then the phrase, the mod id and the
// mod version.
std::string previewKeyText(const ResolvedStyle& resolved, std::string_view phrase, std::string_view modId,
                           std::string_view modVersion);

}  // namespace ondrel
