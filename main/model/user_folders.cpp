/*
 * Works out the data, cache and music folders from environment variables, the user-dirs.dirs file
 * and the home folder, with a default for each. Variables are read through the EnvLookup passed
 * in, so a caller can supply its own environment. Nothing is created on disk or remembered between
 * calls.
 */
#include "model/user_folders.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>
#include <vector>

#include "common/atomic_file.h"

namespace ondrel {

namespace fs = std::filesystem;

std::optional<std::string> systemEnv(std::string_view name) {
  // The name is copied because a string_view need not end in NUL. A variable set to nothing gives
  // an empty string, unlike an unset one.
  if (const char* v = std::getenv(std::string(name).c_str())) return std::string(v);
  return std::nullopt;
}

namespace {

fs::path homeFolder(const EnvLookup& env) {
  if (auto home = env("HOME"); home && !home->empty()) return *home;
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  // getpwuid_r returns 0 with a null result when the user has no entry, so both are checked.
  // pw_dir points into buf; the returned path copies it before buf goes.
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir)
    return found->pw_dir;
  return "/";
}

std::optional<fs::path> absoluteVar(const EnvLookup& env, std::string_view name) {
  auto v = env(name);
  if (!v || v->empty() || v->front() != '/') return std::nullopt;
  return fs::path(*v);
}

// The value of XDG_MUSIC_DIR in user-dirs.dirs: a quoted "$HOME/…" or
// absolute path; anything else does not count.
std::optional<fs::path> musicFromUserDirs(const fs::path& file, const fs::path& home) {
  auto text = readFile(file);
  if (!text) return std::nullopt;
  std::optional<fs::path> found;
  std::size_t pos = 0;
  while (pos < text->size()) {
    std::size_t end = text->find('\n', pos);
    if (end == std::string::npos) end = text->size();
    std::string_view line(text->data() + pos, end - pos);
    // Advanced before any continue below, so a skipped line cannot stall the loop.
    pos = end + 1;
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    constexpr std::string_view kKey = "XDG_MUSIC_DIR=";
    if (!line.starts_with(kKey)) continue;
    line.remove_prefix(kKey.size());
    if (line.size() < 2 || line.front() != '"') continue;
    std::string value;
    bool closed = false;
    for (std::size_t i = 1; i < line.size(); ++i) {
      char c = line[i];
      // A backslash makes the next character literal, so an escaped quote does not close the
      // value.
      if (c == '\\' && i + 1 < line.size()) {
        value += line[++i];
      } else if (c == '"') {
        closed = true;
        break;
      } else {
        value += c;
      }
    }
    // A line without its closing quote is ignored and leaves an earlier valid one in force.
    if (!closed) continue;
    if (value == "$HOME") {
      found = home;
    } else if (value.starts_with("$HOME/")) {
      // Drops the six characters of "$HOME/": with home /home/u, "$HOME/Audio" becomes
      // /home/u/Audio.
      found = home / value.substr(6);
    } else if (!value.empty() && value.front() == '/') {
      found = fs::path(value);
    }
    // The last valid line wins, as in the tools that write the file.
  }
  return found;
}

}  // namespace

UserFolders userFolders(const EnvLookup& env) {
  const fs::path home = homeFolder(env);
  UserFolders f;
  f.appSupport = absoluteVar(env, "XDG_DATA_HOME").value_or(home / ".local" / "share");
  f.caches = absoluteVar(env, "XDG_CACHE_HOME").value_or(home / ".cache");
  const fs::path config = absoluteVar(env, "XDG_CONFIG_HOME").value_or(home / ".config");
  // "$HOME" and "$HOME/" both mean the home folder, but normalising keeps a trailing slash, so
  // /home/u and /home/u/ differ as paths; hence the two comparisons below.
  auto music = musicFromUserDirs(config / "user-dirs.dirs", home);
  // The home folder itself is what the tools write when music has no folder.
  if (!music || music->lexically_normal() == home.lexically_normal() ||
      music->lexically_normal() == (home / "").lexically_normal())
    music = home / "Music";
  f.music = *music;
  return f;
}

}  // namespace ondrel
