// The receive path of a service that delivers on the audio thread (JACK):
// each event goes to the engine there, at its frame of the cycle that
// follows, and what would lock or allocate (the capture, the latency, the
// take's log) follows on the manager's input thread. Events that no audio
// cycle follows take the ordinary road, with when they arrived.

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <utility>
#include <vector>

#include "host/midi/capture_lines.h"
#include "midi_fixture.h"
#include "support/temp_dir.h"

namespace ondrel::testing {
namespace {

using namespace std::chrono_literals;

class MidiReceiveNow : public MidiFixture {
 protected:
  void SetUp() override {
    fake = std::make_shared<FakeMidiSystem>(/*realtime=*/true);
    fake->setSources({FakeMidiSystem::source(1, "Lumaro PRO", "usb")});
    cfg.set(ParamId::flushSeconds, 0);
    make();
    mgr->setOnEvent([this](const Ev& ev, MidiTimeStamp at) {
      std::lock_guard lock(m_);
      timed_.emplace_back(ev, at);
    });
    mgr->setOnEventNow(
        [this](const Ev& ev, int frame) { now_.emplace_back(ev, frame); },  // the test's thread is the audio thread
        [this](const Ev& ev, MidiTimeStamp at) {
          std::lock_guard lock(m_);
          arrived_.emplace_back(ev, at);
        });
  }

  // The manager's input thread calls into the vectors below: it stops
  // before they go.
  void TearDown() override { mgr.reset(); }

  template <class Pred>
  bool eventually(Pred done) {
    const auto until = std::chrono::steady_clock::now() + 5s;
    for (;;) {
      {
        std::lock_guard lock(m_);
        if (done()) return true;
      }
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(1ms);
    }
  }

  std::mutex m_;
  std::vector<std::pair<Ev, int>> now_;
  std::vector<std::pair<Ev, MidiTimeStamp>> arrived_, timed_;
};

TEST_F(MidiReceiveNow, ACyclesEventsReachTheEngineAtTheirFramesThenTheLogAndTheCapture) {
  TempDir dir;
  mgr->start("auto");
  mgr->startCapture(dir / "c.midi.jsonl");
  const MidiTimeStamp stamp = now.load() - 2'000'000;  // 2 ms before the cycle ran
  fake->deliver({{stamp, {0xB0, 2, 100}, 0}, {stamp + 500'000, {0x90, 67, 90}, 24}, {stamp + 600'000, {0x80, 67, 0}, 29}});

  // On the audio thread, before deliver returned: every event at its frame.
  const std::vector<std::pair<Ev, int>> want = {
      {Ev{0, EvKind::cc, 2, 100}, 0}, {Ev{0, EvKind::noteOn, 67, 90}, 24}, {Ev{0, EvKind::noteOff, 67, 0}, 29}};
  EXPECT_EQ(now_, want);
  // Breath and activity are known at once: the watchdog must not rescue a
  // breath that just came.
  EXPECT_EQ(mgr->fluteMode(), "normal");
  EXPECT_TRUE(mgr->lastActivity());

  // Then the take's log, with when each arrived; never the ordinary road.
  ASSERT_TRUE(eventually([&] { return arrived_.size() == 3; }));
  {
    std::lock_guard lock(m_);
    EXPECT_EQ(arrived_[0], std::make_pair(Ev{0, EvKind::cc, 2, 100}, stamp));
    EXPECT_EQ(arrived_[2], std::make_pair(Ev{0, EvKind::noteOff, 67, 0}, stamp + 600'000));
    EXPECT_TRUE(timed_.empty());
  }
  const auto capture = mgr->stopCapture();
  ASSERT_TRUE(capture);
  EXPECT_EQ(capture->messages, 3);
  // 2, 1.5 and 1.4 ms: the first sets the estimate, each later one moves it by 8 %.
  EXPECT_NEAR(*mgr->inputLatencyMs(), (2.0 * 0.92 + 0.08 * 1.5) * 0.92 + 0.08 * 1.4, 1e-9);
}

TEST_F(MidiReceiveNow, AStaleKeysNoteOffReachesTheEngineAtTheFrameOfTheEventThatFoundIt) {
  mgr->start("auto");
  fake->deliver({{0, {0xB0, 2, 100}, 0}, {0, {0x90, 60, 90}, 3}});
  fake->reportGap();  // the cycle with 60's note-off was lost
  fake->deliver({{0, {0xB0, 2, 0}, 7}});
  advance(0.6);
  fake->deliver({{0, {0xB0, 2, 90}, 11}});
  ASSERT_GE(now_.size(), 2u);
  EXPECT_EQ(now_[now_.size() - 2], std::make_pair(Ev{0, EvKind::noteOff, 60, 0}, 11));
  EXPECT_EQ(now_.back(), std::make_pair(Ev{0, EvKind::cc, 2, 90}, 11));
  // The take's log hears of it too, so a replay lets go of the key as well.
  ASSERT_TRUE(eventually([&] { return arrived_.size() == 5; }));
  std::lock_guard lock(m_);
  EXPECT_EQ(arrived_[3].first, (Ev{0, EvKind::noteOff, 60, 0}));
}

TEST_F(MidiReceiveNow, WithoutACycleAfterThemEventsTakeTheOrdinaryRoadWithTheirArrival) {
  mgr->start("auto");
  const MidiTimeStamp stamp = now.load() - 1'000'000;
  fake->deliver({{stamp, {0xB0, 2, 64}, -1}, {0, {0x90, 60, 100}, -1}});
  ASSERT_TRUE(eventually([&] { return timed_.size() == 2; }));
  std::lock_guard lock(m_);
  EXPECT_EQ(timed_[0], std::make_pair(Ev{0, EvKind::cc, 2, 64}, stamp));
  EXPECT_EQ(timed_[1].first, (Ev{0, EvKind::noteOn, 60, 100}));
  EXPECT_EQ(timed_[1].second, now.load()) << "unstamped: when the audio thread took it";
  EXPECT_TRUE(now_.empty());
  EXPECT_TRUE(arrived_.empty());
}

TEST_F(MidiReceiveNow, TheFlushWindowDropsWholeCyclesBeforeAnythingReachesTheEngine) {
  cfg.set(ParamId::flushSeconds, 1.5);
  mgr->start("auto");
  fake->deliver({{0, {0xB0, 2, 100}, 0}, {0, {0x90, 67, 90}, 0}});
  EXPECT_EQ(mgr->dropped(), 2);
  EXPECT_TRUE(now_.empty());
  advance(1.6);
  fake->deliver({{0, {0x90, 67, 90}, 3}});
  EXPECT_EQ(now_.size(), 1u);
}

TEST_F(MidiReceiveNow, TheManagerLetsGoOfTheInputBeforeItGoes) {
  mgr->start("auto");
  EXPECT_FALSE(fake->inputClosed());
  mgr.reset();
  EXPECT_TRUE(fake->inputClosed());
}

}  // namespace
}  // namespace ondrel::testing
