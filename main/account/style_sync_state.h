#pragma once
// What this computer knows of each account's styles, kept per account (uid):
// - `accounts`: each style's fingerprint as it was when it was last pushed to
//   or pulled from that account. A style whose content no longer matches it
//   changed here since and is pushed; every other one is left alone, so an
//   old copy never overwrites what another computer sent meanwhile.
// - `deleted`: styles the player deleted here that were in step with that
//   account, recorded when the deletion happened; only these are deleted on
//   the account (a missing or damaged file deletes nothing).
// - `apart`: local styles kept off that account (they belong to another
//   account, or were deleted on it from another computer), with their
//   fingerprint then.
// - `settings`: the account the device settings were last in step with.
// A style known to none of these for an account is decided by the pull,
// against what the account holds.
//
// Kept in <support>/style-sync.json: {"accounts": {uid: {id: hex}},
// "deleted": {uid: {id: hex}}, "apart": {uid: {id: hex}}, "settings": uid}.
// A missing file reads as empty; so does one that cannot be used, which is
// first moved aside and reported, never overwritten. Each save takes an
// exclusive lock on <file>.lock, reads the file again and applies only the
// changes made here since the last save, so two programs on one data folder
// never erase each other's entries.
//
// Threads: any; one lock guards the state and is held across a save.

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/json_read.h"

namespace ondrel {

struct Style;

class StyleSyncState {
 public:
  // `report` takes the line that says a file was found unusable.
  StyleSyncState(std::filesystem::path file, std::function<void(const std::string&)> report)
      : file_(std::move(file)), report_(std::move(report)) {}

  // SHA-256 (hex) of the style's content as the account holds it, without
  // `order`: a difference in order alone is no change.
  static std::string fingerprint(const Style& style);

  // The fingerprint of `id` last in step with the account of `uid`.
  std::optional<std::string> get(const std::string& uid, const std::string& id);
  // The ids that have a fingerprint under `uid`.
  std::vector<std::string> ids(const std::string& uid);
  // In step with `uid` now: no longer deleted nor apart there.
  void set(const std::string& uid, const std::string& id, const std::string& fingerprint);
  // Nothing is known of `id` under `uid` any more.
  void forget(const std::string& uid, const std::string& id);
  // Forgets everything of `uid` (the account is gone).
  void forgetAccount(const std::string& uid);

  // The player deleted `id` here: every account it was in step with, and the
  // one signed in, get the deletion to send; no account keeps it apart.
  void recordDeletion(const std::string& id, const std::optional<std::string>& signedIn);
  // The deletions made here not yet sent to `uid`.
  std::vector<std::string> deletions(const std::string& uid);

  // The fingerprint of `id` when it was kept off the account of `uid`.
  std::optional<std::string> apart(const std::string& uid, const std::string& id);
  void setApart(const std::string& uid, const std::string& id, const std::string& fingerprint);
  // Another account than `uid` has `id` in step or a deletion of it to send.
  bool ownedElsewhere(const std::string& uid, const std::string& id);

  std::optional<std::string> settingsOwner();
  void setSettingsOwner(const std::string& uid);

  // Writes the changes made since the last save (see above). A failed write
  // keeps them for the next save; this run goes on with them.
  void save();

 private:
  using Change = std::function<void(Json& state)>;
  void load();
  void change(Change c);  // applies to memory and keeps it for the next save

  std::filesystem::path file_;
  std::function<void(const std::string&)> report_;
  std::mutex lock_;
  bool loaded_ = false;
  bool keptOff_ = false;  // an unusable file that could not be moved aside stays as it is
  Json state_ = Json::object();
  std::vector<Change> unsaved_;
};

}  // namespace ondrel
