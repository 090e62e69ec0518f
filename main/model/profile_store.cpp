/*
 * Builds one sorted style list from the JSON files in the mods' style folders and the user folder,
 * and publishes it as an immutable shared list. Saving, deleting and migrating change files on
 * disk first and then rebuild the list through reload, so it is not edited in place. Lookups work
 * on a snapshot pointer and keep a consistent list while a reload swaps in the next one. The
 * change callback runs after the reload, so a callback that queries the store finds the change
 * already in it.
 */
#include "model/profile_store.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <set>
#include <system_error>
#include <unistd.h>

#include "common/atomic_file.h"
#include "common/json_read.h"
#include "common/numbers.h"
#include "content/mods/mod_catalog.h"
#include "content/mods/mod_paths.h"
#include "model/core_error.h"
#include "model/json_format.h"
#include "model/style_id.h"

namespace ondrel {

namespace fs = std::filesystem;

namespace {

// modId is set for a mod's folder and overrides what its files say; it is empty for the user
// folder, whose files name their own mod.
struct Folder {
  fs::path dir;
  bool builtin = false;
  std::optional<std::string> modId;
};

// The *.json files of a folder by name (exact, case-sensitive extension).
std::vector<fs::path> jsonFiles(const fs::path& dir) {
  std::vector<fs::path> files;
  // A missing or unreadable folder gives an empty result instead of an exception; an error midway
  // ends the walk with the files found so far.
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().extension() == ".json") files.push_back(it->path());
  // Directory order is unspecified. Sorting makes it repeatable which of two files with the same
  // id wins, and how ties in the final list fall.
  std::sort(files.begin(), files.end(),
            [](const fs::path& a, const fs::path& b) { return a.filename().string() < b.filename().string(); });
  return files;
}

std::optional<Json> readObject(const fs::path& file) {
  // Only regular files: a FIFO named x.json must not hang a reload.
  auto bytes = readModFile(file);
  if (!bytes) return std::nullopt;
  auto doc = parseJson(*bytes);
  if (!doc || !doc->is_object()) return std::nullopt;
  return doc;
}

// A dangling link counts as existing, and so does a path whose status cannot be read, since only a
// definite not_found means free.
bool existsNoFollow(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() != fs::file_type::not_found;
}

}  // namespace

// items_ starts as an empty list, not null, so snapshot can be dereferenced without a check.
ProfileStore::ProfileStore(std::shared_ptr<const ModCatalog> catalog, fs::path userDir)
    : catalog_(std::move(catalog)), userDir_(std::move(userDir)), items_(std::make_shared<const List>()) {
  reload();
}

void ProfileStore::reload() {
  std::lock_guard serial(reloadLock_);
  const auto mods = catalog_->mods();
  std::vector<Folder> folders;
  std::map<std::string, std::size_t> modIndex;
  for (std::size_t i = 0; i < mods.size(); ++i) {
    // Mods without a styles folder are indexed too, because user styles may belong to them and
    // need a sort position.
    modIndex.emplace(mods[i].id, i);
    if (mods[i].stylesDir) folders.push_back({*mods[i].stylesDir, true, mods[i].id});
  }
  folders.push_back({userDir_, false, std::nullopt});

  List list;
  // The first file with an id wins. Mod folders come before the user's, so a user file cannot
  // displace a built-in style of the same id.
  std::set<std::string> seen;
  for (const Folder& folder : folders) {
    for (const fs::path& file : jsonFiles(folder.dir)) {
      auto doc = readObject(file);
      if (!doc) continue;
      auto p = Profile::fromJson(*doc, folder.builtin);
      // Ids become file names and document paths: an unusable one is never loaded.
      if (!p || !validStyleID(p->id) || seen.contains(p->id)) continue;
      if (folder.modId) p->modId = *folder.modId;
      seen.insert(p->id);
      list.push_back(std::move(*p));
    }
  }
  // A style whose mod is not in the catalog gets position 999, which puts it behind the styles of
  // the catalog's first 999 mods.
  auto modPos = [&](const Profile& p) {
    auto it = modIndex.find(p.modId);
    return it == modIndex.end() ? std::size_t{999} : it->second;
  };
  // Sorted by catalog position of the mod, then built-in before user styles, then order, then
  // creation text. With equal mod and kind, order 20 comes before order 100 whatever their
  // creation times; full ties keep the reading order.
  std::stable_sort(list.begin(), list.end(), [&](const Profile& a, const Profile& b) {
    const auto ma = modPos(a), mb = modPos(b);
    if (ma != mb) return ma < mb;
    if (a.builtin != b.builtin) return a.builtin;
    if (a.order != b.order) return a.order < b.order;
    return a.created < b.created;
  });
  auto fresh = std::make_shared<const List>(std::move(list));
  std::lock_guard guard(lock_);
  items_ = std::move(fresh);
}

std::shared_ptr<const ProfileStore::List> ProfileStore::snapshot() const {
  std::lock_guard guard(lock_);
  return items_;
}

// Returns a copy made under the lock, so put and remove can call it unlocked and the callback may
// use the store or replace itself without deadlock.
ProfileStore::OnChange ProfileStore::onChange() const {
  std::lock_guard guard(lock_);
  return onChange_;
}

void ProfileStore::setOnChange(OnChange callback) {
  std::lock_guard guard(lock_);
  onChange_ = std::move(callback);
}

std::vector<Profile> ProfileStore::all() const { return *snapshot(); }

std::optional<Profile> ProfileStore::get(std::string_view id) const {
  // The local pointer keeps this list alive through the loop even if a reload replaces items_
  // meanwhile.
  auto list = snapshot();
  for (const Profile& p : *list)
    if (p.id == id) return p;
  return std::nullopt;
}

std::vector<Profile> ProfileStore::forMod(std::string_view modId) const {
  auto list = snapshot();
  std::vector<Profile> out;
  for (const Profile& p : *list)
    if (p.modId == modId) out.push_back(p);
  return out;
}

ResolvedStyle ProfileStore::resolved(const Profile& p) const {
  auto mod = catalog_->get(p.modId);
  return resolveStyle(mod ? &*mod : nullptr, p.params, p.options);
}

void ProfileStore::put(const Profile& p) {
  // The id becomes part of a path, so it is checked before the file system is touched.
  if (!validStyleID(p.id)) throw CoreError("mã style không hợp lệ");
  writeFileAtomically(userDir_ / (p.id + ".json"), prettyJson(p.storedJson()));
  reload();
  if (auto cb = onChange()) cb(p.id, false);
}

bool ProfileStore::remove(std::string_view id) {
  if (!validStyleID(id)) return false;
  auto p = get(id);
  if (!p || p->builtin) return false;
  const fs::path file = userDir_ / (std::string(id) + ".json");
  // ENOENT counts as success: the reload then drops the stale entry and the deletion is still
  // reported.
  if (::unlink(file.c_str()) != 0 && errno != ENOENT)
    throw std::system_error(errno, std::generic_category(), "cannot delete " + file.string());
  reload();
  // p is a copy taken before the reload, so it still holds the id after the style has left the
  // list.
  if (auto cb = onChange()) cb(p->id, true);
  return true;
}

// Nothing is reserved: a caller must keep other writers out until the style is stored, or two
// callers may get the same id.
std::string ProfileStore::uniqueID(std::string_view name) const {
  const std::string base = styleIdBase(name);
  auto list = snapshot();
  auto taken = [&](const std::string& id) {
    for (const Profile& p : *list)
      if (p.id == id) return true;
    // The disk is checked as well, because a file that reload skipped, such as one with broken
    // JSON, is not in the list but would be overwritten.
    return existsNoFollow(userDir_ / (id + ".json"));
  };
  if (!taken(base)) return base;
  // With "warm" and "warm-2" taken, the result is "warm-3".
  for (std::int64_t n = 2;; ++n) {
    std::string candidate = base + "-" + formatInt(n);
    if (!taken(candidate)) return candidate;
  }
}

std::vector<std::string> ProfileStore::migrateLegacy(const fs::path& dir) {
  std::vector<std::string> migrated;
  for (const fs::path& file : jsonFiles(dir)) {
    auto doc = readObject(file);
    if (!doc) continue;
    auto id = memberString(*doc, "id");
    // The list is not reloaded inside this loop, so get knows only earlier styles; a second older
    // file with the same id is caught by the target check below.
    if (!id || !validStyleID(*id) || get(*id)) continue;
    // Filed under its id, so that saving and deleting it later find it.
    const fs::path target = userDir_ / (*id + ".json");
    if (existsNoFollow(target)) continue;
    if (!doc->contains("modId")) (*doc)["modId"] = "alto";
    (*doc)["migrated_from"] = "profiles/" + file.filename().string();
    // A failed write skips only this style. Its id is not returned, and a later call can try it
    // again because the source file stays.
    try {
      std::error_code ec;
      fs::create_directories(userDir_, ec);
      writeFileAtomically(target, prettyJson(*doc));
    } catch (const std::exception&) {
      continue;
    }
    migrated.push_back(*id);
  }
  if (!migrated.empty()) reload();
  return migrated;
}

}  // namespace ondrel
