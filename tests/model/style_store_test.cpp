/*
 * Runs the style store against real folders: built-in styles from mod folders, the user's own
 * styles, and an older folder to migrate from. Each test writes files through the fixture, builds
 * a store over them, and compares the listed styles with the files on disk and with the reports or
 * notices received. Calling the fixture's store() again reads the same folders afresh, which
 * stands in for a program restart. Files written behind a live store's back need a reload before
 * their styles are listed.
 */
#include "common/json_read.h"
#include "model/style_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/atomic_file.h"
#include "model/core_error.h"
#include "store_fixture.h"
#include "support/damaged_files.h"
#include "support/error_of.h"

namespace ondrel {
namespace {

namespace fs = std::filesystem;
using testing::StoreFixture;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Keeps the list's order, so that ElementsAre checks the sorting as well as the content.
std::vector<std::string> ids(const std::vector<Style>& list) {
  std::vector<std::string> out;
  for (const auto& p : list) out.push_back(p.id);
  return out;
}

// The name defaults to the id, and extra is merged last, so a test can override either one:
// style("jazz", {{"name", "mine"}}) keeps the id but changes the name.
std::string style(const std::string& id, Json extra = Json::object()) {
  Json doc{{"id", id}, {"name", id}};
  doc.update(extra);
  return doc.dump();
}

TEST(StyleStore, LoadsSortsAndShadows) {
  StoreFixture f({{"jazz.json", style("jazz", {{"order", 2}})},
                  {"bright.json", style("bright", {{"order", 1}, {"modId", "tenor"}})},
                  {"notes.txt", style("txt")},
                  {"upper.JSON", style("upper")}},
                 {{"warm.json", style("warm")}});
  // Same id as the built-in jazz. The built-in one wins, so the name read back below is "jazz" and
  // not "mine".
  f.tmp.write("styles/jazz.json", style("jazz", {{"name", "mine"}}));
  f.tmp.write("styles/u1.json", style("u1", {{"created", "2024-02-01T00:00:00Z"}}));
  f.tmp.write("styles/u2.json", style("u2", {{"created", "2024-01-01T00:00:00Z"}}));
  f.tmp.write("styles/b-file.json", style("zz"));
  f.tmp.write("styles/a-file.json", style("yy"));
  f.tmp.write("styles/orphan.json", style("orphan", {{"modId", "gone"}}));
  f.tmp.write("styles/t.json", style("t", {{"modId", "tenor"}, {"order", 1}}));
  f.tmp.write("styles/broken.json", "{\"id\": ");
  f.tmp.write("styles/array.json", "[]");
  // This file and the next two hold ids that could not serve as file names, so their styles must
  // stay out of the list even though the JSON is well formed.
  f.tmp.write("styles/dots.json", style(".."));
  f.tmp.write("styles/slash.json", style("a/b"));
  f.tmp.write("styles/empty.json", style(""));
  // A folder whose name ends in .json must be passed over as well.
  fs::create_directory(f.userFile("dir.json"));

  auto store = f.store();
  // Styles are grouped by mod: alto, tenor, then the unknown "gone". Within a mod the built-in
  // ones come first by order, then the user's by creation date: yy and zz have no date and lead,
  // then u2 (January), then u1 (February). The user style t follows warm although its file says
  // order 1. Neither notes.txt nor upper.JSON is loaded, since the extension must be exactly
  // .json.
  EXPECT_THAT(ids(store.all()), ElementsAre("bright", "jazz", "yy", "zz", "u2", "u1", "warm", "t", "orphan"));
  const auto jazz = store.get("jazz");
  ASSERT_TRUE(jazz);
  EXPECT_TRUE(jazz->builtin);
  EXPECT_EQ(jazz->name, "jazz");
  EXPECT_EQ(store.get("bright")->modId, "alto");  // the folder decides a built-in style's mod
  EXPECT_FALSE(store.get("JAZZ"));
  EXPECT_THAT(ids(store.forMod("tenor")), ElementsAre("warm", "t"));
}

TEST(StyleStore, PutWritesTheStoredDocumentAndReports) {
  StoreFixture f;
  auto store = f.store();
  std::vector<std::pair<std::string, bool>> reports;
  store.setOnChange([&](const std::string& id, bool deleted) { reports.emplace_back(id, deleted); });
  Style p("s1", "Sáo");
  p.order = 5;
  p.params["volumeDb"] = -3;
  store.put(p);
  const std::string text = readFile(f.userFile("s1.json")).value();
  const Json doc = Json::parse(text);
  EXPECT_FALSE(doc.contains("builtin"));
  EXPECT_FALSE(doc.contains("order"));
  EXPECT_EQ(text.substr(0, 4), "{\n  ");
  // Compares the whole text, so the two-space indent, the key order and the absence of a trailing
  // newline are all fixed.
  EXPECT_EQ(text, doc.dump(2));
  // The order of 5 set above is not written, and the live store already answers with the fallback
  // of 100, the same as a later read of the file would give.
  EXPECT_EQ(store.get("s1")->order, 100);
  EXPECT_THAT(reports, ElementsAre(std::pair<std::string, bool>{"s1", false}));
}

TEST(StyleStore, RefusesIdsThatCannotBeFileNames) {
  StoreFixture f;
  auto store = f.store();
  int reports = 0;
  store.setOnChange([&](const std::string&, bool) { ++reports; });
  // The last id is built with an explicit length. Without it the string would end at the NUL and
  // become "a", which is a usable id.
  for (std::string id : {std::string(""), std::string("."), std::string(".."), std::string("a/b"),
                         std::string("../x"), std::string("a\0b", 3)}) {
    Style p(id, "x");
    try {
      store.put(p);
      ADD_FAILURE() << "stored " << id;
    } catch (const CoreError& e) {
      EXPECT_STREQ(e.what(), "mã style không hợp lệ");
    }
    // Saving under such an id throws, but removing it just answers false, as for an id nobody has.
    EXPECT_FALSE(store.remove(id));
  }
  EXPECT_EQ(reports, 0);
  EXPECT_TRUE(fs::is_empty(f.user));
}

TEST(StyleStore, AFailedWriteChangesNothing) {
  StoreFixture f;
  auto store = f.store();
  store.put(Style("kept", "Kept"));
  fs::create_directory(f.userFile("blocked.json"));  // fails as root too
  int reports = 0;
  store.setOnChange([&](const std::string&, bool) { ++reports; });
  // Said as what could not be saved and why, naming no temporary file.
  EXPECT_EQ(testing::errorOf([&] { store.put(Style("blocked", "B")); }), "không lưu được style 'B': Is a directory");
  // The failed style is neither listed nor reported, so memory keeps matching what is on disk.
  EXPECT_THAT(ids(store.all()), ElementsAre("kept"));
  EXPECT_EQ(reports, 0);
}

TEST(StyleStore, Remove) {
  StoreFixture f({{"jazz.json", style("jazz")}});
  auto store = f.store();
  store.put(Style("mine", "Mine"));
  std::vector<std::pair<std::string, bool>> reports;
  store.setOnChange([&](const std::string& id, bool deleted) { reports.emplace_back(id, deleted); });
  // A built-in style belongs to its mod: removing it is refused with false, and its file stays in
  // place.
  EXPECT_FALSE(store.remove("jazz"));
  EXPECT_FALSE(store.remove("nobody"));
  EXPECT_TRUE(fs::exists(f.tmp / "mods/alto/styles/jazz.json"));
  EXPECT_TRUE(store.remove("mine"));
  EXPECT_FALSE(fs::exists(f.userFile("mine.json")));
  EXPECT_FALSE(store.get("mine"));
  // One entry only: the two refused removals made no report.
  EXPECT_THAT(reports, ElementsAre(std::pair<std::string, bool>{"mine", true}));

  // A delete that fails is reported as such, and the style stays listed:
  // its file turned into a folder under the program's feet.
  f.tmp.write("styles/other-name.json", style("stuck"));
  // The file was written directly, so the store learns of it only by reading the folder again.
  store.reload();
  ASSERT_TRUE(store.get("stuck"));
  fs::remove(f.userFile("other-name.json"));
  fs::create_directory(f.userFile("other-name.json"));
  // std::filesystem::remove deletes an empty folder without an error, so expecting a throw here
  // rules out a plain call to it on this path.
  EXPECT_THROW(store.remove("stuck"), std::system_error);
  EXPECT_TRUE(store.get("stuck"));
  EXPECT_EQ(reports.size(), 1u);
}

// A style is saved to and deleted from the file it was read from, whatever
// that file is called (a copy made in a file manager keeps the id inside).
TEST(StyleStore, AStyleIsSavedAndDeletedWhereItWasRead) {
  StoreFixture f;
  f.tmp.write("styles/a-copy.json", style("bee", {{"name", "Bee"}}));
  {
    auto store = f.store();
    // A known id gives the path it was read from, while an id without a style gives the path a
    // first save would use, the id plus .json.
    EXPECT_EQ(store.fileOf("bee"), f.userFile("a-copy.json"));
    EXPECT_EQ(store.fileOf("new"), f.userFile("new.json"));
    Style p = *store.get("bee");
    p.name = "Bee 2";
    store.put(p);
    EXPECT_EQ(store.get("bee")->name, "Bee 2");
    // A second file under the id would leave two styles claiming "bee" at the next start.
    EXPECT_FALSE(fs::exists(f.userFile("bee.json")));
  }
  EXPECT_EQ(f.store().get("bee")->name, "Bee 2");  // after a restart too
  {
    auto store = f.store();
    EXPECT_TRUE(store.remove("bee"));
    EXPECT_FALSE(store.get("bee"));
  }
  EXPECT_FALSE(f.store().get("bee"));
  // An empty folder also shows that the save above left no temporary file behind.
  EXPECT_TRUE(fs::is_empty(f.user));

  // Two files with one id: the one listed is saved; a delete takes both, so
  // the older copy does not come back in its place.
  f.tmp.write("styles/bee.json", style("bee", {{"name", "Old"}}));
  f.tmp.write("styles/bee (copy).json", style("bee", {{"name", "Shown"}}));
  auto store = f.store();
  // A space sorts before a dot, so "bee (copy).json" comes before "bee.json" in name order, and
  // its style is the one listed.
  EXPECT_EQ(store.get("bee")->name, "Shown");
  Style p = *store.get("bee");
  p.name = "Edited";
  store.put(p);
  EXPECT_EQ(store.get("bee")->name, "Edited");
  EXPECT_TRUE(store.remove("bee"));
  EXPECT_FALSE(store.get("bee"));
  // A fresh store would pick up a leftover copy from disk, which the live store's answer alone
  // could not reveal.
  EXPECT_FALSE(f.store().get("bee"));
}

// Every style file that cannot be loaded is named with its reason, once while
// it stays so, in the user folder and in a mod's folder alike.
TEST(StyleStore, BrokenStyleFilesAreNamedOnce) {
  const std::string good = style("good", {{"name", "Good"}});
  for (const auto& row : testing::damageRows()) {
    StoreFixture f;
    const fs::path file = f.userFile("broken.json");
    // A kind of damage that cannot be produced where the test runs is skipped, not failed.
    if (!testing::makeDamaged(file, row.damage, good)) continue;
    std::vector<std::string> notices;
    // The notice callback goes in through the constructor because the first load happens there;
    // one attached later would miss these notices.
    StyleStore store(f.catalog, f.user, [&](const std::string& line) { notices.push_back(line); });
    ASSERT_EQ(notices.size(), 1u) << row.what;
    EXPECT_THAT(notices[0], HasSubstr("Bỏ qua file style " + file.string() + ": ")) << row.what;
    store.reload();
    EXPECT_EQ(notices.size(), 1u) << row.what;
    EXPECT_TRUE(store.all().empty()) << row.what;
  }

  // Each row isolates one reason. The deep row inserts its nested member right after the opening
  // brace, so id and name are still valid and only the depth, 60000 against a limit of 64, can be
  // at fault. The twin row repeats the id of good.json, which comes first by name, so twin.json is
  // the one refused.
  struct Row {
    const char* file;
    std::string text;
    const char* reason;
  } rows[] = {
      {"no-name.json", Json{{"id", "x"}}.dump(), "không phải style (cần id và name dạng chữ)"},
      {"bad-id.json", style("a/b"), "id không dùng được làm tên file"},
      {"deep.json", Json{{"id", "deep"}, {"name", "D"}}.dump().insert(1, "\"metrics\": " + testing::nestedJson(60000) + ","),
       "JSON lồng sâu quá 64 tầng"},
      {"twin.json", style("good"), "trùng id 'good' với một style đã có"},
  };
  StoreFixture f(std::map<std::string, std::string>{{"mod-broken.json", "{"}});
  f.tmp.write("styles/good.json", good);
  for (const Row& r : rows) f.tmp.write(std::string("styles/") + r.file, r.text);
  std::vector<std::string> notices;
  StyleStore store(f.catalog, f.user, [&](const std::string& line) { notices.push_back(line); });
  std::vector<std::string> want{"Bỏ qua file style " + (f.mods / "alto/styles/mod-broken.json").string() +
                                ": không phải JSON hợp lệ"};
  for (const Row& r : rows) want.push_back("Bỏ qua file style " + f.userFile(r.file).string() + ": " + r.reason);
  // Both lists are sorted because the test fixes which notices appear, not the order in which the
  // folders are read.
  std::sort(notices.begin(), notices.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(notices, want);
  EXPECT_THAT(ids(store.all()), ElementsAre("good"));

  // Mended, it loads without a word; broken again, it is named again.
  notices.clear();
  f.tmp.write("styles/no-name.json", style("x"));
  store.reload();
  EXPECT_TRUE(notices.empty());
  EXPECT_TRUE(store.get("x"));
  // The successful load in between makes this a new failure, so it is reported again, now with the
  // reason that fits an array.
  f.tmp.write("styles/no-name.json", "[]");
  store.reload();
  EXPECT_THAT(notices, ElementsAre("Bỏ qua file style " + f.userFile("no-name.json").string() +
                                   ": không phải một đối tượng JSON"));
}

TEST(StyleStore, UniqueIDs) {
  StoreFixture f({{"sao-dem.json", style("sao-dem")}});
  auto store = f.store();
  const std::string sixty(60, 'a');
  // A name is lower-cased, its accents are dropped, and each run of other characters becomes one
  // hyphen, trimmed at both ends and cut to 48 characters. Greek and Korean letters stay in their
  // own script, ß becomes ss, and an invalid byte counts as a separator. If nothing is left, the
  // id is "ban-sax". "Sáo Đêm" gives sao-dem, which the built-in style holds, hence sao-dem-2.
  struct Row {
    std::string name, want;
  } rows[] = {
      {"Jazz Đêm!!", "jazz-dem"},
      {"Sáo Đêm", "sao-dem-2"},
      {"!!!", "ban-sax"},
      {"", "ban-sax"},
      {"  Ballad -- Buổi Tối  ", "ballad-buoi-toi"},
      {"Καλημέρα Κόσμε", "καλημερα-κοσμε"},
      {"재즈 발라드", "재즈-발라드"},
      {"STRASSE Straße", "strasse-strasse"},
      {sixty, std::string(48, 'a')},
      {"Tiếng sáo \xff đêm", "tieng-sao-dem"},
  };
  // Asking does not reserve an id: two rows both get "ban-sax" because nothing is saved in
  // between.
  for (const Row& r : rows) EXPECT_EQ(store.uniqueID(r.name), r.want) << r.name;

  store.put(Style("jazz-dem", "x"));
  EXPECT_EQ(store.uniqueID("Jazz Đêm!!"), "jazz-dem-2");
  store.put(Style("jazz-dem-2", "x"));
  EXPECT_EQ(store.uniqueID("Jazz Đêm"), "jazz-dem-3");
  store.put(Style(std::string(48, 'a'), "x"));
  // The suffix is added after the cut, so the result is 50 characters long and the limit of 48
  // holds only for the stem.
  EXPECT_EQ(store.uniqueID(sixty), std::string(48, 'a') + "-2");
  // A file no style came from still holds the name.
  f.tmp.write("styles/hand.json", "not json");
  // The file appeared after the store was built and no reload followed, so the folder itself is
  // consulted at the time of the call.
  EXPECT_EQ(store.uniqueID("Hand"), "hand-2");
}

// Only a.json and f.json qualify. The others have an id already taken by a built-in style (b), an
// unusable id (c), no id (d), an id migrated a moment earlier (e) or the wrong extension (g).
TEST(StyleStore, MigratesOlderStylesOnce) {
  StoreFixture f({{"jazz.json", style("jazz")}});
  const fs::path legacy = f.tmp / "profiles";
  f.tmp.write("profiles/a.json", style("old1", {{"extra", 1}}));
  f.tmp.write("profiles/b.json", style("jazz"));
  f.tmp.write("profiles/c.json", style(".."));
  f.tmp.write("profiles/d.json", Json{{"name", "no id"}}.dump());
  f.tmp.write("profiles/e.json", style("old1", {{"name", "second"}}));
  f.tmp.write("profiles/f.json", style("old2", {{"modId", "tenor"}}));
  f.tmp.write("profiles/g.txt", style("old3"));
  auto store = f.store();
  EXPECT_THAT(store.migrateLegacy(legacy), ElementsAre("old1", "old2"));
  const Json moved = Json::parse(readFile(f.userFile("old1.json")).value());
  // The old file names no mod, so it is filed under alto; old2 below names tenor and keeps it.
  EXPECT_EQ(moved["modId"], "alto");
  EXPECT_EQ(moved["migrated_from"], "profiles/a.json");
  // Members the style type does not know survive the move, so migrating loses none of the user's
  // data.
  EXPECT_EQ(moved["extra"], 1);
  EXPECT_EQ(store.get("old2")->modId, "tenor");
  // The old files are copied, not moved. What makes the second run return nothing is that the ids
  // now exist in the store.
  EXPECT_TRUE(fs::exists(legacy / "a.json"));
  EXPECT_FALSE(fs::exists(f.userFile("jazz.json")));
  EXPECT_TRUE(store.migrateLegacy(legacy).empty());
  EXPECT_TRUE(store.migrateLegacy(f.tmp / "missing").empty());

  // Filed under its id, a migrated style is saved and deleted like any other.
  Style p = *store.get("old1");
  p.name = "Renamed";
  store.put(p);
  EXPECT_EQ(store.get("old1")->name, "Renamed");
  EXPECT_TRUE(store.remove("old1"));
  EXPECT_FALSE(store.get("old1"));
}

TEST(StyleStore, ResolvesAgainstTheStylesMod) {
  StoreFixture f;
  testing::ModBuilder(f.mods, "alto").set("defaults", Json{{"params", {{"reverbWet", 20}}}}).write();
  // The catalog has to read the rewritten mod before its new defaults can take part in resolving.
  f.catalog->reload();
  auto store = f.store();
  Style p("x", "X");
  p.params["echoMix"] = 0.5;
  EXPECT_EQ(store.resolved(p).params.at("reverbWet"), 20);
  EXPECT_EQ(store.resolved(p).params.at("echoMix"), 0.5);
  p.modId = "gone";
  // With an unknown mod the value is 8, not alto's 20: resolving does not fall back to another
  // mod's defaults.
  EXPECT_EQ(store.resolved(p).params.at("reverbWet"), 8);
}

}  // namespace
}  // namespace ondrel
