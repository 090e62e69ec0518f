#pragma once
// The user's data, music and cache folders after the XDG base-directory and
// user-dirs conventions, resolved by us (GLib caches its answers for the
// process, which tests and a changed environment would trip over).

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ondrel {

// Reads one environment variable; nothing when unset.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The process environment.
std::optional<std::string> systemEnv(std::string_view name);

struct UserFolders {
  std::filesystem::path appSupport;  // $XDG_DATA_HOME, else ~/.local/share
  std::filesystem::path music;       // XDG_MUSIC_DIR of user-dirs.dirs, else ~/Music
  std::filesystem::path caches;      // $XDG_CACHE_HOME, else ~/.cache

  bool operator==(const UserFolders&) const = default;
};

// Only absolute values of the variables count (the convention says relative
// ones are invalid). The home is $HOME, else the password database's entry.
UserFolders userFolders(const EnvLookup& env = systemEnv);

}  // namespace ondrel
