/*
 * Pins down how ModManifest::read treats a mod folder: what makes it reject the folder and what it
 * merely replaces by a default. Wrong id, name or manifest.json means no mod at all, while a bad
 * bank, image, order, reference or default costs just that part. Most tests shape a ModBuilder,
 * pass it through build and compare the fields of the result. The later ones test inside, the path
 * check behind these rules, with plain paths and with symbolic links, and then validID.
 */
#include "content/mods/mod_manifest.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "support/mod_builder.h"
#include "support/temp_dir.h"

namespace ondrel {
namespace {

namespace fs = std::filesystem;
using testing::ModBuilder;
using testing::TempDir;

// Writes the folder and reads it back in one step, so the builder must be fully shaped before the
// call.
std::optional<ModManifest> build(const ModBuilder& b, bool builtin = false) {
  return ModManifest::read(b.write(), builtin);
}

// A name for the failure message and the change that spoils an otherwise good mod.
struct Case {
  const char* name;
  std::function<void(ModBuilder&)> shape;
};

TEST(ModManifest, RejectsFoldersThatAreNotMods) {
  const std::string id65(65, 'a');
  // Folder and id are changed together where the id's form is the point, so that a mismatch
  // between them cannot be the cause of the rejection. The numeric id 1 likewise sits in a folder
  // named "1", which leaves its type as the only fault. In the last row, writing manifest.json/x
  // makes manifest.json a folder.
  const Case cases[] = {
      {"id differs from folder", [](ModBuilder& b) { b.folder("alto").set("id", "Zidu"); }},
      {"id differs in case", [](ModBuilder& b) { b.folder("alto").set("id", "Alto"); }},
      {"65-character id", [&](ModBuilder& b) { b.folder(id65).set("id", id65); }},
      {"id with a dot", [](ModBuilder& b) { b.folder("al.to").set("id", "al.to"); }},
      {"id with a space", [](ModBuilder& b) { b.folder("al to").set("id", "al to"); }},
      {"id not a string", [](ModBuilder& b) { b.folder("1").set("id", 1); }},
      {"no id", [](ModBuilder& b) { b.erase("id"); }},
      {"no name", [](ModBuilder& b) { b.erase("name"); }},
      {"name is a number", [](ModBuilder& b) { b.set("name", 3); }},
      {"manifest not JSON", [](ModBuilder& b) { b.rawManifest("{\"id\": \"m\","); }},
      {"manifest an array", [](ModBuilder& b) { b.rawManifest("[{\"id\": \"m\", \"name\": \"m\"}]"); }},
      {"no manifest", [](ModBuilder& b) { b.noManifest(); }},
      {"manifest is a folder", [](ModBuilder& b) { b.noManifest().file("manifest.json/x", "{}"); }},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    ModBuilder b(tmp.path(), "m");
    c.shape(b);
    EXPECT_FALSE(build(b)) << c.name;
  }
}

TEST(ModManifest, ReadsAGoodMod) {
  TempDir tmp;
  const std::string id64(64, 'z');
  // Two limits at once: 64 characters is the longest id accepted, and an empty name will do as
  // long as the member is a string.
  auto m = build(ModBuilder(tmp.path(), id64).set("name", ""), /*builtin=*/true);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->id, id64);
  EXPECT_EQ(m->name, "");
  EXPECT_EQ(m->version, "1.0");
  EXPECT_EQ(m->order, 100);
  EXPECT_TRUE(m->builtin);
  EXPECT_TRUE(m->ready());
  EXPECT_EQ(m->bankDir, tmp.path() / id64 / "bank");
  // The manifest sets no styles member here, so this is the default folder name.
  EXPECT_EQ(m->stylesDir, tmp.path() / id64 / "styles");
  EXPECT_FALSE(m->vibratoFile);
  EXPECT_FALSE(m->defaultStyle);
  EXPECT_EQ(m->json["version"], "1.0");

  // A trailing separator on the folder does not change the id test.
  EXPECT_TRUE(ModManifest::read(tmp.path() / id64 / "", false));
}

TEST(ModManifest, StatusFollowsTheBank) {
  struct StatusCase {
    const char* name;
    std::function<void(ModBuilder&)> shape;
    const char* status;
    bool hasBank;
  };
  // The result is "ready" when there is a usable bank and the manifest's status is "ready", absent
  // or not a string; otherwise it is "coming_soon". The bank is judged separately, so "beta" keeps
  // its bankDir and still is not ready. "bank climbs out" and "bank the folder itself" put a bank
  // where the path leads, so the path is refused although something is there.
  const StatusCase cases[] = {
      {"no status, bank", [](ModBuilder&) {}, "ready", true},
      {"ready without bank.json", [](ModBuilder& b) { b.set("status", "ready").noBank(); }, "coming_soon", false},
      {"other status, good bank", [](ModBuilder& b) { b.set("status", "beta"); }, "coming_soon", true},
      {"coming_soon, good bank", [](ModBuilder& b) { b.set("status", "coming_soon"); }, "coming_soon", true},
      {"status not a string", [](ModBuilder& b) { b.set("status", 1); }, "ready", true},
      {"bank elsewhere", [](ModBuilder& b) { b.bankAt("data/samples").set("bank", "data/samples/"); }, "ready", true},
      {"bank climbs out", [](ModBuilder& b) { b.bankAt("../shared").set("bank", "../shared"); }, "coming_soon", false},
      {"bank with .. inside", [](ModBuilder& b) { b.set("bank", "x/../bank"); }, "coming_soon", false},
      {"bank absolute", [](ModBuilder& b) { b.set("bank", "/tmp"); }, "coming_soon", false},
      {"bank empty", [](ModBuilder& b) { b.set("bank", ""); }, "coming_soon", false},
      {"bank the folder itself", [](ModBuilder& b) { b.bankAt(".").set("bank", "./"); }, "coming_soon", false},
      {"bank not a string", [](ModBuilder& b) { b.set("bank", 7); }, "coming_soon", false},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    // The extra "root" level keeps ../shared within the temporary directory.
    ModBuilder b(tmp.path() / "root", "m");
    c.shape(b);
    auto m = build(b);
    ASSERT_TRUE(m) << c.name;
    EXPECT_EQ(m->status, c.status) << c.name;
    EXPECT_EQ(m->ready(), std::string(c.status) == "ready") << c.name;
    EXPECT_EQ(m->bankDir.has_value(), c.hasBank) << c.name;
  }
}

TEST(ModManifest, OrderAndVersionAreLenient) {
  struct NumCase {
    nlohmann::json order, version;
    std::int64_t expectedOrder;
    const char* expectedVersion;
  };
  // An order that is a number is cut toward zero, 2.9 to 2 and -2.7 to -2, and 1e300 is held at
  // INT64_MAX, since converting a double beyond the integer's range is undefined in C++. Other
  // types, the string "3" and true among them, give the default 100. A version is kept if it is a
  // string, even an empty one, and is "0" otherwise.
  const NumCase cases[] = {
      {"3", 2, 100, "0"},
      {2.9, "2.1", 2, "2.1"},
      {-3, "", -3, ""},
      {-2.7, nullptr, -2, "0"},
      {true, false, 100, "0"},
      {1e300, "x", INT64_MAX, "x"},
      {nlohmann::json::array({1}), nlohmann::json::object(), 100, "0"},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    auto m = build(ModBuilder(tmp.path(), "m").set("order", c.order).set("version", c.version));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->order, c.expectedOrder) << c.order.dump();
    EXPECT_EQ(m->version, c.expectedVersion) << c.version.dump();
  }
  TempDir tmp;
  // Absent members give the same defaults as members of the wrong type.
  auto m = build(ModBuilder(tmp.path(), "m").erase("version").erase("order"));
  EXPECT_EQ(m->version, "0");
  EXPECT_EQ(m->order, 100);
}

TEST(ModManifest, DefaultsKeepOnlyUsableMembers) {
  TempDir tmp;
  auto m = build(ModBuilder(tmp.path(), "m")
                     .set("defaults", {{"style", "warm"},
                                       {"params", {{"volumeDb", -6.5}, {"bad", "3"}, {"on", true}, {"n", nullptr}}},
                                       {"options", {{"toneKey", "dark"}, {"num", 2}}}}));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->defaultStyle, "warm");
  // Filtered entry by entry: true counts as 1.0, while the string "3" and the null are dropped
  // without harming their neighbours.
  EXPECT_EQ(m->defaultParams, (std::map<std::string, double>{{"on", 1.0}, {"volumeDb", -6.5}}));
  // Options are the reverse of params: strings stay and the number is dropped.
  EXPECT_EQ(m->defaultOptions, (std::map<std::string, std::string>{{"toneKey", "dark"}}));

  // Wrong types at either level, defaults itself or its members, leave the mod readable and the
  // defaults empty.
  for (const nlohmann::json& defaults :
       {nlohmann::json("x"), nlohmann::json::array(), nlohmann::json{{"style", 3}, {"params", 1}, {"options", "a"}}}) {
    TempDir t;
    auto d = build(ModBuilder(t.path(), "m").set("defaults", defaults));
    ASSERT_TRUE(d);
    EXPECT_FALSE(d->defaultStyle) << defaults.dump();
    EXPECT_TRUE(d->defaultParams.empty());
    EXPECT_TRUE(d->defaultOptions.empty());
  }
}

TEST(ModManifest, VibratoAndStylesPaths) {
  TempDir tmp;
  // The vibrato file has to exist to be taken, so it is written here; the styles folder is not.
  auto m = build(ModBuilder(tmp.path(), "m").set("vibrato", "vib/v.json").set("styles", "my-styles").file("vib/v.json", "{}"));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->vibratoFile, tmp.path() / "m/vib/v.json");
  EXPECT_EQ(m->stylesDir, tmp.path() / "m/my-styles");  // not checked for existence

  TempDir t2;
  // Two different reasons: nope.json lies inside the mod but does not exist, and ../s leads out of
  // it.
  auto missing = build(ModBuilder(t2.path(), "m").set("vibrato", "nope.json").set("styles", "../s"));
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->vibratoFile);
  EXPECT_FALSE(missing->stylesDir);
}

TEST(ModManifest, ReferencesSkipBrokenEntries) {
  TempDir tmp;
  // Four of the seven entries drop out: r2 for a missing events file, "bad id" for the space, r5
  // for a path that leads out and r6 for having no audio. r1, r3 and r7 remain in their order, so
  // index 1 is r3 and index 2 is r7.
  auto refs = nlohmann::json::array({
      {{"id", "r1"}, {"audio", "ref/r1.wav"}, {"events", "ref/r1.json"}, {"title", "Phrase one"}, {"seconds", 4}},
      {{"id", "r2"}, {"audio", "ref/r1.wav"}, {"events", "ref/missing.json"}},
      {{"id", "r3"}, {"audio", "ref/r1.wav"}, {"events", "ref/r1.json"}},
      {{"id", "bad id"}, {"audio", "ref/r1.wav"}, {"events", "ref/r1.json"}},
      {{"id", "r5"}, {"audio", "../x.wav"}, {"events", "ref/r1.json"}},
      {{"id", "r6"}, {"events", "ref/r1.json"}},
      {{"id", "r7"}, {"audio", "ref/r1.wav"}, {"events", "ref/r1.json"}, {"title", 9}},
  });
  auto m = build(ModBuilder(tmp.path(), "m").set("references", refs).file("ref/r1.wav", "RIFF").file("ref/r1.json", "[]"));
  ASSERT_TRUE(m);
  ASSERT_EQ(m->references.size(), 3u);
  EXPECT_EQ(m->references[0].id, "r1");
  EXPECT_EQ(m->references[0].title, "Phrase one");
  EXPECT_EQ(m->references[0].audio, tmp.path() / "m/ref/r1.wav");
  EXPECT_EQ(m->references[0].events, tmp.path() / "m/ref/r1.json");
  // The entry's own JSON is kept along with the parsed fields, so members without a field, such as
  // seconds, stay available.
  EXPECT_EQ(m->references[0].json["seconds"], 4);
  EXPECT_EQ(m->references[1].id, "r3");
  // Without a title the id stands in; r7 below shows the same for a title that is not a string.
  EXPECT_EQ(m->references[1].title, "r3");
  EXPECT_EQ(m->references[2].title, "r7");

  // An array holding anything but objects counts as empty.
  TempDir t2;
  // One string at the end is enough to discard the good entries before it as well.
  refs.push_back("r8");
  auto mixed = build(ModBuilder(t2.path(), "m").set("references", refs).file("ref/r1.wav", "").file("ref/r1.json", ""));
  ASSERT_TRUE(mixed);
  EXPECT_TRUE(mixed->references.empty());
}

TEST(ModManifest, ImageNeedsARealPng) {
  struct ImageCase {
    const char* name;
    std::function<void(ModBuilder&)> shape;
    bool hasImage;
  };
  // The size is known after 24 bytes: 8 of signature, 4 of chunk length, 4 of chunk type, 4 each
  // for width and height. Hence 23 bytes fail and 24 pass. Offset 12 is the start of the chunk
  // type, and offset 11 is the low byte of the length, changed from 13 to 14. The extension must
  // be png in either case, even when the content is a real PNG.
  const ImageCase cases[] = {
      {"default image.png", [](ModBuilder& b) { b.png("image.png", 1, 1); }, true},
      {"subfolder, capital extension", [](ModBuilder& b) { b.set("image", "art/Cover.PNG").png("art/Cover.PNG", 3, 2); }, true},
      {"23-byte file", [](ModBuilder& b) { b.file("image.png", testing::pngBytes(1, 1).substr(0, 23)); }, false},
      {"exactly 24 bytes", [](ModBuilder& b) { b.file("image.png", testing::pngBytes(1, 1).substr(0, 24)); }, true},
      {"first chunk not IHDR", [](ModBuilder& b) { b.file("image.png", testing::pngBytes(1, 1).replace(12, 4, "tEXt")); }, false},
      {"IHDR of the wrong length", [](ModBuilder& b) { b.file("image.png", testing::pngBytes(1, 1).replace(11, 1, "\x0e")); }, false},
      {"JPEG named png", [](ModBuilder& b) { b.file("image.png", std::string("\xFF\xD8\xFF\xE0") + std::string(40, '\0')); }, false},
      {"jpg extension", [](ModBuilder& b) { b.set("image", "image.jpg").png("image.jpg", 1, 1); }, false},
      {"no image at all", [](ModBuilder&) {}, false},
      {"image outside", [](ModBuilder& b) { b.set("image", "../image.png").png("../image.png", 1, 1); }, false},
      {"image is a folder", [](ModBuilder& b) { b.set("image", "pic.png").file("pic.png/x", "y"); }, false},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    ModBuilder b(tmp.path() / "root", "m");
    c.shape(b);
    auto m = build(b);
    ASSERT_TRUE(m) << c.name;
    EXPECT_EQ(m->imageFile.has_value(), c.hasImage) << c.name;
    // Without an accepted image the info is an empty object and not null, so readers of imageInfo
    // can rely on its type.
    if (!c.hasImage) {
      EXPECT_EQ(m->imageInfo, nlohmann::json::object()) << c.name;
    }
  }
}

TEST(ModManifest, ImageSidecarGetsTheRealSize) {
  TempDir tmp;
  auto m = build(ModBuilder(tmp.path(), "m")
                     .png("image.png", 1, 1)
                     .file("image.json", R"({"width": 10, "author": "A. Player", "license": "CC0"})"));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->imageFile, tmp.path() / "m/image.png");
  // The sidecar's width of 10 gives way to the real 1, height is added, and the other members pass
  // through.
  EXPECT_EQ(m->imageInfo, (nlohmann::json{{"width", 1}, {"height", 1}, {"author", "A. Player"}, {"license", "CC0"}}));

  // A broken sidecar leaves only the size; large sizes keep their value.
  TempDir t2;
  // The largest 32-bit width must come out as 4294967295; kept in a signed 32-bit integer it would
  // turn into -1. The sidecar "[1]" is valid JSON but no object, so nothing is taken from it.
  auto big = build(ModBuilder(t2.path(), "m").png("image.png", 0xFFFFFFFFu, 7).file("image.json", "[1]"));
  ASSERT_TRUE(big);
  EXPECT_EQ(big->imageInfo, (nlohmann::json{{"width", 4294967295LL}, {"height", 7}}));
}

TEST(ModManifest, InsideKeepsPathsInTheFolder) {
  TempDir tmp;
  const fs::path dir = tmp.path() / "mod";
  fs::create_directories(dir / "a");
  struct PathCase {
    nlohmann::json value;
    std::optional<fs::path> expected;
  };
  // An accepted path comes back joined to the folder, without "." parts, doubled or trailing
  // slashes. Two dots in a row are refused wherever they stand, so "x..y" fails although it is a
  // plain name, and so does "a/../a", which would end up inside. A path that amounts to the mod
  // folder itself is refused too. Just "a" exists on disk, so existence is not required.
  const PathCase cases[] = {
      {"bank", dir / "bank"},
      {"a/b/", dir / "a/b"},
      {"./a//b", dir / "a/b"},
      {"a/./b/.", dir / "a/b"},
      {".hidden", dir / ".hidden"},
      {"x..y", std::nullopt},
      {"..", std::nullopt},
      {"a/../a", std::nullopt},
      {"/etc/passwd", std::nullopt},
      {"", std::nullopt},
      {".", std::nullopt},
      {"./", std::nullopt},
      {"a/..", std::nullopt},
      {3, std::nullopt},
      {nullptr, std::nullopt},
      {nlohmann::json::array({"a"}), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ModManifest::inside(dir, c.value), c.expected) << c.value.dump();
    // The same folder spelled with a trailing slash must give the same paths.
    EXPECT_EQ(ModManifest::inside(fs::path(dir.string() + "/"), c.value), c.expected) << c.value.dump() << " with /";
  }
  // A sibling folder sharing the name's prefix is not inside.
  fs::create_directories(tmp.path() / "mod2");
  EXPECT_FALSE(ModManifest::inside(dir, "../mod2/x"));
}

TEST(ModManifest, InsideRefusesSymbolicLinksOut) {
  TempDir tmp;
  const fs::path dir = tmp.path() / "mod";
  fs::create_directories(dir / "real");
  tmp.write("secret.png", testing::pngBytes(5, 5));
  tmp.write("outside/bank.json", "{}");
  fs::create_symlink(tmp.path() / "secret.png", dir / "out.png");
  fs::create_directory_symlink(tmp.path() / "outside", dir / "outdir");
  fs::create_directory_symlink(dir / "real", dir / "alias");
  // A link to the mod's parent: a path through it may leave the mod and come back, so the check
  // has to look at where the whole path ends.
  fs::create_directory_symlink(tmp.path(), dir / "up");

  EXPECT_FALSE(ModManifest::inside(dir, "out.png"));
  EXPECT_FALSE(ModManifest::inside(dir, "outdir"));
  // The last part is an ordinary file; it is the folder before it that leads out, so checking the
  // final component alone would miss this.
  EXPECT_FALSE(ModManifest::inside(dir, "outdir/bank.json"));
  EXPECT_TRUE(ModManifest::inside(dir, "up/mod/real"));  // out and back in: reaches a folder of the mod
  EXPECT_FALSE(ModManifest::inside(dir, "up/not-there"));  // leads out even though nothing is there
  // The answer keeps the link's name and does not become dir / "real": resolving serves the check,
  // not the result.
  EXPECT_EQ(ModManifest::inside(dir, "alias"), dir / "alias");  // a link that stays inside is fine

  // A mod folder reached through a link of its own reads normally.
  fs::create_directory_symlink(dir, tmp.path() / "linked");
  // The folder is resolved as well before comparing; otherwise a mod reached through "linked"
  // would seem to lie outside itself.
  EXPECT_EQ(ModManifest::inside(tmp.path() / "linked", "real"), tmp.path() / "linked/real");
}

TEST(ModManifest, LinksOutOfTheFolderAreNotFollowed) {
  TempDir tmp;
  tmp.write("elsewhere/manifest.json", R"({"id": "m", "name": "m"})");
  tmp.write("secret.png", testing::pngBytes(5, 5));
  tmp.write("secret.json", R"({"author": "leaked"})");
  ModBuilder b(tmp.path() / "root", "m");
  // noBank goes with the link made below: the bank the manifest names is supplied by that link
  // alone.
  b.set("image", "cover.png").set("bank", "b").noBank().write();
  fs::create_symlink(tmp.path() / "secret.png", b.dir() / "cover.png");
  fs::create_directory_symlink(tmp.path() / "elsewhere", b.dir() / "b");
  // With a bank.json behind the link, the missing bankDir is due to the link leading out and not
  // to an absent file.
  tmp.write("elsewhere/bank.json", "{}");
  auto m = ModManifest::read(b.dir(), false);
  ASSERT_TRUE(m);
  EXPECT_FALSE(m->imageFile);
  EXPECT_FALSE(m->bankDir);
  EXPECT_FALSE(m->ready());

  // A sidecar linked out of the folder is not read; the image still counts.
  TempDir t2;
  t2.write("secret.json", R"({"author": "leaked"})");
  ModBuilder c(t2.path() / "root", "m");
  // The image is a real file in the mod this time; only its sidecar is going to be a link.
  c.png("image.png", 2, 2).write();
  fs::create_symlink(t2.path() / "secret.json", c.dir() / "image.json");
  auto withImage = ModManifest::read(c.dir(), false);
  ASSERT_TRUE(withImage);
  EXPECT_TRUE(withImage->imageFile);
  // The author from the linked sidecar must not appear; the size comes from the image.
  EXPECT_EQ(withImage->imageInfo, (nlohmann::json{{"width", 2}, {"height", 2}}));

  // Nor is a manifest that is a link to a file outside.
  TempDir t3;
  fs::create_directories(t3.path() / "m");
  // The content would be good for a folder named m, so the link is the one reason for the
  // rejection.
  t3.write("elsewhere.json", R"({"id": "m", "name": "m"})");
  fs::create_symlink(t3.path() / "elsewhere.json", t3.path() / "m/manifest.json");
  EXPECT_FALSE(ModManifest::read(t3.path() / "m", false));
}

TEST(ModManifest, ValidIDs) {
  // ASCII letters of both cases, digits, "_" and "-" are accepted, at any position including the
  // first.
  for (const char* ok : {"a", "alto", "Tenor_2", "x-y", "0"}) EXPECT_TRUE(ModManifest::validID(ok)) << ok;
  EXPECT_TRUE(ModManifest::validID(std::string(64, 'q')));
  EXPECT_FALSE(ModManifest::validID(std::string(65, 'q')));
  // Separators and control characters are refused, and so are the two UTF-8 bytes of an accented
  // letter, since the id also has to serve as a folder name.
  for (const char* bad : {"", "a.b", "a b", "a/b", "a\nb", "s\xC3\xA1o", "a:b"}) EXPECT_FALSE(ModManifest::validID(bad)) << bad;
  // The length of 3 keeps the null byte in the string; without it the text would end after "a" and
  // be a valid id.
  EXPECT_FALSE(ModManifest::validID(std::string("a\0b", 3)));
}

}  // namespace
}  // namespace ondrel
