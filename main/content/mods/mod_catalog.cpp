/*
 * Builds and publishes the list of mods. scan walks the roots in order, reads each entry as a
 * manifest, lets merge settle duplicate ids, then sorts for display. reload swaps the finished
 * list in under lock_, and lookups take a snapshot and search it unlocked.
 */
#include "content/mods/mod_catalog.h"

#include <algorithm>

#include "content/mods/versions.h"

namespace ondrel {
namespace fs = std::filesystem;

namespace {

// Entries of one root in byte order of their names; none when it cannot be listed.
std::vector<fs::path> listRoot(const fs::path& root) {
  std::vector<fs::path> entries;
  std::error_code ec;
  fs::directory_iterator it(root, ec);
  if (ec) return entries;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    entries.push_back(it->path());
  }
  // Directory order is unspecified; sorting makes the winner among equal copies in one root the
  // same on every scan.
  std::sort(entries.begin(), entries.end(),
            [](const fs::path& a, const fs::path& b) { return a.filename().string() < b.filename().string(); });
  return entries;
}

// Keeps one entry per id: a ready older version stays against an unready newer one, and gives way
// to a ready newer one.
void merge(std::vector<ModManifest>& list, ModManifest m) {
  auto old = std::find_if(list.begin(), list.end(), [&](const ModManifest& e) { return e.id == m.id; });
  if (old == list.end()) {
    list.push_back(std::move(m));
    return;
  }
  // A ready entry is never displaced by a copy that cannot play.
  if (!m.ready() && old->ready()) return;
  // Otherwise only a strictly newer version wins; on a tie the earlier root stays.
  if (compareVersions(m.version, old->version) == 1) *old = std::move(m);
}

}  // namespace

ModCatalog::ModCatalog(std::vector<ModRoot> roots)
    : mods_(std::make_shared<const List>()), roots_(std::move(roots)) {
  reload();
}

std::vector<ModManifest> ModCatalog::scan(const std::vector<ModRoot>& roots) {
  List list;
  for (const ModRoot& root : roots) {
    for (const fs::path& entry : listRoot(root.dir)) {
      if (auto m = ModManifest::read(entry, root.builtin)) merge(list, std::move(*m));
    }
  }
  std::stable_sort(list.begin(), list.end(), [](const ModManifest& a, const ModManifest& b) {
    if (a.order != b.order) return a.order < b.order;
    return a.id < b.id;
  });
  return list;
}

void ModCatalog::reload(std::optional<std::vector<ModRoot>> roots) {
  std::vector<ModRoot> scanned;
  if (roots) {
    // Copied, not moved, since roots_ is set from the same argument at the end.
    scanned = *roots;
  } else {
    std::lock_guard guard(lock_);
    scanned = roots_;
  }
  // The scan reads files, so it runs before lock_ is taken; readers go on getting the old list
  // meanwhile.
  auto list = std::make_shared<const List>(scan(scanned));
  std::lock_guard guard(lock_);
  mods_ = std::move(list);
  if (roots) roots_ = std::move(*roots);
}

std::shared_ptr<const ModCatalog::List> ModCatalog::snapshot() const {
  std::lock_guard guard(lock_);
  return mods_;
}

std::optional<ModManifest> ModCatalog::get(std::string_view id) const {
  // Holding this pointer keeps the list alive while it is searched, even if reload replaces mods_.
  auto list = snapshot();
  for (const ModManifest& m : *list)
    if (m.id == id) return m;
  return std::nullopt;
}

std::optional<ModManifest> ModCatalog::firstReady() const {
  auto list = snapshot();
  for (const ModManifest& m : *list)
    if (m.ready()) return m;
  return std::nullopt;
}

std::vector<ModManifest> ModCatalog::mods() const { return *snapshot(); }

std::vector<ModRoot> ModCatalog::roots() const {
  std::lock_guard guard(lock_);
  return roots_;
}

}  // namespace ondrel
