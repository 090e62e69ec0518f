#pragma once
// The catalog of all mods the program can offer, gathered from an ordered
// list of root folders (downloaded content, built-in, the user's own), one
// entry per id, in display order. Rebuilt as a whole: readers on other
// threads see the old list or the new one, never a mix.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "content/mods/mod_manifest.h"

namespace ondrel {

struct ModRoot {
  std::filesystem::path dir;
  bool builtin = false;  // handed to every manifest read from this root

  bool operator==(const ModRoot&) const = default;
};

class ModCatalog {
 public:
  explicit ModCatalog(std::vector<ModRoot> roots);

  // Rescans every root (after replacing them, when new ones are given) and
  // publishes the new list in one step. Never fails: unreadable roots,
  // folders and manifests are skipped.
  void reload(std::optional<std::vector<ModRoot>> roots = std::nullopt);

  std::optional<ModManifest> get(std::string_view id) const;
  std::optional<ModManifest> firstReady() const;
  std::vector<ModManifest> mods() const;
  std::vector<ModRoot> roots() const;

 private:
  using List = std::vector<ModManifest>;
  // The merged, sorted list of mods under `roots`, read without any lock.
  static List scan(const std::vector<ModRoot>& roots);
  std::shared_ptr<const List> snapshot() const;

  mutable std::mutex lock_;  // guards the two members below; never held while files are read
  std::shared_ptr<const List> mods_;
  std::vector<ModRoot> roots_;
};

}  // namespace ondrel
