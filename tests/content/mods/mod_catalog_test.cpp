/*
 * Covers how a ModCatalog turns a list of root folders into one ordered list of mods. The tests
 * write mods into temporary roots, build a catalog over them and look at mods(), get, firstReady
 * and roots(). Copies of one id in several roots are merged to a single winner, folders that are
 * no mods are passed over, and the result is sorted by order and then id. What the catalog returns
 * stays fixed until reload reads the disk again.
 */
#include "content/mods/mod_catalog.h"

#include <gtest/gtest.h>

#include <string>

#include "support/mod_builder.h"
#include "support/temp_dir.h"

namespace ondrel {
namespace {

namespace fs = std::filesystem;
using testing::ModBuilder;
using testing::TempDir;

// One copy of a mod in one root.
struct Copy {
  // Index into threeRoots: 0 downloaded, 1 built-in, 2 user.
  int root;
  std::string version;
  bool ready;
};

std::vector<std::string> ids(const std::vector<ModManifest>& mods) {
  std::vector<std::string> out;
  for (const auto& m : mods) out.push_back(m.id);
  return out;
}

// Roots in the controller's order: downloaded, built-in, user.
std::vector<ModRoot> threeRoots(const TempDir& tmp) {
  return {{tmp / "downloaded", false}, {tmp / "builtin", true}, {tmp / "user", false}};
}

// The root's index goes into the name, so a test can tell which copy won: the built-in copy of
// alto is called "alto@1".
void writeCopy(const TempDir& tmp, const std::string& id, const Copy& c) {
  auto roots = threeRoots(tmp);
  ModBuilder b(roots[static_cast<size_t>(c.root)].dir, id);
  b.set("version", c.version).set("name", id + "@" + std::to_string(c.root));
  if (!c.ready) b.noBank();
  b.write();
}

TEST(ModCatalog, MergesCopiesOfOneMod) {
  struct MergeCase {
    const char* name;
    std::vector<Copy> copies;
    int winner;  // root of the copy that stays
  };
  // A later copy replaces an earlier one when its version is higher and it does not put a mod
  // without a bank in place of a ready one. Readiness alone does not win: a ready 1.0 leaves an
  // unready 2.0 in place. Versions compare number by number, so 1.10 beats 1.9 because 10 > 9, and
  // missing parts count as zero, which makes 1 equal to 1.0.0.
  const MergeCase cases[] = {
      {"same version: earlier root", {{0, "1.0", true}, {1, "1.0", true}}, 0},
      {"equal version never replaces, ready or not", {{0, "1.2", false}, {1, "1.2", true}}, 0},
      {"newer built-in replaces downloaded", {{0, "1.0", true}, {1, "1.1", true}}, 1},
      {"ready newcomer with lower version", {{0, "2.0", false}, {1, "1.0", true}}, 0},
      {"ready newcomer with higher version", {{0, "2.0", false}, {1, "3.0", true}}, 1},
      {"not-ready user copy never displaces ready", {{1, "1", true}, {2, "9", false}}, 1},
      {"not-ready replaces not-ready when newer", {{0, "1", false}, {2, "2", false}}, 2},
      {"1.0 and 1 are equal", {{1, "1", true}, {2, "1.0.0", true}}, 1},
      {"three roots, newest wins", {{0, "1.9", true}, {1, "1.10", true}, {2, "1.2", true}}, 1},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    for (const auto& copy : c.copies) writeCopy(tmp, "alto", copy);
    ModCatalog catalog(threeRoots(tmp));
    auto mods = catalog.mods();
    ASSERT_EQ(mods.size(), 1u) << c.name;
    EXPECT_EQ(mods[0].name, "alto@" + std::to_string(c.winner)) << c.name;
    // Root 1 is the only one flagged as built-in, so the flag has to come from the winning copy's
    // root.
    EXPECT_EQ(mods[0].builtin, c.winner == 1) << c.name;
  }
}

TEST(ModCatalog, OrdersByOrderThenId) {
  TempDir tmp;
  ModBuilder(tmp / "builtin", "b").set("order", 10).write();
  ModBuilder(tmp / "builtin", "a").set("order", 10).write();
  ModBuilder(tmp / "user", "c").set("order", 5).write();
  ModBuilder(tmp / "user", "B").set("order", 10).write();
  ModBuilder(tmp / "user", "neg").set("order", -1).noBank().write();
  ModBuilder(tmp / "user", "z").write();  // default order 100
  // Not mods: skipped quietly.
  tmp.write("user/notes.txt", "x");
  // Folder "other" holds the id "wrong"; the mismatch rules it out, so get("other") below finds
  // nothing.
  ModBuilder(tmp / "user", "wrong").folder("other").write();
  ModBuilder(tmp / "user", "broken").rawManifest("{").write();
  ModBuilder(tmp / "user", ".hidden").folder(".hidden").set("id", "hidden").write();
  ModBuilder(tmp / "user", "_hidden").folder(".hid").set("id", ".hid").write();

  ModCatalog catalog(threeRoots(tmp));
  // Orders are -1, 5, three times 10, then 100. Ids break the tie case-sensitively with capitals
  // first, so B precedes a and b, although it comes from a later root.
  EXPECT_EQ(ids(catalog.mods()), (std::vector<std::string>{"neg", "c", "B", "a", "b", "z"}));
  ASSERT_TRUE(catalog.firstReady());
  // neg sorts first but has no bank, so the first ready mod is c.
  EXPECT_EQ(catalog.firstReady()->id, "c");
  ASSERT_TRUE(catalog.get("a"));
  EXPECT_TRUE(catalog.get("a")->builtin);
  EXPECT_FALSE(catalog.get("A"));
  EXPECT_FALSE(catalog.get("other"));
  EXPECT_EQ(catalog.roots(), threeRoots(tmp));
}

TEST(ModCatalog, EmptyAndMissingRoots) {
  TempDir tmp;
  tmp.write("file-root", "not a folder");
  // A root that does not exist and one that is a plain file both count as empty; neither makes the
  // constructor throw.
  ModCatalog catalog({{tmp / "nowhere", true}, {tmp / "file-root", false}});
  EXPECT_TRUE(catalog.mods().empty());
  EXPECT_FALSE(catalog.firstReady());

  ModBuilder(tmp / "user", "soon").noBank().write();
  catalog.reload(std::vector<ModRoot>{{tmp / "user", false}});
  EXPECT_EQ(ids(catalog.mods()), std::vector<std::string>{"soon"});
  EXPECT_FALSE(catalog.firstReady());
}

TEST(ModCatalog, ReloadKeepsOrReplacesRoots) {
  TempDir tmp;
  ModBuilder(tmp / "one", "a").write();
  ModCatalog catalog({{tmp / "one", true}});
  auto before = catalog.get("a");
  ASSERT_TRUE(before);

  ModBuilder(tmp / "one", "b").write();
  EXPECT_FALSE(catalog.get("b"));  // nothing changes between reloads
  catalog.reload();
  EXPECT_EQ(ids(catalog.mods()), (std::vector<std::string>{"a", "b"}));

  ModBuilder(tmp / "two", "c").write();
  // Given roots replace the old list as a whole, so mod a disappears along with its root; the call
  // without arguments above kept the roots.
  catalog.reload(std::vector<ModRoot>{{tmp / "two", false}});
  EXPECT_EQ(ids(catalog.mods()), std::vector<std::string>{"c"});
  EXPECT_EQ(catalog.roots(), (std::vector<ModRoot>{{tmp / "two", false}}));
  EXPECT_EQ(before->id, "a");  // a caller's copy outlives the reload
}

TEST(ModCatalog, ReadsTheBuiltInPackages) {
  fs::path mods = testing::builtResources() / "mods";
  ASSERT_TRUE(fs::exists(mods / "alto") && fs::exists(mods / "tenor")) << "built-in packages missing in " << mods;
  ModCatalog catalog({{mods, true}});
  for (const char* id : {"alto", "tenor"}) {
    auto m = catalog.get(id);
    ASSERT_TRUE(m) << id;
    EXPECT_TRUE(m->ready()) << id;
    EXPECT_TRUE(m->builtin) << id;
    EXPECT_TRUE(m->summary()["image"].is_object()) << id;
  }
  // The comparison is exact, so a further built-in package needs its id added here.
  EXPECT_EQ(ids(catalog.mods()), (std::vector<std::string>{"alto", "tenor"}));
  ASSERT_TRUE(catalog.firstReady());
  EXPECT_EQ(catalog.firstReady()->id, "alto");
}

}  // namespace
}  // namespace ondrel
