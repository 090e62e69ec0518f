/*
 * Checks the JSON documents that the core gives out about itself: state, live, MIDI and info. Most
 * tests start a core on the fixture's fake device, put known numbers into the engine's telemetry
 * or the settings, and compare the document built from them. expectShape() pins the exact set of
 * keys and their types, while single comparisons pin rounding, limits and fallbacks. The live
 * document has one piece of state between calls, the meters' window, which only a call with the
 * second flag set moves on.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>

#include "common/atomic_file.h"
#include "content/updates/content_store.h"
#include "content/updates/content_updater.h"
#include "core_fixture.h"
#include "engine/bank/bank.h"
#include "engine/voice/telemetry.h"
#include "host/audio_host/audio_host.h"
#include "host/midi/midi_manager.h"
#include "settings/config.h"
#include "support/shell_words.h"

namespace ondrel {
namespace {

using testing::CoreFixture;
using testing::FakeMidiSystem;

// The kinds a member may have. The OrNull kinds are for members that are null while there is
// nothing to show; plain null demands null in the situation under test.
enum class T { object, array, string, integer, number, boolean, null, stringOrNull, integerOrNull, numberOrNull };

// integer looks at how the number is stored, not at its value: 5.0 is a number but no integer.
// number accepts both.
bool is(const Json& v, T t) {
  switch (t) {
    case T::object: return v.is_object();
    case T::array: return v.is_array();
    case T::string: return v.is_string();
    case T::integer: return v.is_number_integer();
    case T::number: return v.is_number();
    case T::boolean: return v.is_boolean();
    case T::null: return v.is_null();
    case T::stringOrNull: return v.is_string() || v.is_null();
    case T::integerOrNull: return v.is_number_integer() || v.is_null();
    case T::numberOrNull: return v.is_number() || v.is_null();
  }
  // Reached only by a value outside the enum, as every case returns.
  return false;
}

// Every key present with its type, and no other key.
void expectShape(const Json& doc, const std::vector<std::pair<std::string, T>>& keys, const std::string& what) {
  // ASSERT leaves only this helper; the calling test goes on with its next check.
  ASSERT_TRUE(doc.is_object()) << what;
  // Together with the loop this rules out extra keys: if all listed keys are there and the sizes
  // agree, nothing else can be. It relies on keys naming no key twice.
  EXPECT_EQ(doc.size(), keys.size()) << what << ": " << doc.dump();
  for (const auto& [key, type] : keys) {
    // Must come before the lookup, because a const Json may not be indexed with a key it lacks.
    ASSERT_TRUE(doc.contains(key)) << what << " lacks " << key;
    EXPECT_TRUE(is(doc[key], type)) << what << "." << key << " = " << doc[key].dump();
  }
}

// Gives write access to the telemetry the documents read, so a test can play the part of the
// engine. The core needs a live engine, as the pointer is not checked. Fetch it again after
// anything that swaps the engine.
Telemetry& tele(AppCore& core) { return const_cast<Telemetry&>(*core.host().liveTelemetry()); }

// The shape of an installed mod. A mod that is not installed shows its id alone and does not fit
// this list.
const std::vector<std::pair<std::string, T>> kModRef = {
    {"id", T::string},       {"name", T::string},      {"short", T::string},     {"key", T::string},
    {"written_offset", T::integer}, {"low_midi", T::integer}, {"high_midi", T::integer}, {"voicing", T::object}};

// Without a sound server the latency is the buffer's length to one decimal: 256 frames / 48000 Hz
// = 5.33 ms, shown as 5.3.
TEST(StatusDocuments, StateDocumentShapeAndLatency) {
  CoreFixture f;
  auto core = f.started();
  core->cfg().set("bufferFrames", 256);
  const Json doc = core->stateJSON();
  expectShape(doc,
              {{"midi", T::object}, {"output", T::object}, {"recording", T::object}, {"capture", T::object},
               {"profile", T::object}, {"mod", T::object}, {"note_display", T::string}, {"test_mode", T::boolean}},
              "state");
  expectShape(doc["output"],
              {{"device", T::string}, {"bluetooth", T::boolean}, {"sample_rate", T::integer},
               {"buffer_frames", T::integer}, {"latency_ms", T::number}, {"monitor", T::number},
               {"audio_running", T::boolean}, {"audio_restarts", T::integer}, {"xruns", T::integer}},
              "output");
  // file must be null while nothing is recorded; the end of the test checks the other case.
  expectShape(doc["recording"], {{"active", T::boolean}, {"seconds", T::number}, {"file", T::null}}, "recording");
  expectShape(doc["capture"],
              {{"active", T::boolean}, {"seconds", T::number}, {"messages", T::integer}, {"file", T::null}}, "capture");
  expectShape(doc["mod"], kModRef, "mod");
  expectShape(doc["mod"]["voicing"], {{"body_hz", T::number}, {"buzz_hz", T::number}, {"air_hz", T::number}},
              "voicing");
  EXPECT_EQ(doc["output"]["sample_rate"], 48000);
  EXPECT_EQ(doc["output"]["buffer_frames"], 256);
  EXPECT_EQ(doc["output"]["latency_ms"], 5.3);
  EXPECT_EQ(doc["output"]["device"], "Fake Output");
  EXPECT_EQ(doc["note_display"], "concert");
  EXPECT_EQ(doc["test_mode"], true);
  EXPECT_EQ(doc["profile"]["id"], core->activeStyleId());
  EXPECT_EQ(doc["mod"]["id"], "alto");
  EXPECT_EQ(doc["mod"]["short"], "Alto");
  EXPECT_EQ(doc["mod"]["key"], "E♭");
  // Semitones from the sounding to the written note: on the alto, a sounding C4 (60) is written A4
  // (69).
  EXPECT_EQ(doc["mod"]["written_offset"], 9);
  // The range is compared with the loaded bank, so the test does not depend on which notes the
  // test content covers.
  const auto bank = core->host().bank();
  EXPECT_EQ(doc["mod"]["low_midi"], bank->lowMidi());
  EXPECT_EQ(doc["mod"]["high_midi"], bank->highMidi());

  // A running recording names its file.
  const auto wav = core->host().startRecording(f.tmp / "takes", std::string("take"));
  const Json recording = core->stateJSON()["recording"];
  EXPECT_EQ(recording["active"], true);
  EXPECT_EQ(recording["file"], wav.string());
  core->host().stopRecording();
}

// Under a sound server (JACK) the output runs the server's period whatever
// the setting says: the document reports the period and the playback
// latency of the program's ports, and a changed setting does not move them.
TEST(StatusDocuments, UnderASoundServerTheOutputReportsItsPeriodAndPortLatency) {
  CoreFixture f;
  // Period and playback latency, both in frames: 192 / 48000 Hz = 4.0 ms. It has to be set before
  // the device is opened at the start.
  f.deviceOptions.serverTiming = AudioDevice::ServerTiming{64, 192};
  auto core = f.started();
  // If this setting counted, the document would show 1024 frames and 21.3 ms.
  core->cfg().set("bufferFrames", 1024);
  const Json output = core->stateJSON()["output"];
  EXPECT_EQ(output["buffer_frames"], 64);
  EXPECT_EQ(output["latency_ms"], 4.0);
  EXPECT_EQ(output["sample_rate"], 48000);
}

TEST(StatusDocuments, LiveDocumentBeforeStartReadsAFreshEngine) {
  CoreFixture f;
  // make() builds the core without starting it; the live document must already be complete then.
  auto core = f.make();
  const Json doc = core->liveJSON(true, true);
  expectShape(doc,
              {{"t", T::number}, {"note", T::object}, {"breath", T::number}, {"breath_target", T::number},
               {"threshold", T::number}, {"dyn", T::number}, {"layers", T::array}, {"level_db", T::number},
               {"out", T::object}, {"fx", T::object}, {"midi", T::object}, {"inputs", T::object},
               {"recording", T::object}, {"capture", T::object}, {"profile", T::object}, {"mod", T::object},
               {"spectrum", T::array}},
              "live");
  // With no note sounding, what describes a note is null, but cents stays the number 0.
  EXPECT_EQ(doc["note"], (Json{{"active", false}, {"midi", nullptr}, {"name", nullptr}, {"written", nullptr},
                               {"cents", 0}, {"hz", nullptr}}));
  EXPECT_EQ(doc["layers"], (Json{0, 0, 0}));
  // -120 dB is what silence shows, so the meters stay finite where the logarithm of 0 would not.
  EXPECT_EQ(doc["out"], (Json{{"peak_db", -120}, {"rms_db", -120}, {"clip", false}}));
  expectShape(doc["fx"],
              {{"vibrato", T::object}, {"legato_ago", T::null}, {"attack_ago", T::null}, {"growl", T::number},
               {"edge", T::number}, {"reverb", T::number}, {"noise", T::number}, {"bend_cents", T::number}},
              "fx");
  expectShape(doc["fx"]["vibrato"], {{"depth", T::number}, {"rate", T::number}, {"auto", T::boolean}}, "vibrato");
  expectShape(doc["midi"],
              {{"connected", T::boolean}, {"name", T::null}, {"type", T::null}, {"activity_ago", T::null},
               {"flute_mode", T::null}},
              "live midi");
  expectShape(doc["inputs"],
              {{"bite", T::number}, {"overblow", T::number}, {"velocity", T::integer}, {"porta", T::number},
               {"glide_cents", T::number}, {"bend_cents", T::number}, {"last_ctl", T::null},
               {"fn_state", T::integer}, {"fn_semis", T::integer}},
              "inputs");
  // One level for each frequency in the info document's spectrum_freqs, matched by position.
  EXPECT_EQ(doc["spectrum"].size(), core->host().spectrum().freqs().size());
  EXPECT_FALSE(core->liveJSON(false, false).contains("spectrum"));
}

// The first four go into the telemetry slots and the tuning setting; want is the whole note member
// that must come out.
struct NoteCase {
  double active, midi, cents, tune;
  Json want;
};

// hz is the tuning times 2 to the power (midi + cents/100 - 69) / 12, to one decimal, with midi
// already rounded. Row three: 68.5 becomes 69, less 50 cents is 68.5 again, so 442 Hz gives 429.4;
// starting from the raw 68.5 would count the half semitone twice. Written names add 9: 69 + 9 = 78
// is Gb5. A note is active above 0.5, so 0.6 sounds and exactly 0.5 does not.
TEST(StatusDocuments, NoteNamesPitchAndWrittenPitch) {
  CoreFixture f;
  auto core = f.started();
  auto& t = tele(*core);
  const NoteCase cases[] = {
      {1, 69, 0, 440, {{"active", true}, {"midi", 69}, {"name", "A4"}, {"written", "Gb5"}, {"cents", 0}, {"hz", 440}}},
      {1, 60, 0, 440, {{"active", true}, {"midi", 60}, {"name", "C4"}, {"written", "A4"}, {"cents", 0}, {"hz", 261.6}}},
      // Half a semitone rounds away from zero; the cents still count in hz.
      {0.6, 68.5, -50, 442, {{"active", true}, {"midi", 69}, {"name", "A4"}, {"written", "Gb5"}, {"cents", -50},
                             {"hz", 429.4}}},
      {0.5, 69, 0, 440, {{"active", false}, {"midi", nullptr}, {"name", nullptr}, {"written", nullptr},
                         {"cents", 0}, {"hz", nullptr}}},
  };
  for (const NoteCase& c : cases) {
    t.set(TL::active, c.active);
    t.set(TL::midi, c.midi);
    t.set(TL::cents, c.cents);
    core->cfg().set("tuneA4", c.tune);
    EXPECT_EQ(core->liveJSON(false, false)["note"], c.want) << c.midi;
  }
}

TEST(StatusDocuments, AMissingModShowsItsIdAlone) {
  CoreFixture f;
  auto core = f.started();
  // An id without an installed mod. The documents must still be built, with fallbacks where they
  // would have asked the mod.
  core->setActiveModId("soprano");
  auto& t = tele(*core);
  t.set(TL::active, 1);
  t.set(TL::midi, 60);
  EXPECT_EQ(core->modRef(), (Json{{"id", "soprano"}}));
  EXPECT_EQ(core->stateJSON()["mod"], (Json{{"id", "soprano"}}));
  const Json live = core->liveJSON(false, false);
  EXPECT_EQ(live["mod"], (Json{{"id", "soprano"}}));
  // A missing mod has no offset of its own, and 60 + 9 = 69 gives A4.
  EXPECT_EQ(live["note"]["written"], "A4");  // the offset 9
  const Json bank = core->infoJSON()["bank"];
  EXPECT_EQ(bank["name"], "?");
  EXPECT_EQ(bank["mod"], "soprano");
}

// An event shows its age when that lies from 0 to 60 seconds, both ends included. With the time
// slot at 100, an event at 40 shows 60, one at 39 is 61 seconds old and shows null, and one at
// 100.5 lies ahead and shows null too.
TEST(StatusDocuments, EventTimesShowWithinAMinute) {
  CoreFixture f;
  auto core = f.started();
  auto& t = tele(*core);
  t.set(TL::time, 100);
  const std::pair<double, Json> cases[] = {
      {97.5, 2.5}, {39, nullptr}, {40, 60}, {100, 0}, {100.5, nullptr}, {-100, nullptr},
  };
  for (const auto& [at, want] : cases) {
    t.set(TL::legatoT, at);
    t.set(TL::attackT, at);
    const Json fx = core->liveJSON(false, false)["fx"];
    EXPECT_EQ(fx["legato_ago"], want) << at;
    EXPECT_EQ(fx["attack_ago"], want) << at;
  }
  // Null until a first controller has been noted.
  EXPECT_TRUE(core->liveJSON(false, false)["inputs"]["last_ctl"].is_null());
  t.set(TL::lastCtl, 2);
  t.set(TL::lastCtlVal, 99.7);
  t.set(TL::lastCtlTime, 98.25);
  // The value is cut, not rounded: 99.7 shows as 99. The age is 100 - 98.25 = 1.75.
  EXPECT_EQ(core->liveJSON(false, false)["inputs"]["last_ctl"], (Json{{"num", 2}, {"val", 99}, {"ago", 1.75}}));
  // Unlike the legato and attack times above, a controller time that lies ahead counts as age 0,
  // so a controller that has just moved does not vanish from the document.
  t.set(TL::lastCtlTime, 101);  // a moment after the time slot was written
  EXPECT_EQ(core->liveJSON(false, false)["inputs"]["last_ctl"]["ago"], 0);
  // A program change names its program, not a controller 1005.
  t.set(TL::lastCtl, kLastCtlProgramBase + 5);
  t.set(TL::lastCtlVal, 127);
  // Set back from 101, or the age below would be 0 instead of 1.75.
  t.set(TL::lastCtlTime, 98.25);
  // Program numbers are stored above a base of 1000, so 5 arrives as 1005. num keeps the stored
  // number, and program is added beside it.
  EXPECT_EQ(core->liveJSON(false, false)["inputs"]["last_ctl"],
            (Json{{"num", 1005}, {"val", 127}, {"ago", 1.75}, {"program", 5}}));
}

// Converting a double that does not fit an integer is undefined in C++, so the documents must
// limit it first. Too large a value becomes the largest 64-bit integer, NaN becomes 0, and
// fractions are cut towards zero, so -2.9 gives -2.
TEST(StatusDocuments, WholeNumbersAreCheckedIntegers) {
  CoreFixture f;
  auto core = f.started();
  auto& t = tele(*core);
  t.set(TL::velocity, 1e300);
  t.set(TL::fnState, -2.9);
  t.set(TL::fnSemis, std::numeric_limits<double>::quiet_NaN());
  t.set(TL::active, 1);
  // Naming the note adds an offset and takes octaves from this number, so the extreme value must
  // survive that as well. Only the types are checked below, not the name it gets.
  t.set(TL::midi, -1e300);
  const Json live = core->liveJSON(false, false);
  EXPECT_TRUE(live["inputs"]["velocity"].is_number_integer());
  EXPECT_EQ(live["inputs"]["velocity"], std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(live["inputs"]["fn_state"], -2);
  EXPECT_EQ(live["inputs"]["fn_semis"], 0);
  EXPECT_TRUE(live["note"]["midi"].is_number_integer());
  EXPECT_TRUE(live["note"]["name"].is_string());
}

// The second flag marks the stream's own call. It closes the window, keeps the result for other
// readers and starts a new one; if a plain read did the same, two clients would steal peaks from
// each other.
TEST(StatusDocuments, OnlyTheStreamMovesTheMetersWindow) {
  CoreFixture f;
  auto core = f.started();
  auto& t = tele(*core);
  t.set(TL::peak, 0.99);
  t.set(TL::sumSq, 0.25);
  t.set(TL::nSq, 1);
  // A reader between ticks sees the last window (none yet).
  EXPECT_EQ(core->liveJSON(false, false)["out"], (Json{{"peak_db", -120}, {"rms_db", -120}, {"clip", false}}));
  const Json tick = core->liveJSON(false, true)["out"];
  // The peak is 20 log10(0.99) = -0.09, shown as -0.1, and the mean square 0.25 / 1 gives 10
  // log10(0.25) = -6.02, shown as -6. clip is already set at 0.99, below full scale.
  EXPECT_EQ(tick, (Json{{"peak_db", -0.1}, {"rms_db", -6}, {"clip", true}}));
  // Read twice, since a first read that emptied the window would show only in the second.
  EXPECT_EQ(core->liveJSON(false, false)["out"], tick);
  EXPECT_EQ(core->liveJSON(false, false)["out"], tick);
  // The next tick measures an empty window.
  EXPECT_EQ(core->liveJSON(false, true)["out"]["peak_db"], -120);
}

TEST(StatusDocuments, MidiDocumentMarksTheConnectedSource) {
  CoreFixture f;
  f.midiSystem->setSources({FakeMidiSystem::source(7, "Lumaro EWI", "usb"),
                            FakeMidiSystem::source(9, "Other", "bluetooth", true)});
  {
    auto core = f.started();  // test mode: MIDI input is not started
    // A selection there cannot connect (no input port): nothing is recorded,
    // and the documents say the input is off and nothing is connected.
    ASSERT_TRUE(core->midi().select("7"));
    ASSERT_FALSE(core->midi().connected());
    const Json doc = core->midiJSON();
    expectShape(doc, {{"mode", T::string}, {"selected", T::null}, {"connected", T::null}, {"sources", T::array}},
                "midi");
    EXPECT_EQ(doc["mode"], "off");
    // The devices are listed even though the input is off.
    ASSERT_EQ(doc["sources"].size(), 2u);
    for (const Json& s : doc["sources"]) {
      expectShape(s,
                  {{"id", T::integer}, {"name", T::string}, {"type", T::string}, {"offline", T::boolean},
                   {"connected", T::boolean}},
                  "source");
      EXPECT_EQ(s["connected"], false);
    }
    // The state document carries the same MIDI document, so clients can read either.
    EXPECT_EQ(core->stateJSON()["midi"], doc);
    const Json live = core->liveJSON(false, false)["midi"];
    EXPECT_EQ(live["connected"], false);
    EXPECT_EQ(live["name"], nullptr);
  }
  // The first core is gone at the end of the block above, so the second starts on the same fixture
  // with this option changed.
  f.opts.test = false;
  auto core = f.started();
  const Json doc = core->midiJSON();
  EXPECT_EQ(doc["mode"], "auto");
  ASSERT_TRUE(doc["connected"].is_object());
  EXPECT_EQ(doc["connected"]["name"], "Lumaro EWI");
  EXPECT_EQ(doc["connected"]["type"], "usb");
  // id, name and type; the offline and connected flags belong to the list of sources only.
  EXPECT_EQ(doc["connected"].size(), 3u);
  // The mark must agree with the connected member for every source: true for that id and false for
  // the others.
  for (const Json& s : doc["sources"]) EXPECT_EQ(s["connected"], s["id"] == doc["connected"]["id"]) << s.dump();
  const Json live = core->liveJSON(false, false)["midi"];
  EXPECT_EQ(live["connected"], true);
  EXPECT_EQ(live["name"], "Lumaro EWI");
  EXPECT_EQ(live["type"], "usb");
  core->shutdown();
}

TEST(StatusDocuments, InfoDocument) {
  CoreFixture f;
  std::filesystem::create_directories(f.res);
  writeFileAtomically(f.res / "info.json", R"({"CFBundleShortVersionString": "1.1.0", "CFBundleVersion": "42"})");
  auto core = f.started();
  const Json doc = core->infoJSON();
  expectShape(doc,
              {{"app", T::string}, {"version", T::string}, {"updates", T::object}, {"content", T::null},
               {"sample_rate", T::integer}, {"port", T::integer}, {"bank", T::object}, {"mods", T::array},
               {"spectrum_freqs", T::array}, {"mcp_command", T::string}, {"data", T::object},
               {"test_mode", T::boolean}},
              "info");
  EXPECT_EQ(doc["app"], "Ondrel");
  // The shown version drops the closing .0 of 1.1.0, while updates below keeps the full text.
  EXPECT_EQ(doc["version"], "1.1");
  EXPECT_EQ(doc["updates"], (Json{{"enabled", false}, {"feed", nullptr}, {"version", "1.1.0"}, {"build", "42"}}));
  // The port the fixture's server reports, which need not be the one in the launch options.
  EXPECT_EQ(doc["port"], 4711);
  EXPECT_EQ(doc["sample_rate"], 48000);
  const auto bank = core->host().bank();
  EXPECT_EQ(doc["bank"], (Json{{"name", "Sax alto"},
                               {"mod", "alto"},
                               {"low_midi", bank->lowMidi()},
                               {"high_midi", bank->highMidi()},
                               {"layers", {"pp", "mf", "ff"}}}));
  EXPECT_EQ(doc["mods"], (Json{{{"id", "alto"}, {"name", "Sax alto"}, {"ready", true}},
                               {{"id", "tenor"}, {"name", "Sax tenor"}, {"ready", true}}}));
  ASSERT_EQ(doc["spectrum_freqs"].size(), core->host().spectrum().freqs().size());
  for (const Json& hz : doc["spectrum_freqs"]) {
    const double x = hz.get<double>();
    // The frequencies are given to one decimal, so rounding them once more must change nothing.
    EXPECT_EQ(std::round(x * 10) / 10, x);
  }
  EXPECT_EQ(core->mcpScript(), f.res / "mcp" / "pemblo_mcp.py");
  EXPECT_EQ(doc["mcp_command"], "claude mcp add pemblo -- python3 \"" + (f.res / "mcp/pemblo_mcp.py").string() +
                                    "\" --data-dir \"" + f.data.string() + "\"");
  EXPECT_EQ(doc["data"], (Json{{"recordings", core->paths().recordings().string()},
                               {"profiles", core->paths().profiles().string()},
                               {"previews", core->paths().previews().string()},
                               {"support", core->paths().support().string()},
                               {"copied_from_vurline", Json::array()}}));

  // The shell's update front replaces the reading of the information file.
  core->updatesJSON = [] { return Json{{"enabled", true}, {"feed", "https://x/feed"}, {"version", ""}, {"build", ""}}; };
  EXPECT_EQ(core->infoJSON()["updates"]["enabled"], true);
}

// The agent command names where this run is unless both the data folder and
// the port are the defaults, in words a shell reads back unchanged.
TEST(StatusDocuments, McpCommandReachesThisRun) {
  // One way to launch the program, and the arguments that must follow the script in the command.
  struct Case {
    std::string name;
    std::optional<std::string> dataDir;  // inside the fixture's folder
    std::uint16_t port;
    std::vector<std::string> tail;  // the script's arguments; "{D}": the data folder
  };
  // Read from LaunchOptions, so the first case stays the default launch if the usual port changes.
  const std::uint16_t usual = LaunchOptions{}.port;
  // A given data folder is named and decides alone, even with port 0. Without one, an unusual port
  // is named by URL, and it is the server's real port 4711, not the 0 that was asked for. The last
  // folder holds the characters that keep a meaning inside double quotes in a shell: the quote,
  // dollar, backtick and backslash.
  const std::vector<Case> cases = {
      {"defaults", std::nullopt, usual, {}},
      {"data folder", "data", usual, {"--data-dir", "{D}"}},
      {"data folder and port", "data", 0, {"--data-dir", "{D}"}},
      {"port alone", std::nullopt, 0, {"--url", "http://127.0.0.1:4711"}},
      {"shell characters", "a \"b\" $HOME `x` \\c", usual, {"--data-dir", "{D}"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CoreFixture f;
    f.opts.port = c.port;
    // The fixture brings a data folder of its own, which would hide the cases without one.
    f.opts.dataDir.reset();
    if (c.dataDir) f.opts.dataDir = (f.tmp / *c.dataDir).string();
    auto core = f.started();
    const std::string command = core->infoJSON()["mcp_command"];
    const std::string head = "claude mcp add pemblo -- python3 \"" + core->mcpScript().string() + "\"";
    // Must hold before the command is cut below, as the cut position is worked out from head.
    ASSERT_EQ(command.substr(0, head.size()), head);
    // With everything at its default the command ends at the script, without a trailing space or
    // an empty option.
    if (c.tail.empty()) {
      EXPECT_EQ(command, head);
    }
    std::vector<std::string> want = {core->mcpScript().string()};
    // The folder is put in as it is, without escapes, so the comparison fails if quoting changed a
    // single character.
    for (const std::string& w : c.tail) want.push_back(w == "{D}" ? *f.opts.dataDir : w);
    // Steps back over the script's path and its two quotes, so the text handed on starts at the
    // opening quote and the script is read as the first word.
    EXPECT_EQ(testing::shellWords(command.substr(head.size() - core->mcpScript().string().size() - 2)), want);
  }
}

TEST(StatusDocuments, InfoWithoutAnInformationFileOrServer) {
  CoreFixture f;
  auto services = f.services();
  // The core must run without a server; it then reports port 0. The services are changed before
  // create(), which is why this test does not use started().
  services.makeServer = nullptr;
  auto core = AppCore::create(f.opts, services);
  core->start();
  f.main.runPending();
  const Json doc = core->infoJSON();
  EXPECT_EQ(doc["port"], 0);
  // No info.json was written here: version and build are empty texts, not null, while feed is
  // null.
  EXPECT_EQ(doc["updates"], (Json{{"enabled", false}, {"feed", nullptr}, {"version", ""}, {"build", ""}}));
}

TEST(StatusDocuments, ContentMemberWithAnUpdater) {
  CoreFixture f;
  // Both variables must be set before make(), since the updater is set up as the core is built.
  f.env["ONDREL_CONTENT_URL"] = "http://127.0.0.1:9/content";
  f.env["ONDREL_CONTENT_CHANNEL"] = "stable";
  auto core = f.make();
  // Without an updater the content member is null, and the store used below would not exist.
  ASSERT_TRUE(core->content());
  // A store that has never been filled: serial 0, and checked is null because no check has taken
  // place.
  EXPECT_EQ(core->infoJSON()["content"],
            (Json{{"channel", "stable"}, {"serial", 0}, {"published", ""}, {"checked", nullptr},
                  {"downloaded", Json::array()}}));
  core->content()->store()->update([](ContentStore::State& s) {
    s.serial = 12;
    s.published = "2026-05-01";
    s.checked = 86400.5;  // seconds since 2001-01-01
  });
  const Json content = core->infoJSON()["content"];
  EXPECT_EQ(content["serial"], 12);
  EXPECT_EQ(content["published"], "2026-05-01");
  // 86400.5 seconds are one day and half a second after the start of 2001; the fraction is
  // dropped.
  EXPECT_EQ(content["checked"], "2001-01-02T00:00:00Z");
}

}  // namespace
}  // namespace ondrel
