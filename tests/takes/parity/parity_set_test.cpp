/*
 * Renders a set of WAV files from a catalog of mods built in a temporary folder and checks which
 * files appear, in which order, and whether their bytes repeat. A mod with status ready gives one
 * default file and one per usable style file; other mods give none.
 */
#include "takes/parity/parity_set.h"

#include <gtest/gtest.h>

#include <fstream>

#include "takes/render_fixture.h"

namespace ondrel {
namespace {

namespace fs = std::filesystem;

TEST(ParitySet, DefaultThenStyleFilesByNameForEveryReadyMod) {
  testing::TempDir tmp;
  // The styles are added out of order, b before a, and mixed with a text file, broken JSON and a
  // list in place of an object. Only a and b may be rendered, sorted by name after the default.
  testing::ModBuilder(tmp / "mods", "m")
      .set("status", "ready")
      .file("styles/b.json", R"({"params": {"reverbWet": 0, "transpose": 2}})")
      .file("styles/a.json", R"({"params": {"reverbWet": 0}, "options": {"articulation": "legato"}})")
      .file("styles/notes.txt", "not a style")
      .file("styles/broken.json", "[1, 2")
      .file("styles/list.json", "[]")
      .write();
  testing::ModBuilder(tmp / "mods", "later").set("status", "coming_soon").write();
  const ModCatalog catalog({{tmp / "mods", true}});

  const auto files = renderParitySet(catalog, tmp / "out" / "set");
  EXPECT_EQ(files, (std::vector<std::string>{"m___default.wav", "m__a.wav", "m__b.wav"}));
  for (const auto& f : files) EXPECT_GT(testing::soundInfo(tmp / "out" / "set" / f).frames, 48000);
  std::vector<std::string> present;
  for (const auto& e : fs::directory_iterator(tmp / "out" / "set")) present.push_back(e.path().filename().string());
  EXPECT_EQ(present.size(), 3u);  // no temporary file left

  // The bytes must repeat from run to run, or sets could not be compared. EXPECT_TRUE with ==
  // keeps a mismatch from printing whole audio files. Passing 8 as the third argument must change
  // the result.
  const std::string a = testing::fileBytes(tmp / "out" / "set" / "m__a.wav");
  renderParitySet(catalog, tmp / "again");
  EXPECT_TRUE(testing::fileBytes(tmp / "again" / "m__a.wav") == a);
  renderParitySet(catalog, tmp / "eight", 8);
  EXPECT_TRUE(testing::fileBytes(tmp / "eight" / "m__a.wav") != a);
  EXPECT_TRUE(testing::fileBytes(tmp / "again" / "m__b.wav") != a);
}

TEST(ParitySet, NoReadyModGivesAnEmptyFolder) {
  testing::TempDir tmp;
  testing::ModBuilder(tmp / "mods", "later").set("status", "coming_soon").write();
  const ModCatalog catalog({{tmp / "mods", true}});
  EXPECT_TRUE(renderParitySet(catalog, tmp / "out").empty());
  EXPECT_TRUE(fs::is_directory(tmp / "out"));
}

// A bank that fails to load throws out of renderParitySet, unlike an unusable style file, which is
// passed over.
TEST(ParitySet, ABankThatDoesNotLoadEndsTheSet) {
  testing::TempDir tmp;
  testing::ModBuilder(tmp / "mods", "bad").set("status", "ready").brokenBank().write();
  const ModCatalog catalog({{tmp / "mods", true}});
  EXPECT_ANY_THROW(renderParitySet(catalog, tmp / "out"));
}

}  // namespace
}  // namespace ondrel
