// A take over a private JACK server (tests/support/jack_host_rig.h): a phrase
// played by the scheduler into the live host, recorded as a take while a
// JACK client of the test records the program's output ports. The take is
// not silent, its WAV file and performance log agree, and its audio is what
// the client heard, before the monitor volume.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/json_read.h"
#include "engine/bank/bank.h"
#include "host/audio_host/audio_host.h"
#include "host/scheduler/scheduler.h"
#include "settings/config.h"
#include "support/bank_builder.h"
#include "support/jack_host_rig.h"
#include "support/jack_server.h"
#include "support/signal_measure.h"
#include "support/temp_dir.h"
#include "take_reader.h"

namespace ondrel::testing {
namespace {

using namespace std::chrono_literals;

std::size_t firstAbove(const std::vector<float>& x, float level) {
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (std::abs(x[i]) > level) return i;
  }
  return x.size();
}

Json phraseEntry(double t, const char* type, int a, int b) { return Json{{"t", t}, {"type", type}, {"a", a}, {"b", b}}; }

class TakeJackEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    BankSpec recipe = measurementBankSpec();
    recipe.lowMidi = 55;
    recipe.noteCount = 20;
    auto cfg = std::make_shared<Config>();
    cfg->set("monitorVolume", 0.5);
    ASSERT_TRUE(rig_.start(loadBank(writeBank(dir_ / "bank", recipe)), cfg));
    scheduler_ = std::make_unique<Scheduler>([this](const Ev& e) { rig_.host().midiEvent(e); });
  }

  template <class Pred>
  bool runUntil(Pred done, std::chrono::milliseconds limit) {
    return rig_.runUntil(done, limit);
  }

  TempDir dir_;
  JackHostRig rig_;
  std::unique_ptr<Scheduler> scheduler_;  // feeds the host: goes first
};

// How much of a take was found, period by period, in what the client heard.
struct Comparison {
  std::size_t matched = 0, periods = 0, moves = 0;
  bool good() const { return matched >= periods * 95 / 100 && moves <= 5; }
};

TEST_F(TakeJackEndToEnd, AScheduledPhraseRecordedAsATakeIsWhatWasHeard) {
  const Json phrase = Json::array({
      phraseEntry(0.0, "cc", 2, 100), phraseEntry(0.0, "on", 62, 100), phraseEntry(0.3, "off", 62, 0),
      phraseEntry(0.3, "on", 65, 90), phraseEntry(0.6, "off", 65, 0), phraseEntry(0.6, "cc", 2, 0),
  });
  struct Recorded {
    std::filesystem::path file;
    std::optional<TakeResult> result;
    std::int64_t heardFrom = 0;
  };
  const auto record = [&](const std::string& name) {
    Recorded r;
    r.file = rig_.host().startRecording(dir_ / "takes", name);
    r.heardFrom = rig_.recorder().frames();
    scheduler_->play(phrase);
    EXPECT_TRUE(runUntil([&] { return !scheduler_->busy(); }, 30s));
    const std::int64_t tailTo = rig_.recorder().frames() + 14400;  // 0.3 s of decay
    EXPECT_TRUE(runUntil([&] { return rig_.recorder().frames() >= tailTo; }, 30s));
    r.result = rig_.host().stopRecording();
    EXPECT_TRUE(rig_.recorder().waitFrames(4800, 30s));
    return r;
  };
  const Recorded initial = record("phrase");
  const auto& file = initial.file;
  const auto& result = initial.result;
  ASSERT_TRUE(result);
  EXPECT_EQ(result->failedWrites, 0);
  EXPECT_EQ(result->droppedFrames, 0);

  // The WAV file: every frame counted, and a phrase in it.
  const auto take = readTake(file);
  EXPECT_EQ(take.channels, 2);
  EXPECT_EQ(take.sampleRate, 48000);
  ASSERT_EQ(static_cast<double>(take.left.size()) / 48000, result->seconds);
  EXPECT_GT(rms(take.left), 0.01) << "the take is not silent";

  // The log: the phrase's events in order, timed as scheduled, all within
  // the take, which ends about the tail after the last of them.
  ASSERT_TRUE(result->performance);
  std::ifstream in(*result->performance);
  const auto log = parseJson(std::string(std::istreambuf_iterator<char>(in), {}));
  ASSERT_TRUE(log && log->size() == phrase.size());
  const double first = (*log)[0]["t"].get<double>();
  for (std::size_t i = 0; i < phrase.size(); ++i) {
    EXPECT_EQ((*log)[i]["type"], phrase[i]["type"]);
    EXPECT_EQ((*log)[i]["a"], phrase[i]["a"]);
    EXPECT_NEAR((*log)[i]["t"].get<double>() - first, phrase[i]["t"].get<double>(), 0.015) << "entry " << i;
  }
  const double last = log->back()["t"].get<double>();
  EXPECT_LT(last, result->seconds);
  EXPECT_NEAR(result->seconds - last, 0.3, 0.15) << "the audio and the log cover the same stretch";

  // The audio: the client heard the same samples at half the level (the
  // monitor volume), some JACK periods later. The take is made of whole
  // periods; a busy machine may make the server insert a period that the
  // program missed, which moves the rest of what was heard one period on, so
  // each period of the take is looked for in order, a few periods around
  // where the previous one was found.
  const auto compare = [&](const ReadTake& take, std::int64_t heardFrom) {
    const auto heardL = rig_.recorder().channel(0, heardFrom, rig_.recorder().frames());
    const auto heardR = rig_.recorder().channel(1, heardFrom, rig_.recorder().frames());
    const std::size_t onsetTake = firstAbove(take.left, 1e-4f);
    const std::size_t onsetHeard = firstAbove(heardL, 0.5e-4f);
    Comparison c;
    EXPECT_LT(onsetTake, take.left.size());
    EXPECT_LT(onsetHeard, heardL.size());
    constexpr std::ptrdiff_t kPeriod = JackServer::kPeriod;
    EXPECT_EQ(take.left.size() % kPeriod, 0u);
    if (onsetTake >= take.left.size() || onsetHeard >= heardL.size()) return c;
    const auto periodMatches = [&](std::ptrdiff_t from, std::ptrdiff_t lag) {
      if (from + lag < 0 || from + lag + kPeriod > static_cast<std::ptrdiff_t>(heardL.size())) return false;
      for (std::ptrdiff_t i = from; i < from + kPeriod; ++i) {
        const auto at = static_cast<std::size_t>(i);
        const auto heardAt = static_cast<std::size_t>(i + lag);
        if (std::abs(static_cast<double>(heardL[heardAt]) * 2 - take.left[at]) > 1e-6 ||
            std::abs(static_cast<double>(heardR[heardAt]) * 2 - take.right[at]) > 1e-6) {
          return false;
        }
      }
      return true;
    };
    std::ptrdiff_t lag = static_cast<std::ptrdiff_t>(onsetHeard) - static_cast<std::ptrdiff_t>(onsetTake);
    for (std::ptrdiff_t from = 0; from < static_cast<std::ptrdiff_t>(take.left.size()); from += kPeriod, ++c.periods) {
      for (std::ptrdiff_t shift : {0, 1, 2, 3, -1, -2}) {
        if (periodMatches(from, lag + shift * kPeriod)) {
          ++c.matched;
          if (shift != 0) ++c.moves;
          lag += shift * kPeriod;
          break;
        }
      }
    }
    return c;
  };
  // A machine busy enough to make the server skip cycles again and again
  // spoils the comparison, not the take: such a run is tried anew, up to
  // three times.
  Comparison c = compare(take, initial.heardFrom);
  for (int again = 1; again < 3 && !c.good(); ++again) {
    const Recorded retry = record("phrase " + std::to_string(again + 1));
    ASSERT_TRUE(retry.result);
    c = compare(readTake(retry.file), retry.heardFrom);
  }
  EXPECT_GE(c.matched, c.periods * 95 / 100) << "the take differs from what was heard (" << c.moves << " server hiccups)";
  EXPECT_LE(c.moves, 5u);
}

}  // namespace
}  // namespace ondrel::testing
