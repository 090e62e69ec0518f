// Take names: the characters a name loses, the trimming and cutting, the dated
// default, and the first free file name, which never opens an existing file.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "host/recording/take_file.h"
#include "host/recording/take_names.h"
#include "support/temp_dir.h"

namespace ondrel {
namespace {

namespace fs = std::filesystem;
using ::testing::MatchesRegex;

constexpr const char* kDatedName = "Ondrel_[0-9]{4}-[0-9]{2}-[0-9]{2}_[0-9]{2}-[0-9]{2}-[0-9]{2}";

TEST(TakeNames, CleansThePlayersText) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"a/b:c", "abc"},
      {"  Take 1  ", "Take 1"},
      {"x\\y?z*\"<q>|", "xyzq"},
      {std::string("ab\0c", 4), "abc"},          // a NUL would cut the path short
      {"Take\n1\r\t\x1b\x7f", "Take1"},          // control characters
      {"\t Bài hát 1 \n", "Bài hát 1"},          // tabs and line breaks go, inner text stays
      {" / : ", ""},
      // Dots: never "..", never one at either end ("a." would give "a..wav").
      {"..", ""},
      {"a.", "a"},
      {".hidden", "hidden"},
      {"a...b", "a.b"},
      {" . a . ", "a"},
      {"v1.2 final", "v1.2 final"},
  };
  for (const auto& c : cases) EXPECT_EQ(cleanTakeName(c.in), c.out) << "for \"" << c.in << "\"";
}

TEST(TakeNames, CutsLongNamesAtWholeCharacters) {
  EXPECT_EQ(cleanTakeName(std::string(300, 'a')), std::string(kTakeNameMaxChars, 'a'));
  // 79 letters, a space, then more: the kept part loses its trailing space.
  EXPECT_EQ(cleanTakeName(std::string(79, 'b') + "  tail"), std::string(79, 'b'));

  // "ệ" written as e + two combining marks is one character of 5 bytes.
  const std::string decomposed = "e\xCC\xA3\xCC\x82";
  std::string many;
  for (int i = 0; i < 100; ++i) many += decomposed;
  const std::string cut = cleanTakeName(many);
  EXPECT_LE(cut.size(), kTakeNameMaxBytes);
  EXPECT_EQ(cut.size() % decomposed.size(), 0u) << "a character was split";
  EXPECT_EQ(cut, many.substr(0, cut.size()));

  // Characters of 4 bytes: 80 of them would be 320 bytes.
  std::string emoji;
  for (int i = 0; i < 90; ++i) emoji += "\xF0\x9F\x8E\xB7";
  EXPECT_EQ(cleanTakeName(emoji), emoji.substr(0, 200));
}

TEST(TakeNames, DefaultNameIsTheLocalDateAndTime) {
  const char* oldTz = std::getenv("TZ");
  const std::string saved = oldTz ? oldTz : "";
  setenv("TZ", "UTC0", 1);
  tzset();
  // 2025-03-07 21:05:09 UTC
  const auto at = std::chrono::system_clock::from_time_t(1741381509);
  EXPECT_EQ(defaultTakeName(at), "Ondrel_2025-03-07_21-05-09");
  setenv("TZ", "ICT-7", 1);  // UTC+7, no time-zone files needed
  tzset();
  EXPECT_EQ(defaultTakeName(at), "Ondrel_2025-03-08_04-05-09");
  if (oldTz) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
  tzset();

  const auto now = std::chrono::system_clock::now();
  EXPECT_THAT(takeBaseName(std::nullopt, now), MatchesRegex(kDatedName));
  EXPECT_THAT(takeBaseName(std::string("  |?  "), now), MatchesRegex(kDatedName));
  EXPECT_THAT(takeBaseName(std::string(1, '\0'), now), MatchesRegex(kDatedName));
  EXPECT_EQ(takeBaseName(std::string("Solo"), now), "Solo");
}

TEST(TakeNames, PerformanceLogSitsBesideTheTake) {
  EXPECT_EQ(performancePathFor("/r/Take 1.wav"), fs::path("/r/Take 1.performance.json"));
  EXPECT_EQ(performancePathFor("/r/x.y-2.wav"), fs::path("/r/x.y-2.performance.json"));
}

std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(TakeFiles, TakeTheFirstFreeNameAndNeverOpenAnExistingFile) {
  testing::TempDir dir;
  dir.write("abc.wav", "keep me");
  dir.write("x.wav", "one");
  dir.write("x-2.wav", "two");
  fs::create_directory(dir / "d.wav");                           // a folder in the way
  fs::create_symlink(dir.path() / "elsewhere.wav", dir / "s.wav");  // pointing nowhere

  struct Case {
    std::string base;
    std::string file;
  };
  const Case cases[] = {{"abc", "abc-2.wav"}, {"x", "x-3.wav"}, {"d", "d-2.wav"}, {"s", "s-2.wav"}, {"new", "new.wav"}};
  for (const auto& c : cases) {
    OpenedTake t = createTakeFile(dir.path(), c.base, 48000, 2);
    EXPECT_EQ(t.path, dir / c.file);
    ASSERT_TRUE(t.sink->finish());
  }
  EXPECT_EQ(readAll(dir / "abc.wav"), "keep me");
  EXPECT_EQ(readAll(dir / "x.wav"), "one");
  EXPECT_EQ(readAll(dir / "x-2.wav"), "two");
  EXPECT_FALSE(fs::exists(dir / "elsewhere.wav")) << "the link was followed";

  // The next take of the same name counts on.
  EXPECT_EQ(createTakeFile(dir.path(), "x", 48000, 2).path, dir / "x-4.wav");

  // Exactly the base asked for, or an error: never another number.
  try {
    createTakeFile(dir.path(), "x", 48000, 2, TakeNaming::exact);
    FAIL() << "took another name";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code(), std::errc::file_exists);
  }
  const std::string longBase = std::string(80, 'z') + "-2";
  EXPECT_EQ(createTakeFile(dir.path(), longBase, 48000, 2, TakeNaming::exact).path, dir / (longBase + ".wav"));
}

TEST(TakeNames, DefaultNamesTakeAPrefix) {
  const auto now = std::chrono::system_clock::now();
  EXPECT_THAT(takeBaseName(std::nullopt, now), MatchesRegex(kDatedName));
  EXPECT_THAT(takeBaseName(std::string(" .. "), now, "Capture_"),
              MatchesRegex("Capture_[0-9]{4}-[0-9]{2}-[0-9]{2}_[0-9]{2}-[0-9]{2}-[0-9]{2}"));
  EXPECT_EQ(takeBaseName(std::string("solo"), now, "Capture_"), "solo");
}

TEST(TakeFiles, AFolderThatCannotHoldTheTakeIsAnError) {
  testing::TempDir dir;
  dir.write("file", "not a folder");
  EXPECT_THROW(createTakeFile(dir / "file", "t", 48000, 2), std::system_error);
  EXPECT_THROW(createTakeFile(dir.path(), "t", 0, 2), std::invalid_argument);
  EXPECT_FALSE(fs::exists(dir / "t.wav"));
}

}  // namespace
}  // namespace ondrel
