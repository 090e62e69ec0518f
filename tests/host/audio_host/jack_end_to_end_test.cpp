// The live host on a real JACK server (dummy driver, no sound card) through
// the RtAudio device, with a JACK client of the test recording the program's
// output ports and the GLib main queue iterated by the test thread, which
// plays the main thread.

#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <string>
#include <vector>

#include "common/main_queue.h"
#include "engine/bank/bank.h"
#include "engine/voice/sax.h"
#include "host/audio/rtaudio_device.h"
#include "host/audio_host/audio_host.h"
#include "settings/config.h"
#include "support/bank_builder.h"
#include "support/jack_audio_recorder.h"
#include "support/jack_server.h"
#include "support/plain_voice.h"
#include "support/signal_measure.h"
#include "support/temp_dir.h"

namespace ondrel::testing {
namespace {

using namespace std::chrono_literals;

class JackEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<JackServer>();
    server_->makeDefault();
    setenv("ONDREL_AUDIO_BACKEND", "jack", 1);
    context_ = g_main_context_new();
    queue_ = std::make_unique<GlibMainQueue>(context_);

    BankSpec recipe = measurementBankSpec();
    recipe.lowMidi = 55;
    recipe.noteCount = 20;
    bankA_ = loadBank(writeBank(dir_ / "a", recipe));
    recipe.layerGain = {0.1, 0.25, 0.45};  // the same sine, quieter
    bankB_ = loadBank(writeBank(dir_ / "b", recipe));
    cfg_ = std::make_shared<Config>();
    plainVoice(*cfg_);

    host_ = std::make_unique<AudioHost>(bankA_, cfg_, std::make_unique<RtAudioDevice>("Ondrel"), *queue_);
    host_->setOnAudioRestart([this](const std::string& m) { messages_.push_back(m); });
    host_->start();
    recorder_ = std::make_unique<JackAudioRecorder>("recorder");
    ASSERT_TRUE(recorder_->waitAndConnect("Ondrel", 5s));
    ASSERT_TRUE(recorder_->waitFrames(1024, 5s));
  }

  void TearDown() override {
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
  void play(int note) {
    host_->midiEvent(Ev{0, EvKind::cc, 2, 110});
    host_->midiEvent(Ev{0, EvKind::noteOn, note, 100});
  }

  TempDir dir_;
  std::unique_ptr<JackServer> server_;
  GMainContext* context_ = nullptr;
  std::unique_ptr<GlibMainQueue> queue_;
  std::shared_ptr<const Bank> bankA_, bankB_;
  std::shared_ptr<Config> cfg_;
  std::unique_ptr<AudioHost> host_;
  std::unique_ptr<JackAudioRecorder> recorder_;
  std::vector<std::string> messages_;
};

TEST_F(JackEndToEnd, InputComesOutAsAudioAtTheRightPitchAfterSilence) {
  EXPECT_EQ(host_->outputName(), "system");
  EXPECT_EQ(host_->sampleRate(), 48000);
  ASSERT_TRUE(record(4800));
  const std::int64_t noteAt = recorder_->frames();
  play(69);  // A4
  ASSERT_TRUE(record(48000));

  const auto before = recorder_->channel(0, 0, noteAt);
  EXPECT_LT(maxJump(before) + rms(before), 1e-6) << "silence before the note";
  const auto after = recorder_->channel(0, noteAt + 9600, noteAt + 33600);
  EXPECT_GT(rms(after), 0.01);
  EXPECT_NEAR(medianHz(after, 48000, 380, 500), 440.0, 1.0);
  EXPECT_EQ(recorder_->channel(1, noteAt + 9600, noteAt + 33600), after) << "both ports carry the voice";
  EXPECT_FALSE(host_->audioStalled());
}

TEST_F(JackEndToEnd, ABankSwitchDuringAHeldNoteCrossfadesWithoutAClick) {
  play(62);
  ASSERT_TRUE(record(24000));
  // A cycle that a loaded machine misses tears the recording with a step of
  // its own. A faulty crossfade clicks at every switch, so the switch is tried
  // a few times: one clean switch passes, and a click at a switch that no
  // missed cycle touched fails.
  bool cleanSwitch = false;
  bool clickWithoutXrun = false;
  for (int attempt = 0; attempt < 4 && !cleanSwitch; ++attempt) {
    if (attempt > 0) {
      host_->switchBank(bankA_);
      ASSERT_TRUE(record(24000));
    }
    const int xrunsBefore = recorder_->xruns();
    const std::int64_t switchAt = recorder_->frames();
    host_->switchBank(bankB_);
    ASSERT_TRUE(record(24000));
    const bool xrun = recorder_->xruns() != xrunsBefore;

    const auto steadyA = recorder_->channel(0, switchAt - 9600, switchAt);
    const auto across = recorder_->channel(0, switchAt - 2400, switchAt + 12000);
    const auto steadyB = recorder_->channel(0, switchAt + 14400, switchAt + 24000);
    ASSERT_GT(rms(steadyA), 0.01);
    EXPECT_EQ(host_->live()->bank, bankB_);
    if (!xrun) {
      EXPECT_LT(rms(steadyB), rms(steadyA) * 0.8) << "the quieter bank took over";
    }
    // The waveform's own steepest step bounds every step across the switch.
    const float ownJump = std::max(maxJump(steadyA), maxJump(steadyB));
    const bool clicked = maxJump(across) > ownJump * 1.1f;
    cleanSwitch = !clicked;
    if (clicked && !xrun) clickWithoutXrun = true;
  }
  EXPECT_FALSE(clickWithoutXrun) << "a switch clicked with no missed cycle to blame";
  if (!cleanSwitch && !clickWithoutXrun) GTEST_SKIP() << "every switch was torn by missed cycles on this machine";
}

TEST_F(JackEndToEnd, AServerThatDiesIsReportedStoppedAndRecovers) {
  play(67);
  ASSERT_TRUE(record(9600));
  const auto voice = host_->live();

  recorder_.reset();
  server_->kill();
  // The stopped stream is noticed at the next watchdog tick; restarts fail
  // while no server runs.
  ASSERT_TRUE(runUntil([&] { return !messages_.empty(); }, 4s));
  EXPECT_EQ(messages_.front().rfind("Không bật lại được âm thanh (", 0), 0u) << messages_.front();
  EXPECT_TRUE(runUntil([&] { return host_->audioStalled(); }, 3s));

  server_->restart();
  ASSERT_TRUE(runUntil([&] { return messages_.size() >= 2 && host_->audioRestarts() == 1; }, 6s));
  EXPECT_EQ(messages_.back(), "Âm thanh bị dừng, đã tự khởi động lại (system)");
  EXPECT_EQ(host_->live(), voice) << "the voice survived";

  recorder_ = std::make_unique<JackAudioRecorder>("recorder");
  ASSERT_TRUE(recorder_->waitAndConnect("Ondrel", 5s));
  const std::int64_t from = recorder_->frames();
  ASSERT_TRUE(record(9600));
  EXPECT_GT(rms(recorder_->channel(0, from + 2400, from + 9600)), 0.01) << "the held note plays on";
  EXPECT_TRUE(runUntil([&] { return !host_->audioStalled(); }, 3s));
}

}  // namespace
}  // namespace ondrel::testing
