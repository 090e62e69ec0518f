/*
 * Checks which banks a BankCache holds on to, in what order, and when it goes back to its loader.
 * The fixture writes small mods to disk and wraps the real loader in one that counts calls per
 * key; the tests then compare keys() and the counts after a run of get and put calls. In keys()
 * the least recently used entry comes first, so the front is the next to go. The last test does
 * without the fixture and takes the built-in packages from a ModCatalog through a cache with the
 * default loader.
 */
#include "content/mods/bank_cache.h"

#include <gtest/gtest.h>

#include <map>

#include "content/mods/mod_catalog.h"
#include "engine/bank/bank.h"
#include "support/mod_builder.h"
#include "support/temp_dir.h"

namespace ondrel {
namespace {

namespace fs = std::filesystem;
using testing::ModBuilder;
using testing::TempDir;

class BankCacheTest : public ::testing::Test {
 protected:
  // The version doubles as the parent folder, so two versions of one id can lie on disk together
  // while the mod folder's own name stays equal to the id.
  ModManifest mod(const std::string& id, const std::string& version = "1.0") {
    auto m = ModManifest::read(ModBuilder(tmp_ / version, id).set("version", version).write(), false);
    EXPECT_TRUE(m);
    return *m;
  }
  // A cache over the real loader that counts loads per key.
  BankCache countingCache() {
    // The loader captures the fixture, so the cache must not outlive the running test.
    return BankCache([this](const ModManifest& m) {
      ++loads_[BankCache::keyOf(m)];
      return m.loadBank();
    });
  }

  TempDir tmp_;
  std::map<std::string, int> loads_;
};

TEST_F(BankCacheTest, KeepsTheThreeMostRecent) {
  BankCache cache = countingCache();
  auto a = mod("A"), b = mod("B"), c = mod("C"), d = mod("D");
  auto bankA = cache.get(a);
  cache.get(b);
  cache.get(c);
  EXPECT_EQ(cache.get(a), bankA);  // a hit: same object, no second load
  cache.get(d);
  // A, B and C fill the three places, the second get of A moves it behind C, and D then pushes out
  // B, the oldest.
  EXPECT_EQ(cache.keys(), (std::vector<std::string>{"C@1.0", "A@1.0", "D@1.0"}));
  EXPECT_EQ(loads_, (std::map<std::string, int>{{"A@1.0", 1}, {"B@1.0", 1}, {"C@1.0", 1}, {"D@1.0", 1}}));
  EXPECT_EQ(cache.keep(), 3u);

  // B aged out and loads again; the dropped bank stays alive for its holders.
  cache.get(b);
  EXPECT_EQ(loads_["B@1.0"], 2);
  EXPECT_EQ(cache.keys(), (std::vector<std::string>{"A@1.0", "D@1.0", "B@1.0"}));
  EXPECT_EQ(bankA->lowMidi(), 60);
}

TEST_F(BankCacheTest, NewVersionGetsItsOwnEntry) {
  BankCache cache = countingCache();
  auto old = cache.get(mod("alto", "1.0"));
  auto fresh = cache.get(mod("alto", "1.1"));
  EXPECT_NE(old, fresh);
  EXPECT_EQ(cache.keys(), (std::vector<std::string>{"alto@1.0", "alto@1.1"}));
}

TEST_F(BankCacheTest, FailedLoadsLeaveNoEntry) {
  BankCache cache = countingCache();
  cache.get(mod("A"));
  auto soon = *ModManifest::read(ModBuilder(tmp_ / "x", "soon").noBank().write(), false);
  auto broken = *ModManifest::read(ModBuilder(tmp_ / "x", "broken").brokenBank().write(), false);
  // A remembered failure would show up only in the second round, where the loader has to run
  // again.
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      cache.get(soon);
      ADD_FAILURE() << "a mod without a bank loaded";
    } catch (const ModLoadError& e) {
      EXPECT_STREQ(e.what(), "mod soon chưa có bộ âm");
    }
    EXPECT_THROW(cache.get(broken), BankError);
  }
  EXPECT_EQ(loads_["soon@1.0"], 2);
  EXPECT_EQ(loads_["broken@1.0"], 2);
  EXPECT_EQ(cache.keys(), std::vector<std::string>{"A@1.0"});
}

TEST_F(BankCacheTest, PutRecordsWithoutTrimming) {
  BankCache cache = countingCache();
  auto a = mod("A");
  auto bank = a.loadBank();
  for (const char* id : {"A", "B", "C", "D"}) cache.put(mod(id), bank);
  cache.put(a, bank);
  // put appends without looking for the key or applying the limit of three: five puts, five
  // entries, A twice.
  EXPECT_EQ(cache.keys(), (std::vector<std::string>{"A@1.0", "B@1.0", "C@1.0", "D@1.0", "A@1.0"}));
  EXPECT_EQ(cache.get(mod("B")), bank);
  // The get of B was answered by the put entry, and a.loadBank() above bypasses the counting
  // loader.
  EXPECT_TRUE(loads_.empty());
}

TEST(BankCacheBuiltIn, BuiltInBanksLoadThroughTheCache) {
  fs::path mods = testing::builtResources() / "mods";
  ASSERT_TRUE(fs::exists(mods / "alto") && fs::exists(mods / "tenor")) << "built-in packages missing in " << mods;
  ModCatalog catalog({{mods, true}});
  BankCache cache;
  for (const char* id : {"alto", "tenor"}) {
    auto m = catalog.get(id);
    ASSERT_TRUE(m) << id;
    auto bank = cache.get(*m);
    ASSERT_TRUE(bank) << id;
    EXPECT_FALSE(bank->notes().empty()) << id;
    EXPECT_EQ(cache.get(*m), bank) << id;
  }
  EXPECT_EQ(cache.keys().size(), 2u);
}

}  // namespace
}  // namespace ondrel
