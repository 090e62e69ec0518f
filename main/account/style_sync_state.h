#pragma once
// Which user styles are in step with the account. For every account that
// signed in here, each style's fingerprint as it was when it was last pushed
// to or pulled from that account. A style whose content no longer matches
// its fingerprint, or that has none, changed here since and is pushed; a
// fingerprint whose style is gone marks a deletion made here, sent to the
// account; every other style is left alone, so an old copy never overwrites
// what another computer sent meanwhile.
//
// Kept in <support>/style-sync.json: {"accounts": {uid: {style id: hex}}},
// written atomically on save(). A missing file reads as empty (every style
// then counts as never pushed, as before the file existed); so does one that
// cannot be used, which is first moved aside and reported, never overwritten.
//
// Threads: main thread only; the style sync runs there.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/json_read.h"

namespace ondrel {

struct Profile;

class StyleSyncState {
 public:
  // `report` takes the line that says a file was found unusable.
  StyleSyncState(std::filesystem::path file, std::function<void(const std::string&)> report)
      : file_(std::move(file)), report_(std::move(report)) {}

  // SHA-256 (hex) of the style's content as the account holds it, without
  // `order`: a difference in order alone is no change.
  static std::string fingerprint(const Profile& style);

  // The fingerprint of `id` last in step with the account of `uid`.
  std::optional<std::string> get(const std::string& uid, const std::string& id);
  // The ids that have a fingerprint under `uid`.
  std::vector<std::string> ids(const std::string& uid);

  void set(const std::string& uid, const std::string& id, const std::string& fingerprint);
  void forget(const std::string& uid, const std::string& id);
  // Forgets every style of `uid` (the account is gone).
  void forgetAccount(const std::string& uid);

  // Writes the file when something changed since the last save. A failed
  // write keeps the changes for the next save; this run goes on with them.
  void save();

 private:
  Json& account(const std::string& uid);
  void load();

  std::filesystem::path file_;
  std::function<void(const std::string&)> report_;
  bool loaded_ = false;
  bool keptOff_ = false;  // an unusable file that could not be moved aside stays as it is
  bool dirty_ = false;
  Json accounts_ = Json::object();
};

}  // namespace ondrel
