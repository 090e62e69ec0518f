/*
 * Exercises ModManifest::loadBank on mod folders written to a temporary directory. A builder
 * shapes the folder, ModManifest::read turns it into a manifest, and loadBank then gives a bank or
 * throws. Reading and loading fail separately: a mod without a bank or with a broken one still
 * reads, and its fault surfaces at the load. The second half is about symbolic links, which must
 * stay inside the mod folder unless the mod is read as built-in.
 */
#include <gtest/gtest.h>

#include <string>

#include "content/mods/mod_manifest.h"
#include "engine/bank/bank.h"
#include "support/mod_builder.h"
#include "support/temp_dir.h"

namespace ondrel {
namespace {

namespace fs = std::filesystem;
using testing::ModBuilder;
using testing::TempDir;

// The trajectories share one hop_s, the value that vibHop() has to report, and their number is
// what vibrato().size() is compared with.
std::string vibratoFile(int trajectories) {
  nlohmann::json list = nlohmann::json::array();
  for (int i = 0; i < trajectories; ++i)
    list.push_back({{"pitch", std::vector<double>(60, 0.1)}, {"amp", std::vector<double>(60, 1.0)}, {"rate", 5.5}});
  return nlohmann::json{{"trajectories", list}, {"hop_s", 0.01}}.dump();
}

// Catches any std::exception, so it serves for ModLoadError and BankError alike; a load that
// succeeds gives an empty text.
std::string loadBankError(const ModManifest& m) {
  try {
    m.loadBank();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

TEST(ModBank, LoadsWithTheModsVoicingAndVibrato) {
  TempDir tmp;
  auto m = ModManifest::read(ModBuilder(tmp.path(), "alto")
                                 .set("play", {{"shiftSemis", 2}})
                                 .set("range", {{"writtenOffset", -3}})
                                 .set("vibrato", "vib/alto.json")
                                 .file("vib/alto.json", vibratoFile(2))
                                 .write(),
                             true);
  ASSERT_TRUE(m);
  auto bank = m->loadBank();
  ASSERT_TRUE(bank);
  EXPECT_EQ(bank->lowMidi(), 60);
  EXPECT_EQ(bank->voicing().shiftSemis, 2.0);
  EXPECT_EQ(bank->voicing().writtenOffset, -3);
  EXPECT_EQ(bank->vibrato().size(), 2u);
  EXPECT_DOUBLE_EQ(bank->vibHop(), 0.01);
}

TEST(ModBank, FailuresPassToTheCaller) {
  TempDir tmp;
  auto noBank = ModManifest::read(ModBuilder(tmp / "a", "soon").noBank().write(), false);
  ASSERT_TRUE(noBank);
  EXPECT_THROW(noBank->loadBank(), ModLoadError);
  EXPECT_EQ(loadBankError(*noBank), "mod soon chưa có bộ âm");

  // A bank that is there but broken: the loader's own error, unchanged.
  auto broken = ModManifest::read(ModBuilder(tmp / "b", "broken").brokenBank().write(), false);
  ASSERT_TRUE(broken);
  // Readiness does not vouch for the bank's contents, so the damage is found only by loadBank.
  EXPECT_TRUE(broken->ready());
  EXPECT_THROW(broken->loadBank(), BankError);
}

TEST(ModBank, BankFilesLinkedOutOfTheModAreRefused) {
  for (const char* name : {"bank.f32", "noises.json", "vibrato_x.json"}) {
    TempDir tmp;
    auto dir = ModBuilder(tmp / "root", "m").write();
    tmp.write("outside/file", "data");
    // Removing a file that does not exist is no error, so the loop works whether or not the
    // builder wrote a file of this name.
    fs::remove(dir / "bank" / name);
    fs::create_symlink(tmp / "outside/file", dir / "bank" / name);
    auto m = ModManifest::read(dir, false);
    // The manifest itself is in order, so read accepts the mod; the link is noticed when the bank
    // is loaded.
    ASSERT_TRUE(m) << name;
    EXPECT_THROW(m->loadBank(), ModLoadError) << name;
    EXPECT_NE(loadBankError(*m).find(name), std::string::npos) << loadBankError(*m);
  }
  // A link that stays inside the mod is fine.
  TempDir tmp;
  auto dir = ModBuilder(tmp.path(), "m").write();
  fs::rename(dir / "bank/bank.f32", dir / "samples.f32");
  // A relative link target counts from the folder that holds the link, so from bank/ this reaches
  // samples.f32 in the mod folder.
  fs::create_symlink("../samples.f32", dir / "bank/bank.f32");
  auto m = ModManifest::read(dir, false);
  ASSERT_TRUE(m);
  EXPECT_TRUE(m->loadBank());
}

// What `cp -rs` and packagers make: the folders, with every file a link to
// the file of another tree.
void mirrorWithLinks(const fs::path& from, const fs::path& to) {
  // The iterator reports a folder before its contents, so the parent of a link exists by the time
  // the link is made. The links hold entry.path() as it is, so an absolute source path is needed
  // for them to resolve.
  fs::create_directories(to);
  for (const auto& entry : fs::recursive_directory_iterator(from)) {
    const fs::path target = to / fs::relative(entry.path(), from);
    if (entry.is_directory())
      fs::create_directories(target);
    else
      fs::create_symlink(entry.path(), target);
  }
}

TEST(ModBank, AnInstalledModOfLinksReadsAndLoads) {
  TempDir tmp;
  const fs::path original = ModBuilder(tmp / "packaged", "m").file("styles/s.json", R"({"id":"s","name":"S"})").write();
  mirrorWithLinks(original, tmp / "resources/mods/m");
  // In the installation's resource folder the packager's links are trusted.
  const auto installed = ModManifest::read(tmp / "resources/mods/m", true);
  ASSERT_TRUE(installed);
  EXPECT_TRUE(installed->ready());
  ASSERT_TRUE(installed->stylesDir);
  EXPECT_TRUE(installed->loadBank());
  // A mod the player or an update put in place still keeps its links inside.
  mirrorWithLinks(original, tmp / "user/mods/m");
  // Here manifest.json is itself a link out of the folder, so the mod is rejected at reading,
  // before its bank matters.
  EXPECT_FALSE(ModManifest::read(tmp / "user/mods/m", false));
}

}  // namespace
}  // namespace ondrel
