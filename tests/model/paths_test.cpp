/*
 * Checks where the program keeps its data and how data from an older installation is copied in.
 * First the user's folders are worked out from environment variables and user-dirs.dirs, then a
 * Paths object is built on temporary folders; its constructor makes the folders and runs the copy.
 * The tests then read the tree, the report lines in legacyCopy and the marker file that keeps a
 * finished copy from running again.
 */
#include "model/paths.h"

#include <chrono>
#include <map>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "common/atomic_file.h"
#include "common/json_read.h"
#include "support/temp_dir.h"

namespace ondrel {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Stands in for the process environment, so no test depends on the real one. A name that is not in
// the map gives nullopt, which is not the same as a variable set to an empty string.
EnvLookup envOf(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(std::string(name));
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

TEST(UserFolders, FollowTheXdgConventions) {
  TempDir tmp;
  const fs::path home = tmp / "home";
  const std::string h = home.string();
  // Relative values are ignored, both in the variables and in user-dirs.dirs. The music folder
  // falls back to Music under the home when the file is absent, has no usable line or names the
  // home itself, which would otherwise make the whole home the music folder.
  struct Row {
    const char* what;
    std::map<std::string, std::string> env;
    const char* userDirs;  // written to <config>/user-dirs.dirs when set
    UserFolders want;
  } rows[] = {
      {"nothing set", {{"HOME", h}}, nullptr, {home / ".local/share", home / "Music", home / ".cache"}},
      {"relative variables are ignored",
       {{"HOME", h}, {"XDG_DATA_HOME", "data"}, {"XDG_CACHE_HOME", "c"}},
       nullptr,
       {home / ".local/share", home / "Music", home / ".cache"}},
      {"absolute variables",
       {{"HOME", h}, {"XDG_DATA_HOME", "/d"}, {"XDG_CACHE_HOME", "/c"}},
       nullptr,
       {"/d", home / "Music", "/c"}},
      {"music under the home",
       {{"HOME", h}},
       "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_MUSIC_DIR=\"$HOME/Musik\"\n",
       {home / ".local/share", home / "Musik", home / ".cache"}},
      {"absolute music folder", {{"HOME", h}}, "XDG_MUSIC_DIR=\"/srv/music\"\n",
       {home / ".local/share", "/srv/music", home / ".cache"}},
      {"music is the home itself", {{"HOME", h}}, "XDG_MUSIC_DIR=\"$HOME/\"\n",
       {home / ".local/share", home / "Music", home / ".cache"}},
      {"unquoted or relative values do not count", {{"HOME", h}}, "XDG_MUSIC_DIR=$HOME/M\nXDG_MUSIC_DIR=\"M\"\n",
       {home / ".local/share", home / "Music", home / ".cache"}},
  };
  for (const auto& row : rows) {
    // Each row starts from an empty home, or the user-dirs.dirs of an earlier row would still set
    // the music folder.
    fs::remove_all(home);
    fs::create_directories(home);
    if (row.userDirs) tmp.write("home/.config/user-dirs.dirs", row.userDirs);
    EXPECT_EQ(userFolders(envOf(row.env)), row.want) << row.what;
  }
  // Another configuration folder is where user-dirs.dirs is looked for.
  tmp.write("cfg/user-dirs.dirs", "XDG_MUSIC_DIR=\"$HOME/Lieder\"\n");
  // The value's $HOME still stands for the home, not for the configuration folder the file was
  // found in.
  EXPECT_EQ(userFolders(envOf({{"HOME", h}, {"XDG_CONFIG_HOME", (tmp / "cfg").string()}})).music, home / "Lieder");
}

// A marker that is missing or does not parse gives a null Json.
Json marker(const fs::path& support) {
  auto text = readFile(support / Paths::kMarkerName);
  return text ? parseJson(*text).value_or(Json()) : Json();
}

TEST(Paths, LayoutUnderADataFolder) {
  TempDir tmp;
  const fs::path d = tmp / "D";
  // The arguments are the data folder, the folder with the older data and whether copying is
  // allowed. Copying is allowed here, but with a data folder of its own and no older one named
  // there is nothing to copy from.
  Paths paths(d.string(), std::nullopt, true);
  EXPECT_EQ(paths.support(), d / "support");
  EXPECT_EQ(paths.recordings(), d / "recordings");
  EXPECT_EQ(paths.previews(), d / "previews");
  EXPECT_EQ(paths.replays(), d / "replays");
  EXPECT_EQ(paths.styles(), d / "support/styles");
  EXPECT_EQ(paths.mods(), d / "support/mods");
  EXPECT_EQ(paths.profiles(), d / "support/profiles");
  EXPECT_EQ(paths.settings(), d / "support/settings.json");
  EXPECT_EQ(paths.serverInfo(), d / "support/server.json");
  EXPECT_EQ(paths.exports(), d / "recordings/exports");
  // The constructor has already made these folders. The ones in the next loop must not exist
  // merely because a Paths was built.
  for (const auto& made : {paths.support(), paths.styles(), paths.mods(), paths.previews(), paths.replays()})
    EXPECT_TRUE(fs::is_directory(made)) << made;
  for (const auto& later : {paths.profiles(), paths.recordings(), paths.exports()})
    EXPECT_FALSE(fs::exists(later)) << later;
  // No older root: nothing copied, no marker.
  EXPECT_TRUE(paths.legacyCopy.empty());
  EXPECT_FALSE(fs::exists(paths.legacyMarker()));
}

// Stands in for the user's data, music and cache folders, in that order. tmp has to stay above
// folders, whose initializer uses it.
struct UserTree {
  TempDir tmp;
  UserFolders folders{tmp / "AS", tmp / "MU", tmp / "CA"};
};

TEST(Paths, LayoutUnderTheUserFoldersAndTheOlderName) {
  UserTree u;
  // Only the music folder has the older name: both sources use it.
  u.tmp.write("MU/Pemblo/take.wav", "RIFF");
  // This decoy sits under the other older name. One name is picked for both the data and the music
  // folder, and here Pemblo is picked because it exists under MU, so this file has to stay behind.
  u.tmp.write("AS/Vurline/settings.json", "{}");
  Paths paths(std::nullopt, std::nullopt, true, u.folders);
  EXPECT_EQ(paths.support(), u.tmp / "AS/Ondrel");
  EXPECT_EQ(paths.recordings(), u.tmp / "MU/Ondrel");
  EXPECT_EQ(paths.previews(), u.tmp / "CA/Ondrel/previews");
  EXPECT_EQ(paths.replays(), u.tmp / "CA/Ondrel/replays");
  ASSERT_EQ(paths.legacyCopy.size(), 1u);
  EXPECT_EQ(paths.legacyCopy[0], (u.tmp / "MU/Pemblo").string() + " → " + (u.tmp / "MU/Ondrel").string() + ": 1 file");
  EXPECT_TRUE(fs::exists(u.tmp / "MU/Ondrel/take.wav"));
  EXPECT_FALSE(fs::exists(u.tmp / "AS/Ondrel/settings.json"));  // Vurline is not the older name here
  // In the marker, "from" and "to" list the source and target folders, and "files" is the number
  // copied.
  const Json m = marker(paths.support());
  EXPECT_EQ(m["files"], 1);
  EXPECT_EQ(m["from"], Json::array({(u.tmp / "MU/Pemblo").string()}));
  EXPECT_EQ(m["to"], Json::array({(u.tmp / "MU/Ondrel").string()}));
  EXPECT_TRUE(m["copied"].is_string());
}

TEST(Paths, FirstStartWithoutOlderDataWritesAnEmptyMarkerOnce) {
  UserTree u;
  Paths first(std::nullopt, std::nullopt, true, u.folders);
  EXPECT_TRUE(first.legacyCopy.empty());
  // Finding nothing also counts as finished, so the marker is written with 0 files. It is what
  // makes the second start below skip the search.
  const Json m = marker(first.support());
  EXPECT_EQ(m["files"], 0);
  EXPECT_EQ(m["from"], Json::array());
  EXPECT_EQ(m["to"], Json::array());
  // Older data appearing later is not looked for again.
  u.tmp.write("AS/Vurline/x.json", "{}");
  Paths second(std::nullopt, std::nullopt, true, u.folders);
  EXPECT_TRUE(second.legacyCopy.empty());
  EXPECT_FALSE(fs::exists(u.tmp / "AS/Ondrel/x.json"));
}

TEST(Paths, TestModeCopiesNothing) {
  UserTree u;
  u.tmp.write("AS/Vurline/x.json", "{}");
  // With copying turned off no marker is written either, so a later normal start can still bring
  // the older data over.
  Paths paths(std::nullopt, std::nullopt, false, u.folders);
  EXPECT_TRUE(paths.legacyCopy.empty());
  EXPECT_FALSE(fs::exists(paths.legacyMarker()));
  EXPECT_FALSE(fs::exists(u.tmp / "AS/Ondrel/x.json"));
}

TEST(Paths, CopyMergesWithoutOverwritingAndKeepsFileFacts) {
  TempDir tmp;
  tmp.write("L/support/styles/a.json", "old a");
  tmp.write("L/support/styles/b.json", "old b");
  tmp.write("L/support/.DS_Store", "x");
  tmp.write("L/support/.hidden", "h");
  tmp.write("L/recordings/take.wav", "RIFF");
  tmp.write("D/support/styles/b.json", "mine");             // never overwritten
  tmp.write("D/recordings/.take.wav.copying", "stale");     // left by an interrupted run
  // Set after the file is written and before Paths copies it. The mode and a time 300 days back
  // let the checks below tell a kept value from one a fresh copy would get.
  fs::permissions(tmp / "L/support/styles/a.json", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(24 * 300);
  fs::last_write_time(tmp / "L/support/styles/a.json", old);

  Paths paths((tmp / "D").string(), (tmp / "L").string(), true);
  ASSERT_EQ(paths.legacyCopy.size(), 2u);
  // The count covers a.json and .hidden. b.json already exists at the target and .DS_Store is left
  // out. With take.wav from the recordings this makes the 3 in the marker.
  EXPECT_EQ(paths.legacyCopy[0], (tmp / "L/support").string() + " → " + (tmp / "D/support").string() + ": 2 file");
  EXPECT_EQ(paths.legacyCopy[1], (tmp / "L/recordings").string() + " → " + (tmp / "D/recordings").string() + ": 1 file");
  EXPECT_EQ(readFile(tmp / "D/support/styles/a.json"), "old a");
  EXPECT_EQ(readFile(tmp / "D/support/styles/b.json"), "mine");
  EXPECT_EQ(readFile(tmp / "D/support/.hidden"), "h");
  EXPECT_EQ(readFile(tmp / "D/recordings/take.wav"), "RIFF");
  EXPECT_FALSE(fs::exists(tmp / "D/support/.DS_Store"));
  // The stale partial file must neither block the copy of take.wav nor remain beside it.
  EXPECT_FALSE(fs::exists(tmp / "D/recordings/.take.wav.copying"));
  EXPECT_EQ(fs::status(tmp / "D/support/styles/a.json").permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(fs::last_write_time(tmp / "D/support/styles/a.json"), old);
  EXPECT_EQ(marker(paths.support())["files"], 3);
}

TEST(Paths, FailedCopiesAreRetriedAtTheNextStart) {
  TempDir tmp;
  tmp.write("L/support/sub/a", "a");
  tmp.write("L/support/sub/b", "b");
  tmp.write("L/support/c", "c");
  tmp.write("D/support/sub", "a plain file where a folder must go");  // fails even as root
  const std::optional<std::string> d = (tmp / "D").string(), l = (tmp / "L").string();
  {
    Paths paths(d, l, true);
    ASSERT_EQ(paths.legacyCopy.size(), 2u);
    // Only c gets across; a and b need the folder sub, whose place is taken. The failures are
    // reported on a line of their own after the folder's line, and c is kept.
    EXPECT_EQ(paths.legacyCopy[0], (tmp / "L/support").string() + " → " + (tmp / "D/support").string() + ": 1 file");
    EXPECT_EQ(paths.legacyCopy[1], "2 file chưa chép được (thử lại lần mở sau)");
    // Without a marker the next start tries again. Writing one after a partial copy would leave a
    // and b behind for good.
    EXPECT_FALSE(fs::exists(paths.legacyMarker()));
  }
  fs::remove(tmp / "D/support/sub");
  Paths again(d, l, true);
  ASSERT_EQ(again.legacyCopy.size(), 1u);
  // c is already in place, so this run counts only a and b, and its marker says 2 rather than the
  // total of both runs.
  EXPECT_EQ(again.legacyCopy[0], (tmp / "L/support").string() + " → " + (tmp / "D/support").string() + ": 2 file");
  EXPECT_EQ(readFile(tmp / "D/support/sub/b"), "b");
  EXPECT_EQ(marker(again.support())["files"], 2);
}

TEST(Paths, LinksFifosAndTheOlderMarker) {
  TempDir tmp;
  tmp.write("real/support/x.json", "x");
  fs::create_directories(tmp / "L");
  fs::create_directory_symlink(tmp / "real/support", tmp / "L/support");  // the older folder may be a link
  fs::create_directory_symlink(".", tmp / "real/support/loop");           // followed, it would never end
  fs::create_directory_symlink(tmp.path(), tmp / "real/support/home");
  // Opening a FIFO for reading normally blocks until a writer comes, so a copy that treated it as
  // a plain file would hang the start.
  ASSERT_EQ(::mkfifo((tmp / "real/support/pipe").c_str(), 0600), 0);
  tmp.write("real/support/.copied-from-older-name.json", "{\"files\": 9}");

  Paths paths((tmp / "D").string(), (tmp / "L").string(), true);
  ASSERT_EQ(paths.legacyCopy.size(), 1u);
  // The 3 are x.json and the links loop and home, which are copied as links. The pipe and the
  // older marker are not counted.
  EXPECT_EQ(paths.legacyCopy[0], (tmp / "L/support").string() + " → " + (tmp / "D/support").string() + ": 3 file");
  EXPECT_TRUE(fs::is_symlink(tmp / "D/support/loop"));
  EXPECT_EQ(fs::read_symlink(tmp / "D/support/loop"), ".");
  EXPECT_TRUE(fs::is_symlink(tmp / "D/support/home"));
  // symlink_status looks at the entry itself, so even a dangling link left under this name would
  // fail the check.
  EXPECT_FALSE(fs::exists(fs::symlink_status(tmp / "D/support/pipe")));
  EXPECT_EQ(marker(paths.support())["files"], 3);  // ours, not the older one
}

TEST(Paths, APairThatNestsIsDropped) {
  TempDir tmp;
  tmp.write("A/f", "f");
  // The first target lies inside its own source, so the copy would feed on itself. The second pair
  // names one folder twice, which shows only once "A/." is normalized. Both are dropped without a
  // report line, and the marker is still written.
  const auto lines = Paths::copyOnce({{tmp / "A", tmp / "A/inner"}, {tmp / "A/.", tmp / "A"}}, tmp / "m.json");
  EXPECT_TRUE(lines.empty());
  EXPECT_FALSE(fs::exists(tmp / "A/inner"));
  EXPECT_EQ(parseJson(*readFile(tmp / "m.json")).value()["from"], Json::array());
}

}  // namespace
}  // namespace ondrel
