/*
 * Renders the ballad phrase through every ready mod's default settings and style documents, giving
 * one WAV per pair. stylesOf turns a mod's folder into a sorted list of documents, and
 * renderParitySet resolves each against the mod, fills a fresh Config and renders with the
 * caller's seed. Everything runs in sequence on the calling thread, so the returned names follow
 * catalog order, then style order.
 */
#include "takes/parity/parity_set.h"

#include <algorithm>
#include <system_error>

#include "common/held_file.h"
#include "common/json_read.h"
#include "content/mods/mod_catalog.h"
#include "content/mods/mod_paths.h"
#include "model/style_resolution.h"
#include "engine/events/event_list.h"
#include "engine/phrases/phrases.h"
#include "host/offline/render_offline.h"
#include "settings/config.h"
#include "takes/render/cached_render.h"
#include "takes/render/style_render.h"

namespace ondrel {

namespace fs = std::filesystem;

namespace {

constexpr double kParityTail = 1.5;

struct NamedStyle {
  std::string name;
  Json document;
};

// "_default" comes first with an empty document, so resolving it adds no values of its own. A mod
// without a styles folder yields just that entry, and so does a listing that breaks off midway.
std::vector<NamedStyle> stylesOf(const ModManifest& mod) {
  std::vector<NamedStyle> out{{"_default", Json::object()}};
  if (!mod.stylesDir) return out;
  std::vector<fs::path> files;
  std::error_code ec;
  for (fs::directory_iterator it(*mod.stylesDir, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& p = it->path();
    if (p.extension() == ".json") files.push_back(p);
  }
  if (ec) return out;
  // Directory iteration has no defined order; sorting by file name keeps the render order
  // repeatable.
  std::sort(files.begin(), files.end(),
            [](const fs::path& a, const fs::path& b) { return a.filename().string() < b.filename().string(); });
  for (const fs::path& p : files) {
    // Only regular files that stay inside the mod: a link out of it or a FIFO is skipped.
    if (!staysInsideMod(mod.dir, p, modLinks(mod.builtin))) continue;
    // A file that can't be read or isn't a JSON object is skipped without ending the set.
    const auto text = readModFile(p);
    if (!text) continue;
    auto doc = parseJson(*text);
    if (!doc || !doc->is_object()) continue;
    out.push_back({p.stem().string(), std::move(*doc)});
  }
  return out;
}

}  // namespace

std::vector<std::string> renderParitySet(const ModCatalog& catalog, const fs::path& outDir, std::uint64_t seed) {
  fs::create_directories(outDir);
  const EventList phrase = toEvents(balladEvents(), kOfflineRate);
  const double seconds = phrase.seconds + kParityTail;

  std::vector<std::string> written;
  for (const ModManifest& mod : catalog.mods()) {
    if (!mod.ready()) continue;
    // Loaded once per mod and shared by all its styles.
    const auto bank = mod.loadBank();
    for (const NamedStyle& style : stylesOf(mod)) {
      const StyleValues values = styleValues(style.document);
      auto cfg = std::make_shared<Config>();
      applyResolvedStyle(*cfg, resolveStyle(&mod, values.params, values.options));
      const std::string name = mod.id + "__" + style.name + ".wav";
      const fs::path file = outDir / name;
      // The temporary name lies in outDir itself, so the rename stays within one file system and
      // replaces an earlier WAV in one step.
      const fs::path partial = partialName(file);
      const HeldFile held(partial);
      try {
        renderOffline(bank, cfg, phrase.events, seconds, partial, seed);
        fs::rename(partial, file);
      } catch (...) {
        std::error_code ignored;
        fs::remove(partial, ignored);
        throw;
      }
      written.push_back(name);
    }
  }
  return written;
}

}  // namespace ondrel
