/*
 * Runs the application core from construction through start() to shutdown() against a fixture that
 * supplies the data folder, resources, audio device, MIDI system, account and server. Options and
 * files have to be in place before the core is made, because construction already picks the mod
 * and migrates old styles. `f.make()` stops after construction, while `f.started()` also starts
 * the core, and several tests depend on that difference. Results are read from the core's getters,
 * from its log, whose wording is compared exactly, and from the files left after shutdown.
 */
#include "common/json_read.h"
#include "core/app_core.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "common/atomic_file.h"
#include "model/style_store.h"
#include "core_fixture.h"
#include "engine/voice/sax.h"
#include "host/audio_host/audio_host.h"
#include "host/midi/midi_manager.h"
#include "settings/config.h"

namespace ondrel {
namespace {

namespace fs = std::filesystem;
using testing::CoreFixture;
using testing::FakeMidiSystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(AppCore, StartsInTestModeWithPersist) {
  CoreFixture f;
  auto core = f.started();
  EXPECT_EQ(core->activeModId(), "alto");
  EXPECT_EQ(core->activeStyleId(), "a3");  // the mod's default style
  EXPECT_EQ(core->cfg()["echoMix"], 30);
  EXPECT_EQ(core->cfg()["reverbWet"], 20);  // the mod's default
  EXPECT_EQ(core->cfg()["monitorVolume"], 0);
  EXPECT_EQ(core->cfg()["localOff"], 0);
  EXPECT_EQ(f.server->starts, 1);
  EXPECT_EQ(f.account->starts, 1);
  EXPECT_FALSE(f.midiSystem->started());  // no MIDI input in test mode
  EXPECT_FALSE(core->host().manageDevice());
  EXPECT_EQ(core->resourceDir(), f.res);
  // A plain test-mode start must log nothing: later tests compare the whole log with ElementsAre,
  // so a stray startup line would break them too.
  EXPECT_THAT(CoreFixture::lines(*core), IsEmpty());
  core->shutdown();
  EXPECT_TRUE(fs::exists(f.settingsFile()));
}

// The url is derived from the port, so a row that changes the port still yields a consistent
// document.
std::string serverInfo(std::int64_t pid, int port) {
  return Json{{"port", port}, {"url", "http://127.0.0.1:" + std::to_string(port)}, {"pid", pid}}.dump(2);
}

// Two programs on one data folder: the one that stops removes server.json
// only while it still tells where this program listens.
TEST(AppCore, ServerInfoIsRemovedOnlyWhileItIsOurs) {
  // Ownership needs both pid and port to match: `getpid() + 1` can't be this process, and 4712
  // differs from the port in the "ours" row. The lone "{" is malformed JSON, which shutdown must
  // survive and leave on disk.
  struct Row {
    const char* what;
    std::string text;
    bool removed;
  } rows[] = {
      {"ours", serverInfo(::getpid(), 4711), true},
      {"another program's", serverInfo(::getpid() + 1, 4711), false},
      {"another port", serverInfo(::getpid(), 4712), false},
      {"not ours to read", "{", false},
  };
  for (const Row& r : rows) {
    CoreFixture f;
    auto core = f.started();
    const fs::path info = f.data / "support/server.json";
    // Written after the start, so the row's text is what shutdown finds.
    writeFileAtomically(info, r.text);
    core->shutdown();
    EXPECT_EQ(!fs::exists(info), r.removed) << r.what;
  }
}

// Saved data naming "tenor" and an old style is laid out first, so a core that read it would not
// come up on "alto" without "old". The server still runs in this mode, and its server.json is
// still removed at shutdown.
TEST(AppCore, TestModeWithoutPersistReadsAndWritesNothing) {
  CoreFixture f;
  f.opts.persist = false;
  fs::create_directories(f.data / "support/profiles");
  writeFileAtomically(f.data / "support/settings.json", R"({"version": 4, "mod": "tenor"})");
  writeFileAtomically(f.data / "support/profiles/old.json", R"({"id": "old", "name": "Old"})");
  writeFileAtomically(f.data / "support/server.json", serverInfo(::getpid(), 4711));
  auto core = f.started();
  EXPECT_EQ(core->activeModId(), "alto");
  EXPECT_FALSE(core->styles().get("old"));
  EXPECT_EQ(f.account->starts, 0);
  EXPECT_EQ(f.server->starts, 1);
  // Comparing the contents, not just existence, catches a rewrite of the settings at shutdown.
  const auto before = readFile(f.settingsFile());
  core->shutdown();
  EXPECT_EQ(readFile(f.settingsFile()), before);
  EXPECT_FALSE(fs::exists(f.data / "support/server.json"));
}

TEST(AppCore, StartingModAndMigration) {
  CoreFixture f;
  fs::create_directories(f.data / "support/profiles");
  writeFileAtomically(f.data / "support/profiles/old.json", R"({"id": "old", "name": "Old"})");
  // "nope" is no installed mod, so the start falls back to "alto". The first pair spells out its
  // type because the list's element type can't be deduced from nested braces alone.
  for (auto [mod, want] : {std::pair{"tenor", "tenor"}, {"nope", "alto"}}) {
    writeFileAtomically(f.settingsFile(), nlohmann::json{{"version", 4}, {"mod", mod}}.dump());
    auto core = f.started();
    EXPECT_EQ(core->activeModId(), want) << mod;
  }
  // The first construction migrated the older style; the second found it done.
  auto core = f.make();
  // The style is present although this construction migrated nothing, so the earlier migration was
  // saved in the data folder.
  EXPECT_TRUE(core->styles().get("old"));
  EXPECT_THAT(core->migratedStyles(), IsEmpty());
  // A second fixture is needed to see the migration reported, since the first one's data folder is
  // already migrated.
  CoreFixture g;
  fs::create_directories(g.data / "support/profiles");
  writeFileAtomically(g.data / "support/profiles/old.json", R"({"id": "old", "name": "Old"})");
  auto first = g.started();
  EXPECT_THAT(first->migratedStyles(), ElementsAre("old"));
  EXPECT_THAT(CoreFixture::lines(*first), ElementsAre("Đã chuyển 1 bản sax cũ thành style của Zidu"));
}

TEST(AppCore, NoReadyModFailsConstruction) {
  CoreFixture f;
  fs::remove_all(f.res / "mods");
  // The folder is recreated empty, so the error is about finding no mod in it, not about a missing
  // folder.
  fs::create_directories(f.res / "mods");
  try {
    f.make();
    FAIL() << "constructed without a mod";
  } catch (const CoreError& e) {
    EXPECT_EQ(std::string(e.what()), "không tìm thấy dòng sax nào trong " + f.res.string() + "/mods");
  }
}

TEST(AppCore, OlderDataCopiedIsLogged) {
  CoreFixture f;
  f.opts.legacyDir = (f.tmp / "legacy").string();
  // One file in the old support folder accounts for the "1 file" in the log line.
  f.tmp.write("legacy/support/x.txt", "x");
  auto core = f.started();
  EXPECT_THAT(CoreFixture::lines(*core),
              ElementsAre("Đã chép dữ liệu của bản cũ (Pemblo/Vurline) sang Ondrel (" + (f.tmp / "legacy/support").string() +
                          " → " + (f.data / "support").string() + ": 1 file)"));
}

TEST(AppCore, MidiConnectionLines) {
  CoreFixture f;
  // Test mode opens no MIDI input, so connection lines need it off.
  f.opts.test = false;
  f.midiSystem->setSources({FakeMidiSystem::source(7, "Lumaro EWI", "usb")});
  auto core = f.started();
  EXPECT_TRUE(f.midiSystem->started());
  auto lines = [&] {
    auto all = CoreFixture::lines(*core);
    // Outside test mode the log may also hold this line about content, which has nothing to do
    // with MIDI.
    std::erase(all, CoreFixture::CONTENT_NOT_CONFIGURED);
    return all;
  };
  EXPECT_THAT(lines(), ElementsAre("Đã kết nối sáo: Lumaro EWI (USB)"));
  core->midi().refresh();  // the same source again: no line
  EXPECT_EQ(lines().size(), 1u);
  // Source 7 gives way to 9 within one refresh: the new connection is logged with no disconnect
  // line before it.
  f.midiSystem->setSources({FakeMidiSystem::source(9, "Lumaro Net", "network")});
  core->midi().refresh();
  EXPECT_EQ(lines().back(), "Đã kết nối sáo: Lumaro Net (network)");
  f.midiSystem->setSources({});
  core->midi().refresh();
  // The second refresh without a source must not repeat the disconnect line.
  core->midi().refresh();
  EXPECT_THAT(lines(), ElementsAre("Đã kết nối sáo: Lumaro EWI (USB)", "Đã kết nối sáo: Lumaro Net (network)",
                                   "Đã ngắt kết nối sáo"));
}

// `next` and `prev` are how many presses arrive between two polls, not running totals.
struct Gesture {
  std::string active;
  int next, prev;
  std::string want;
};

// Only the net step counts, and it wraps around the five styles a1 to a5. From a2 (index 1), 12
// forward gives 13 mod 5 = 3, which is a4; 13 back gives -12, also 3. An unknown id such as "zz"
// steps as if from a1.
TEST(AppCore, GesturesStepThroughTheModsStyles) {
  CoreFixture f;
  auto core = f.started();
  const Gesture rows[] = {
      {"a3", 2, 0, "a5"}, {"a3", 3, 0, "a1"}, {"a3", 1, 1, "a3"},  {"a1", 0, 1, "a5"},
      {"zz", 1, 0, "a2"}, {"zz", 0, 1, "a5"}, {"a2", 12, 0, "a4"}, {"a2", 0, 13, "a4"},
  };
  // The host hands out telemetry read-only; the cast lets the test raise the counters itself.
  auto& tele = const_cast<Telemetry&>(*core->host().liveTelemetry());
  core->pollFluteActions();  // the first poll only notes the counts
  for (const Gesture& g : rows) {
    core->setActiveStyleId(g.active);
    // Counted after the style is set, so a line logged by that call isn't mistaken for one from
    // the gesture.
    const auto before = CoreFixture::lines(*core).size();
    // The counters are running totals and the poll acts on their growth, so presses are added to
    // the old value.
    tele.set(TL::appNext, tele.get(TL::appNext) + g.next);
    tele.set(TL::appPrev, tele.get(TL::appPrev) + g.prev);
    core->pollFluteActions();
    EXPECT_EQ(core->activeStyleId(), g.want) << g.active << " +" << g.next << " -" << g.prev;
    const auto entries = core->log().since(0)["entries"];
    if (g.next == g.prev) {
      EXPECT_EQ(entries.size(), before);
    } else {
      EXPECT_EQ(entries.back()["source"], "flute");
    }
  }
}

TEST(AppCore, AfterABankSwitchTheFirstPollOnlyTakesTheNewCounts) {
  CoreFixture f;
  auto core = f.started();
  core->pollFluteActions();
  core->selectStyle("t1", "ui");
  f.device->renderFrames(4096);  // the new engine takes over
  // Fetched after rendering, because the telemetry to write to is that of the engine now playing.
  auto& tele = const_cast<Telemetry&>(*core->host().liveTelemetry());
  // A count of 1 looks like a press but becomes the baseline, so t1 stays. The later rise from 1
  // to 2 is one step, to t2.
  tele.set(TL::appNext, 1);
  core->pollFluteActions();
  EXPECT_EQ(core->activeStyleId(), "t1");
  tele.set(TL::appNext, 2);
  core->pollFluteActions();
  EXPECT_EQ(core->activeStyleId(), "t2");
}

TEST(AppCore, ShutdownStopsARecordingBeforeSaving) {
  CoreFixture f;
  auto core = f.started();
  core->host().startRecording(f.tmp / "takes", std::string("take"));
  // Without this check, the inactive state after shutdown would prove nothing if recording had
  // never begun.
  ASSERT_TRUE(core->host().recording().active);
  core->shutdown();
  EXPECT_FALSE(core->host().recording().active);
  EXPECT_TRUE(fs::exists(f.tmp / "takes/take.wav"));
  EXPECT_TRUE(fs::exists(f.settingsFile()));
}

TEST(AppCore, AControllerOnlyConstructedDoesNotOverwriteTheSettings) {
  CoreFixture f;
  fs::create_directories(f.data / "support");
  writeFileAtomically(f.settingsFile(), R"({"version": 4, "mod": "tenor"})");
  // Constructed but not started, so shutdown must leave the file byte for byte as it was.
  auto core = f.make();
  core->shutdown();
  EXPECT_EQ(readFile(f.settingsFile()), R"({"version": 4, "mod": "tenor"})");
}

TEST(AppCore, AFailedStartLeavesTheControllerShutDownCleanly) {
  CoreFixture f;
  auto core = f.make();
  f.device->failStarts(5);
  EXPECT_ANY_THROW(core->start());
  // The failed start never got as far as the server. The shutdown that follows must still cope
  // with a half-started core, as an exception there fails the test.
  EXPECT_EQ(f.server->starts, 0);
  core->shutdown();
}

TEST(AppCore, FirstStartWithTheBuiltInSoundsPlaysJazzBright) {
  CoreFixture f;
  f.opts.resources = testing::builtResources().string();
  auto core = f.started();
  EXPECT_EQ(core->activeModId(), "alto");
  EXPECT_EQ(core->activeStyleId(), "jazz-bright");
  EXPECT_FALSE(core->styleModified());
  // With no style given, the mod's default is chosen.
  core->selectMod("tenor", std::nullopt, "ui");
  EXPECT_EQ(core->activeStyleId(), "tenor-warm");  // its default style
  core->selectMod("alto", std::nullopt, "ui");
  EXPECT_EQ(core->activeStyleId(), "jazz-bright");
  // Each built-in mod brings its own styles, with ids unique across mods.
  std::set<std::string> ids;
  for (const char* mod : {"alto", "tenor"}) {
    const auto styles = core->styles().forMod(mod);
    EXPECT_GE(styles.size(), 4u) << mod;
    EXPECT_LE(styles.size(), 6u) << mod;
    for (const auto& s : styles) {
      EXPECT_TRUE(s.builtin);
      // The set outlives the mod loop, so an id shared by alto and tenor fails here as well as a
      // repeat within one mod.
      EXPECT_TRUE(ids.insert(s.id).second) << s.id;
      EXPECT_FALSE(s.description.empty() || s.tags.empty() || s.params.empty()) << s.id;
      // Every override names a sound setting, never the player's own,
      // in its range, and every choice is one the option offers.
      for (const auto& [key, v] : s.params) {
        const ParamDef* def = Config::def(key);
        // ASSERT ends the test here, since the next line dereferences `def`.
        ASSERT_TRUE(def && !DEVICE_KEYS.contains(key)) << s.id << " " << key;
        EXPECT_TRUE(v >= def->min && v <= def->max) << s.id << " " << key;
      }
      for (const auto& [key, v] : s.options) {
        const OptionDef* def = Config::optionDef(key);
        ASSERT_TRUE(def && !DEVICE_KEYS.contains(key)) << s.id << " " << key;
        EXPECT_GE(def->choiceIndex(v), 0) << s.id << " " << key;
      }
      // Alto is active when the loop begins, so selecting a tenor style also has to bring in its
      // mod.
      core->selectStyle(s.id, "ui");
      EXPECT_EQ(core->activeStyleId(), s.id);
    }
  }
}

}  // namespace
}  // namespace ondrel
