#pragma once
// Every style the program knows, built-in and the user's own, as one sorted
// list. Built-in styles come from the styles folders of the catalog's mods,
// the user's from one folder of <id>.json files.
//
// Threads: any. Readers take only the list lock, for a pointer copy; the list
// is replaced as a whole. Reloads are serialised so the list published last
// is never older than a file just written. onChange runs on the thread that
// saved or deleted, without a lock held.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/profile.h"
#include "model/style_resolution.h"

namespace ondrel {

class ModCatalog;

class ProfileStore {
 public:
  using OnChange = std::function<void(const std::string& id, bool deleted)>;

  // Loads the list at once.
  ProfileStore(std::shared_ptr<const ModCatalog> catalog, std::filesystem::path userDir);

  void reload();

  std::vector<Profile> all() const;
  std::optional<Profile> get(std::string_view id) const;
  std::vector<Profile> forMod(std::string_view modId) const;

  // The style's overrides over its mod's defaults (no mod when the catalog
  // does not have it).
  ResolvedStyle resolved(const Profile& p) const;

  // Writes <userDir>/<id>.json atomically, reloads, reports. Throws CoreError
  // for an id that cannot be a file name and the system's error when the
  // write fails; nothing changes then.
  void put(const Profile& p);

  // Deletes a user style: false (nothing touched) for an unknown, built-in or
  // unusable id. Throws the system's error when the file stays; a file already
  // gone is no failure.
  bool remove(std::string_view id);

  // A new id from a name: no style has it and no file of that name exists.
  std::string uniqueID(std::string_view name) const;

  // Copies styles of the older format from `dir` into the user folder once,
  // in file-name order, as <id>.json; returns the ids migrated.
  std::vector<std::string> migrateLegacy(const std::filesystem::path& dir);

  void setOnChange(OnChange callback);

  const std::filesystem::path& userDir() const { return userDir_; }

 private:
  using List = std::vector<Profile>;
  std::shared_ptr<const List> snapshot() const;
  OnChange onChange() const;

  std::shared_ptr<const ModCatalog> catalog_;
  std::filesystem::path userDir_;
  std::mutex reloadLock_;     // one reload at a time; taken before lock_
  mutable std::mutex lock_;   // guards the two members below
  std::shared_ptr<const List> items_;
  OnChange onChange_;
};

}  // namespace ondrel
