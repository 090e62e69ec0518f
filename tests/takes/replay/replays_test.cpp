/*
 * Runs replay requests from a MIDI log on disk to the rendered files, and checks the reply, the
 * change log and the folders. A test writes a capture through the fixture, builds a Replays over
 * it and asks for renders by style id, or by "@capture" for the settings saved with the capture.
 * The name of a rendered file stands for its inputs, so most tests change one input and look
 * whether the name changes or the file is found again. Replays objects made by one fixture share
 * its folders, so a file made through one is a cache hit for the next.
 */
#include "common/json_read.h"
#include "takes/replay/replays.h"

#include <gtest/gtest.h>

#include <fstream>

#include "model/core_error.h"
#include "support/error_of.h"
#include "takes/render_fixture.h"

namespace ondrel {
namespace {

namespace fs = std::filesystem;
using testing::errorOf;
using testing::fileBytes;
using testing::RenderFixture;

// A MIDI log line as the capture writes it.
std::string line(double t, std::initializer_list<int> bytes) {
  // std::to_string writes six decimals and the bytes come out in decimal: line(0.1, {0xC0, 5})
  // gives {"t":0.100000,"bytes":[192,5]} and a line break.
  std::string out = "{\"t\":" + std::to_string(t) + ",\"bytes\":[";
  bool first = true;
  for (int b : bytes) {
    out += (first ? "" : ",") + std::to_string(b);
    first = false;
  }
  return out + "]}\n";
}

// Breath up, a note from `from` to `to` seconds, breath down.
std::string notePlayed(double from, double to, int note = 61) {
  // Four messages, the last one 0.01 s after the note ends. Tests that count messages or work out
  // a length depend on both: a note ending at 69.99 makes a log that ends at 70.
  return line(from, {0xB0, 2, 90}) + line(from, {0x90, note, 80}) + line(to, {0x80, note, 0}) +
         line(to + 0.01, {0xB0, 2, 0});
}

// A render fixture with three styles over two mods, where "a" and "b" share "micro" and "c" plays
// "other". The settings callback made in make() keeps a pointer to the fixture, so the fixture
// must outlive each Replays and stay where it is. It reads `live` anew at each call, while `tag`
// is passed on when make() runs, so a new tag needs a new Replays.
struct ReplayFixture : RenderFixture {
  std::string tag = "1000";
  Json live = Json{{"transpose", 0}, {"monitorVolume", 0.8}, {"releaseMs", 50}};

  ReplayFixture() {
    addStyle("a", "micro");
    addStyle("b", "micro", {{"vibDepth", 0.4}});
    addStyle("c", "other");
  }

  // Without an argument the renders go to the fixture's own replay folder. Another folder starts
  // with nothing cached.
  Replays make(const fs::path& folder = {}) {
    return Replays(services(), log, {captures, folder.empty() ? replays : folder, exports},
                   {[this] { return live; },
                    [](const std::string& text, const std::string& fallback) { return text.empty() ? fallback : text; }},
                   tag);
  }

  // Writing the same name again replaces the log. A settings file from an earlier call stays in
  // place when no settings are given. The parameter `log` hides the fixture's change log here.
  void capture(const std::string& name, const std::string& log, const std::optional<Json>& settings = {}) {
    std::ofstream(captures / (name + ".midi.jsonl")) << log;
    if (settings) std::ofstream(captures / (name + ".settings.json")) << settings->dump();
  }

  std::size_t logLines() { return log.since(0)["entries"].size(); }
};

TEST(Replays, RepeatingARequestFindsEveryFileAndLogsNothing) {
  ReplayFixture f;
  f.capture("take", notePlayed(0.2, 1.0));
  auto replays = f.make();
  const Json first = replays.replayRender("take", {"a", "c"}, true, "ui");
  ASSERT_EQ(first["renders"].size(), 2u);
  for (const Json& r : first["renders"]) {
    EXPECT_FALSE(r["cached"].get<bool>());
    EXPECT_TRUE(fs::exists(r["file"].get<std::string>()));
    EXPECT_EQ(r["url"], "/replays/" + fs::path(r["file"].get<std::string>()).filename().string());
  }
  EXPECT_EQ(first["renders"][0]["style"], "a");
  EXPECT_EQ(first["renders"][1]["modId"], "other");
  EXPECT_EQ(first["renders"][1]["mod_name"], "other");
  EXPECT_EQ(first["messages"], 4);
  // No recording lies beside this log, so there is no original to offer.
  EXPECT_EQ(first["original"], nullptr);
  ASSERT_EQ(f.logLines(), 1u);
  EXPECT_EQ(f.log.since(0)["entries"][0]["what"], "Đã dựng lại capture take qua 2 style");

  const Json again = replays.replayRender("take", {"a", "c"}, true, "ui");
  for (const Json& r : again["renders"]) {
    EXPECT_TRUE(r["cached"].get<bool>());
    // A hit still reports a time, which must be that of a lookup and not the stored time of a long
    // render.
    EXPECT_LT(r["render_ms"].get<int>(), 1000);
  }
  EXPECT_EQ(again["renders"][1]["file"], first["renders"][1]["file"]);
  // Still the one entry of the first request: finding files is not worth a log line.
  EXPECT_EQ(f.logLines(), 1u);
}

TEST(Replays, TrimmingSetsTheOffsetAndLength) {
  ReplayFixture f;
  f.capture("long", notePlayed(10.0, 69.99));  // first message at 10 s, last at 70 s
  auto replays = f.make();
  const Json trimmed = replays.replayRender("long", {"a"}, true, "ui");
  // The render starts half a second before the first message, 10 - 0.5 = 9.5. It ends 2.5 s after
  // the last one, at 72.5, which leaves 72.5 - 9.5 = 63 s.
  EXPECT_DOUBLE_EQ(trimmed["offset_s"].get<double>(), 9.5);
  EXPECT_DOUBLE_EQ(trimmed["seconds"].get<double>(), 63.0);
  EXPECT_EQ(testing::soundInfo(trimmed["renders"][0]["file"].get<std::string>()).frames, 63 * 48000);
  const Json whole = replays.replayRender("long", {"a"}, false, "ui");
  EXPECT_DOUBLE_EQ(whole["offset_s"].get<double>(), 0.0);
  // Untrimmed, the same end counts from zero: 70 + 2.5 = 72.5.
  EXPECT_DOUBLE_EQ(whole["seconds"].get<double>(), 72.5);
  EXPECT_NE(whole["renders"][0]["file"], trimmed["renders"][0]["file"]);  // the trim flag is in the key
}

TEST(Replays, ACaptureEndingAt1000SecondsRenders900) {
  ReplayFixture f;
  // One late message stretches the log to 1000 s, so its length plus the tail would pass the limit
  // of 900 s.
  f.capture("endless", notePlayed(0.0, 1.0) + line(1000.0, {0xB0, 2, 0}));
  const Json reply = f.make().replayRender("endless", {"a"}, true, "ui");
  EXPECT_DOUBLE_EQ(reply["seconds"].get<double>(), 900.0);
  // The file itself is cut too, not just the reported length: 900 s at 48000 frames a second are
  // 43,200,000 frames.
  EXPECT_EQ(testing::soundInfo(reply["renders"][0]["file"].get<std::string>()).frames, 900LL * 48000);
}

TEST(Replays, AsPlayedRendersOnceAndKeepsItsOwnSettings) {
  ReplayFixture f;
  // The profile appears in the shown name, the mod decides what plays, and the values take the
  // place of a style's.
  const Json settings = {{"profile", "Jazz"}, {"mod", "other"}, {"values", {{"transpose", 2}, {"monitorVolume", 0.5}}}};
  f.capture("take", notePlayed(0.1, 0.8), settings);
  // The same entry twice in one request: the first renders, and the second finds that file and
  // counts as cached.
  const Json reply = f.make().replayRender("take", {"@capture", "@capture"}, true, "api");
  const Json& r = reply["renders"];
  EXPECT_FALSE(r[0]["cached"].get<bool>());
  EXPECT_TRUE(r[1]["cached"].get<bool>());
  EXPECT_EQ(r[0]["file"], r[1]["file"]);
  EXPECT_EQ(r[0]["style"], "@capture");
  EXPECT_EQ(r[0]["name"], "Như lúc chơi (Jazz)");
  EXPECT_EQ(r[0]["modId"], "other");
  EXPECT_NE(r[0]["file"].get<std::string>().find("take__asplayed__"), std::string::npos);

  // Only monitorVolume changed: another name, the same sound.
  Json quieter = settings;
  quieter["values"]["monitorVolume"] = 0.1;
  // The log is written again unchanged, so the new file name can come from the settings alone.
  f.capture("take", notePlayed(0.1, 0.8), quieter);
  const Json other = f.make().replayRender("take", {"@capture"}, true, "api");
  EXPECT_NE(other["renders"][0]["file"], r[0]["file"]);
  // Comparing bytes shows that monitorVolume enters the name without reaching the sound.
  EXPECT_TRUE(fileBytes(other["renders"][0]["file"].get<std::string>()) == fileBytes(r[0]["file"].get<std::string>()));
}

TEST(Replays, SavedDeviceValuesEnterTheNameAndLiveOnesStandInForThem) {
  ReplayFixture f;
  // Saved without settings, so the live device values have to stand in for the missing ones.
  f.capture("plain", notePlayed(0.1, 0.5));
  const std::string liveName = f.make().replayRender("plain", {"a"}, true, "ui")["renders"][0]["file"];
  f.live["transpose"] = 3;
  const std::string transposed = f.make().replayRender("plain", {"a"}, true, "ui")["renders"][0]["file"];
  EXPECT_NE(transposed, liveName);
  f.live["releaseMs"] = 400;  // no device key: the same render
  // A hit proves the name is the one made with transpose 3, although releaseMs has changed since.
  EXPECT_TRUE(f.make().replayRender("plain", {"a"}, true, "ui")["renders"][0]["cached"].get<bool>());
}

TEST(Replays, AStyleRenderedAloneOrInAParallelBatchGivesTheSameBytes) {
  ReplayFixture f;
  // The second phrase begins at 1.3 s, after the first one's last message at 1.21 s, so the times
  // in the log keep rising.
  f.capture("take", notePlayed(0.1, 1.2) + notePlayed(1.3, 2.0, 60));
  // Separate folders keep the two requests from finding each other's file, so "b" is really
  // rendered twice.
  const Json alone = f.make(f.tmp / "alone").replayRender("take", {"b"}, true, "ui");
  const Json batch = f.make(f.tmp / "batch").replayRender("take", {"a", "c", "b"}, true, "ui");
  const fs::path a = alone["renders"][0]["file"].get<std::string>();
  // Replies keep the order of the request, whatever order the parallel renders finish in, so "b"
  // is at index 2.
  const fs::path b = batch["renders"][2]["file"].get<std::string>();
  EXPECT_EQ(a.filename(), b.filename());
  EXPECT_TRUE(fileBytes(a) == fileBytes(b));
}

TEST(Replays, TheEarliestFailingStyleDecidesAndFinishedRendersStay) {
  ReplayFixture f;
  // "broken" exists as a style but names a mod the catalog lacks, while "missing" is no style at
  // all. The two kinds of failure have different messages, which shows the one that was reported.
  f.addStyle("broken", "nowhere");
  f.capture("take", notePlayed(0.1, 0.5));
  auto replays = f.make();
  EXPECT_EQ(errorOf([&] { replays.replayRender("take", {"a", "broken", "missing", "b"}, true, "ui"); }),
            "dòng sax của style 'Style broken' chưa có bộ âm");
  // With the two bad ids swapped the other message comes out: the position decides, not the kind
  // of failure.
  EXPECT_EQ(errorOf([&] { replays.replayRender("take", {"c", "missing", "broken"}, true, "ui"); }),
            "không có style 'missing'");
  // A request that fails logs nothing, even though some of its renders were finished.
  EXPECT_EQ(f.logLines(), 0u);
  // "a" and "c" finished before the failures and stay cached; "b" never started.
  const Json reply = replays.replayRender("take", {"a", "c", "b"}, true, "ui");
  EXPECT_TRUE(reply["renders"][0]["cached"].get<bool>());
  EXPECT_TRUE(reply["renders"][1]["cached"].get<bool>());
  EXPECT_FALSE(reply["renders"][2]["cached"].get<bool>());
}

TEST(Replays, RefusedRequests) {
  ReplayFixture f;
  f.capture("take", notePlayed(0.1, 0.5));
  // A program change and a line without a status byte are present but do not count as something to
  // play.
  f.capture("silent", line(0.1, {0xC0, 5}) + line(0.2, {60, 100}));
  f.capture("lost", notePlayed(0.1, 0.5), Json{{"mod", "gone"}, {"values", Json::object()}});
  // A settings file holding nothing but a profile is refused with the same text as no settings
  // file.
  f.capture("bare", notePlayed(0.1, 0.5), Json{{"profile", "x"}});
  auto replays = f.make();
  // One more than the limit of eight. The empty list above it in the table gets the same message.
  const std::vector<std::string> nine(9, "a");
  const std::pair<std::function<void()>, std::string> cases[] = {
      {[&] { replays.replayRender("nope", {"a"}, true, "ui"); }, "không có capture 'nope'"},
      {[&] { replays.replayRender("../take", {"a"}, true, "ui"); }, "không có capture '../take'"},
      {[&] { replays.replayRender("take", {}, true, "ui"); }, "chọn 1–8 style"},
      {[&] { replays.replayRender("take", nine, true, "ui"); }, "chọn 1–8 style"},
      {[&] { replays.replayRender("silent", {"a"}, true, "ui"); }, "capture này không có tín hiệu MIDI nào"},
      {[&] { replays.replayRender("take", {"@capture"}, true, "ui"); },
       "capture này không có file cài đặt (.settings.json)"},
      {[&] { replays.replayRender("bare", {"@capture"}, true, "ui"); },
       "capture này không có file cài đặt (.settings.json)"},
      {[&] { replays.replayRender("lost", {"@capture"}, true, "ui"); },
       "capture được chơi bằng dòng sax 'gone' chưa cài"},
  };
  for (const auto& [call, message] : cases) EXPECT_EQ(errorOf(call), message);
}

TEST(Replays, ABuildTagChangesEveryReplayName) {
  ReplayFixture f;
  f.capture("take", notePlayed(0.1, 0.5), Json{{"values", Json::object()}, {"mod", "micro"}});
  const Json first = f.make().replayRender("take", {"a", "@capture"}, true, "ui");
  // The files of the first tag are still in the folder, so the misses below can come only from
  // changed names.
  f.tag = "2000";
  const Json second = f.make().replayRender("take", {"a", "@capture"}, true, "ui");
  for (int i = 0; i < 2; ++i) {
    EXPECT_NE(first["renders"][i]["file"], second["renders"][i]["file"]);
    EXPECT_FALSE(second["renders"][i]["cached"].get<bool>());
  }
}

TEST(Replays, ExportsTakeTheNextFreeName) {
  ReplayFixture f;
  f.capture("take", notePlayed(0.1, 0.5));
  auto replays = f.make();
  const Json first = replays.replayExport("take", "a", "ui");
  const Json second = replays.replayExport("take", "a", "ui");
  EXPECT_EQ(first["name"], "take - Style a.wav");
  // A taken name gets a number before the extension, and the first export is left as it was.
  EXPECT_EQ(second["name"], "take - Style a-2.wav");
  EXPECT_TRUE(fileBytes(first["file"].get<std::string>()) == fileBytes(second["file"].get<std::string>()));
  const Json entries = f.log.since(0)["entries"];
  EXPECT_EQ(entries.back()["what"], "Đã xuất WAV take - Style a-2.wav");
}

TEST(Replays, ResolversServeOnlyFinishedWavFilesOfTheirFolder) {
  ReplayFixture f;
  fs::create_directories(f.replays);
  // The three files really exist, so the refusals of "r.WAV" and the partial file below come from
  // their names.
  for (const char* name : {"r.wav", "r.WAV", ".r.wav.12-1.part"}) std::ofstream(f.replays / name) << "x";
  std::ofstream(f.captures / "c.wav") << "x";
  auto replays = f.make();
  EXPECT_EQ(replays.replayFilePath("r.wav"), f.replays / "r.wav");
  EXPECT_EQ(replays.captureAudioPath("c.wav"), f.captures / "c.wav");
  // Seen from the replays folder, "../replays/r.wav" leads to an existing file, so there it is the
  // form of the name that is refused.
  for (const char* name : {"r.WAV", ".r.wav.12-1.part", "../replays/r.wav", "x/r.wav", "a..wav", "missing.wav"}) {
    EXPECT_FALSE(replays.replayFilePath(name)) << name;
    EXPECT_FALSE(replays.captureAudioPath(name)) << name;
  }
}

TEST(Replays, TheCaptureListDescribesEveryLog) {
  ReplayFixture f;
  // UTF-8 bytes of a name with an accented letter and spaces, which must come back percent-encoded
  // in the audio URL.
  const std::string name = "B\xe1\xba\xa3n thu 1";
  // The blank line is not counted but the one that is no JSON is, which makes three messages.
  f.capture(name, line(1.234, {0xB0, 2, 10}) + "\n" + line(5.0, {0x90, 61, 80}) + "not json\n",
            Json{{"profile", "Jazz"}, {"mod", "tenor"}, {"values", Json::object()}});
  std::ofstream(f.captures / (name + ".wav")) << "x";
  f.capture("empty", "");
  // A log of 64,000,000 bytes is listed without being read.
  { std::ofstream(f.captures / "huge.midi.jsonl") << line(0, {0x90, 60, 1}); }
  // Growing the file keeps its valid first line, so the count of 0 below shows that the content
  // was not looked at.
  fs::resize_file(f.captures / "huge.midi.jsonl", 64'000'000);
  std::ofstream(f.captures / "notes.txt") << "x";

  const Json doc = f.make().capturesListJSON();
  EXPECT_EQ(doc["folder"], f.captures.string());
  // The text file is left out, and the recording belongs to its log instead of being an entry of
  // its own.
  ASSERT_EQ(doc["captures"].size(), 3u);
  std::map<std::string, Json> byName;
  for (const Json& c : doc["captures"]) byName[c["name"].get<std::string>()] = c;

  const Json& take = byName.at(name);
  EXPECT_EQ(take["messages"], 3);
  // 1.234 rounded to two decimals.
  EXPECT_DOUBLE_EQ(take["start_s"].get<double>(), 1.23);
  EXPECT_DOUBLE_EQ(take["seconds"].get<double>(), 0.0);  // the last line has no time
  EXPECT_EQ(take["profile"], "Jazz");
  EXPECT_EQ(take["mod"], "tenor");
  EXPECT_EQ(take["has_audio"], true);
  EXPECT_EQ(take["audio_url"], "/captures/B%E1%BA%A3n%20thu%201.wav");
  EXPECT_EQ(take["settings"], true);
  EXPECT_EQ(take["empty"], false);

  const Json& empty = byName.at("empty");
  EXPECT_EQ(empty["messages"], 0);
  EXPECT_EQ(empty["empty"], true);
  // Without a settings file the mod falls back to "alto", while the profile stays null.
  EXPECT_EQ(empty["mod"], "alto");
  EXPECT_EQ(empty["profile"], nullptr);
  EXPECT_EQ(empty["audio_url"], nullptr);

  const Json& huge = byName.at("huge");
  EXPECT_EQ(huge["messages"], 0);
  EXPECT_EQ(huge["bytes"], 64'000'000);
}

}  // namespace
}  // namespace ondrel
