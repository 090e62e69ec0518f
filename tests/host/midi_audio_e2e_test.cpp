// The whole input-to-sound path on one private JACK server (dummy driver, no
// sound card): a JACK client named like the wind controller plays, the MIDI
// input chooses it and hands its events to the live host, and a recording
// client of the test hears the program's output ports. The test thread plays
// the main thread and iterates the GLib main queue while it waits.

#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <numbers>
#include <thread>
#include <utility>
#include <vector>

#include "common/main_queue.h"
#include "engine/bank/bank.h"
#include "host/audio/rtaudio_device.h"
#include "host/audio_host/audio_host.h"
#include "host/midi/midi_backend.h"
#include "host/midi/midi_manager.h"
#include "settings/config.h"
#include "support/bank_builder.h"
#include "support/jack_audio_recorder.h"
#include "support/jack_midi_harness.h"
#include "support/jack_server.h"
#include "support/plain_voice.h"
#include "support/signal_measure.h"
#include "support/temp_dir.h"

namespace ondrel::testing {
namespace {

using namespace std::chrono_literals;

class MidiAudioEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<JackServer>();
    server_->makeDefault();
    setenv("ONDREL_AUDIO_BACKEND", "jack", 1);
    context_ = g_main_context_new();
    queue_ = std::make_unique<GlibMainQueue>(context_);

    spec_ = measurementBankSpec();
    spec_.lowMidi = 55;
    spec_.noteCount = 20;
    cfg_ = std::make_shared<Config>();
    plainVoice(*cfg_);
    cfg_->set(ParamId::flushSeconds, 0);  // no stale input to drop on this fresh connection

    host_ = std::make_unique<AudioHost>(loadBank(writeBank(dir_ / "bank", spec_)), cfg_,
                                        std::make_unique<RtAudioDevice>("Ondrel"), *queue_);
    host_->start();
    recorder_ = std::make_unique<JackAudioRecorder>("recorder");
    ASSERT_TRUE(recorder_->waitAndConnect("Ondrel", 5s));
    ASSERT_TRUE(recorder_->waitFrames(1024, 5s));

    // Another instrument, listed first, that the automatic choice must pass over.
    synth_ = std::make_unique<JackMidiHarness>(server_->name(), "Synth");
    lumaro_ = std::make_unique<JackMidiHarness>(server_->name(), "Lumaro");
    MidiManager::Options o;
    o.system = openMidiSystem("Pemblo", "jack");
    ASSERT_EQ(o.system->backendName(), "jack");
    o.mainQueue = queue_.get();
    midi_ = std::make_unique<MidiManager>(*cfg_, std::move(o));
    // As the program wires it: every parsed event goes to the live host.
    midi_->setOnEvent([host = host_.get()](const Ev& ev) { host->midiEvent(ev); });
  }

  void TearDown() override {
    midi_.reset();  // stops input before the host it feeds goes
    lumaro_.reset();
    synth_.reset();
    recorder_.reset();
    host_.reset();
    queue_.reset();
    if (context_) g_main_context_unref(context_);
    server_.reset();
    unsetenv("ONDREL_AUDIO_BACKEND");
  }

  // The test thread is the main thread: it runs the main queue's work while
  // it waits.
  template <class Pred>
  bool runUntil(Pred done, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      while (g_main_context_iteration(context_, FALSE)) {
      }
      std::this_thread::sleep_for(2ms);
    }
    return true;
  }
  bool record(std::int64_t frames) {
    const std::int64_t target = recorder_->frames() + frames;
    return runUntil([&] { return recorder_->frames() >= target; }, 10s);
  }

  TempDir dir_;
  BankSpec spec_;
  std::unique_ptr<JackServer> server_;
  GMainContext* context_ = nullptr;
  std::unique_ptr<GlibMainQueue> queue_;
  std::shared_ptr<Config> cfg_;
  std::unique_ptr<AudioHost> host_;
  std::unique_ptr<JackAudioRecorder> recorder_;
  std::unique_ptr<JackMidiHarness> synth_, lumaro_;
  std::unique_ptr<MidiManager> midi_;
};

TEST_F(MidiAudioEndToEnd, TheControllersBreathAndNoteSoundAtTheirPitchAfterSilence) {
  midi_->start("auto");
  ASSERT_TRUE(midi_->connected());
  EXPECT_EQ(midi_->connected()->name, "Lumaro:out");

  // The instrument not chosen plays first: nothing of it may be heard.
  synth_->send({0xB0, 2, 110});
  synth_->send({0x90, 72, 100});
  ASSERT_TRUE(record(9600));
  const std::int64_t noteAt = recorder_->frames();
  lumaro_->send({0xB0, 2, 110});
  lumaro_->send({0x90, 67, 100});  // G4
  ASSERT_TRUE(record(48000));

  const auto before = recorder_->channel(0, 0, noteAt);
  EXPECT_LT(peak(before), 1e-6f) << "silence before the controller's note";
  const auto after = recorder_->channel(0, noteAt + 9600, noteAt + 33600);
  EXPECT_GT(rms(after), 0.01);
  EXPECT_NEAR(dominantHz(after, 48000, 340, 460), loopHz(spec_, 67), 1.0);
  EXPECT_EQ(recorder_->channel(1, noteAt + 9600, noteAt + 33600), after) << "both ports carry the voice";

  // The note's end reaches the voice the same way: the sound dies away.
  lumaro_->send({0x80, 67, 0});
  lumaro_->send({0xB0, 2, 0});
  const std::int64_t offAt = recorder_->frames();
  ASSERT_TRUE(record(48000));
  EXPECT_LT(rms(recorder_->channel(0, offAt + 38400, offAt + 48000)), rms(after) * 0.01) << "released";
  EXPECT_FALSE(host_->audioStalled());
}

}  // namespace
}  // namespace ondrel::testing
