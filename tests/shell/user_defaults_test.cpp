// The user defaults file: defaults when nothing is stored, what a later run
// reads back, damaged files, the window frame's checks, and a failed write.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/json_read.h"
#include "common/read_file.h"
#include "shell/defaults/user_defaults.h"
#include "support/damaged_files.h"
#include "support/temp_dir.h"

namespace ondrel {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Exercises UserDefaults on real files, with a second object on the same path standing in for a
// later run. Missing or unusable values read as "dark" and "vi", and a window frame without a
// proper size reads as none. A file that cannot be used is kept under another name while the
// object is being constructed, and the next set() writes a good one in its place. When a write
// fails, set() returns false but the new value still holds in memory.
TEST(UserDefaults, ReadsDefaultsAndWhatAnEarlierRunStored) {
  TempDir dir;
  const auto file = UserDefaults::fileIn(dir / "support");
  {
    UserDefaults fresh(file);
    EXPECT_EQ(fresh.theme(), "dark");
    EXPECT_EQ(fresh.lang(), "vi");
    EXPECT_FALSE(fresh.windowFrame());
    EXPECT_TRUE(fresh.set("theme", "light"));  // creates the support folder
    EXPECT_TRUE(fresh.set("lang", "en"));
    EXPECT_TRUE(fresh.setWindowFrame({1400, 900, 10, -20}));
    EXPECT_TRUE(fresh.set("lastAnnouncedBuild", 7));
  }
  UserDefaults later(file);
  EXPECT_EQ(later.theme(), "light");
  EXPECT_EQ(later.lang(), "en");
  const auto frame = later.windowFrame();
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->width, 1400);
  EXPECT_EQ(frame->height, 900);
  EXPECT_EQ(frame->x, 10);
  EXPECT_EQ(frame->y, -20);
  // Written whole, with no temporary file left beside it.
  EXPECT_TRUE(parseJson(*readFile(file)));
  int entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(file.parent_path())) ++entries;
  EXPECT_EQ(entries, 1);
}

TEST(UserDefaults, DamagedOrForeignFilesReadAsEmpty) {
  // The first three and the last are not a JSON object at all or do not parse, and so is the bare
  // string; the fifth parses, but its values have the wrong types, so each getter has to check its
  // own.
  for (const char* text : {"", "{", "[1, 2]", "\"dark\"", "{\"theme\": 3, \"lang\": null}", "\xff\xfe"}) {
    TempDir dir;
    const auto file = dir.write("user-defaults.json", text);
    UserDefaults d(file);
    EXPECT_EQ(d.theme(), "dark") << text;
    EXPECT_EQ(d.lang(), "vi") << text;
    // A change replaces the damaged file with a good one.
    EXPECT_TRUE(d.set("lang", "en"));
    EXPECT_EQ(UserDefaults(file).lang(), "en") << text;
  }
}

// An unusable file is kept aside, said once, and replaced only then.
TEST(UserDefaults, AnUnusableFileIsKeptAsideAndReported) {
  // Holds "light" and "en" so that the "dark" expected below proves nothing was taken from the
  // damaged file.
  const std::string good = R"({"theme": "light", "lang": "en", "window": {"width": 1400, "height": 900}})";
  for (const auto& row : testing::damageRows()) {
    TempDir dir;
    const auto file = UserDefaults::fileIn(dir.path());
    // Rows whose damage could not be made are skipped instead of failing.
    if (!testing::makeDamaged(file, row.damage, good)) continue;
    std::vector<std::string> lines;
    ::testing::internal::CaptureStdout();
    // The capture spans the constructor alone, so the report has to be made there, before any
    // getter runs, and must reach both the callback and stdout.
    UserDefaults d(file, [&](const std::string& line) { lines.push_back(line); });
    const std::string console = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(d.theme(), "dark") << row.what;
    const auto aside = testing::keptAside(file);
    ASSERT_EQ(aside.size(), 1u) << row.what;
    ASSERT_EQ(lines.size(), 1u) << row.what;
    EXPECT_TRUE(lines[0].starts_with("Không dùng được file tuỳ chọn giao diện user-defaults.json (")) << lines[0];
    EXPECT_TRUE(lines[0].ends_with(aside[0].filename().string())) << lines[0];
    EXPECT_NE(console.find(lines[0]), std::string::npos) << row.what;

    EXPECT_TRUE(d.set("lang", "en"));
    EXPECT_EQ(UserDefaults(file).lang(), "en") << row.what;
    // Checked after set(), which shows that writing the new file left the kept copy's bytes alone.
    // What was set aside need not be a regular file, and then there are no bytes to compare.
    if (fs::is_regular_file(aside[0])) {
      EXPECT_EQ(readFile(aside[0]), testing::damagedBytes(row.damage, good)) << row.what;
    }
  }
}

TEST(UserDefaults, WindowFrameNeedsASizeAndTakesAPositionOnlyWhole) {
  struct Row {
    const char* window;
    bool valid;
    bool hasPosition;
  };
  // A width of 1200.0 passes as a whole number, while 0, -5, 1e12 and text are refused along with
  // the entire frame. A lone "x" costs the position but not the size.
  const Row rows[] = {
      {R"({"width": 1200, "height": 800})", true, false},
      {R"({"width": 1200, "height": 800, "x": 5, "y": 6})", true, true},
      {R"({"width": 1200, "height": 800, "x": 5})", true, false},
      {R"({"width": 1200.0, "height": 800})", true, false},
      {R"({"width": 0, "height": 800})", false, false},
      {R"({"width": -5, "height": 800})", false, false},
      {R"({"width": 1e12, "height": 800})", false, false},
      {R"({"width": "1200", "height": 800})", false, false},
      {R"({"width": 1200})", false, false},
      {R"([1200, 800])", false, false},
  };
  for (const Row& r : rows) {
    TempDir dir;
    const auto file = dir.write("user-defaults.json", std::string("{\"window\": ") + r.window + "}");
    const auto frame = UserDefaults(file).windowFrame();
    EXPECT_EQ(frame.has_value(), r.valid) << r.window;
    if (frame) {
      EXPECT_EQ(frame->x.has_value(), r.hasPosition) << r.window;
    }
  }
}

TEST(UserDefaults, AFailedWriteKeepsTheValueForTheRunAndSaysSo) {
  TempDir dir;
  // A regular file stands where the support folder would go, so the folder cannot be created and
  // the write fails whatever rights the user has.
  dir.write("blocker", "a file where the folder should be");
  UserDefaults d(UserDefaults::fileIn(dir / "blocker"));
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(d.set("theme", "light"));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Ondrel: "), std::string::npos) << err;
  // Same object as before: the value comes from memory, since nothing could be stored.
  EXPECT_EQ(d.theme(), "light");
}

}  // namespace
}  // namespace ondrel
