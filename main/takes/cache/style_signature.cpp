/*
 * Flattens a style's resolved parameters and options into text, so that a changed value changes
 * the cache key built from it. Both public functions share one item writer and differ in the joint
 * between items and in what they append.
 */
#include "takes/cache/style_signature.h"

#include "common/numbers.h"
#include "content/mods/mod_catalog.h"
#include "model/style_store.h"

namespace ondrel {

namespace {

// std::map keeps the keys in ascending byte order.
std::string items(const ResolvedStyle& r, std::string_view joint) {
  std::string out;
  bool first = true;
  for (const auto& [key, v] : r.params) {
    if (!first) out += joint;
    first = false;
    out += key + "=" + formatShortest(v);
  }
  std::string options;
  first = true;
  for (const auto& [key, v] : r.options) {
    if (!first) options += joint;
    first = false;
    options += key + "=" + v;
  }
  // The two groups meet without a joint, even when one is given: parameters a=1, b=2 and option
  // c=x give "a=1,b=2c=x".
  return out + options;
}

}  // namespace

std::string styleSignature(const Style& style, const StyleStore& profiles, const ModCatalog& mods) {
  const auto mod = mods.get(style.modId);
  return items(profiles.resolved(style), ",") + "|" + style.modId + "@" + (mod ? mod->version : std::string());
}

std::string previewKeyText(const ResolvedStyle& resolved, std::string_view phrase, std::string_view modId,
                           std::string_view modVersion) {
  return items(resolved, "") + std::string(phrase) + std::string(modId) + std::string(modVersion);
}

}  // namespace ondrel
