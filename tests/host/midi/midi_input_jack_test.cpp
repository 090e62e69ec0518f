// End to end over a private JACK server with its dummy driver: a JACK client
// named like the wind controller plays the instrument, and the program's
// MIDI input chooses it, receives from it and speaks Local Control to it.
#include <gtest/gtest.h>

#include <functional>

#include <glib.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include "common/main_queue.h"
#include "host/midi/midi_backend.h"
#include "host/midi/midi_manager.h"
#include "settings/config.h"
#include "support/jack_midi_harness.h"
#include "support/jack_server.h"
#include "support/wait_until.h"

namespace ondrel::testing {
namespace {

using namespace std::chrono_literals;
using Message = JackMidiHarness::Message;

// A loaded machine may split one change of the set-up into two
// announcements, a refresh may repeat a burst, and two bursts sent at once
// may interleave: what counts is that the port got nothing but Local Control
// and that each of the 16 channels ends with `value`.
::testing::AssertionResult gotLocalControl(JackMidiHarness& port, std::uint8_t value) {
  std::vector<Message> got;
  const auto settled = [&] {
    got = port.received();
    for (std::uint8_t ch = 0; ch < 16; ++ch) {
      const auto last = std::find_if(got.rbegin(), got.rend(), [&](const Message& m) {
        return m == Message{static_cast<std::uint8_t>(0xB0 + ch), 122, 0} ||
               m == Message{static_cast<std::uint8_t>(0xB0 + ch), 122, 127};
      });
      if (last == got.rend() || !(*last == Message{static_cast<std::uint8_t>(0xB0 + ch), 122, value})) return false;
    }
    return true;
  };
  const bool ended = waitUntil(settled);
  for (std::size_t i = 0; i < got.size(); ++i) {
    if (got[i].size() != 3 || got[i][0] < 0xB0 || got[i][0] > 0xBF || got[i][1] != 122)
      return ::testing::AssertionFailure() << "message " << i << " is not Local Control";
  }
  if (!ended) return ::testing::AssertionFailure() << got.size() << " messages; not every channel ends with " << int(value);
  return ::testing::AssertionSuccess();
}

// The program's main thread: a GLib main loop on a thread of the test.
class MainLoopThread {
 public:
  MainLoopThread() : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)), queue_(context_) {
    thread_ = std::thread([this] {
      g_main_context_push_thread_default(context_);
      g_main_loop_run(loop_);
      g_main_context_pop_thread_default(context_);
    });
  }
  ~MainLoopThread() {
    queue_.post([this] { g_main_loop_quit(loop_); });
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }
  MainQueue& queue() { return queue_; }
  // Runs `task` on the main thread and waits for it.
  void run(const std::function<void()>& task) {
    std::promise<void> done;
    queue_.post([&] {
      task();
      done.set_value();
    });
    done.get_future().wait();
  }

 private:
  GMainContext* context_;
  GMainLoop* loop_;
  GlibMainQueue queue_;
  std::thread thread_;
};

TEST(JackMidiEndToEnd, TheControllerIsChosenPlaysAndGetsLocalControl) {
  JackServer server;
  server.makeDefault();
  JackMidiHarness synth(server.name(), "Synth");  // listed first, but not the controller
  JackMidiHarness lumaro(server.name(), "Lumaro");

  Config cfg;
  cfg.set(ParamId::localOff, 1);
  cfg.set(ParamId::flushSeconds, 0);
  MainLoopThread mainThread;
  MidiManager::Options o;
  const auto system = openMidiSystem("Pemblo", "jack");
  ASSERT_EQ(system->backendName(), "jack");
  o.system = system;
  o.mainQueue = &mainThread.queue();
  MidiManager mgr(cfg, std::move(o));

  std::mutex m;
  std::vector<Ev> events;
  std::atomic<int> changes{0};
  mgr.setOnEvent([&](const Ev& ev) {
    std::lock_guard lock(m);
    events.push_back(ev);
  });
  mgr.setOnChange([&] { ++changes; });
  auto eventCount = [&] {
    std::lock_guard lock(m);
    return events.size();
  };

  mainThread.run([&] { mgr.start("auto"); });
  EXPECT_GE(changes.load(), 1);
  ASSERT_TRUE(mgr.connected());
  EXPECT_EQ(mgr.connected()->name, "Lumaro:out");
  EXPECT_EQ(mgr.connected()->type, "other");
  const auto sources = mgr.sources();
  ASSERT_EQ(sources.size(), 2u);  // our own ports are not listed

  // Local sound off: controller 122 value 0 on every channel, to the controller only.
  EXPECT_TRUE(gotLocalControl(lumaro, 0));
  EXPECT_TRUE(synth.received().empty());

  // Breath and a note come through as events.
  synth.send({0x90, 70, 100});  // not connected: never arrives
  ASSERT_TRUE(lumaro.sendUntilArrived(
      {{{0xB0, 2, 64}, 0}, {{0x90, 60, 100}, 0}}, [&] { return eventCount() >= 2; },
      [&] { return system->inputGaps(); }, [](const std::function<bool()>& arrived) { return waitUntil(arrived, std::chrono::seconds(10)); }));
  std::this_thread::sleep_for(50ms);
  {
    std::lock_guard lock(m);
    EXPECT_EQ(events, (std::vector<Ev>{{0, EvKind::cc, 2, 64}, {0, EvKind::noteOn, 60, 100}}));
  }
  ASSERT_TRUE(mgr.inputLatencyMs());
  EXPECT_LT(*mgr.inputLatencyMs(), 1000);
  EXPECT_EQ(mgr.fluteMode(), "normal");

  auto connectedTo = [&](const std::string& name) {
    const auto c = mgr.connected();
    return c && c->name == name;
  };

  // The controller's port goes away: announced; its sound comes back on, and
  // the automatic choice falls back to the other client.
  const int beforeRemoval = changes.load();
  lumaro.clearReceived();
  lumaro.removeOutPort();
  ASSERT_TRUE(waitUntil([&] { return connectedTo("Synth:out") && changes.load() > beforeRemoval; }));
  EXPECT_TRUE(gotLocalControl(lumaro, 127));
  EXPECT_TRUE(gotLocalControl(synth, 0));

  // It comes back: announced, reconnected, sound off again, playing again.
  const int beforeReturn = changes.load();
  lumaro.clearReceived();
  synth.clearReceived();
  lumaro.addOutPort();
  ASSERT_TRUE(waitUntil([&] { return connectedTo("Lumaro:out") && changes.load() > beforeReturn; }));
  EXPECT_TRUE(gotLocalControl(synth, 127));
  EXPECT_TRUE(gotLocalControl(lumaro, 0));
  ASSERT_TRUE(lumaro.sendUntilArrived(
      {{{0x80, 60, 0}, 0}}, [&] { return eventCount() >= 3; }, [&] { return system->inputGaps(); },
      [](const std::function<bool()>& arrived) { return waitUntil(arrived, std::chrono::seconds(10)); }));
  {
    std::lock_guard lock(m);
    EXPECT_EQ(events.back(), (Ev{0, EvKind::noteOff, 60, 0}));
  }

  // Choosing no input gives the sound back.
  lumaro.clearReceived();
  bool selected = false;
  mainThread.run([&] { selected = mgr.select("off"); });
  EXPECT_TRUE(selected);
  EXPECT_TRUE(gotLocalControl(lumaro, 127));
}

}  // namespace
}  // namespace ondrel::testing
