/*
 * Ties the store, the channel's address and the HTTP client together, and decides which releases a
 * catalog calls for. The private fetch methods add this object's session and settings to the free
 * functions of the same names. Planning compares the catalog with the bundled manifests and does
 * not look at what is installed; the installation makes that comparison.
 */
#include "content/updates/content_updater.h"

#include "common/atomic_file.h"
#include "content/mods/versions.h"
#include "content/updates/content_url.h"
#include "settings/params.h"

namespace ondrel {

namespace fs = std::filesystem;

ContentUpdater::ContentUpdater(std::shared_ptr<ContentStore> store, std::string base, std::string channel,
                               fs::path bundleMods, std::shared_ptr<HttpClient> client)
    : engine(ENGINE_API),
      session(client ? std::move(client) : std::make_shared<CurlHttpClient>()),
      store_(std::move(store)),
      base_(std::move(base)),
      channel_(std::move(channel)),
      bundleMods_(std::move(bundleMods)) {}

std::string ContentUpdater::catalogURL() const {
  return appendPathComponent(appendPathComponent(base_, channel_), "catalog.json");
}

CatalogFetch ContentUpdater::fetchCatalog(const std::optional<std::string>& ifNoneMatch) {
  // The qualifier is needed because the member of the same name hides the free function.
  return ondrel::fetchCatalog(*session, catalogURL(), ifNoneMatch);
}

fs::path ContentUpdater::fetchBlob(const ContentFile& file, const fs::path& tmp) {
  return ondrel::fetchBlob(*session, base_, file, tmp, BlobFetchRules{bigFile, allowExpensive});
}

std::map<std::string, std::string> ContentUpdater::bundledVersions() const {
  std::map<std::string, std::string> out;
  std::error_code ec;
  fs::directory_iterator it(bundleMods_, ec), end;
  if (ec) return out;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    auto bytes = readFile(it->path() / "manifest.json");
    if (!bytes) continue;
    auto json = parseJson(*bytes);
    if (!json || !json->is_object()) continue;
    // A manifest without a version string counts as "0", just as plan treats a mod that is not
    // bundled.
    out[it->path().filename().string()] = memberString(*json, "version").value_or("0");
  }
  return out;
}

std::map<std::string, ContentRelease> ContentUpdater::plan(const ContentCatalog& catalog) const {
  const auto bundled = bundledVersions();
  std::map<std::string, ContentRelease> out;
  for (const auto& entry : catalog.mods) {
    const std::string& id = entry.first;
    auto release = catalog.best(id, engine);
    if (!release) continue;
    auto own = bundled.find(id);
    const std::string builtInVersion = own == bundled.end() ? "0" : own->second;
    // A release equal to the bundled version is left out. Since install builds the new generation
    // from this map alone, a downloaded mod disappears from it once the application ships the same
    // or a newer version.
    if (compareVersions(release->version, builtInVersion) > 0) out.emplace(id, std::move(*release));
  }
  return out;
}

}  // namespace ondrel
