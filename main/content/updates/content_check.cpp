// One check of the content channel: revalidate and fetch the signed catalog,
// refuse one of another channel or older than any accepted before, save it,
// then install from it.

#include <algorithm>

#include "common/atomic_file.h"
#include "common/numbers.h"
#include "content/updates/content_updater.h"

namespace ondrel {

namespace {

// Clears the busy flag on every way out of a check.
class BusyClaim {
 public:
  BusyClaim(std::mutex& lock, bool& busy) : lock_(lock), busy_(busy) {
    std::lock_guard<std::mutex> hold(lock_);
    if (busy_) throw ContentError::bad("a check is already running");
    busy_ = true;
  }
  ~BusyClaim() {
    std::lock_guard<std::mutex> hold(lock_);
    busy_ = false;
  }
  BusyClaim(const BusyClaim&) = delete;
  BusyClaim& operator=(const BusyClaim&) = delete;

 private:
  std::mutex& lock_;
  bool& busy_;
};

}  // namespace

ContentUpdater::Report ContentUpdater::run(bool fetch) {
  // A build without a signing key or an endpoint does nothing at all.
  if (keys.empty() || base_.empty()) throw ContentError::bad("content updates are not configured");

  BusyClaim claim(busyLock_, busy_);
  Report report;
  const std::optional<std::string> saved = store_->savedCatalog();

  if (!fetch) {
    if (!saved) {
      report.note = "no catalog yet";
      return report;
    }
    ContentCatalog catalog = ContentCatalog::verify(*saved, keys);
    report.serial = catalog.serial;
    report.published = catalog.published;
    install(catalog, report);
    return report;
  }

  // Without a saved catalog a 304 would leave nothing to install.
  std::optional<std::string> ifNoneMatch = saved ? store_->state().etag : std::nullopt;
  CatalogFetch got = fetchCatalog(ifNoneMatch);

  std::optional<ContentCatalog> catalog;
  if (got.isNew && got.body) {
    ContentCatalog fresh = ContentCatalog::verify(*got.body, keys);
    if (fresh.channel != channel_) throw ContentError::bad("catalog is for channel " + fresh.channel);
    // The saved catalog counts too: with the state lost, it still proves
    // what was seen.
    std::int64_t seen = store_->state().seen;
    if (saved) {
      try {
        seen = std::max(seen, ContentCatalog::verify(*saved, keys).serial);
      } catch (const std::exception&) {
        // A saved catalog that no longer verifies proves nothing.
      }
    }
    if (fresh.serial < seen)
      throw ContentError::bad("older catalog (" + formatInt(fresh.serial) + " < " + formatInt(seen) + ") refused");
    writeFileAtomically(store_->catalogPath(), *got.body);
    store_->update([&](ContentStore::State& s) {
      s.seen = fresh.serial;
      s.etag = got.etag;
    });
    catalog = std::move(fresh);
  } else {
    report.notModified = true;
  }
  const auto markChecked = [this] {
    store_->update([](ContentStore::State& s) { s.checked = secondsSinceReferenceDate(std::chrono::system_clock::now()); });
  };

  if (!catalog) {
    if (!saved) {
      markChecked();
      report.note = "no catalog yet";
      return report;
    }
    catalog = ContentCatalog::verify(*saved, keys);
  }
  report.serial = catalog->serial;
  report.published = catalog->published;
  install(*catalog, report);
  // A download that failed leaves the time of the last whole check, so the
  // next start tries again instead of waiting six hours.
  if (report.waiting.empty()) markChecked();
  return report;
}

}  // namespace ondrel
