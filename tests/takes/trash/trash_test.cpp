/*
 * Runs Trash on real files in a temporary folder and checks what moveToTrash and restore leave on
 * disk. moveToTrash returns the original path, the trashed file's path and its info file's path,
 * and the static restore works from that record alone. The fixture makes a fresh Trash per call,
 * either with the home trash folder or with a faked second device under `mnt`. Failures are
 * expected as std::system_error.
 */
#include "takes/trash/trash.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

#include "common/atomic_file.h"
#include "support/temp_dir.h"

namespace ondrel {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// A file without content to return reads as a marker text, so a comparison fails with a readable
// value instead of an exception.
std::string read(const fs::path& p) { return readFile(p).value_or("<missing>"); }

class TrashTest : public ::testing::Test {
 protected:
  TempDir tmp;
  fs::path data = tmp / "data";
  fs::path music = tmp / "music";
  // Everything under `mnt` is on device 2, the rest on device 1.
  fs::path mnt = tmp / "mnt";

  Trash homeOnly() { return Trash(Trash::Options{data, {}, static_cast<uid_t>(-1)}); }
  Trash withMount() {
    Trash::Options o;
    o.dataHome = data;
    // The lambda captures the fixture, so the Trash must not outlive it.
    o.deviceOf = [this](const fs::path& p) -> std::optional<dev_t> {
      const std::string s = p.string(), m = mnt.string();
      return s.compare(0, m.size(), m) == 0 ? 2 : 1;
    };
    return Trash(o);
  }
};

TEST_F(TrashTest, HomeTrashInfoAndRestore) {
  const auto file = tmp.write("music/Bản thu #1.wav", "RIFF");
  const TrashedFile t = homeOnly().moveToTrash(file);
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(t.from, file);
  EXPECT_EQ(t.trash, data / "Trash" / "files" / "Bản thu #1.wav");
  EXPECT_EQ(t.info, data / "Trash" / "info" / "Bản thu #1.wav.trashinfo");
  EXPECT_EQ(read(t.trash), "RIFF");
  // The info holds the absolute path percent-encoded by UTF-8 byte: "ả" becomes %E1%BA%A3, the
  // space %20 and "#" %23, while slashes stay. Only the shape of the date is checked.
  const std::string form = "\\[Trash Info\\]\nPath=" + std::string(music.string()) +
                           "/B%E1%BA%A3n%20thu%20%231\\.wav\n"
                           "DeletionDate=[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\n";
  EXPECT_THAT(read(t.info), ::testing::MatchesRegex(form));
  struct stat st {};
  ASSERT_EQ(::stat((data / "Trash").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  Trash::restore(t);
  EXPECT_EQ(read(file), "RIFF");
  EXPECT_FALSE(fs::exists(t.trash));
  EXPECT_FALSE(fs::exists(t.info));
}

TEST_F(TrashTest, TakenNamesGetTheNextNumberAndRestoreNeverReplaces) {
  Trash trash = homeOnly();
  const auto first = trash.moveToTrash(tmp.write("music/a.wav", "1"));
  // A file left in files/ without its info also holds its name.
  tmp.write("data/Trash/files/a.wav.2", "stale");
  // The first file holds a.wav and the stale one a.wav.2, so this one becomes a.wav.3.
  const auto second = trash.moveToTrash(tmp.write("music/a.wav", "2"));
  EXPECT_EQ(first.trash.filename(), "a.wav");
  EXPECT_EQ(second.trash.filename(), "a.wav.3");
  EXPECT_EQ(read(second.trash), "2");
  // An info file for the skipped number would wrongly describe the stale file.
  EXPECT_FALSE(fs::exists(data / "Trash/info/a.wav.2.trashinfo"));

  tmp.write("music/a.wav", "new");
  try {
    Trash::restore(first);
    FAIL() << "replaced a file";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code().value(), EEXIST);
  }
  EXPECT_EQ(read(music / "a.wav"), "new");
  EXPECT_EQ(read(first.trash), "1");

  // Emptied meanwhile: the restore fails and nothing appears.
  fs::remove(second.trash);
  // With the original name free again, the failure can only come from the missing trash file, not
  // from EEXIST.
  fs::remove(music / "a.wav");
  EXPECT_THROW(Trash::restore(second), std::system_error);
  EXPECT_FALSE(fs::exists(music / "a.wav"));
}

TEST_F(TrashTest, OtherDeviceUsesItsTopDirectoryTrash) {
  const uid_t uid = ::getuid();
  const std::string own = ".Trash-" + std::to_string(uid);
  struct Case {
    const char* name;
    std::function<void()> prepare;
    fs::path expectedTrash;
  };
  // The shared .Trash counts only as a real directory with the sticky bit; otherwise the user's
  // own .Trash-<uid> is used.
  const Case cases[] = {
      {"no shared trash", [] {}, mnt / own},
      {"shared sticky trash",
       [&] {
         fs::create_directories(mnt / ".Trash");
         ::chmod((mnt / ".Trash").c_str(), 01777);
       },
       mnt / ".Trash" / std::to_string(uid)},
      {"shared trash without sticky bit", [&] { fs::create_directories(mnt / ".Trash"); }, mnt / own},
      {"shared trash as a link",
       [&] {
         fs::create_directories(tmp / "elsewhere");
         ::chmod((tmp / "elsewhere").c_str(), 01777);
         // The link's target has the sticky bit, so only being a link rules it out.
         fs::create_directory_symlink(tmp / "elsewhere", mnt / ".Trash");
       },
       mnt / own},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(mnt);
    fs::create_directories(mnt / "rec");
    c.prepare();
    const auto file = tmp.write("mnt/rec/take.wav", "x");
    const TrashedFile t = withMount().moveToTrash(file);
    EXPECT_EQ(t.trash, c.expectedTrash / "files" / "take.wav");
    EXPECT_EQ(read(t.trash), "x");
    // Here the path is relative to the mount's top directory, unlike in the home trash.
    EXPECT_NE(read(t.info).find("\nPath=rec/take.wav\n"), std::string::npos) << read(t.info);
    EXPECT_FALSE(fs::exists(data / "Trash" / "files" / "take.wav"));
    Trash::restore(t);
    EXPECT_EQ(read(file), "x");
  }
}

TEST_F(TrashTest, AMissingFileIsAnError) {
  EXPECT_THROW(homeOnly().moveToTrash(music / "none.wav"), std::system_error);
}

}  // namespace
}  // namespace ondrel
