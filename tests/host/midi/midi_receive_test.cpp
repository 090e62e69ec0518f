// The receive path: flush window, latency, breath tracking, delivery and the
// breath watchdog.
#include <gtest/gtest.h>

#include "common/main_queue.h"

#include "host/midi/breath.h"
#include "midi_fixture.h"

namespace ondrel::testing {
namespace {

using namespace std::chrono_literals;

class MidiReceive : public MidiFixture {
 protected:
  void start() {
    fake->setSources({FakeMidiSystem::source(1, "Lumaro PRO", "usb")});
    make();
    mgr->start();
  }
};

TEST_F(MidiReceive, TheFlushWindowDropsWholeListsAndCountsPackets) {
  start();  // flushSeconds 1.5 by default
  advance(1.499);
  fake->deliver({{0, {0x90, 60, 100}}, {0, {0xB0, 2, 64}}});
  EXPECT_EQ(mgr->dropped(), 2);
  EXPECT_TRUE(events().empty());
  EXPECT_FALSE(mgr->lastActivity());
  advance(0.001);
  fake->deliver({0x90, 60, 100});
  EXPECT_EQ(events(), (std::vector<Ev>{{0, EvKind::noteOn, 60, 100}}));
  EXPECT_EQ(mgr->dropped(), 2);
}

TEST_F(MidiReceive, TheFlushWindowIgnoresTheWallClock) {
  auto wall = std::chrono::system_clock::now();
  MidiManager::Options o;
  o.wallNow = [&] { return wall; };
  fake->setSources({FakeMidiSystem::source(1, "Lumaro PRO", "usb")});
  make(std::move(o));
  mgr->start();
  wall -= 1h;  // the wall clock steps back
  advance(1.5);
  fake->deliver({0xB0, 2, 64});
  EXPECT_EQ(events().size(), 1u);
  EXPECT_EQ(mgr->lastActivity(), wall);
}

TEST_F(MidiReceive, LatencyIsASmoothedAverage) {
  cfg.set(ParamId::flushSeconds, 0);
  start();
  EXPECT_FALSE(mgr->inputLatencyMs());
  fake->deliver({0xB0, 7, 1}, 0);  // unstamped: no sample
  fake->deliver({0xB0, 7, 1}, now + kSecond / 100);  // from the future: no sample
  fake->deliver({0xB0, 7, 1}, now - kSecond);  // a second old: a clock artefact
  EXPECT_FALSE(mgr->inputLatencyMs());
  fake->deliver({0xB0, 7, 1}, now - 10'000'000);  // 10 ms: the first sample sets it
  EXPECT_NEAR(*mgr->inputLatencyMs(), 10, 1e-9);
  fake->deliver({0xB0, 7, 1}, now - 20'000'000);  // 20 ms moves it by 8 % of the gap
  EXPECT_NEAR(*mgr->inputLatencyMs(), 10.8, 1e-9);
}

// The read thread's events carry when they arrived (the sequencer's time
// stamp), by which the audio host gives them a constant latency; unstamped
// ones are due at once.
TEST_F(MidiReceive, EventsCarryTheirArrivalToTheHost) {
  cfg.set(ParamId::flushSeconds, 0);
  start();
  std::vector<MidiTimeStamp> arrived;
  mgr->setOnEvent([&](const Ev&, MidiTimeStamp at) { arrived.push_back(at); });
  fake->deliver({{now - 3'000'000, {0xB0, 2, 64}}, {0, {0x90, 60, 100}}});
  EXPECT_EQ(arrived, (std::vector<MidiTimeStamp>{now - 3'000'000, 0}));
}

TEST_F(MidiReceive, PacketsAreReadUpTo256Bytes) {
  cfg.set(ParamId::flushSeconds, 0);
  start();
  std::vector<std::uint8_t> bytes;
  for (int i = 0; i < 86; ++i) bytes.insert(bytes.end(), {0xB0, 7, 1});  // 258 bytes: the 86th is cut short
  fake->deliver(bytes);
  EXPECT_EQ(events().size(), 85u);
}

TEST_F(MidiReceive, BreathControllerDetection) {
  cfg.set(ParamId::flushSeconds, 0);
  start();
  EXPECT_FALSE(mgr->fluteMode());
  fake->deliver({0xB0, 2, 0});  // value 0 reveals nothing
  EXPECT_FALSE(mgr->breathCCSeen());
  fake->deliver({0xB0, 2, 30});
  EXPECT_EQ(mgr->fluteMode(), "normal");
  fake->deliver({0xB0, 11, 5});
  EXPECT_EQ(mgr->breathCCSeen(), 11);
  EXPECT_EQ(mgr->fluteMode(), "midi");
  fake->deliver({0xB0, 74, 1});
  EXPECT_EQ(mgr->fluteMode(), "midi");
  EXPECT_EQ(events().size(), 4u);  // every event is delivered
}

TEST(BreathSourceTest, FollowsTheSetting) {
  EXPECT_EQ(resolveBreathSource(-1, std::nullopt).controller, 2);
  EXPECT_EQ(resolveBreathSource(-1, 11).controller, 11);
  EXPECT_EQ(resolveBreathSource(7, 11).controller, 7);
  EXPECT_EQ(resolveBreathSource(0, std::nullopt).controller, 0);
  EXPECT_TRUE(resolveBreathSource(128, 2).pressure);

  const auto pressure = resolveBreathSource(128, std::nullopt);
  EXPECT_EQ(pressure.valueOf(Ev{0, EvKind::pressure, 40, 0}), 40);
  EXPECT_FALSE(pressure.valueOf(Ev{0, EvKind::cc, 2, 40}));
  EXPECT_EQ(pressure.zeroEvent(), (Ev{0, EvKind::pressure, 0, 0}));
  const auto cc11 = resolveBreathSource(-1, 11);
  EXPECT_EQ(cc11.valueOf(Ev{0, EvKind::cc, 11, 9}), 9);
  EXPECT_FALSE(cc11.valueOf(Ev{0, EvKind::cc, 2, 9}));
  EXPECT_FALSE(cc11.valueOf(Ev{0, EvKind::pressure, 9, 0}));
  EXPECT_EQ(cc11.zeroEvent(), (Ev{0, EvKind::cc, 11, 0}));
}

TEST(BreathWatchdogTest, RescuesASmallBreathLeftHangingOnce) {
  struct Case {
    int value;
    double rescuedAt;  // the first tick (0.1 s apart) that rescues; 0: none
  } cases[] = {{10, 0.4}, {1, 0.4}, {16, 0.4}, {17, 0}, {40, 0}, {0, 0}};
  for (const auto& c : cases) {
    BreathWatchdog w;
    w.noteBreath(c.value, 0.0);
    double rescued = 0;
    for (int k = 1; k <= 20; ++k) {
      if (w.tick(k * 0.1)) {
        EXPECT_EQ(rescued, 0) << "rescued twice, value " << c.value;
        rescued = k * 0.1;
      }
    }
    EXPECT_NEAR(rescued, c.rescuedAt, 1e-9) << "value " << c.value;
  }
  BreathWatchdog w;
  w.noteBreath(10, 0.0);
  w.noteBreath(12, 0.3);  // breath still moving: no hang yet
  EXPECT_FALSE(w.tick(0.6));
  EXPECT_TRUE(w.tick(0.7));
}

// Real timers: the watchdog ticks every 0.1 s on its own queue.
TEST(BreathWatchdogTiming, RescueArrivesWithinTheWindow) {
  Config cfg;
  cfg.set(ParamId::flushSeconds, 0);
  auto fake = std::make_shared<FakeMidiSystem>();
  fake->setSources({FakeMidiSystem::source(1, "Lumaro PRO", "usb")});
  MidiManager::Options o;
  o.system = fake;
  ManualMainQueue mainQueue;
  o.mainQueue = &mainQueue;
  MidiManager mgr(cfg, std::move(o));
  std::mutex m;
  std::vector<std::pair<Ev, std::chrono::steady_clock::time_point>> got;
  mgr.setOnEvent([&](const Ev& ev) {
    std::lock_guard lock(m);
    got.emplace_back(ev, std::chrono::steady_clock::now());
  });
  mgr.start();

  fake->deliver({0xB0, 2, 40});  // a held breath is left alone
  fake->deliver({0xB0, 2, 10});
  const auto sent = std::chrono::steady_clock::now();
  const auto until = sent + 2s;
  for (;;) {
    {
      std::lock_guard lock(m);
      if (got.size() >= 3) break;
    }
    ASSERT_LT(std::chrono::steady_clock::now(), until) << "no rescue";
    std::this_thread::sleep_for(2ms);
  }
  const auto lastActivity = mgr.lastActivity();
  std::this_thread::sleep_for(250ms);  // no second rescue for the same hang
  std::lock_guard lock(m);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[2].first, (Ev{0, EvKind::cc, 2, 0}));
  const double after = std::chrono::duration<double>(got[2].second - sent).count();
  EXPECT_GT(after, 0.35);
  EXPECT_LT(after, 0.7);  // 0.45 s on an idle machine; sanitizers and busy CI need slack
  EXPECT_EQ(mgr.breathRescues(), 1);
  EXPECT_EQ(mgr.lastActivity(), lastActivity);  // a rescue is no activity
}

TEST_F(MidiReceive, TheRescueUsesTheBreathSource) {
  struct Case {
    double breathCC;
    std::vector<std::uint8_t> before;  // reveals the controller in use
    std::vector<std::uint8_t> breath;
    Ev rescue;
  } cases[] = {
      {-1, {}, {0xB0, 2, 10}, {0, EvKind::cc, 2, 0}},
      {-1, {0xB0, 11, 5}, {0xB0, 11, 3}, {0, EvKind::cc, 11, 0}},
      {128, {}, {0xD0, 8}, {0, EvKind::pressure, 0, 0}},
      {74, {}, {0xB0, 74, 12}, {0, EvKind::cc, 74, 0}},
  };
  for (const auto& c : cases) {
    cfg.set(ParamId::flushSeconds, 0);
    cfg.set(ParamId::breathCC, c.breathCC);
    start();
    if (!c.before.empty()) fake->deliver(c.before);
    fake->deliver(c.breath);
    const auto n = events().size();
    advance(0.36);  // the next real tick sees the hang
    ASSERT_TRUE(waitEvents(n + 1, 2s)) << c.breathCC;
    EXPECT_EQ(events().back(), c.rescue) << c.breathCC;
    mgr.reset();
    clearEvents();
  }
}

TEST_F(MidiReceive, ControllerTwoIsNoBreathWhenPressureIs) {
  cfg.set(ParamId::flushSeconds, 0);
  cfg.set(ParamId::breathCC, 128);
  start();
  fake->deliver({0xB0, 2, 10});
  advance(1);
  std::this_thread::sleep_for(250ms);  // ticks would have rescued a breath
  EXPECT_EQ(events().size(), 1u);
  EXPECT_EQ(mgr->breathRescues(), 0);
}

}  // namespace
}  // namespace ondrel::testing
