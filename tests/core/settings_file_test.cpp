/*
 * Writes settings files of several versions and kinds of damage, starts a core on them and checks
 * what it takes over, what it refuses and what it saves back. The path runs from the file through
 * CoreFixture::started(), which reads it, to the live style and values, and back to disk by a
 * delayed save, saveSettingsNow() or shutdown(). The file and the fixture's options must therefore
 * be set before started(). Each case builds a fixture of its own, so no saved file carries over
 * into the next.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/atomic_file.h"
#include "core_fixture.h"
#include "support/damaged_files.h"
#include "host/midi/midi_manager.h"
#include "settings/config.h"

namespace ondrel {
namespace {

namespace fs = std::filesystem;
using testing::CoreFixture;

// One start of the core: the file, and what must hold afterwards. Keys left out of values are not
// checked, while last is compared as a whole map.
struct Row {
  const char* what;
  Json file;
  std::string style;                           // active style after start
  std::map<std::string, double> values;        // live values after start
  std::map<std::string, std::string> last;     // lastStyle after start
};

// In version 4 the style comes from the active mod's entry in styles, then from profile, then from
// the mod's default, and a style of another mod is passed over: with alto set to t1 and profile
// t2, neither fits alto, which leaves a3. In version 2 profile wins for the active mod and other
// mods keep their entries, so a4 replaces a1 while tenor stays t2. A missing or text version
// counts as 1, where volumeDb is dropped.
TEST(SettingsFile, VersionsAndFallbacks) {
  // Taken from the definitions, so the rows that expect a dropped value still hold when a default
  // changes.
  const double biteDefault = Config::def("biteCC")->def;
  const double volumeDefault = Config::def("volumeDb")->def;
  const Row rows[] = {
      {"v1 keeps four values", Json{{"values", {{"volumeDb", -6}, {"masterGainDb", -3}}}, {"profile", "a2"}},
       "a2", {{"volumeDb", volumeDefault}, {"masterGainDb", -3}}, {{"alto", "a2"}}},
      {"a version that is no integer is 1", Json{{"version", "4"}, {"values", {{"volumeDb", -6}}}},
       "a3", {{"volumeDb", volumeDefault}}, {{"alto", "a3"}}},
      {"4.0 is 4", Json{{"version", 4.0}, {"values", {{"volumeDb", -6}}}}, "a3", {{"volumeDb", -6}}, {{"alto", "a3"}}},
      {"v2 takes the style from profile", Json{{"version", 2}, {"profile", "a4"}, {"styles", {{"alto", "a1"}, {"tenor", "t2"}}}},
       "a4", {}, {{"alto", "a4"}, {"tenor", "t2"}}},
      {"v3 drops biteCC -1", Json{{"version", 3}, {"values", {{"biteCC", -1}}}}, "a3", {{"biteCC", biteDefault}}, {{"alto", "a3"}}},
      {"v3 keeps biteCC 2", Json{{"version", 3}, {"values", {{"biteCC", 2}}}}, "a3", {{"biteCC", 2}}, {{"alto", "a3"}}},
      {"v4 keeps biteCC -1", Json{{"version", 4}, {"values", {{"biteCC", -1}}}}, "a3", {{"biteCC", -1}}, {{"alto", "a3"}}},
      {"v4 styles first", Json{{"version", 4}, {"profile", "a1"}, {"styles", {{"alto", "a5"}}}}, "a5", {}, {{"alto", "a5"}}},
      {"a style of another mod falls back to profile",
       Json{{"version", 4}, {"profile", "a1"}, {"styles", {{"alto", "t1"}}}}, "a1", {}, {{"alto", "a1"}}},
      {"then to the mod's default style", Json{{"version", 4}, {"profile", "t2"}, {"styles", {{"alto", "t1"}}}},
       "a3", {}, {{"alto", "a3"}}},
      {"styles with a non-text value are ignored", Json{{"version", 4}, {"styles", {{"alto", "a5"}, {"tenor", 3}}}},
       "a3", {}, {{"alto", "a3"}}},
      {"saved values win over the style", Json{{"version", 4}, {"profile", "a2"}, {"values", {{"echoMix", 44}, {"nope", 1}, {"reverb", "bad"}}}},
       "a2", {{"echoMix", 44}}, {{"alto", "a2"}}},
      {"wrong types", Json{{"version", 4}, {"profile", 7}, {"values", "x"}, {"styles", "y"}, {"midi", 1}},
       "a3", {{"echoMix", 30}}, {{"alto", "a3"}}},
      {"not an object", Json::array({1, 2}), "a3", {}, {{"alto", "a3"}}},
  };
  for (const Row& row : rows) {
    CoreFixture f;
    fs::create_directories(f.data / "support");
    writeFileAtomically(f.settingsFile(), row.file.dump());
    auto core = f.started();
    EXPECT_EQ(core->activeStyleId(), row.style) << row.what;
    for (const auto& [key, v] : row.values) EXPECT_EQ(core->cfg()[key], v) << row.what << " " << key;
    // An extra entry fails too, so a row that lists alto alone also proves that nothing was noted
    // for tenor.
    EXPECT_EQ(core->lastStyle(), row.last) << row.what;
  }
}

TEST(SettingsFile, BrokenFileKeepsDefaults) {
  CoreFixture f;
  fs::create_directories(f.data / "support");
  // The text stops inside the object, so it does not parse and its version 4 counts for nothing
  // either.
  writeFileAtomically(f.settingsFile(), "{\"version\": 4, \"mod\": ");
  auto core = f.started();
  EXPECT_EQ(core->activeModId(), "alto");
  EXPECT_EQ(core->activeStyleId(), "a3");
}

// A settings file that cannot be used is never replaced by defaults: the
// run starts on defaults, says so once (change log and console) and keeps the
// file aside before it saves its own.
TEST(SettingsFile, AnUnusableFileIsKeptAsideAndReported) {
  // Mod, style and echoMix all differ from the defaults, so alto and a3 after the start show that
  // nothing was taken from the damaged file.
  const std::string good = Json{{"version", 4}, {"mod", "tenor"}, {"profile", "t2"}, {"values", {{"echoMix", 44}}}}.dump(2);
  for (const auto& row : testing::damageRows()) {
    CoreFixture f;
    // When makeDamaged returns false the row is skipped, and that kind of damage goes unchecked in
    // this run.
    if (!testing::makeDamaged(f.settingsFile(), row.damage, good)) continue;
    ::testing::internal::CaptureStdout();
    // The console report is printed during the start, so the capture has to be open before this
    // call.
    auto core = f.started();
    const std::string console = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(core->activeModId(), "alto") << row.what;
    EXPECT_EQ(core->activeStyleId(), "a3") << row.what;
    const auto aside = testing::keptAside(f.settingsFile());
    // Must stop the test here, because aside[0] is read below.
    ASSERT_EQ(aside.size(), 1u) << row.what;
    const std::string line = "Không dùng được file cài đặt settings.json (";
    const auto lines = CoreFixture::lines(*core);
    // Counts instead of searching, since a second report of the same file would be wrong as well.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(line); }), 1)
        << row.what;
    EXPECT_THAT(lines, ::testing::Contains(::testing::EndsWith(aside[0].filename().string()))) << row.what;
    EXPECT_THAT(console, ::testing::HasSubstr(line)) << row.what;

    core->shutdown();
    // A missing file reads as empty text, which is not JSON, so this also fails when shutdown()
    // saved nothing.
    EXPECT_TRUE(parseJson(readFile(f.settingsFile()).value_or(""))) << row.what;  // the run's own
    // A fifo is checked by its type alone: opening one to read would wait for a writer.
    if (row.damage == testing::Damage::fifo) {
      EXPECT_TRUE(fs::is_fifo(aside[0])) << row.what;
    } else if (row.damage == testing::Damage::folder) {
      EXPECT_TRUE(fs::is_directory(aside[0])) << row.what;
    } else {
      EXPECT_EQ(readFileBytes(aside[0], 1 << 20), testing::damagedBytes(row.damage, good)) << row.what;
    }
  }
}

// A file whose members of ours hold other types is not what we wrote: kept
// aside like any unusable file, never read around.
TEST(SettingsFile, MembersOfTheWrongTypeMakeTheFileUnusable) {
  // why is the part of the report that names the member at fault. The first row has two wrong
  // members and no version; it asks only that the one about mod is reported.
  struct TypeRow {
    const char* file;
    const char* why;
  } rows[] = {
      {R"({"values":[1,2],"mod":7})", "mod phải là chữ"},
      {R"({"version":4,"mod":"tenor","values":[1,2]})", "values phải là đối tượng"},
      {R"({"version":4,"profile":["t2"]})", "profile phải là chữ"},
      {R"({"version":4,"styles":"t2"})", "styles phải là đối tượng"},
      {R"({"version":4,"midi":"off"})", "midi phải là đối tượng"},
  };
  for (const TypeRow& row : rows) {
    CoreFixture f;
    // The same path as settingsFile(), written as raw text so that the kept file can be compared
    // byte for byte.
    f.tmp.write("data/support/settings.json", row.file);
    ::testing::internal::CaptureStdout();
    auto core = f.started();
    const std::string console = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(core->activeModId(), "alto") << row.file;
    EXPECT_EQ(core->activeStyleId(), "a3") << row.file;
    const auto aside = testing::keptAside(f.settingsFile());
    ASSERT_EQ(aside.size(), 1u) << row.file;
    EXPECT_EQ(readFile(aside[0]), row.file);
    const auto lines = CoreFixture::lines(*core);
    // Both matchers apply to one element, so the reason and the name of the kept file must stand
    // in the same line of the log.
    EXPECT_THAT(lines, ::testing::Contains(::testing::AllOf(::testing::HasSubstr(row.why),
                                                            ::testing::EndsWith(aside[0].filename().string()))))
        << row.file;
    EXPECT_THAT(console, ::testing::HasSubstr(row.why)) << row.file;
  }
}

TEST(SettingsFile, SavedDocumentAndMidiMode) {
  CoreFixture f;
  // In test mode the MIDI mode is off whatever the file says, so the mode read from the file shows
  // only in a normal run.
  f.opts.test = false;
  fs::create_directories(f.data / "support");
  writeFileAtomically(f.settingsFile(), R"({"version": 4, "midi": {"mode": "off"}, "profile": "a1"})");
  auto core = f.started();
  EXPECT_EQ(core->midi().mode(), "off");
  core->setParams(Json{{"tuneA4", 442}}, "ui");
  // Writes at once, without waiting for the delay that setParams() starts.
  core->saveSettingsNow();
  const std::string text = readFile(f.settingsFile()).value();
  const Json doc = Json::parse(text);
  std::vector<std::string> keys;
  for (const auto& [k, v] : doc.items()) keys.push_back(k);
  EXPECT_THAT(keys, ::testing::ElementsAre("midi", "mod", "profile", "styles", "values", "version"));
  // Pins the exact layout: two spaces of indentation and no newline at the end.
  EXPECT_EQ(text, doc.dump(2));
  EXPECT_EQ(doc["version"], 4);
  EXPECT_EQ(doc["midi"], (Json{{"mode", "off"}}));
  EXPECT_EQ(doc["profile"], "a1");
  // The file had only profile; the style it chose is now saved under its mod as well.
  EXPECT_EQ(doc["styles"], (Json{{"alto", "a1"}}));
  EXPECT_EQ(doc["values"]["tuneA4"], 442);
  // Every definition is saved, not just the changed tuneA4.
  EXPECT_EQ(doc["values"].size(), Config::defs().size() + Config::optionDefs().size());

  // "manual" was never written; a file that says it starts automatic.
  CoreFixture g;
  g.opts.test = false;
  fs::create_directories(g.data / "support");
  writeFileAtomically(g.settingsFile(), R"({"version": 4, "midi": {"mode": "manual"}})");
  auto other = g.started();
  EXPECT_EQ(other->midi().mode(), "auto");
}

// Each change restarts the one-second delay. Changes fall at 0, 200 and so on to 1800 ms, and the
// loop ends at 2000 ms, 200 ms after the last. Adding 790 makes 990 ms, still too early; 10 more
// make the full 1000.
TEST(SettingsFile, ABurstOfChangesIsSavedOnceASecondAfterTheLast) {
  CoreFixture f;
  auto core = f.started();
  ASSERT_FALSE(fs::exists(f.settingsFile()));
  for (int i = 0; i < 10; ++i) {
    core->setParams(Json{{"echoMix", i}}, "ui");
    f.main.advance(std::chrono::milliseconds(200));
    // From the sixth pass on, more than a second has gone by since the first change, so a delay
    // that did not restart would fail here.
    ASSERT_FALSE(fs::exists(f.settingsFile())) << i;
  }
  f.main.advance(std::chrono::milliseconds(790));
  EXPECT_FALSE(fs::exists(f.settingsFile()));
  f.main.advance(std::chrono::milliseconds(10));
  ASSERT_TRUE(fs::exists(f.settingsFile()));
  EXPECT_EQ(Json::parse(readFile(f.settingsFile()).value())["values"]["echoMix"], 9);
  const auto written = fs::last_write_time(f.settingsFile());
  f.main.advance(std::chrono::seconds(5));
  // The save does not repeat itself: five idle seconds leave the file's time as it was.
  EXPECT_EQ(fs::last_write_time(f.settingsFile()), written);
}

TEST(SettingsFile, TestModeNeverSchedulesASave) {
  CoreFixture f;
  // The burst test above does save with the fixture's options as they are, so this flag alone
  // makes the difference.
  f.opts.persist = false;
  auto core = f.started();
  core->setParams(Json{{"echoMix", 3}}, "ui");
  // Well past the one-second delay after which a save would have come.
  f.main.advance(std::chrono::seconds(3));
  EXPECT_FALSE(fs::exists(f.settingsFile()));
}

}  // namespace
}  // namespace ondrel

namespace ondrel {
namespace {

// A test run plays with monitorVolume 0, but saving that would mute the user's next normal run.
// What is saved is the 0.5 that was loaded, unless the value was changed during the run: then the
// new 0.25 wins.
TEST(SettingsFile, ATestRunSavesWhatItLoadedForWhatItOverrode) {
  for (bool changeVolume : {false, true}) {
    testing::CoreFixture f;
    std::filesystem::create_directories(f.data / "support");
    writeFileAtomically(f.settingsFile(),
                        R"({"version": 4, "midi": {"mode": "off"}, "values": {"monitorVolume": 0.5, "localOff": 1}})");
    auto core = f.started();
    // The override is live although the file says 0.5.
    EXPECT_EQ(core->cfg()["monitorVolume"], 0);
    if (changeVolume) core->setParams(Json{{"monitorVolume", 0.25}}, "ui");
    core->shutdown();
    const Json saved = Json::parse(readFile(f.settingsFile()).value());
    EXPECT_EQ(saved["values"]["monitorVolume"], changeVolume ? 0.25 : 0.5);
    EXPECT_EQ(saved["values"]["localOff"], 1);
    EXPECT_EQ(saved["midi"]["mode"], "off");
  }
}

}  // namespace
}  // namespace ondrel
