#pragma once
// The client of one channel of the content server. A check (`run`) fetches
// and verifies the channel's signed catalog, saves it, and installs what the
// release plan asks for as a new generation of mod folders in the store.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "content/updates/content_catalog.h"
#include "content/updates/content_error.h"
#include "content/updates/content_fetch.h"
#include "content/updates/content_store.h"
#include "content/updates/http_client.h"

namespace ondrel {

class ContentUpdater {
 public:
  // The result of one check; the controller acts on `changed`.
  struct Report {
    std::int64_t serial = 0;           // catalog handed to the installation; 0 when none
    std::string published;             // that catalog's published text
    std::vector<std::string> changed;  // mods added, updated or removed, ascending
    std::vector<std::string> waiting;  // planned mods whose assembly failed this time
    bool notModified = false;          // the server said the catalog had not changed
    std::string note;                  // "no catalog yet", or the last failed assembly's text
    std::map<std::string, std::string> failed;  // each waiting mod: why, naming the file where one failed

    bool operator==(const Report&) const = default;
  };

  ContentUpdater(std::shared_ptr<ContentStore> store, std::string base, std::string channel,
                 std::filesystem::path bundleMods, std::shared_ptr<HttpClient> client = nullptr);

  // Set by the owner before the first check, not while checks run.
  ContentKeys keys;  // the build's signing keys (loadContentConfig); empty: updates not configured
  std::int64_t engine;
  std::int64_t bigFile = 4000000;  // bytes, not MiB
  bool allowExpensive = false;
  std::shared_ptr<HttpClient> session;

  const std::shared_ptr<ContentStore>& store() const { return store_; }
  const std::string& base() const { return base_; }
  const std::string& channel() const { return channel_; }
  const std::filesystem::path& bundleMods() const { return bundleMods_; }
  // A build with a signing key and an endpoint; checks of any other fail at once.
  bool configured() const { return !keys.empty() && !base_.empty(); }

  // <base><channel>/catalog.json
  std::string catalogURL() const;

  // One check; with `fetch` false it installs from the saved catalog only.
  // A second caller while a check runs fails at once. Throws ContentError,
  // TransportError or file-system errors; the report is only returned whole.
  // The check's time is recorded only when everything it planned is
  // installed. A catalog older than the newest seen (the state's or the
  // saved catalog's serial, whichever is higher) is refused.
  Report run(bool fetch);
  // Any thread, at the end of the program: the check under way fails at its
  // next transfer step instead of finishing its downloads.
  void abort() { session->abort(); }

  // Per mod id, the newest release this engine may use that is strictly newer
  // than the application's own copy.
  std::map<std::string, ContentRelease> plan(const ContentCatalog& catalog) const;
  // The version of each mod folder in `bundleMods`, by folder name.
  std::map<std::string, std::string> bundledVersions() const;

  static std::string sha256(const std::filesystem::path& file) { return sha256Of(file); }

 private:
  CatalogFetch fetchCatalog(const std::optional<std::string>& ifNoneMatch);
  std::filesystem::path fetchBlob(const ContentFile& file, const std::filesystem::path& tmp);
  void install(const ContentCatalog& catalog, Report& report);
  void sweep();
  void assemble(const ContentRelease& release, const std::optional<ContentRelease>& old,
                const std::filesystem::path& into, const std::filesystem::path& tmp);

  const std::shared_ptr<ContentStore> store_;
  const std::string base_;
  const std::string channel_;
  const std::filesystem::path bundleMods_;

  std::mutex busyLock_;
  bool busy_ = false;
};

}  // namespace ondrel
