/*
 * Checks share packages, single JSON documents that carry a capture and some styles between
 * installations. shareExport reads a capture's log, settings and the chosen styles into one file;
 * shareImport checks such a document and then writes a capture and new styles from it. Both work
 * through a SharePackageServices bundle of store, catalog, change log, lock and folders. Refusals
 * are tested twice over: by their message, and by what was left untouched in the store, the log
 * and the folders. The last test sends a recorded capture through both directions.
 */
#include "common/json_read.h"
#include "takes/share/share_packages.h"

#include <gtest/gtest.h>
#include <time.h>

#include "common/atomic_file.h"
#include "content/mods/mod_catalog.h"
#include "model/change_log.h"
#include "model/core_error.h"
#include "model/style_store.h"
#include "support/error_of.h"
#include "support/mod_builder.h"
#include "support/temp_dir.h"
#include "takes/capture/capture_reader.h"
#include "takes/takes_rig.h"

namespace ondrel {
namespace {

namespace fs = std::filesystem;
using testing::errorOf;
using testing::TempDir;

// One mod and ten styles, "s0" to "s9", in a temporary folder. The capture and export folders are
// deliberately not created, so tests can take their absence as proof that nothing was written.
// `dir` is declared first and is therefore destroyed last, after the store and catalog that work
// inside it.
class ShareTest : public ::testing::Test {
 protected:
  ShareTest() {
    testing::ModBuilder(dir / "mods", "alto").set("name", "Alto").write();
    catalog = std::make_shared<ModCatalog>(std::vector<ModRoot>{{dir / "mods", true}});
    fs::create_directories(dir / "styles");
    store = std::make_unique<StyleStore>(catalog, dir / "styles");
    for (int i = 0; i < 10; ++i) {
      Style p("s" + std::to_string(i), "Style " + std::to_string(i));
      p.params["reverbWet"] = i;
      store->put(p);
    }
  }

  // The bundle refers to the fixture's own store and mutex, so calls made with separate bundles
  // still act on the same state.
  SharePackageServices services() {
    return SharePackageServices{StyleFileServices{*store, *catalog, log, dir / "rec" / "exports", writeLock},
                                dir / "rec" / "captures"};
  }
  fs::path captures() { return dir / "rec" / "captures"; }
  fs::path exports() { return dir / "rec" / "exports"; }

  // A valid package unless an argument spoils it. Callers pass Json{line} in braces, which is a
  // list with one element; Json(line) would be the bare object and would be refused as lines that
  // are no list.
  Json package(Json lines, Json styles = Json::array(), Json settings = nullptr) {
    return Json{{"kind", "pemblo.share"},
                {"format", 1},
                {"capture", {{"name", "Solo"}, {"lines", std::move(lines)}, {"settings", std::move(settings)}}},
                {"styles", std::move(styles)}};
  }
  // Made by the real exporter, so an import refuses such a document only for what a test changes
  // in it.
  Json styleDoc(int i) { return exportStyle(services().styles, "s" + std::to_string(i), false); }

  TempDir dir;
  std::shared_ptr<ModCatalog> catalog;
  std::unique_ptr<StyleStore> store;
  ChangeLog log;
  std::mutex writeLock;
};

TEST_F(ShareTest, ExportNamesAndContents) {
  // Only the first and the last line pass. Between them are a blank line, text that is no JSON, a
  // negative time and a message of five bytes, where three is the most a package line may hold.
  dir.write("rec/captures/Solo.midi.jsonl",
            "{\"t\":0.10000,\"bytes\":[144,60,100]}\n\nnot json\n"
            "{\"t\":-0.00250,\"bytes\":[176,2,3]}\n{\"t\":0.2,\"bytes\":[240,1,2,3,247]}\n"
            "{\"t\":0.30000,\"bytes\":[128,60]}\n");
  const Json first = shareExport(services(), "Solo", {}, "ui");
  EXPECT_EQ(first["ok"], true);
  EXPECT_EQ(first["name"], "Solo.pemblo-share.json");
  EXPECT_EQ(first["file"], (exports() / "Solo.pemblo-share.json").string());
  EXPECT_EQ(first["styles"], 0);
  EXPECT_EQ(first["messages"], 2);  // lines the package's rule refuses stay home
  // The number goes before the whole ".pemblo-share.json" ending, not before ".json" alone.
  EXPECT_EQ(shareExport(services(), "Solo", {}, "ui")["name"], "Solo-2.pemblo-share.json");

  const std::string text = readFile(exports() / "Solo.pemblo-share.json").value();
  EXPECT_EQ(text.find('\n'), std::string::npos) << "compact";
  const Json doc = *parseJson(text);
  EXPECT_EQ(doc["kind"], "pemblo.share");
  EXPECT_EQ(doc["format"], 1);
  EXPECT_EQ(doc["app"], "Ondrel");
  EXPECT_EQ(doc["app_version"], "1.1");
  EXPECT_EQ(doc["capture"]["name"], "Solo");
  // No settings file lies beside the log, and the package says so with null.
  EXPECT_EQ(doc["capture"]["settings"], nullptr);
  EXPECT_EQ(doc["capture"]["lines"], (Json{{{"t", 0.1}, {"bytes", {144, 60, 100}}}, {{"t", 0.3}, {"bytes", {128, 60}}}}));
  EXPECT_EQ(doc["styles"], Json::array());
  EXPECT_EQ(log.since(0)["entries"][0]["what"], "Đã xuất gói chia sẻ Solo.pemblo-share.json");
}

TEST_F(ShareTest, ExportStylesAndRefusals) {
  dir.write("rec/captures/Solo.midi.jsonl", "{\"t\":0.1,\"bytes\":[144,60,100]}\n");
  dir.write("rec/captures/Solo.settings.json", "{\"profile\":\"s1\",\"mod\":\"alto\",\"values\":{}}");
  std::vector<std::string> ten;
  for (int i = 0; i < 10; ++i) ten.push_back("s" + std::to_string(i));
  const Json reply = shareExport(services(), "Solo", ten, "ui");
  // Styles past the eighth are left out without an error, so the last one packed is "s7".
  EXPECT_EQ(reply["styles"], 8);
  const Json doc = *parseJson(readFile(reply["file"].get<std::string>()).value());
  ASSERT_EQ(doc["styles"].size(), 8u);
  EXPECT_EQ(doc["styles"][7]["source_id"], "s7");
  EXPECT_EQ(doc["capture"]["settings"]["profile"], "s1");

  // Index 3 is among the first eight, so this id is looked up, and one unknown id refuses the
  // whole export.
  ten[3] = "missing";
  EXPECT_EQ(errorOf([&] { shareExport(services(), "Solo", ten, "ui"); }), "không có style này");
  EXPECT_EQ(errorOf([&] { shareExport(services(), ".x", {}, "ui"); }), "không có capture '.x'");
  EXPECT_EQ(errorOf([&] { shareExport(services(), "Gone", {}, "ui"); }), "không có capture 'Gone'");
  // The first export took the plain name, so a file left by a refused call would have shown up
  // under this one.
  EXPECT_FALSE(fs::exists(exports() / "Solo-2.pemblo-share.json"));
}

TEST_F(ShareTest, AnExportPacksNoSettingsNestedTooDeep) {
  dir.write("rec/captures/Solo.midi.jsonl", "{\"t\":0.1,\"bytes\":[144,60,100]}\n");
  // 60,000 nested lists. Such settings are replaced by null, and the capture is still exported.
  dir.write("rec/captures/Solo.settings.json", "{\"profile\":\"s1\",\"values\":" + std::string(60000, '[') +
                                                   std::string(60000, ']') + "}");
  const Json reply = shareExport(services(), "Solo", {}, "ui");
  EXPECT_EQ(reply["messages"], 1);
  EXPECT_EQ((*parseJson(readFile(reply["file"].get<std::string>()).value()))["capture"]["settings"], nullptr);
}

TEST_F(ShareTest, ImportChecksAndNames) {
  const Json line{{"t", 0.5}, {"bytes", {144, 60, 100}}};
  Json bad = package(Json{line});
  // A style document is told apart from a package by its kind, although both are JSON.
  bad["kind"] = "pemblo.style";
  EXPECT_EQ(errorOf([&] { shareImport(services(), bad, "ui"); }), "không phải gói chia sẻ Pemblo");
  Json vurline = package(Json{line});
  // This second kind is accepted as well, so only the format number stops the first attempt.
  vurline["kind"] = "vurline.share";
  vurline["format"] = 2;
  // The style is there to be wrongly imported: the count after the refusal shows that it was not.
  vurline["styles"] = Json{styleDoc(1)};
  EXPECT_EQ(errorOf([&] { shareImport(services(), vurline, "ui"); }), "định dạng gói không hỗ trợ");
  EXPECT_EQ(store->all().size(), 10u) << "no style before the format check";
  vurline["format"] = 1;
  const Json first = shareImport(services(), vurline, "ui");
  EXPECT_EQ(first["capture"], "Solo (nhận)");
  EXPECT_EQ(first["styles"].size(), 1u);
  // Lines are written anew in the log's own form, with five decimals, and not copied from the
  // package.
  EXPECT_EQ(readFile(captures() / "Solo (nhận).midi.jsonl"), "{\"t\":0.50000,\"bytes\":[144,60,100]}\n");
  // The name with its suffix is already taken, so the number follows the suffix.
  EXPECT_EQ(shareImport(services(), package(Json{line}), "ui")["capture"], "Solo (nhận)-2");

  // A name the system would refuse later is made usable.
  Json dotted = package(Json{line});
  dotted["capture"]["name"] = "..x..";  // a name beginning with "." gives the fallback
  EXPECT_EQ(shareImport(services(), dotted, "ui")["capture"], "Shared");
  // Two dots in a row become one, and the rest of the name is kept.
  dotted["capture"]["name"] = "a..b";
  EXPECT_EQ(shareImport(services(), dotted, "ui")["capture"], "a.b (nhận)");
  // A missing name gives the fallback with the suffix, unlike the name beginning with a dot, which
  // gave it without.
  dotted["capture"].erase("name");
  EXPECT_EQ(shareImport(services(), dotted, "ui")["capture"], "Shared (nhận)");
}

TEST_F(ShareTest, ImportLinesFollowTheRule) {
  // Each refused line breaks one rule: a time below zero, more than three bytes, no bytes, a byte
  // above 255, a time that is text.
  const std::pair<Json, std::string> cases[] = {
      {Json{{"t", -1}, {"bytes", {144, 60, 100}}}, "capture có dòng không hợp lệ"},
      {Json{{"t", 1}, {"bytes", {144, 60, 100, 1}}}, "capture có dòng không hợp lệ"},
      {Json{{"t", 1}, {"bytes", Json::array()}}, "capture có dòng không hợp lệ"},
      {Json{{"t", 1}, {"bytes", {256}}}, "capture có dòng không hợp lệ"},
      {Json{{"t", "1"}, {"bytes", {144}}}, "capture có dòng không hợp lệ"},
      {Json{{"t", 100000}, {"bytes", {144, 60, 100}}}, ""},  // kept, though reading skips it
  };
  for (const auto& [line, error] : cases) {
    SCOPED_TRACE(line.dump());
    const auto stylesBefore = store->all().size();
    EXPECT_EQ(errorOf([&] { shareImport(services(), package(Json{line}, Json{styleDoc(2)}), "ui"); }), error);
    // An empty message means the import went through and its one style came in. With a refused
    // line the valid style beside it must stay out too.
    EXPECT_EQ(store->all().size(), stylesBefore + (error.empty() ? 1 : 0)) << "no style without its capture";
  }
  Json tooMany = Json::array();
  // Each of these lines is valid alone, so the refusal is about their number.
  for (int i = 0; i < 500'001; ++i) tooMany.push_back(Json{{"t", 0}, {"bytes", {144}}});
  EXPECT_EQ(errorOf([&] { shareImport(services(), package(tooMany), "ui"); }), "capture quá lớn");
}

// A package that would bring nothing, or lines that are not what a capture
// holds, is refused with its reason and writes nothing.
TEST_F(ShareTest, ImportRefusesPackagesThatHoldNothingUsable) {
  const Json line{{"t", 0.5}, {"bytes", {144, 60, 100}}};
  const Json bare{{"kind", "pemblo.share"}, {"format", 1}};
  // Adds a single key to the bare package, so a row can leave out the capture or the styles
  // altogether, which package() cannot.
  const auto with = [&](const char* key, Json value) {
    Json p = bare;
    p[key] = std::move(value);
    return p;
  };
  struct Row {
    const char* what;
    Json package;
    const char* error;
  } rows[] = {
      {"nothing inside", bare, kShareEmpty},
      {"a null capture and no styles", with("capture", nullptr), kShareEmpty},
      {"no styles, an empty list", with("styles", Json::array()), kShareEmpty},
      {"lines that are numbers", package(Json{1, 2, 3}), kShareBadLine},
      {"one line that is no object", package(Json{line, 5}, Json{styleDoc(1)}), kShareBadLine},
      {"lines that are no list", package(Json("lines")), kShareBadLine},
      {"a capture without lines", with("capture", Json{{"name", "Solo"}}), kShareBadLine},
      {"a capture that is no object", with("capture", Json{line}), kShareBadLine},
      {"a capture with no lines", package(Json::array(), Json{styleDoc(1)}), kShareEmptyCapture},
      {"styles that are no list", with("styles", Json("s1")), kShareBadStyles},
      {"a style that is no object", package(Json{line}, Json{styleDoc(1), 7}), kShareBadStyles},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(errorOf([&] { shareImport(services(), r.package, "ui"); }), r.error) << r.what;
    // Some rows carry a valid style next to the bad part, so an unchanged count shows that it was
    // not stored first.
    EXPECT_EQ(store->all().size(), 10u) << r.what;
    EXPECT_FALSE(fs::exists(captures())) << r.what;
    EXPECT_EQ(log.since(0)["last"], 0) << r.what;
  }
  // Styles alone, without a capture, still come in.
  Json stylesOnly = with("styles", Json{styleDoc(1)});
  // A package without a capture key is fine as long as it brings styles, and the reply then names
  // no capture.
  EXPECT_EQ(shareImport(services(), stylesOnly, "ui")["capture"], nullptr);
  // The package holds a copy of "s1", which comes in as an eleventh style and does not replace the
  // one it was made from.
  EXPECT_EQ(store->all().size(), 11u);
}

TEST_F(ShareTest, AnExportOfACaptureWithNoMessageIsRefused) {
  dir.write("rec/captures/Empty.midi.jsonl", "");
  // This log has lines, but none that a package accepts, so it is treated like the empty one.
  dir.write("rec/captures/Unusable.midi.jsonl", "not json\n{\"t\":-1,\"bytes\":[144,60,1]}\n");
  for (const char* name : {"Empty", "Unusable"})
    EXPECT_EQ(errorOf([&] { shareExport(services(), name, {"s1"}, "ui"); }), kCaptureHasNoMessages) << name;
  // The check comes before the export folder is created.
  EXPECT_FALSE(fs::exists(exports()));
}

// A package comes in whole or not at all: every style and every line is
// checked before anything is written, and a write that fails takes back the
// ones before it.
TEST_F(ShareTest, ImportIsWholeOrNothing) {
  const Json line{{"t", 0.5}, {"bytes", {144, 60, 100}}};
  Json badStyle = styleDoc(2);
  // Text where an object belongs. It is the second style of its package, so a check made style by
  // style while storing would leave the first one behind.
  badStyle["params"] = "notobj";
  struct Row {
    const char* what;
    Json package;
    std::string error;
    bool blockCaptures = false;
  } rows[] = {
      {"the second style is invalid", package(Json{line}, Json{styleDoc(1), badStyle}), "params không hợp lệ"},
      {"a line is invalid", package(Json{line, Json{{"t", -1}, {"bytes", {144}}}}, Json{styleDoc(1)}),
       "capture có dòng không hợp lệ"},
      {"the capture cannot be written", package(Json{line}, Json{styleDoc(1), styleDoc(3)}), "", true},
  };
  for (const Row& r : rows) {
    // A plain file in the folder's place makes writing the capture fail although the package is
    // valid. It stays there afterwards, so this row has to be the last.
    if (r.blockCaptures) dir.write("rec/captures", "a file where the folder goes");
    const auto before = store->all().size();
    const auto lines = log.since(0)["last"];
    const std::string error = errorOf([&] { shareImport(services(), r.package, "ui"); });
    // The wording of a failed write is not fixed here; the row only asks that there is an error.
    if (r.error.empty()) {
      EXPECT_NE(error, "") << r.what;
    } else {
      EXPECT_EQ(error, r.error) << r.what;
    }
    // In the blocked row, too, neither of the two valid styles may remain.
    EXPECT_EQ(store->all().size(), before) << r.what;
    // The log must not tell of an import that was undone.
    EXPECT_EQ(log.since(0)["last"], lines) << r.what;
    // In the blocked row the path exists as the test's own file, so its absence cannot be checked.
    if (!r.blockCaptures) {
      EXPECT_FALSE(fs::exists(captures())) << r.what;
    }
  }
  EXPECT_EQ(store->all().size(), 10u);
}

TEST_F(ShareTest, ImportSettingsAndStyles) {
  const Json line{{"t", 0.5}, {"bytes", {144, 60, 100}}};
  Json nine = Json::array();
  for (int i = 0; i < 9; ++i) nine.push_back(styleDoc(i));
  // A parameter the import does not take over is reported in "ignored", and the style still comes
  // in.
  nine[0]["params"]["tuneA4"] = 440;
  // Each part shows one repair: the profile is no text and becomes "", the missing mod becomes
  // "alto", and the unknown value "bogus" is dropped while the two known ones stay.
  const Json settings{{"profile", 7}, {"values", {{"reverbWet", 12}, {"reverb", "smallRoom"}, {"bogus", 1}}}};
  const Json reply = shareImport(services(), package(Json{line}, nine, settings), "agent");
  EXPECT_EQ(reply["styles"].size(), 8u);
  EXPECT_EQ(reply["ignored"], Json{"tuneA4"});
  const auto doc = captureSettings(captures(), "Solo (nhận)");
  ASSERT_TRUE(doc);
  EXPECT_EQ((*doc)["profile"], "");
  EXPECT_EQ((*doc)["mod"], "alto");
  EXPECT_EQ((*doc)["values"], (Json{{"reverbWet", 12}, {"reverb", "smallRoom"}}));
  EXPECT_TRUE((*doc)["imported"].is_string());
  const auto entries = log.since(0)["entries"];
  EXPECT_EQ(entries.back()["what"], "Đã nhận gói chia sẻ (8 style)");

  // Settings without values are not worth keeping: the capture is stored and no settings file is
  // made for it.
  const Json noValues{{"mod", "tenor"}};
  EXPECT_EQ(shareImport(services(), package(Json{line}, Json::array(), noValues), "ui")["capture"], "Solo (nhận)-2");
  EXPECT_FALSE(captureSettings(captures(), "Solo (nhận)-2"));
}

TEST(ShareRoundTrip, ACaptureOfTheInputComesBackWithTheSameEvents) {
  testing::TakesRig rig;
  TakeControl control(rig.controlServices());
  // Read before the start, so the first event is stamped before it however
  // long the start takes.
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Seconds and nanoseconds joined into one count of nanoseconds, the unit of the stamps given to
  // deliver().
  const MidiTimeStamp before = static_cast<MidiTimeStamp>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
  control.startCapture(std::string("Solo"), "ui");
  // Stamped 50 ms before the clock was read, and so before the capture began.
  rig.fake->deliver({0xB0, 2, 90}, before - 50'000'000);
  rig.fake->deliver({0x90, 62, 100});
  rig.fake->deliver({0xF0, 0x7D, 1, 2, 0xF7});
  rig.fake->deliver({0xE0, 0, 70});
  rig.fake->deliver({0x80, 62, 0});
  control.stopCapture("ui");
  const Capture original = readCapture(rig.captures / "Solo.midi.jsonl");
  ASSERT_EQ(original.lines, 5);
  // Five lines are logged but three events can be replayed: the message from before the start and
  // the five-byte one drop out. The same three are what the export counts.
  ASSERT_EQ(original.events.size(), 3u);

  TempDir other;
  testing::ModBuilder(other / "mods", "alto").write();
  auto catalog = std::make_shared<ModCatalog>(std::vector<ModRoot>{{other / "mods", true}});
  fs::create_directories(other / "styles");
  StyleStore store(catalog, other / "styles");
  std::mutex lock;
  // Sender and receiver share a store, a lock and a log but not their folders, so the imported
  // capture cannot collide with the original or be mistaken for it.
  const SharePackageServices sender{StyleFileServices{store, *catalog, rig.log, rig.recordings / "exports", lock},
                                    rig.captures};
  const Json exported = shareExport(sender, "Solo", {}, "ui");
  EXPECT_EQ(exported["messages"], 3);
  // Read back from the exported file, so the text form of the package is tested along with its
  // content.
  const Json pkg = *parseJson(readFile(exported["file"].get<std::string>()).value());

  const SharePackageServices receiver{StyleFileServices{store, *catalog, rig.log, other / "exports", lock},
                                      other / "captures"};
  const Json imported = shareImport(receiver, pkg, "ui");
  const Capture back = readCapture(other / "captures" / (imported["capture"].get<std::string>() + ".midi.jsonl"));
  EXPECT_EQ(back.events, original.events);
  // An import saves settings only when they hold values, so this also shows that the capture's own
  // settings made the journey.
  EXPECT_TRUE(captureSettings(other / "captures", imported["capture"].get<std::string>()));
}

}  // namespace
}  // namespace ondrel
