/*
 * Runs TakeControl on a TakesRig, feeding it MIDI with play and audio with pump, and compares
 * three results of each start and stop: the JSON reply, the files in the recording and capture
 * folders, and the lines of the rig's log. One TakeControl holds a single take at a time, so a
 * test that makes several has to stop each before the next start. Default names come from a time
 * that stands still, which is why whole names can be compared.
 */
#include "common/json_read.h"
#include "takes/control/take_control.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "model/core_error.h"
#include "takes/capture/capture_reader.h"
#include "support/small_disk.h"
#include "support/temp_dir.h"
#include "takes/takes_rig.h"
#include "support/error_of.h"

namespace ondrel {
namespace {

namespace fs = std::filesystem;
using testing::errorOf;
using testing::TakesRig;
using ::testing::HasSubstr;

// The files of each round stay on disk, so the next round finds its base taken. Rounds 0 and 1
// give no name and round 2 spells out the default one, yet all are numbered alike: the plain base,
// then -2, then -3.
TEST(TakeControl, CaptureBasesAreFreeOverAllFourFilesAndShareOneBase) {
  TakesRig rig;
  TakeControl takes(rig.controlServices());
  std::vector<std::string> bases;
  for (int i = 0; i < 3; ++i) {
    const Json started = takes.startCapture(i < 2 ? std::nullopt : std::optional<std::string>("Capture_2024-03-05_21-07-09"), "ui");
    ASSERT_EQ(started["ok"], true);
    const fs::path midi = started["midi"].get<std::string>();
    // 11 is the length of .midi.jsonl; cutting it off leaves the base to which the other suffixes
    // are joined.
    const std::string base = midi.filename().string().substr(0, midi.filename().string().size() - 11);
    bases.push_back(base);
    EXPECT_EQ(started["audio"], (rig.captures / (base + ".wav")).string());
    rig.play({0xB0, 2, 100});
    rig.play({0x90, 60, 90});
    rig.pump();
    const Json stopped = takes.stopCapture("ui");
    ASSERT_EQ(stopped["ok"], true);
    EXPECT_EQ(stopped["messages"], 2);
    EXPECT_EQ(stopped["audio"], started["audio"]);
    for (const char* suffix : {".midi.jsonl", ".wav", ".settings.json", ".performance.json"})
      EXPECT_TRUE(fs::exists(rig.captures / (base + suffix))) << base << suffix;
  }
  EXPECT_EQ(bases, (std::vector<std::string>{"Capture_2024-03-05_21-07-09", "Capture_2024-03-05_21-07-09-2",
                                             "Capture_2024-03-05_21-07-09-3"}));
  // Only the settings document of a fourth name is there: it still takes the name.
  fs::create_directories(rig.captures);
  // If only the MIDI or audio name were tested, the new capture would share its base with this
  // older settings document.
  std::ofstream(rig.captures / "solo.settings.json") << "{}";
  const Json fourth = takes.startCapture(std::string("solo"), "ui");
  EXPECT_EQ(fourth["midi"], (rig.captures / "solo-2.midi.jsonl").string());
  takes.stopCapture("ui");
  EXPECT_EQ(rig.logTexts().front(), "Bắt đầu ghi tín hiệu MIDI + âm thanh: Capture_2024-03-05_21-07-09");
  // rfind with position 0 can match only at the start, so this is a prefix test that leaves the
  // rest of the line open.
  EXPECT_EQ(rig.logTexts()[1].rfind("Đã ghi 2 tín hiệu MIDI (", 0), 0u) << rig.logTexts()[1];
}

// The cases share one rig and their files stay, so the order matters: the blank name takes the
// default base, the three dots clean to nothing and get -2, and no name at all gets -3. Another
// case that falls back to the default would shift these numbers. Characters such as / and ? and
// control characters are dropped, outer spaces and dots are trimmed, and a run of inner dots
// shrinks to one.
TEST(TakeControl, NamesAreCleaned) {
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {std::string("my/take?"), "mytake"},
      {std::string("   "), "Ondrel_2024-03-05_21-07-09"},
      {std::string("  solo  "), "solo"},
      {std::string("a\tb\x01"), "ab"},
      {std::string("..a...b.."), "a.b"},
      {std::string("..."), "Ondrel_2024-03-05_21-07-09-2"},
      {std::nullopt, "Ondrel_2024-03-05_21-07-09-3"},
  };
  TakesRig rig;
  TakeControl takes(rig.controlServices());
  for (const auto& [name, base] : cases) {
    SCOPED_TRACE(name.value_or("<none>"));
    const fs::path file = takes.startRecording(name, "ui");
    EXPECT_EQ(file, rig.recordings / (base + ".wav"));
    rig.pump(4096);
    EXPECT_EQ(takes.stopRecording("ui")["ok"], true);
  }
  EXPECT_EQ(rig.logTexts()[0], "Bắt đầu ghi âm: mytake.wav");
  // 4096 frames at 48 kHz last about 0.085 s, so the pattern accepts any first decimal.
  EXPECT_THAT(rig.logTexts()[1], ::testing::MatchesRegex("Đã ghi âm mytake\\.wav \\(0\\.[0-9] s\\)"));
}

// A refused stop is an ordinary reply with ok false and an error text, whereas a refused start
// throws.
TEST(TakeControl, StopsAndTheStatusDocument) {
  TakesRig rig;
  TakeControl takes(rig.controlServices());
  EXPECT_EQ(takes.captureJSON(), (Json{{"active", false}, {"seconds", 0.0}, {"messages", 0}, {"file", nullptr}}));
  EXPECT_EQ(takes.stopRecording("ui"), (Json{{"ok", false}, {"error", "không đang ghi âm"}}));
  EXPECT_EQ(takes.stopCapture("ui"), (Json{{"ok", false}, {"error", "không đang ghi tín hiệu"}}));

  // A recording without events has no performance log.
  const fs::path wav = takes.startRecording(std::string("quiet"), "ui");
  // At the rig's 48 kHz this is exactly the 1.0 s expected in the reply.
  rig.pump(48000);
  const Json stopped = takes.stopRecording("ui");
  EXPECT_EQ(stopped["file"], wav.string());
  EXPECT_EQ(stopped["performance"], nullptr);
  EXPECT_EQ(stopped["seconds"], 1.0);
  EXPECT_FALSE(stopped.contains("incomplete"));
  EXPECT_EQ(takes.stopRecording("ui")["error"], "không đang ghi âm");

  const Json started = takes.startCapture(std::string("live"), "agent");
  rig.play({0x90, 62, 80});
  rig.play({0x80, 62, 0});
  rig.play({0xB0, 2, 30});
  const Json running = takes.captureJSON();
  EXPECT_EQ(running["active"], true);
  EXPECT_EQ(running["messages"], 3);
  EXPECT_EQ(running["file"], started["midi"]);
  takes.stopCapture("agent");
  // Stopping resets the time and the file but keeps the count of the last capture, so messages is
  // still 3 here, where it was 0 before the first capture.
  EXPECT_EQ(takes.captureJSON(), (Json{{"active", false}, {"seconds", 0.0}, {"messages", 3}, {"file", nullptr}}));
  EXPECT_EQ(takes.stopCapture("agent")["error"], "không đang ghi tín hiệu");
  // Two takes started and stopped make the four entries.
  EXPECT_EQ(rig.log.since(0)["entries"].size(), 4u);  // the refusals logged nothing
}

// A take cut short by a full disk says so in its stop reply and in the
// change log, with how much audio is missing, and keeps what was written.
TEST(TakeControl, ATakeCutShortByAFullDiskSaysSo) {
  testing::TempDir tmp;
  testing::SmallDisk disk(tmp / "disk", 256 * 1024);  // under a second of audio
  RecordProperty("disk", disk.mounted() ? "a 256 KiB tmpfs" : "files held to 256 KiB");
  TakesRig rig;
  disk.arm();
  auto services = rig.controlServices();
  // Only this path is replaced, yet the capture is expected to run out of room too: its folder
  // lies under the recordings folder.
  services.recordings = disk.path();
  TakeControl takes(services);
  for (const bool capture : {true, false}) {
    SCOPED_TRACE(capture ? "capture" : "recording");
    fs::path wav;
    if (capture) {
      wav = takes.startCapture(std::string("full"), "ui")["audio"].get<std::string>();
    } else {
      wav = takes.startRecording(std::string("full"), "ui");
    }
    rig.play({0x90, 60, 90});
    // Three seconds go to a disk that holds less than one, so over two should be missing; the
    // bound of 1.5 below leaves some slack.
    rig.pump(3 * 48000);
    const Json stopped = capture ? takes.stopCapture("ui") : takes.stopRecording("ui");
    EXPECT_EQ(stopped["ok"], true);
    ASSERT_TRUE(stopped.contains("incomplete")) << stopped;
    const Json& lost = stopped["incomplete"];
    EXPECT_GT(lost["seconds"].get<double>(), 1.5) << stopped;
    EXPECT_THAT(lost["error"].get<std::string>(), HasSubstr("không ghi được vào file âm thanh")) << stopped;
    EXPECT_EQ(lost.contains("messages"), capture) << stopped;
    if (!capture) {
      // Kept and missing time have to add up to the 3 s pumped: with 0.9 s kept, about 2.1 s must
      // be reported missing.
      EXPECT_NEAR(stopped["seconds"].get<double>() + lost["seconds"].get<double>(), 3.0, 0.2) << stopped;
    }
    const auto lines = rig.logTexts();
    EXPECT_THAT(lines.back(), HasSubstr("Bản thu full" + std::string(capture ? "" : ".wav") + " không trọn vẹn (thiếu "));
    EXPECT_THAT(lines.back(), HasSubstr("Phần đã ghi vẫn được giữ."));
    EXPECT_GT(fs::file_size(wav), 100'000u) << "what was written stays";
    // The second round needs the room back, or the recording would start on a disk that the
    // capture has already filled.
    for (const auto& entry : fs::directory_iterator(disk.path())) fs::remove_all(entry.path());
  }
}

// A start refused during another take must leave no file and no active MIDI capture behind. The
// error names the kind of take that is running, not the kind that was asked for.
TEST(TakeControl, OneTakeAtATime) {
  TakesRig rig;
  TakeControl takes(rig.controlServices());
  takes.startRecording(std::string("rec"), "ui");
  EXPECT_EQ(errorOf([&] { takes.startCapture(std::string("cap"), "ui"); }), "đang ghi âm");
  EXPECT_EQ(errorOf([&] { takes.startRecording(std::string("again"), "ui"); }), "đang ghi âm");
  EXPECT_FALSE(fs::exists(rig.captures / "cap.midi.jsonl"));
  EXPECT_FALSE(rig.midi->captureState().active);

  // A capture stop during a plain recording stops the recording, as asked.
  rig.pump(4096);
  // The reply speaks of captures only, so ok is false although this call does end the recording
  // and keep its file.
  EXPECT_EQ(takes.stopCapture("ui"), (Json{{"ok", false}, {"error", "không đang ghi tín hiệu"}}));
  EXPECT_FALSE(rig.audio.host->recording().active);
  EXPECT_TRUE(fs::exists(rig.recordings / "rec.wav"));

  takes.startCapture(std::string("cap"), "ui");
  EXPECT_EQ(errorOf([&] { takes.startRecording(std::string("rec2"), "ui"); }), "đang ghi tín hiệu");
  EXPECT_EQ(errorOf([&] { takes.startCapture(std::string("cap2"), "ui"); }), "đang ghi tín hiệu");
  EXPECT_FALSE(fs::exists(rig.recordings / "rec2.wav"));

  // At program end the capture is closed, audio and MIDI.
  rig.play({0x90, 60, 90});
  rig.pump(4096);
  // No stopCapture comes first, so reading the one event back shows that shutdown alone completes
  // the MIDI file.
  takes.shutdown();
  EXPECT_FALSE(rig.midi->captureState().active);
  EXPECT_FALSE(rig.audio.host->recording().active);
  EXPECT_EQ(readCapture(rig.captures / "cap.midi.jsonl").events.size(), 1u);
}

// Without running audio startCapture throws, and the MIDI side must not stay active. is_empty
// itself throws for a folder that does not exist, so the check needs a captures folder that is
// present and holds nothing.
TEST(TakeControl, AFailedAudioStartLeavesNothingRunning) {
  TakesRig rig(/*startAudio=*/false);
  TakeControl takes(rig.controlServices());
  EXPECT_THROW(takes.startCapture(std::string("cap"), "ui"), std::logic_error);
  EXPECT_FALSE(rig.midi->captureState().active);
  EXPECT_TRUE(fs::is_empty(rig.captures));
  EXPECT_TRUE(rig.logTexts().empty());
}

TEST(TakeControl, SettingsDocument) {
  TakesRig rig;
  TakeControl takes(rig.controlServices());
  // Set before the start so that the capture's document carries it. Nothing changes the settings
  // later, so the snapshot taken below can still be compared with that document.
  rig.audio.cfg->set("tuneA4", 442);
  takes.startCapture(std::string("doc"), "ui");
  takes.stopCapture("ui");
  const auto doc = captureSettings(rig.captures, "doc");
  ASSERT_TRUE(doc);
  EXPECT_EQ((*doc)["profile"], "warm");
  EXPECT_EQ((*doc)["mod"], "alto");
  EXPECT_EQ((*doc)["values"]["tuneA4"], 442);  // device keys included
  EXPECT_EQ((*doc)["values"], rig.audio.cfg->snapshot(true));
  EXPECT_EQ((*doc)["midi"], (Json{{"source", "Lumaro PRO"}, {"type", "usb"}, {"flute_mode", nullptr}}));
  EXPECT_EQ((*doc)["output"], (Json{{"device", "Fake Output"}, {"bluetooth", false}, {"sample_rate", 48000.0}}));
  // Minutes and seconds match the time in the default names, while the hour is open and the day
  // may be the 5th or 6th, so a whole-hour offset from UTC passes.
  EXPECT_THAT((*doc)["started"].get<std::string>(), ::testing::MatchesRegex("2024-03-0[56]T[0-9]{2}:07:09Z"));

  // Breath seen: the mode is named.
  rig.play({0xB0, 2, 40});
  const Json withBreath = takes.captureSettingsDocument();
  EXPECT_EQ(withBreath["midi"]["flute_mode"], "normal");
}

TEST(TakeControl, AFailedSettingsWriteDoesNotStopTheCapture) {
  TakesRig rig;
  auto services = rig.controlServices();
  // The settings write goes through this replaceable function, so it can fail alone while the MIDI
  // file is written as usual.
  services.writeNewFile = [](const fs::path& p, std::string_view) -> bool {
    throw std::system_error(EIO, std::generic_category(), p.string());
  };
  TakeControl takes(services);
  EXPECT_EQ(takes.startCapture(std::string("nosettings"), "ui")["ok"], true);
  rig.play({0x90, 60, 90});
  EXPECT_EQ(takes.stopCapture("ui")["messages"], 1);
  EXPECT_FALSE(captureSettings(rig.captures, "nosettings"));
  EXPECT_TRUE(fs::exists(rig.captures / "nosettings.midi.jsonl"));
}

}  // namespace
}  // namespace ondrel
