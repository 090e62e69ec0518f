// The content updater's set-up and the folders the mod catalog reads.

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>

#include "content/mods/mod_catalog.h"
#include "content/updates/content_config.h"
#include "content/updates/content_store.h"
#include "content/updates/content_updater.h"
#include "core/controller/app_core.h"
#include "core/model/json_format.h"

namespace ondrel {

namespace {

// http, https and file URLs, with a host for the first two.
bool parsesAsURL(const std::string& url) {
  const auto colon = url.find("://");
  if (colon == std::string::npos) return false;
  std::string scheme = url.substr(0, colon);
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
  const std::string rest = url.substr(colon + 3);
  for (unsigned char c : url)
    if (c <= 0x20 || c == 0x7f) return false;
  if (scheme == "file") return !rest.empty() && rest.front() == '/';
  if (scheme == "http" || scheme == "https") return !rest.empty() && rest.front() != '/';
  return false;
}

// The store's dates count seconds from 2001-01-01T00:00:00Z; nothing for a
// value no clock can hold.
std::optional<std::chrono::system_clock::time_point> fromReferenceDate(double seconds) {
  if (!std::isfinite(seconds) || std::fabs(seconds) > 1e11) return std::nullopt;
  const auto since = std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::duration<double>(seconds));
  return std::chrono::system_clock::from_time_t(978307200) + since;
}

}  // namespace

Json AppCore::contentJSON() const {
  if (!content_) return nullptr;
  const ContentStore::State state = content_->store()->state();
  Json downloaded = Json::array();
  for (const auto& [id, release] : content_->store()->installed()) downloaded.push_back(id);
  const auto checked = state.checked ? fromReferenceDate(*state.checked) : std::nullopt;
  return Json{{"channel", content_->channel()},
              {"serial", state.serial},
              {"published", state.published},
              {"checked", checked ? Json(iso8601(*checked)) : Json(nullptr)},
              {"downloaded", std::move(downloaded)}};
}

std::shared_ptr<ContentUpdater> AppCore::makeContentUpdater(const Paths& paths, const std::filesystem::path& bundleMods,
                                                            const LaunchOptions& options, const EnvLookup& env,
                                                            const std::filesystem::path& resourceDir,
                                                            std::shared_ptr<HttpClient> http) {
  const auto url = env("ONDREL_CONTENT_URL");
  if (options.test && !url) return nullptr;
  const ContentConfig config = loadContentConfig(resourceDir / "info.json");
  auto store = std::make_shared<ContentStore>(paths.support() / "Content");
  std::string base = config.base;
  if (url) {
    std::string candidate = *url;
    if (candidate.empty() || candidate.back() != '/') candidate += '/';
    if (parsesAsURL(candidate)) base = candidate;
  }
  const std::string channel = env("ONDREL_CONTENT_CHANNEL").value_or(config.channel);
  auto updater = std::make_shared<ContentUpdater>(store, base, channel, bundleMods, std::move(http));
  updater->keys = config.keys;
  updater->allowExpensive = true;
  return updater;
}

std::vector<ModRoot> AppCore::modRoots(const ContentStore* content, const std::filesystem::path& resources,
                                       const Paths& paths) {
  std::vector<ModRoot> roots;
  if (content)
    if (auto dir = content->modsDir()) roots.push_back({*dir, false});
  roots.push_back({resources / "mods", true});
  roots.push_back({paths.mods(), false});
  return roots;
}

void AppCore::startContentChecks() {
  // Content stays as installed until checks are scheduled here.
}

}  // namespace ondrel
