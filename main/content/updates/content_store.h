#pragma once
// The on-disk home of downloaded content under one root folder:
//   state.json        what is installed and what the server said last
//   catalog.json      the last accepted signed catalog, byte for byte
//   gen-<serial>-<hex6>/mods/<id>/   one generation of installed mods
//   tmp/              staging for the downloads of one installation
// Every file failure here is silent and falls back to defaults.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "content/mods/mod_catalog.h"
#include "content/updates/content_catalog.h"

namespace ondrel {

// Dates in state.json: seconds since 2001-01-01T00:00:00Z, fractions included.
double secondsSinceReferenceDate(std::chrono::system_clock::time_point t);

class ContentStore {
 public:
  struct State {
    std::optional<std::string> gen;       // current generation folder name
    std::optional<std::string> previous;  // the generation before it, kept on disk
    std::int64_t serial = 0;              // catalog whose releases are installed
    std::int64_t seen = 0;                // highest serial accepted from the server
    std::string published;
    std::optional<std::string> etag;      // of the saved catalog.json
    std::optional<double> checked;        // last successful fetch (seconds since 2001)

    bool operator==(const State&) const = default;

    Json json() const;
    // Nothing when any required key is missing or any key has the wrong type.
    static std::optional<State> fromJson(const Json& json);
  };

  explicit ContentStore(std::filesystem::path root);
  ContentStore(const ContentStore&) = delete;
  ContentStore& operator=(const ContentStore&) = delete;

  const std::filesystem::path& root() const { return root_; }

  // A copy of the current state.
  State state() const;
  // Changes the state and saves state.json within one hold of the lock; a
  // failed save is ignored (memory keeps the change).
  void update(const std::function<void(State&)>& body);
  // The same for a change that must reach the disk (a new generation): when
  // the save fails the state stays as it was and the save's error is thrown.
  void commit(const std::function<void(State&)>& body);

  // <root>/<gen>/mods when a generation is current and that folder exists.
  std::optional<std::filesystem::path> modsDir() const;
  // The current generation's mods first (when present), then the bundle's.
  std::vector<ModRoot> roots(const std::filesystem::path& bundle) const;
  // The releases installed in the current generation, by folder name.
  std::map<std::string, ContentRelease> installed() const;
  // The bytes of catalog.json; nothing when missing or unreadable.
  std::optional<std::string> savedCatalog() const;

  std::filesystem::path statePath() const { return root_ / "state.json"; }
  std::filesystem::path catalogPath() const { return root_ / "catalog.json"; }

 private:
  void saveLocked() const;

  const std::filesystem::path root_;
  mutable std::mutex lock_;
  State state_;
};

}  // namespace ondrel
