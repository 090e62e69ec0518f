// The render thread never waits on a thread that was stopped (preempted)
// while holding a lock it shares: the event queue's lock, the engine
// holder's lock, an option text's sequence lock. Each row stops a "producer"
// inside its critical section and lets a render-side call run on another
// thread; the call must come back at once. Producers and swaps racing with
// the render must not leave a note sounding after its note-off.

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/bank/bank.h"
#include "engine/events/event_queue.h"
#include "engine/voice/sax.h"
#include "host/engine_holder/sax_host.h"
#include "settings/config.h"
#include "settings/option_text.h"
#include "support/bank_builder.h"
#include "support/sax_test_access.h"
#include "support/temp_dir.h"

namespace ondrel {

// A producer stopped in its critical section.
struct EventQueueTestAccess {
  static void stopInside(EventQueue& q) { q.lock_.lock(); }
  static void resume(EventQueue& q) { q.lock_.unlock(); }
};
struct SaxHostTestAccess {
  static void stopInside(SaxHost& h) { h.lock_.lock(); }
  static void resume(SaxHost& h) { h.lock_.unlock(); }
};
struct OptionTextTestAccess {
  static void stopInside(OptionText& t) { t.seq_.fetch_add(1); }  // odd: a write in progress
  static void resume(OptionText& t) { t.seq_.fetch_add(1); }
};

namespace {

using namespace std::chrono_literals;

struct Bank2 {
  Bank2() : cfg(std::make_shared<Config>()) {
    testing::BankSpec recipe;
    recipe.lowMidi = 55;
    recipe.noteCount = 12;
    recipe.vibrato.reset();
    recipe.noises = false;
    bank = loadBank(testing::writeBank(dir / "bank", recipe));
  }
  std::shared_ptr<Sax> engine() { return std::make_shared<Sax>(bank, cfg, 48000); }
  testing::TempDir dir;
  std::shared_ptr<Config> cfg;
  std::shared_ptr<const Bank> bank;
};

// Runs `renderSide` on a thread of its own while the producer is stopped;
// true when it returned within a second. The producer resumes either way.
bool returnsWhileStopped(const std::function<void()>& stop, const std::function<void()>& resume,
                         const std::function<void()>& renderSide) {
  stop();
  std::promise<void> done;
  auto finished = done.get_future();
  std::thread render([&] {
    renderSide();
    done.set_value();
  });
  const bool prompt = finished.wait_for(1s) == std::future_status::ready;
  resume();
  render.join();
  return prompt;
}

TEST(RenderNeverWaits, OnAProducerStoppedInsideItsCriticalSection) {
  Bank2 banks;

  // The event queue: the pop finds the lock busy and takes the event at the
  // next call.
  {
    EventQueue q(64);
    q.push(Ev{0, EvKind::noteOn, 60, 90});
    std::optional<Ev> got;
    EXPECT_TRUE(returnsWhileStopped([&] { EventQueueTestAccess::stopInside(q); },
                                    [&] { EventQueueTestAccess::resume(q); }, [&] { got = q.pop(0); }))
        << "queue pop";
    EXPECT_FALSE(got);
    EXPECT_TRUE(q.pop(0)) << "the event waited for the next call";
  }

  // The engine holder: the block renders with the engine it has and the swap
  // waits for the next block.
  {
    auto a = banks.engine();
    auto b = banks.engine();
    SaxHost host(a, 48000);
    host.switchTo(b);
    std::vector<float> l(256), r(256);
    EXPECT_TRUE(returnsWhileStopped([&] { SaxHostTestAccess::stopInside(host); },
                                    [&] { SaxHostTestAccess::resume(host); },
                                    [&] { host.render(256, l.data(), r.data()); }))
        << "holder render";
    EXPECT_EQ(host.playing(), a) << "the swap waited";
    host.render(256, l.data(), r.data());
    EXPECT_EQ(host.playing(), b);
  }

  // The queue of the incoming engine during a swap: the swap waits.
  {
    auto a = banks.engine();
    auto b = banks.engine();
    SaxHost host(a, 48000);
    host.switchTo(b);
    std::vector<float> l(256), r(256);
    EXPECT_TRUE(returnsWhileStopped([&] { EventQueueTestAccess::stopInside(b->events); },
                                    [&] { EventQueueTestAccess::resume(b->events); },
                                    [&] { host.render(256, l.data(), r.data()); }))
        << "swap into a busy queue";
    EXPECT_EQ(host.playing(), a);
  }

  // An option text being written: the reader gives up and says so.
  {
    OptionText text;
    text.publish("zkv");
    std::array<char, kOptionTextMax> buf{};
    std::optional<std::size_t> n = 0;
    EXPECT_TRUE(returnsWhileStopped([&] { OptionTextTestAccess::stopInside(text); },
                                    [&] { OptionTextTestAccess::resume(text); }, [&] { n = text.read(buf); }))
        << "option text";
    EXPECT_FALSE(n);
    ASSERT_TRUE(text.read(buf));
  }
}

// Notes on and off from a producer thread while a control thread switches
// engines and the render thread swaps them in: every note-off reaches the
// engine that holds its note, so nothing is held at the end.
TEST(RenderNeverWaits, NoNoteSticksAcrossEngineSwaps) {
  Bank2 banks;
  SaxHost host(banks.engine(), 48000);
  std::atomic<bool> stop{false};
  std::thread render([&] {
    std::vector<float> l(64), r(64);
    while (!stop.load()) host.render(64, l.data(), r.data());
  });
  std::thread switcher([&] {
    while (!stop.load()) {
      host.switchTo(banks.engine());
      host.purge();
      std::this_thread::sleep_for(200us);
    }
  });
  host.push(Ev{0, EvKind::cc, 2, 100});
  for (int i = 0; i < 5000; ++i) {
    const int note = 55 + i % 12;
    host.push(Ev{0, EvKind::noteOn, note, 90});
    host.push(Ev{0, EvKind::noteOff, note, 0});
    std::this_thread::sleep_for(20us);  // a player's pace: the queue never fills
  }
  stop.store(true);
  switcher.join();
  render.join();
  // Let every queued event and the last swap through.
  std::vector<float> l(64), r(64);
  for (int i = 0; i < 200; ++i) host.render(64, l.data(), r.data());
  EXPECT_TRUE(testing::st(*host.playing()).held.empty()) << "a note stuck across a swap";
}

}  // namespace
}  // namespace ondrel
