/*
 * Checks how the store keeps its state in state.json and how it finds mods on disk. Changes go in
 * through update, which alters the state in memory and saves it; a second store on the same folder
 * then shows what was really written. Other tests plant files by hand, to see how broken or
 * partial content is read. The generation named in the state decides which mods folder counts, but
 * only if that folder exists.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "common/atomic_file.h"
#include "content/updates/content_store.h"
#include "content/updates/fixtures/content_fixtures.h"
#include "support/temp_dir.h"

namespace ondrel {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Gives every field that the round trip compares a value of its own. The etag contains quotes, so
// escaping is exercised, and 123456.75 has an exact binary form, so comparing it for equality is
// sound.
ContentStore::State fullState() {
  ContentStore::State s;
  s.gen = "gen-4-abc123";
  s.previous = "gen-3-def456";
  s.serial = 4;
  s.seen = 5;
  s.published = "spring";
  s.etag = "\"e1\"";
  s.checked = 123456.75;
  return s;
}

TEST(ContentStoreTest, StateRoundTripsThroughStateJson) {
  TempDir dir;
  {
    // The inner scope ends this store before the next one opens, so the state read later can only
    // come from the file.
    ContentStore store(dir / "Content");
    EXPECT_EQ(store.state(), ContentStore::State{});
    store.update([](ContentStore::State& s) { s = fullState(); });
  }
  ContentStore again(dir / "Content");
  EXPECT_EQ(again.state(), fullState());

  // Absent optionals are left out, not written as null.
  again.update([](ContentStore::State& s) { s.gen.reset(); s.etag.reset(); s.checked.reset(); });
  // The raw JSON is inspected because reading it back through the store could not tell a missing
  // key from a null one.
  Json written = Json::parse(*readFile(dir / "Content" / "state.json"));
  EXPECT_FALSE(written.contains("gen"));
  EXPECT_FALSE(written.contains("etag"));
  EXPECT_FALSE(written.contains("checked"));
  EXPECT_EQ(written["previous"], "gen-3-def456");
}

TEST(ContentStoreTest, BrokenStateJsonReadsAsAbsent) {
  const char* broken[] = {
      "not json",
      "[]",
      R"({"serial":1,"seen":1})",                                      // no published
      R"({"serial":"1","seen":1,"published":""})",                     // serial a string
      R"({"serial":1.5,"seen":1,"published":""})",                     // a fraction
      R"({"serial":1,"seen":true,"published":""})",                    // a boolean
      R"({"serial":1,"seen":1,"published":"","gen":3})",               // gen not a string
      R"({"serial":1,"seen":1,"published":"","checked":"yesterday"})",  // checked not a number
  };
  for (const char* text : broken) {
    TempDir dir;
    dir.write("Content/state.json", text);
    ContentStore store(dir / "Content");
    EXPECT_EQ(store.state(), ContentStore::State{}) << text;
    EXPECT_EQ(*readFile(dir / "Content" / "state.json"), text) << "nothing is written on reading";
  }
}

TEST(ContentStoreTest, OptionalKeysMayBeMissingOrNullAndUnknownKeysAreIgnored) {
  TempDir dir;
  // A whole number written as 3.0 is accepted for seen, whereas the fraction 1.5 makes the state
  // unreadable in the test above.
  dir.write("Content/state.json", R"({"serial":2,"seen":3.0,"published":"p","gen":null,"etag":null,"extra":[1]})");
  ContentStore store(dir / "Content");
  ContentStore::State expected;
  expected.serial = 2;
  expected.seen = 3;
  expected.published = "p";
  EXPECT_EQ(store.state(), expected);
}

TEST(ContentStoreTest, CheckedCountsSecondsSince2001) {
  using namespace std::chrono;
  // 2001-01-01T00:01:00Z
  system_clock::time_point t{seconds(978307260)};
  // The reference date is 978307200 in Unix time, so 978307260 gives 60. The next line shows that
  // fractions of a second are kept.
  EXPECT_DOUBLE_EQ(secondsSinceReferenceDate(t), 60.0);
  EXPECT_DOUBLE_EQ(secondsSinceReferenceDate(t + milliseconds(250)), 60.25);

  TempDir dir;
  ContentStore store(dir.path());
  store.update([&](ContentStore::State& s) { s.checked = secondsSinceReferenceDate(t); });
  EXPECT_EQ(Json::parse(*readFile(dir / "state.json"))["checked"], 60.0);
}

TEST(ContentStoreTest, FailedSaveKeepsTheChangeInMemory) {
  TempDir dir;
  ContentStore store(dir / "Content");
  store.update([](ContentStore::State& s) { s.serial = 1; });
  fs::remove_all(dir / "Content");  // the folder is gone: the save fails
  // The failed save must not throw or roll back: the caller goes on with serial 2 in memory
  // although the disk does not hold it.
  store.update([](ContentStore::State& s) { s.serial = 2; });
  EXPECT_EQ(store.state().serial, 2);
}

TEST(ContentStoreTest, ModsDirRootsAndInstalledFollowTheCurrentGeneration) {
  TempDir dir;
  const fs::path bundle = dir / "bundle";
  ContentStore store(dir / "Content");
  EXPECT_FALSE(store.modsDir());
  // With no generation, the bundle is the only root. The flag is true for the bundle and false for
  // downloaded mods.
  EXPECT_EQ(store.roots(bundle), (std::vector<ModRoot>{{bundle, true}}));
  EXPECT_TRUE(store.installed().empty());

  store.update([](ContentStore::State& s) { s.gen = "gen-1-aaaaaa"; });
  EXPECT_FALSE(store.modsDir()) << "gen names a folder that does not exist";

  const fs::path mods = dir / "Content" / "gen-1-aaaaaa" / "mods";
  auto files = testing::playableMod("alto", "1.1");
  Json release = testing::releaseJson("1.1", files);
  Json named = release;
  named["mod"] = "tenor";  // the folder name decides
  dir.write("Content/gen-1-aaaaaa/mods/alto/.content.json", named.dump());
  dir.write("Content/gen-1-aaaaaa/mods/bari/manifest.json", "{}");              // no record
  dir.write("Content/gen-1-aaaaaa/mods/soprano/.content.json", "[1]");          // not an object
  Json refused = release;
  // A record that breaks the release rules drops just that mod from the installed list; the others
  // are still reported.
  refused["engine"] = 0;
  dir.write("Content/gen-1-aaaaaa/mods/tenor/.content.json", refused.dump());  // fails the release rules

  // The state has not changed since modsDir came back empty. Only the folder has appeared, so the
  // store must look at the disk when asked and not remember its earlier answer.
  ASSERT_EQ(store.modsDir(), mods);
  // Order matters here: the downloaded generation is listed ahead of the bundle.
  EXPECT_EQ(store.roots(bundle), (std::vector<ModRoot>{{mods, false}, {bundle, true}}));
  auto installed = store.installed();
  ASSERT_EQ(installed.size(), 1u);
  EXPECT_EQ(installed.at("alto"), ContentRelease::fromJson("alto", release));
}

TEST(ContentStoreTest, SavedCatalogIsTheFileBytes) {
  TempDir dir;
  ContentStore store(dir.path());
  EXPECT_FALSE(store.savedCatalog());
  // The length 7 is given because the text contains a zero byte, at which a plain C string would
  // end after five characters. The store must return the bytes unparsed, as they would not pass as
  // JSON.
  dir.write("catalog.json", std::string("{\"a\":\0}", 7));
  EXPECT_EQ(store.savedCatalog(), std::string("{\"a\":\0}", 7));
}

}  // namespace
}  // namespace ondrel
