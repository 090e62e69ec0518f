/*
 * Renders a short built-in phrase through a stored style and returns the file, its length and
 * whether it was already there. The calling thread looks up the style, mod and bank, fills a fresh
 * Config and derives the file name. The render itself is a one-job RenderBatch on the shared pool,
 * and the caller blocks until it ends.
 */
#include "takes/preview/previews.h"


#include "common/json_read.h"
#include "content/mods/bank_cache.h"
#include "content/mods/mod_catalog.h"
#include "model/core_error.h"
#include "model/style_store.h"
#include "engine/events/event_list.h"
#include "engine/phrases/phrases.h"
#include "host/offline/render_offline.h"
#include "settings/apply_result.h"
#include "settings/config.h"
#include "takes/cache/cache_names.h"
#include "takes/cache/style_signature.h"
#include "takes/render/cached_render.h"
#include "takes/render/render_pool.h"

namespace ondrel {

namespace {

constexpr double kPreviewTail = 0.3;

Json phraseList(const std::string& name) {
  if (name == "scale") return scaleEvents();
  if (name == "ballad") return balladEvents();
  return demoEvents();
}

}  // namespace

Previews::Previews(RenderServices services, std::filesystem::path folder)
    : services_(services), folder_(std::move(folder)) {}

std::string Previews::phraseName(const std::string& requested) {
  return requested == "scale" || requested == "ballad" ? requested : "demo";
}

Previews::Result Previews::preview(const std::string& id, const std::string& phrase) {
  const auto style = services_.profiles.get(id);
  if (!style) throw CoreError("không có bản sax này");
  const auto mod = services_.mods.get(style->modId);
  if (!mod || !mod->ready()) throw CoreError("dòng sax của style này chưa có bộ âm");
  // The bank is fetched before the cache is consulted, so a bank error reaches the caller even
  // when the preview file exists.
  auto bank = services_.banks.get(*mod);

  const ResolvedStyle resolved = services_.profiles.resolved(*style);
  auto cfg = std::make_shared<Config>();
  cfg->apply(resolvedValues(resolved));

  // The normalised name goes into both key and file name, so requests for "demo" and for an
  // unknown phrase share one file.
  const std::string name = phraseName(phrase);
  const std::string key = fnv({}, previewKeyText(resolved, name, mod->id, mod->version));
  const auto file = folder_ / (style->id + "-" + name + "-" + key + ".wav");
  const EventList events = toEvents(phraseList(name), kOfflineRate);
  const double seconds = events.seconds + kPreviewTail;

  Result result{file, seconds, false};
  // The job writes to result and reads locals by reference. batch is declared after them, so its
  // destructor waits for the job before they go away, even when an exception leaves this function.
  RenderBatch batch;
  batch.add([&] {
    result.cached = renderCached(file, [&](const std::filesystem::path& partial) {
      renderOffline(bank, cfg, events.events, seconds, partial);
    });
  });
  batch.wait();
  return result;
}

}  // namespace ondrel
