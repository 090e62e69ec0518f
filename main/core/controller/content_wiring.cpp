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

// The store keeps seconds since 2001-01-01T00:00:00Z; a value the clock
// cannot hold is clamped to its range.
std::optional<std::chrono::system_clock::time_point> checkTime(const std::optional<double>& checked) {
  using namespace std::chrono;
  // Infinity and NaN are turned away here because std::clamp would pass NaN through, and
  // converting NaN to the clock's integer ticks is undefined.
  if (!checked || !std::isfinite(*checked)) return std::nullopt;
  constexpr double REFERENCE_DATE_UNIX = 978307200;
  constexpr double LIMIT = 9.0e9;  // about the year 2255, inside the clock's range
  // Shifts the 2001-based count to the Unix epoch before clamping: a stored 0 becomes 978307200,
  // and 1e12 is cut to 9.0e9. The clamp must precede the cast, which would overflow the clock's
  // tick count on huge values.
  const double sinceEpoch = std::clamp(*checked + REFERENCE_DATE_UNIX, -LIMIT, LIMIT);
  return system_clock::time_point(duration_cast<system_clock::duration>(duration<double>(sinceEpoch)));
}

// http, https and file URLs, with a host for the first two.
bool parsesAsURL(const std::string& url) {
  const auto colon = url.find("://");
  if (colon == std::string::npos) return false;
  std::string scheme = url.substr(0, colon);
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
  const std::string rest = url.substr(colon + 3);
  // Spaces, control characters and DEL anywhere reject the URL; bytes from 0x80 up pass, since the
  // loop reads them unsigned.
  for (unsigned char c : url)
    if (c <= 0x20 || c == 0x7f) return false;
  if (scheme == "file") return !rest.empty() && rest.front() == '/';
  if (scheme == "http" || scheme == "https") return !rest.empty() && rest.front() != '/';
  return false;
}

}  // namespace

std::shared_ptr<ContentUpdater> AppCore::makeContentUpdater(const Paths& paths, const std::filesystem::path& bundleMods,
                                                            const LaunchOptions& options, const EnvLookup& env,
                                                            const std::filesystem::path& resourceDir,
                                                            std::shared_ptr<HttpClient> http) {
  const auto url = env("ONDREL_CONTENT_URL");
  // A test run gets no updater unless the variable is set, and contentJSON then answers null.
  if (options.test && !url) return nullptr;
  const ContentConfig config = loadContentConfig(resourceDir / "info.json");
  auto store = std::make_shared<ContentStore>(paths.support() / "Content");
  std::string base = config.base;
  if (url) {
    std::string candidate = *url;
    // The slash is added before the check. An empty variable becomes "/", which has no "://", so
    // the configured base stays.
    if (candidate.empty() || candidate.back() != '/') candidate += '/';
    if (parsesAsURL(candidate)) base = candidate;
  }
  // Only an unset variable falls back to the configured channel; one set to an empty string is
  // used as it is.
  const std::string channel = env("ONDREL_CONTENT_CHANNEL").value_or(config.channel);
  auto updater = std::make_shared<ContentUpdater>(store, base, channel, bundleMods, std::move(http));
  updater->keys = config.keys;
  updater->allowExpensive = true;
  return updater;
}

std::vector<ModRoot> AppCore::modRoots(const ContentStore* content, const std::filesystem::path& resources,
                                       const Paths& paths) {
  std::vector<ModRoot> roots;
  // The downloaded folder goes in first, and only when there is a store that reports one; the
  // resource and user folders always follow in this order.
  if (content)
    if (auto dir = content->modsDir()) roots.push_back({*dir, false});
  roots.push_back({resources / "mods", true});
  roots.push_back({paths.mods(), false});
  return roots;
}

Json AppCore::contentJSON() const {
  if (!content_) return nullptr;
  const ContentStore& store = *content_->store();
  // One copy of the state supplies serial, published and checked, so these three come from the
  // same read; the installed list is read separately.
  const ContentStore::State state = store.state();
  Json checked = nullptr;
  if (auto when = checkTime(state.checked)) checked = iso8601(*when);
  Json downloaded = Json::array();
  for (const auto& [id, release] : store.installed()) downloaded.push_back(id);  // the map sorts them
  return Json{{"channel", content_->channel()},
              {"serial", state.serial},
              {"published", state.published},
              {"checked", std::move(checked)},
              {"downloaded", std::move(downloaded)}};
}

void AppCore::startContentChecks() {
  // Content stays as installed until checks are scheduled here.
}

}  // namespace ondrel
