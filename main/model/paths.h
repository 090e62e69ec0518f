#pragma once
// Where the user's data lives, and the one-time copy of the data an older
// installation left under one of the product's earlier names. Built once on
// the main thread at start, before anything reads the data folders; read-only
// afterwards (except legacyCopy, which the controller takes over).

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "model/user_folders.h"

namespace ondrel {

class Paths {
 public:
  using Pair = std::pair<std::filesystem::path, std::filesystem::path>;  // older, new

  // Lays out the folders (under `dataDir` when given, else the user's
  // folders), copies older data when `copyLegacy`, creates the folders that
  // must exist. Never fails.
  Paths(const std::optional<std::string>& dataDir, const std::optional<std::string>& legacyDir,
        bool copyLegacy, const UserFolders& folders = userFolders());

  const std::filesystem::path& support() const { return support_; }
  const std::filesystem::path& profiles() const { return profiles_; }
  const std::filesystem::path& recordings() const { return recordings_; }
  const std::filesystem::path& previews() const { return previews_; }
  const std::filesystem::path& styles() const { return styles_; }
  const std::filesystem::path& mods() const { return mods_; }
  const std::filesystem::path& replays() const { return replays_; }

  std::filesystem::path settings() const { return support_ / "settings.json"; }
  std::filesystem::path serverInfo() const { return support_ / "server.json"; }
  std::filesystem::path exports() const { return recordings_ / "exports"; }
  std::filesystem::path legacyMarker() const { return support_ / kMarkerName; }

  // Report lines of this start's copy of older data; empty when none ran.
  std::vector<std::string> legacyCopy;

  static constexpr const char* kMarkerName = ".copied-from-older-name.json";

  // Merges each existing older folder into its new one, never overwriting;
  // writes the marker unless a file failed (the next start then retries).
  // Returns the report lines. Links are copied as links, never followed;
  // FIFOs, sockets and devices are skipped.
  static std::vector<std::string> copyOnce(const std::vector<Pair>& pairs,
                                           const std::filesystem::path& marker);

 private:
  std::filesystem::path support_, profiles_, recordings_, previews_, styles_, mods_, replays_;
};

}  // namespace ondrel
