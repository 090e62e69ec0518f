// One root holding a mix of mod folders, read the way the program reads them:
// through the catalog, then each bank through the cache.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "content/mods/bank_cache.h"
#include "content/mods/mod_catalog.h"
#include "engine/bank/bank.h"
#include "support/mod_builder.h"
#include "support/temp_dir.h"

namespace ondrel {
namespace {

using testing::ModBuilder;
using testing::TempDir;

// What BankCache::get must do with a listed mod: return a bank, throw ModLoadError, or throw
// BankError.
enum class Load { ok, noBank, brokenBank };

// How one folder is made and what reading it must give. The defaults describe a plain ready mod,
// so a row states only where it differs; for a folder that is not listed, the fields after listed
// are not looked at.
struct Folder {
  std::string id;
  // Runs on a builder already set up with the id, just before the folder is written.
  std::function<void(ModBuilder&)> shape;
  bool listed;
  const char* status = "ready";
  Load load = Load::ok;
  size_t references = 0;
  bool image = false;
};

TEST(ModFolders, EveryKindOfFolderIsReadAsExpected) {
  const std::string id65(65, 'x');
  // The first audio path climbs out and the second is absolute, so one entry of three is left, the
  // count given for "refs".
  const nlohmann::json outsideRefs = nlohmann::json::array(
      {{{"id", "up"}, {"audio", "../shared/a.wav"}, {"events", "ref/e.json"}},
       {{"id", "abs"}, {"audio", "/etc/passwd"}, {"events", "ref/e.json"}},
       {{"id", "fine"}, {"audio", "ref/a.wav"}, {"events", "ref/e.json"}}});
  const Folder folders[] = {
      {"ready", [](ModBuilder&) {}, true},
      {"soon", [](ModBuilder& b) { b.noBank().set("status", "coming_soon"); }, true, "coming_soon", Load::noBank},
      {"nobank", [](ModBuilder& b) { b.noBank(); }, true, "coming_soon", Load::noBank},
      {"renamed", [](ModBuilder& b) { b.folder("renamed").set("id", "other"); }, false},
      {id65, [](ModBuilder&) {}, false},
      {"refs", [&](ModBuilder& b) { b.set("references", outsideRefs).file("ref/a.wav", "").file("ref/e.json", "[]"); },
       true, "ready", Load::ok, 1},
      {"bankout", [](ModBuilder& b) { b.set("bank", "../ready/bank"); }, true, "coming_soon", Load::noBank},
      {"broken", [](ModBuilder& b) { b.brokenBank(); }, true, "ready", Load::brokenBank},
      {"pixel", [](ModBuilder& b) { b.png("image.png", 1, 1).file("image.json", R"({"title": "Dot", "width": 9})"); },
       true, "ready", Load::ok, 0, true},
  };

  TempDir tmp;
  // The folders are written before the catalog reads the root once. "bankout" relies on its
  // neighbour "ready" being there: the bank it points to exists, so it is refused for its place
  // and not for being absent.
  for (const auto& f : folders) {
    ModBuilder b(tmp / "mods", f.id);
    f.shape(b);
    b.write();
  }
  ModCatalog catalog({{tmp / "mods", true}});
  // One cache serves the whole table. Three mods load, which just fits its limit, so no entry is
  // pushed out before the final check of keys().
  BankCache cache;
  for (const auto& f : folders) {
    auto m = catalog.get(f.id);
    ASSERT_EQ(m.has_value(), f.listed) << f.id;
    if (!m) continue;
    EXPECT_EQ(m->status, f.status) << f.id;
    EXPECT_EQ(m->references.size(), f.references) << f.id;
    EXPECT_EQ(m->imageFile.has_value(), f.image) << f.id;
    switch (f.load) {
      case Load::ok:
        EXPECT_TRUE(cache.get(*m)) << f.id;
        break;
      case Load::noBank:
        EXPECT_THROW(cache.get(*m), ModLoadError) << f.id;
        break;
      case Load::brokenBank:
        EXPECT_THROW(cache.get(*m), BankError) << f.id;
        break;
    }
  }
  // Folder "renamed" claims the id "other", and the catalog knows it under neither name.
  EXPECT_FALSE(catalog.get("other"));
  auto pixel = catalog.get("pixel");
  ASSERT_TRUE(pixel);
  // The width comes from the PNG itself and overrides the 9 in the sidecar.
  EXPECT_EQ(pixel->summary()["image"]["width"], 1);
  // What the sidecar holds besides the size ends up under credit, here the title alone.
  EXPECT_EQ(pixel->summary()["image"]["credit"], nlohmann::json({{"title", "Dot"}}));
  // Failed loads left no entry: only the three banks that loaded, in order of use.
  EXPECT_EQ(cache.keys(), (std::vector<std::string>{"ready@1.0", "refs@1.0", "pixel@1.0"}));
}

}  // namespace
}  // namespace ondrel
