/*
 * Tests the JSON summary that a mod manifest yields. A test describes a mod folder with ModBuilder
 * inside a TempDir, ModManifest reads the folder back, and members of the summary() result are
 * compared. Together the tests pin which manifest members are copied as written, which are
 * computed regardless of the manifest, and how references, cover image and credit are reduced.
 * Absence is checked with contains(), because operator[] on a non-const json inserts a missing
 * member as null.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include "content/mods/mod_manifest.h"
#include "support/mod_builder.h"
#include "support/temp_dir.h"

namespace ondrel {
namespace {

using nlohmann::json;
using testing::ModBuilder;
using testing::TempDir;

// Uses EXPECT, since gtest's ASSERT macros need a function returning void. After a failed read the
// caller gets a null json instead of an empty result being dereferenced.
json summaryOf(const ModBuilder& b, bool builtin = false) {
  auto m = ModManifest::read(b.write(), builtin);
  EXPECT_TRUE(m);
  return m ? m->summary() : json();
}

// Sets access and modification time alike. A failing ASSERT here returns from this helper, not
// from the calling test.
void setModificationTime(const std::filesystem::path& file, time_t secs, long nanos) {
  struct timespec times[2] = {{secs, nanos}, {secs, nanos}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

TEST(ModSummary, CopiesListedMembersAndSetsItsOwn) {
  TempDir tmp;
  auto s = summaryOf(ModBuilder(tmp.path(), "alto")
                         .set("name", "Alto")
                         .set("tags", {"warm", "jazz"})
                         .set("order", 2.5)
                         .set("range", {{"writtenOffset", 9}, {"low", "Db3"}})
                         .set("play", {{"shiftSemis", -2}})
                         .set("vibratoSets", {{"iowa", "Default"}})
                         .set("unknownKey", 1)
                         // The manifest cannot override what the summary computes.
                         .set("status", "ready")
                         .set("ready", "yes")
                         .set("builtin", false)
                         .set("image", "none.png")
                         .set("references", "x"),
                     /*builtin=*/true);
  EXPECT_EQ(s["name"], "Alto");
  EXPECT_EQ(s["tags"], json({"warm", "jazz"}));
  EXPECT_EQ(s["order"], 2.5);  // the raw value, not the parsed 2
  EXPECT_EQ(s["range"], json({{"writtenOffset", 9}, {"low", "Db3"}}));
  EXPECT_EQ(s["vibratoSets"], json({{"iowa", "Default"}}));
  // The test sets no version, so this one comes from the builder's default manifest.
  EXPECT_EQ(s["version"], "1.0");
  EXPECT_FALSE(s.contains("short"));
  EXPECT_FALSE(s.contains("unknownKey"));
  EXPECT_EQ(s["id"], "alto");
  EXPECT_EQ(s["status"], "ready");
  // The manifest's text "yes" gives way to a computed boolean.
  EXPECT_EQ(s["ready"], true);
  // Follows the argument given to read(), not the false in the manifest.
  EXPECT_EQ(s["builtin"], true);
  EXPECT_EQ(s["defaultStyle"], nullptr);
  // A references member that is no array, here "x", becomes an empty list.
  EXPECT_EQ(s["references"], json::array());
  // Lifted from range to the top level, as shiftSemis is from play.
  EXPECT_EQ(s["writtenOffset"], 9);
  EXPECT_EQ(s["shiftSemis"], -2.0);
  // The manifest names none.png, but the folder has no such file.
  EXPECT_EQ(s["image"], nullptr);
}

TEST(ModSummary, WithoutVersionOrBankOrDefaults) {
  TempDir tmp;
  auto s = summaryOf(ModBuilder(tmp.path(), "m").erase("version").noBank().set("defaults", {{"style", "soft"}}));
  EXPECT_FALSE(s.contains("version"));
  // Without a bank the mod is not ready, whatever else its manifest holds.
  EXPECT_EQ(s["status"], "coming_soon");
  EXPECT_EQ(s["ready"], false);
  EXPECT_EQ(s["builtin"], false);
  EXPECT_EQ(s["defaultStyle"], "soft");
}

TEST(ModSummary, ReferencesKeepSixListedMembers) {
  TempDir tmp;
  auto refs = json::array({{{"id", "r1"},
                            {"audio", "a.wav"},
                            {"events", "e.json"},
                            {"seconds", 3.5},
                            {"extra", true}},
                           {{"id", "r2"},
                            {"title", "Two"},
                            {"audio", "a.wav"},
                            {"events", "e.json"},
                            {"description", "d"},
                            {"source", "s"},
                            {"license", "l"},
                            {"notes", {"n"}},
                            {"bundle", {{"k", 1}}}}});
  auto s = summaryOf(ModBuilder(tmp.path(), "m").set("references", refs).file("a.wav", "").file("e.json", ""));
  // r1 has no title, so its id stands in. The audio and events names and the unlisted "extra" are
  // dropped.
  EXPECT_EQ(s["references"], json::array({{{"id", "r1"}, {"title", "r1"}, {"seconds", 3.5}},
                                          {{"id", "r2"},
                                           {"title", "Two"},
                                           {"description", "d"},
                                           {"source", "s"},
                                           {"license", "l"},
                                           {"notes", {"n"}},
                                           {"bundle", {{"k", 1}}}}}));
}

TEST(ModSummary, ImageUrlSizeAndCredit) {
  TempDir tmp;
  ModBuilder b(tmp.path(), "alto");
  b.set("image", "art/cover.png")
      .png("art/cover.png", 640, 480)
      .file("art/cover.json", R"({"title": "Cover", "licenseUrl": "https://x", "author": 5, "width": 1, "other": "o"})");
  b.write();
  // Must follow write(), which creates the file with a fresh time. For the same reason the folder
  // is read directly below, as summaryOf() would write it again.
  setModificationTime(b.dir() / "art/cover.png", 1700000000, 750000000);
  auto m = ModManifest::read(b.dir(), false);
  ASSERT_TRUE(m);
  auto s = m->summary();
  // The time 1700000000.75 is cut to whole seconds, not rounded up. The size comes from the PNG,
  // not from the width 1 in cover.json, and the credit loses the non-text author and the unlisted
  // "other".
  EXPECT_EQ(s["image"], json({{"url", "/mods/alto/image.png?v=1700000000"},
                              {"width", 640},
                              {"height", 480},
                              {"credit", {{"title", "Cover"}, {"licenseUrl", "https://x"}}}}));

  TempDir t2;
  // The credit's one member is not text, so the credit is left out altogether.
  auto noCredit = summaryOf(ModBuilder(t2.path(), "m").png("image.png", 1, 1).file("image.json", R"({"author": 7})"));
  // The URL is compared with itself because the file's time is not fixed here; the next line
  // checks its start.
  EXPECT_EQ(noCredit["image"], json({{"url", noCredit["image"]["url"]}, {"width", 1}, {"height", 1}}));
  EXPECT_EQ(noCredit["image"]["url"].get<std::string>().rfind("/mods/m/image.png?v=", 0), 0u);
}

}  // namespace
}  // namespace ondrel
