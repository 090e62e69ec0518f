#pragma once
// Every style the program knows, built-in and the user's own, as one sorted
// list. Built-in styles come from the styles folders of the catalog's mods,
// the user's from one folder of <id>.json files. A user style is saved to and
// deleted from the file it was read from, whatever that file's name (a copy
// made in a file manager keeps the id inside it). A style file that cannot
// be loaded is named with the reason in one notice, once while it stays so.
//
// Threads: any. Readers take only the list lock, for a pointer copy; the list
// is replaced as a whole. Reloads are serialised so the list published last
// is never older than a file just written. onChange and the notices run on
// the thread that saved, deleted or reloaded, without a lock held.

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/style.h"
#include "model/style_resolution.h"

namespace ondrel {

class ModCatalog;

class StyleStore {
 public:
  using OnChange = std::function<void(const std::string& id, bool deleted)>;
  // One line for the change log.
  using Notice = std::function<void(const std::string& line)>;

  // Loads the list at once.
  StyleStore(std::shared_ptr<const ModCatalog> catalog, std::filesystem::path userDir, Notice notice = {});

  void reload();

  std::vector<Style> all() const;
  std::optional<Style> get(std::string_view id) const;
  std::vector<Style> forMod(std::string_view modId) const;

  // The style's overrides over its mod's defaults (no mod when the catalog
  // does not have it).
  ResolvedStyle resolved(const Style& p) const;

  // Writes the style's file (fileOf) atomically, reloads, reports. Throws
  // CoreError for an id that cannot be a file name or a style nested deeper
  // than kMaxStyleNesting, and the system's error
  // when the write fails; nothing changes then.
  void put(const Style& p);

  // Deletes a user style: false (nothing touched) for an unknown, built-in or
  // unusable id. Every user file holding the id goes, so that no older copy
  // takes its place. Throws the system's error when a file stays; a file
  // already gone is no failure.
  bool remove(std::string_view id);

  // The user file of the style `id`: the one it was read from, else
  // <userDir>/<id>.json.
  std::filesystem::path fileOf(std::string_view id) const;

  // A new id from a name: no style has it and no file of that name exists.
  std::string uniqueID(std::string_view name) const;

  // Copies styles of the older format from `dir` into the user folder once,
  // in file-name order, as <id>.json; returns the ids migrated.
  std::vector<std::string> migrateLegacy(const std::filesystem::path& dir);

  void setOnChange(OnChange callback);

  const std::filesystem::path& userDir() const { return userDir_; }

 private:
  struct Loaded {
    std::vector<Style> items;
    // Id of a user style → the user files holding it, the one read first.
    std::map<std::string, std::vector<std::filesystem::path>, std::less<>> userFiles;
  };
  // Reads every folder; `broken` gets each file that could not be loaded and why.
  Loaded load(std::map<std::filesystem::path, std::string>& broken) const;
  std::shared_ptr<const Loaded> snapshot() const;
  OnChange onChange() const;

  std::shared_ptr<const ModCatalog> catalog_;
  std::filesystem::path userDir_;
  const Notice notice_;
  std::mutex reloadLock_;     // one reload at a time; taken before lock_
  std::map<std::filesystem::path, std::string> reported_;  // file → reason last noticed; under reloadLock_
  mutable std::mutex lock_;   // guards the two members below
  std::shared_ptr<const Loaded> loaded_;
  OnChange onChange_;
};

}  // namespace ondrel
