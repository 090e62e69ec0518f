// The live host on a real JACK server (dummy driver, no sound card) through
// the RtAudio device (tests/support/jack_host_rig.h).

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <string>
#include <vector>

#include "engine/bank/bank.h"
#include "engine/voice/sax.h"
#include "host/audio_host/audio_host.h"
#include "settings/config.h"
#include "support/audio_host_test_access.h"
#include "support/bank_builder.h"
#include "support/jack_host_rig.h"
#include "support/neutral_voice.h"
#include "support/signal_measure.h"
#include "support/temp_dir.h"

namespace ondrel::testing {
namespace {

using namespace std::chrono_literals;

class JackEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    BankSpec recipe = measurementBankSpec();
    recipe.lowMidi = 55;
    recipe.noteCount = 20;
    bankA_ = loadBank(writeBank(dir_ / "a", recipe));
    recipe.layerGain = {0.1, 0.25, 0.45};  // the same sine, quieter
    bankB_ = loadBank(writeBank(dir_ / "b", recipe));
    auto cfg = std::make_shared<Config>();
    neutralVoice(*cfg);
    ASSERT_TRUE(rig_.start(bankA_, cfg, [this](AudioHost& host) {
      host.setOnAudioRestart([this](const std::string& m) { messages_.push_back(m); });
    }));
  }

  bool record(std::int64_t frames) { return rig_.record(frames); }
  template <class Pred>
  bool runUntil(Pred done, std::chrono::milliseconds limit) {
    return rig_.runUntil(done, limit);
  }
  void play(int note) {
    host().midiEvent(Ev{0, EvKind::cc, 2, 110});
    host().midiEvent(Ev{0, EvKind::noteOn, note, 100});
  }
  AudioHost& host() { return rig_.host(); }
  JackAudioRecorder& recorder() { return rig_.recorder(); }

  TempDir dir_;
  JackHostRig rig_;
  std::shared_ptr<const Bank> bankA_, bankB_;
  std::vector<std::string> messages_;
};

TEST_F(JackEndToEnd, InputComesOutAsAudioAtTheRightPitchAfterSilence) {
  EXPECT_EQ(host().outputName(), "system");
  EXPECT_EQ(host().sampleRate(), 48000);
  ASSERT_TRUE(record(4800));
  const std::int64_t noteAt = recorder().frames();
  const int xrunsBefore = recorder().xruns();
  play(69);  // A4
  ASSERT_TRUE(record(48000));
  const int xruns = recorder().xruns() - xrunsBefore;

  const auto before = recorder().channel(0, 0, noteAt);
  EXPECT_LT(maxJump(before) + rms(before), 1e-6) << "silence before the note";
  const auto after = recorder().channel(0, noteAt + 9600, noteAt + 33600);
  EXPECT_GT(rms(after), 0.01);
  EXPECT_NEAR(medianPeriodHz(after, 48000), 440.0, 1.0);
  // Both ports carry the voice, but for cycles torn around an xrun.
  EXPECT_LE(recorder().cyclesWhereChannelsDiffer(noteAt + 9600, noteAt + 33600), 2 * xruns) << xruns << " xruns";
  EXPECT_FALSE(host().audioStalled());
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
      host().switchBank(bankA_);
      ASSERT_TRUE(record(24000));
    }
    const int xrunsBefore = recorder().xruns();
    const std::int64_t switchAt = recorder().frames();
    host().switchBank(bankB_);
    ASSERT_TRUE(record(24000));
    const bool xrun = recorder().xruns() != xrunsBefore;

    const auto steadyA = recorder().channel(0, switchAt - 9600, switchAt);
    const auto across = recorder().channel(0, switchAt - 2400, switchAt + 12000);
    const auto steadyB = recorder().channel(0, switchAt + 14400, switchAt + 24000);
    ASSERT_GT(rms(steadyA), 0.01);
    EXPECT_EQ(AudioHostTestAccess::live(host())->bank, bankB_);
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
  const auto voice = AudioHostTestAccess::live(host());

  rig_.dropRecorder();
  rig_.server().kill();
  // The stopped stream is noticed at the next watchdog tick; restarts fail
  // while no server runs.
  ASSERT_TRUE(runUntil([&] { return !messages_.empty(); }, 4s));
  EXPECT_EQ(messages_.front().rfind("Không bật lại được âm thanh (", 0), 0u) << messages_.front();
  EXPECT_TRUE(runUntil([&] { return host().audioStalled(); }, 3s));

  rig_.server().restart();
  ASSERT_TRUE(runUntil([&] { return messages_.size() >= 2 && host().audioRestarts() == 1; }, 6s));
  EXPECT_EQ(messages_.back(), "Âm thanh bị dừng, đã tự khởi động lại (system)");
  EXPECT_EQ(AudioHostTestAccess::live(host()), voice) << "the voice survived";

  ASSERT_TRUE(rig_.connectRecorder());
  const std::int64_t from = recorder().frames();
  ASSERT_TRUE(record(9600));
  EXPECT_GT(rms(recorder().channel(0, from + 2400, from + 9600)), 0.01) << "the held note plays on";
  EXPECT_TRUE(runUntil([&] { return !host().audioStalled(); }, 3s));
}

}  // namespace
}  // namespace ondrel::testing
