/*
 * Keeps the styles in an immutable snapshot that readers share and reload replaces. load scans the
 * mods' folders in catalog order and then the user folder, gives each id to the first file that
 * claims it, and sorts the result. put, remove and migrateLegacy change files first and then
 * reload, so the list is rebuilt from what is on disk instead of being edited in memory. put and
 * remove call onChange after that reload, so a callback reading the store finds the new state.
 */
#include "model/style_store.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <system_error>
#include <unistd.h>

#include "common/atomic_file.h"
#include "common/json_read.h"
#include "common/numbers.h"
#include "common/read_back.h"
#include "content/mods/mod_catalog.h"
#include "model/core_error.h"
#include "model/json_format.h"
#include "model/style_id.h"

namespace ondrel {

namespace fs = std::filesystem;

namespace {

struct Folder {
  fs::path dir;
  bool builtin = false;
  std::optional<std::string> modId;
};

// The *.json files of a folder by name (exact, case-sensitive extension).
std::vector<fs::path> jsonFiles(const fs::path& dir) {
  std::vector<fs::path> files;
  std::error_code ec;
  // A folder that cannot be opened yields no files, and an error while stepping ends the scan with
  // those found so far; neither throws.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().extension() == ".json") files.push_back(it->path());
  // Directory order is unspecified, so sorting makes it repeatable which of two files with the
  // same id is read first and wins.
  std::sort(files.begin(), files.end(),
            [](const fs::path& a, const fs::path& b) { return a.filename().string() < b.filename().string(); });
  return files;
}

// Does not follow links, so a dangling symlink counts as an entry. A failed lookup, such as a
// denied permission, also counts as existing, because its type is none and not not_found; callers
// then avoid the name.
bool entryExists(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() != fs::file_type::not_found;
}

}  // namespace

// loaded_ starts as an empty list so that snapshot never hands out null. The first reload runs
// here, so notice may be called before the constructor returns.
StyleStore::StyleStore(std::shared_ptr<const ModCatalog> catalog, fs::path userDir, Notice notice)
    : catalog_(std::move(catalog)),
      userDir_(std::move(userDir)),
      notice_(std::move(notice)),
      loaded_(std::make_shared<const Loaded>()) {
  reload();
}

void StyleStore::reload() {
  std::vector<std::string> notices;
  {
    // Held from the scan to the swap. With the scan outside it, a slow reload could publish an
    // older view of the folders over a newer one.
    std::lock_guard serial(reloadLock_);
    std::map<fs::path, std::string> broken;
    auto fresh = std::make_shared<const Loaded>(load(broken));
    // Each broken file once, until it is mended or breaks another way.
    for (const auto& [file, why] : broken) {
      auto it = reported_.find(file);
      if (it == reported_.end() || it->second != why) notices.push_back("Bỏ qua file style " + file.string() + ": " + why);
    }
    // Replaced, not merged: a mended file drops out of the map, so it is noticed again if it
    // breaks later, even for the same reason.
    reported_ = std::move(broken);
    std::lock_guard guard(lock_);
    loaded_ = std::move(fresh);
  }
  if (notice_)
    for (const auto& line : notices) notice_(line);
}

StyleStore::Loaded StyleStore::load(std::map<fs::path, std::string>& broken) const {
  const auto mods = catalog_->mods();
  std::vector<Folder> folders;
  std::map<std::string, std::size_t> modIndex;
  for (std::size_t i = 0; i < mods.size(); ++i) {
    modIndex.emplace(mods[i].id, i);
    if (mods[i].stylesDir) folders.push_back({*mods[i].stylesDir, true, mods[i].id});
  }
  folders.push_back({userDir_, false, std::nullopt});

  Loaded loaded;
  std::vector<Style>& list = loaded.items;
  std::map<std::string, bool> seen;  // id → loaded from the user folder
  for (const Folder& folder : folders) {
    for (const fs::path& file : jsonFiles(folder.dir)) {
      JsonFileRead read = readJsonObjectFile(file);
      if (read.missing) continue;  // gone since the listing
      if (!read.doc) {
        broken[file] = read.problem;
        continue;
      }
      auto p = Style::fromJson(*read.doc, folder.builtin);
      if (!p) {
        broken[file] = "không phải style (cần id và name dạng chữ)";
        continue;
      }
      // Ids become file names and document paths: an unusable one is never loaded.
      if (!validStyleID(p->id)) {
        broken[file] = "id không dùng được làm tên file";
        continue;
      }
      // The user folder is scanned last, so a built-in style keeps its id against a user file.
      // With a.json and b.json both holding "x" in the user folder, a.json is loaded, b.json is
      // reported, and userFiles["x"] lists both in that order.
      if (auto taken = seen.find(p->id); taken != seen.end()) {
        // Built-in styles shadow one another by design; a user file in the
        // shadow of another style is worth a word.
        if (!folder.builtin) {
          broken[file] = "trùng id '" + p->id + "' với một style đã có";
          // Recorded only when a user file holds the id. If a built-in style holds it, the user
          // file stays unlisted.
          if (taken->second) loaded.userFiles[p->id].push_back(file);
        }
        continue;
      }
      // The folder decides the mod of a built-in style, whatever modId its file gives.
      if (folder.modId) p->modId = *folder.modId;
      seen.emplace(p->id, !folder.builtin);
      if (!folder.builtin) loaded.userFiles[p->id].push_back(file);
      list.push_back(std::move(*p));
    }
  }
  // Position of the style's mod in the catalog; a mod the catalog lacks gets 999, behind those
  // with a smaller index.
  auto modPos = [&](const Style& p) {
    auto it = modIndex.find(p.modId);
    return it == modIndex.end() ? std::size_t{999} : it->second;
  };
  std::stable_sort(list.begin(), list.end(), [&](const Style& a, const Style& b) {
    const auto ma = modPos(a), mb = modPos(b);
    if (ma != mb) return ma < mb;
    if (a.builtin != b.builtin) return a.builtin;
    if (a.order != b.order) return a.order < b.order;
    return a.created < b.created;
  });
  return loaded;
}

// The returned pointer keeps its list alive, so a caller can go on iterating after a reload has
// published another one.
std::shared_ptr<const StyleStore::Loaded> StyleStore::snapshot() const {
  std::lock_guard guard(lock_);
  return loaded_;
}

// Returns a copy so the callback runs without lock_; it may then call the store or replace itself
// through setOnChange.
StyleStore::OnChange StyleStore::onChange() const {
  std::lock_guard guard(lock_);
  return onChange_;
}

void StyleStore::setOnChange(OnChange callback) {
  std::lock_guard guard(lock_);
  onChange_ = std::move(callback);
}

std::vector<Style> StyleStore::all() const { return snapshot()->items; }

std::optional<Style> StyleStore::get(std::string_view id) const {
  auto loaded = snapshot();
  for (const Style& p : loaded->items)
    if (p.id == id) return p;
  return std::nullopt;
}

std::vector<Style> StyleStore::forMod(std::string_view modId) const {
  auto loaded = snapshot();
  std::vector<Style> out;
  for (const Style& p : loaded->items)
    if (p.modId == modId) out.push_back(p);
  return out;
}

ResolvedStyle StyleStore::resolved(const Style& p) const {
  auto mod = catalog_->get(p.modId);
  return resolveStyle(mod ? &*mod : nullptr, p.params, p.options);
}

// The first file listed is the one whose contents were loaded, so put overwrites the copy in use
// and not a duplicate that is shadowed.
fs::path StyleStore::fileOf(std::string_view id) const {
  auto loaded = snapshot();
  if (auto it = loaded->userFiles.find(id); it != loaded->userFiles.end() && !it->second.empty())
    return it->second.front();
  return userDir_ / (std::string(id) + ".json");
}

void StyleStore::put(const Style& p) {
  if (!validStyleID(p.id)) throw CoreError("mã style không hợp lệ");
  if (styleNesting(p) > kMaxStyleNesting) throw CoreError(STYLE_TOO_DEEP);
  try {
    writeFileAtomically(fileOf(p.id), prettyJson(p.storedJson()));
  } catch (const std::system_error& e) {
    throw CoreError("không lưu được style '" + p.name + "': " + whyNotWritten(e));
  }
  reload();
  if (auto cb = onChange()) cb(p.id, false);
}

bool StyleStore::remove(std::string_view id) {
  if (!validStyleID(id)) return false;
  auto p = get(id);
  if (!p || p->builtin) return false;
  // This default path serves when the snapshot lists no file for the id, as when another thread's
  // reload has dropped it since get.
  std::vector<fs::path> files{userDir_ / (std::string(id) + ".json")};
  auto loaded = snapshot();
  if (auto it = loaded->userFiles.find(id); it != loaded->userFiles.end() && !it->second.empty()) files = it->second;
  for (const fs::path& file : files) {
    if (::unlink(file.c_str()) != 0 && errno != ENOENT)
      throw std::system_error(errno, std::generic_category(), "cannot delete " + file.string());
  }
  reload();
  // Uses the id in the copy p, which does not depend on the list just replaced or on the caller's
  // view.
  if (auto cb = onChange()) cb(p->id, true);
  return true;
}

std::string StyleStore::uniqueID(std::string_view name) const {
  const std::string base = styleIdBase(name);
  auto loaded = snapshot();
  auto taken = [&](const std::string& id) {
    for (const Style& p : loaded->items)
      if (p.id == id) return true;
    // The file check also catches names held by files that were not loaded, such as broken ones,
    // which a new style would otherwise overwrite.
    return entryExists(userDir_ / (id + ".json"));
  };
  if (!taken(base)) return base;
  // Numbering starts at 2: with "sao-dem" and "sao-dem-2" taken, the result is "sao-dem-3". The id
  // is not reserved; it becomes taken when a file is written.
  for (std::int64_t n = 2;; ++n) {
    std::string candidate = base + "-" + formatInt(n);
    if (!taken(candidate)) return candidate;
  }
}

// Source files stay where they are. A repeated run skips what is already there, since the id is
// then loaded or its target exists, and tries again whatever could not be written. onChange is not
// called.
std::vector<std::string> StyleStore::migrateLegacy(const fs::path& dir) {
  std::vector<std::string> migrated;
  for (const fs::path& file : jsonFiles(dir)) {
    auto doc = readJsonObjectFile(file).doc;
    if (!doc) continue;
    auto id = memberString(*doc, "id");
    if (!id || !validStyleID(*id) || get(*id)) continue;
    // Filed under its id, so that saving and deleting it later find it.
    const fs::path target = userDir_ / (*id + ".json");
    // The list is reloaded only after the loop, so this check is what stops a second legacy file
    // with the same id from overwriting the first.
    if (entryExists(target)) continue;
    if (!doc->contains("modId")) (*doc)["modId"] = "alto";
    (*doc)["migrated_from"] = "profiles/" + file.filename().string();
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
