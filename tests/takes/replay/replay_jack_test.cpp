// A capture made over a private JACK server (dummy driver) replayed offline:
// a JACK client named like the wind controller plays a note into the live
// host while the capture runs; the capture's log, rendered again through two
// styles of the mod the host played, holds the note at its pitch, and its
// rendering as played sounds like the capture's own recording.

#include <gtest/gtest.h>
#include <sndfile.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <memory>
#include <vector>

#include "common/json_read.h"
#include "model/change_log.h"
#include "engine/bank/bank.h"
#include "host/audio_host/audio_host.h"
#include "host/midi/midi_backend.h"
#include "host/midi/midi_manager.h"
#include "settings/config.h"
#include "support/bank_builder.h"
#include "support/jack_host_rig.h"
#include "support/jack_midi_harness.h"
#include "support/mod_builder.h"
#include "support/neutral_voice.h"
#include "support/signal_measure.h"
#include "takes/compare/audio_compare.h"
#include "takes/control/take_control.h"
#include "takes/render_fixture.h"
#include "takes/replay/replays.h"

namespace ondrel::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Mono samples of a rendered file between two times.
std::vector<float> segment(const fs::path& file, double from, double to) {
  SF_INFO info{};
  SNDFILE* f = sf_open(file.c_str(), SFM_READ, &info);
  if (!f) return {};
  std::vector<float> frames(static_cast<std::size_t>(info.frames * info.channels));
  sf_readf_float(f, frames.data(), info.frames);
  sf_close(f);
  std::vector<float> out;
  const auto first = static_cast<sf_count_t>(from * info.samplerate);
  const auto last = std::min(info.frames, static_cast<sf_count_t>(to * info.samplerate));
  for (sf_count_t i = first; i < last; ++i) out.push_back(frames[static_cast<std::size_t>(i * info.channels)]);
  return out;
}

TEST(ReplayOverJack, ACaptureReplaysAtItsPitchAndAsPlayedSoundsLikeItsRecording) {
  RenderFixture f;
  BankSpec recipe = measurementBankSpec();
  recipe.lowMidi = 55;
  recipe.noteCount = 20;
  // Harmonics across the whole band the timbre score reads, so it measures
  // the tone rather than the faint rest of a nearly pure one.
  recipe.harmonics.clear();
  for (int n = 1; n <= 30; ++n) recipe.harmonics.push_back(1.0 / n);
  ModBuilder(f.mods, "sax").set("status", "ready").set("order", 0).bank(recipe).write();
  f.catalog->reload();
  const auto mod = f.catalog->get("sax");
  ASSERT_TRUE(mod && mod->ready());
  f.addStyle("plain", "sax");
  f.addStyle("vibrant", "sax", {{"vibDepth", 0.4}, {"edge", 1.2}});

  auto cfg = std::make_shared<Config>();
  neutralVoice(*cfg);
  cfg->set(ParamId::flushSeconds, 0);
  JackHostRig rig;
  ASSERT_TRUE(rig.start(mod->loadBank(), cfg));
  JackMidiHarness lumaro(rig.server().name(), "Lumaro");
  MidiManager::Options o;
  const auto system = openMidiSystem("Pemblo", "jack");
  o.system = system;
  o.mainQueue = &rig.queue();
  MidiManager midi(*cfg, std::move(o));
  midi.setOnEvent([host = &rig.host()](const Ev& ev) { host->midiEvent(ev); });
  midi.start("auto");
  ASSERT_TRUE(midi.connected());

  TakeControl takes(TakeControl::Services{rig.host(), midi, *cfg, f.log, f.tmp / "recordings",
                                          [] { return TakeControl::ActiveIds{"plain", "sax"}; }});
  const Json started = takes.startCapture(std::string("held note"), "ui");
  ASSERT_EQ(started["ok"], true) << started;
  // JACK's clock may trail the program's on a busy machine: play a moment
  // after the start, so no message is stamped before it.
  rig.runUntil([] { return false; }, 500ms);
  const std::int64_t gapsBefore = system->inputGaps();
  const auto play = [&](const std::vector<JackMidiHarness::AtFrame>& messages) {
    const std::int64_t want = midi.capCount() + static_cast<std::int64_t>(messages.size());
    return lumaro.sendUntilArrived(
        messages, [&] { return midi.capCount() >= want; }, [&] { return system->inputGaps(); },
        [&](const std::function<bool()>& arrived) { return rig.runUntil(arrived, 10s); });
  };
  ASSERT_TRUE(play({{{0xB0, 2, 110}, 0}, {{0x90, 67, 100}, 0}})) << midi.capCount() << " captured";
  rig.runUntil([] { return false; }, 1500ms);
  ASSERT_TRUE(play({{{0x80, 67, 0}, 0}, {{0xB0, 2, 0}, 0}})) << midi.capCount() << " captured";
  if (system->inputGaps() == gapsBefore) {
    EXPECT_EQ(midi.capCount(), 4) << "each message captured once";
  }
  // The release dies away in the recording as in the replay's tail.
  rig.runUntil([] { return false; }, 2500ms);
  const Json stopped = takes.stopCapture("ui");
  ASSERT_EQ(stopped["ok"], true) << stopped;

  Replays replays(f.services(), f.log, {f.captures, f.replays, f.exports},
                  {[cfg] { return cfg->snapshot(true); },
                   [](const std::string& text, const std::string& fallback) { return text.empty() ? fallback : text; }},
                  "jack");
  std::string capture = fs::path(started["midi"].get<std::string>()).filename().string();
  capture.resize(capture.size() - std::string(".midi.jsonl").size());
  const Json reply = replays.replayRender(capture, {"plain", "vibrant", "@capture"}, true, "ui");
  ASSERT_EQ(reply["renders"].size(), 3u) << reply;

  // Trimmed: the first message sits half a second into each render, and the
  // note sounds for about 1.5 s from there (G4, 392 Hz).
  for (const Json& r : reply["renders"]) {
    const auto note = segment(r["file"].get<std::string>(), Replays::kLeadIn + 0.3, Replays::kLeadIn + 1.3);
    ASSERT_GE(note.size(), 40000u) << r["style"];
    EXPECT_GT(rms(note), 0.01) << r["style"];
    EXPECT_NEAR(medianHz(note, 48000, 300, 500), 392.0, 4.0) << r["style"];
  }

  // As played, against what the host recorded while the capture ran.
  ASSERT_TRUE(reply["original"].is_object()) << reply;
  const auto score = AudioCompare::timbreScore(reply["original"]["file"].get<std::string>(),
                                               reply["renders"][2]["file"].get<std::string>());
  ASSERT_TRUE(score);
  EXPECT_GE((*score)["score"].get<double>(), 90.0) << *score;
}

}  // namespace
}  // namespace ondrel::testing
