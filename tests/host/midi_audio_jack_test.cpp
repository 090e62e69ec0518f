// The whole input-to-sound path on one private JACK server (dummy driver, no
// sound card): a JACK client named like the wind controller plays, the MIDI
// input chooses it and hands its events to the live host, and a recording
// client of the test hears the program's output ports. The test thread plays
// the main thread and iterates the GLib main queue while it waits.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <numbers>
#include <thread>
#include <utility>
#include <vector>

#include "engine/bank/bank.h"
#include "host/audio_host/audio_host.h"
#include "host/midi/midi_backend.h"
#include "host/midi/midi_manager.h"
#include "settings/config.h"
#include "support/bank_builder.h"
#include "support/jack_midi_harness.h"
#include "support/jack_host_rig.h"
#include "support/neutral_voice.h"
#include "support/signal_measure.h"
#include "support/temp_dir.h"

namespace ondrel::testing {
namespace {

using namespace std::chrono_literals;

class MidiAudioEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    spec_ = measurementBankSpec();
    spec_.lowMidi = 55;
    spec_.noteCount = 20;
    auto cfg = std::make_shared<Config>();
    neutralVoice(*cfg);
    cfg->set(ParamId::flushSeconds, 0);  // no stale input to drop on this fresh connection
    ASSERT_TRUE(rig_.start(loadBank(writeBank(dir_ / "bank", spec_)), cfg));

    // Another instrument, listed first, that the automatic choice must pass over.
    synth_ = std::make_unique<JackMidiHarness>(rig_.server().name(), "Synth");
    lumaro_ = std::make_unique<JackMidiHarness>(rig_.server().name(), "Lumaro");
    MidiManager::Options o;
    system_ = openMidiSystem("Pemblo", "jack");
    ASSERT_EQ(system_->backendName(), "jack");
    o.system = system_;
    o.mainQueue = &rig_.queue();
    midi_ = std::make_unique<MidiManager>(*cfg, std::move(o));
    // As the program wires it: every parsed event goes to the live host.
    midi_->setOnEvent([this, host = &rig_.host()](const Ev& ev) {
      host->midiEvent(ev);
      ++events_;
    });
  }

  bool record(std::int64_t frames) { return rig_.record(frames); }
  // The controller plays `messages` in one cycle until `arrived`, again
  // when a cycle the program missed lost them.
  bool play(const std::vector<JackMidiHarness::AtFrame>& messages, const std::function<bool()>& arrived) {
    return lumaro_->sendUntilArrived(
        messages, arrived, [this] { return system_->inputGaps(); },
        [this](const std::function<bool()>& done) { return rig_.runUntil(done, std::chrono::seconds(10)); });
  }

  TempDir dir_;
  BankSpec spec_;
  JackHostRig rig_;
  // What feeds the host goes first.
  std::unique_ptr<JackMidiHarness> synth_, lumaro_;
  std::shared_ptr<MidiSystem> system_;
  std::unique_ptr<MidiManager> midi_;
  std::atomic<int> events_{0};  // events that reached the host
};

TEST_F(MidiAudioEndToEnd, TheControllersBreathAndNoteSoundAtTheirPitchAfterSilence) {
  midi_->start("auto");
  ASSERT_TRUE(midi_->connected());
  EXPECT_EQ(midi_->connected()->name, "Lumaro:out");

  // The instrument not chosen plays first: nothing of it may be heard.
  synth_->send({0xB0, 2, 110});
  synth_->send({0x90, 72, 100});
  ASSERT_TRUE(record(9600));
  const std::int64_t sentAt = rig_.recorder().frames();
  const int xrunsBefore = rig_.recorder().xruns();
  // A loaded machine may deliver the note some cycles late: from its onset on.
  std::int64_t noteAt = -1;
  ASSERT_TRUE(play({{{0xB0, 2, 110}, 0}, {{0x90, 67, 100}, 0}},  // G4
                   [&] {
                     const auto heard = rig_.recorder().channel(0, sentAt, rig_.recorder().frames());
                     for (std::size_t i = 0; i < heard.size(); ++i)
                       if (std::abs(heard[i]) > 1e-6f) {
                         noteAt = sentAt + static_cast<std::int64_t>(i);
                         return true;
                       }
                     return false;
                   }))
      << "the controller's note is never heard";
  ASSERT_TRUE(rig_.runUntil([&] { return rig_.recorder().frames() >= noteAt + 48000; }, std::chrono::seconds(30)));

  const auto before = rig_.recorder().channel(0, 0, noteAt);
  EXPECT_LT(peak(before), 1e-6f) << "silence before the controller's note";
  const auto after = rig_.recorder().channel(0, noteAt + 9600, noteAt + 33600);
  EXPECT_GT(rms(after), 0.01);
  EXPECT_NEAR(medianPeriodHz(after, 48000), loopHz(spec_, 67), 1.0);
  // Both ports carry the voice, but for cycles torn around an xrun.
  const int xruns = rig_.recorder().xruns() - xrunsBefore;
  EXPECT_LE(rig_.recorder().cyclesWhereChannelsDiffer(noteAt + 9600, noteAt + 33600), 2 * xruns) << xruns << " xruns";

  // The note's end reaches the voice the same way: the sound dies away.
  const int eventsBefore = events_.load();
  ASSERT_TRUE(play({{{0x80, 67, 0}, 0}, {{0xB0, 2, 0}, 0}}, [&] { return events_.load() >= eventsBefore + 2; }));
  const std::int64_t offAt = rig_.recorder().frames();
  ASSERT_TRUE(record(48000));
  EXPECT_LT(rms(rig_.recorder().channel(0, offAt + 38400, offAt + 48000)), rms(after) * 0.01) << "released";
  EXPECT_FALSE(rig_.host().audioStalled());
}

}  // namespace
}  // namespace ondrel::testing
