// A capture end to end on one private JACK server (dummy driver): a JACK
// client named like the wind controller plays, the MIDI input logs its
// messages, the live host records what it plays, and the capture reads back
// as the events played, at the times they left the controller.

#include <gtest/gtest.h>

#include <functional>
#include <sndfile.h>

#include <chrono>
#include <cmath>
#include <memory>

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
#include "support/jack_server.h"
#include "support/neutral_voice.h"
#include "support/temp_dir.h"
#include "takes/capture/capture_reader.h"
#include "takes/control/take_control.h"

namespace ondrel::testing {
namespace {

using namespace std::chrono_literals;

class CaptureOverJack : public ::testing::Test {
 protected:
  void SetUp() override {
    BankSpec recipe = measurementBankSpec();
    recipe.lowMidi = 55;
    recipe.noteCount = 20;
    cfg_ = std::make_shared<Config>();
    neutralVoice(*cfg_);
    cfg_->set(ParamId::flushSeconds, 0);  // no stale input to drop on this fresh connection
    ASSERT_TRUE(rig_.start(loadBank(writeBank(dir_ / "bank", recipe)), cfg_));
    lumaro_ = std::make_unique<JackMidiHarness>(rig_.server().name(), "Lumaro");
    MidiManager::Options o;
    system_ = openMidiSystem("Pemblo", "jack");
    o.system = system_;
    o.mainQueue = &rig_.queue();
    midi_ = std::make_unique<MidiManager>(*cfg_, std::move(o));
    midi_->setOnEvent([host = &rig_.host()](const Ev& ev) { host->midiEvent(ev); });
  }

  template <class Pred>
  bool runUntil(Pred done, std::chrono::milliseconds limit) {
    return rig_.runUntil(done, limit);
  }
  void wait(std::chrono::milliseconds d) {
    runUntil([] { return false; }, d);
  }

  TempDir dir_;
  std::shared_ptr<Config> cfg_;
  JackHostRig rig_;
  // Input goes before the host it feeds.
  std::unique_ptr<JackMidiHarness> lumaro_;
  std::shared_ptr<MidiSystem> system_;
  std::unique_ptr<MidiManager> midi_;
  ChangeLog log_;
};

TEST_F(CaptureOverJack, TheCaptureHoldsWhatWasPlayedWhenItWasPlayed) {
  midi_->start("auto");
  ASSERT_TRUE(midi_->connected());
  TakeControl takes(TakeControl::Services{rig_.host(), *midi_, *cfg_, log_, dir_ / "rec",
                                          [] { return TakeControl::ActiveIds{"s", "alto"}; }});
  const Json started = takes.startCapture(std::string("jack take"), "ui");
  ASSERT_EQ(started["ok"], true);
  // Input is stamped on JACK's clock, which a busy machine can leave behind
  // the program's by more than a period: play a moment after the start, so no
  // message lands before it (lines stamped before the start are not read).
  wait(500ms);

  const std::vector<std::vector<std::uint8_t>> played{{0xB0, 2, 110}, {0x90, 67, 100}, {0x80, 67, 0}, {0xB0, 2, 0}};
  // When each message that was captured left the controller: a message a
  // missed cycle lost is played again.
  std::vector<std::uint64_t> sent;
  for (std::size_t i = 0; i < played.size(); ++i) {
    ASSERT_TRUE(lumaro_->sendUntilArrived(
        {{played[i], 0}}, [&] { return midi_->capCount() >= static_cast<std::int64_t>(i + 1); },
        [&] { return system_->inputGaps(); },
        [&](const std::function<bool()>& arrived) { return runUntil(arrived, 10s); }))
        << "message " << i << ": " << midi_->capCount() << " captured";
    sent.push_back(lumaro_->sentTimes().back());
    wait(150ms);
  }
  wait(200ms);
  const Json stopped = takes.stopCapture("ui");
  ASSERT_EQ(stopped["ok"], true);
  EXPECT_EQ(stopped["messages"], 4);

  const Capture cap = readCapture(started["midi"].get<std::string>());
  ASSERT_EQ(cap.events.size(), 4u) << cap.data;
  EXPECT_EQ(cap.events[0], (CaptureEvent{cap.events[0].t, EvKind::cc, 2, 110}));
  EXPECT_EQ(cap.events[1], (CaptureEvent{cap.events[1].t, EvKind::noteOn, 67, 100}));
  EXPECT_EQ(cap.events[2], (CaptureEvent{cap.events[2].t, EvKind::noteOff, 67, 0}));
  EXPECT_EQ(cap.events[3], (CaptureEvent{cap.events[3].t, EvKind::cc, 2, 0}));
  EXPECT_GE(cap.first, 0.0);
  // Intervals as the controller sent them (on JACK's clock), within a period
  // of the cycle each arrived in, and one more for the rounding of JACK's
  // frame-to-time conversion on a busy machine.
  const double period = static_cast<double>(rig_.server().period()) / JackServer::kSampleRate;
  for (std::size_t i = 1; i < 4; ++i) {
    const double heard = cap.events[i].t - cap.events[0].t;
    const double played = static_cast<double>(sent[i] - sent[0]) * 1e-6;
    EXPECT_NEAR(heard, played, 2 * period) << "message " << i;
  }

  // The audio beside it holds the note.
  SF_INFO info{};
  SNDFILE* wav = sf_open(started["audio"].get<std::string>().c_str(), SFM_READ, &info);
  ASSERT_TRUE(wav);
  std::vector<float> frames(static_cast<std::size_t>(info.frames * info.channels));
  sf_readf_float(wav, frames.data(), info.frames);
  sf_close(wav);
  double energy = 0;
  for (float x : frames) energy += static_cast<double>(x) * x;
  EXPECT_GT(std::sqrt(energy / std::max<std::size_t>(1, frames.size())), 0.005) << "the take is not silent";

  const auto settings = captureSettings(dir_ / "rec" / "captures", "jack take");
  ASSERT_TRUE(settings);
  EXPECT_EQ((*settings)["midi"]["source"], midi_->connected()->name);
  EXPECT_EQ((*settings)["midi"]["flute_mode"], nullptr);  // no breath before the start
  EXPECT_EQ((*settings)["output"]["sample_rate"], 48000.0);
}

}  // namespace
}  // namespace ondrel::testing
