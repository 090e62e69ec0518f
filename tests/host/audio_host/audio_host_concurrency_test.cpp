// The live host with a real render thread (the fake device's own), input from
// several threads, bank switches from another, readers of meters, spectrum
// and status, a recording tap, and main-thread work (watchdog restarts,
// purges, settings) all at once. Run under ThreadSanitizer in the tsan build.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "host/engine_holder/sax_host.h"
#include "host_rig.h"

namespace ondrel::testing {
namespace {

TEST(AudioHostConcurrency, InputSwitchesReadersAndRestartsWhileRendering) {
  HostRig rig({.rate = 48000, .channels = 2});
  rig.dev->runThread(true);
  rig.dev->keepOutput(false);
  rig.cfg->set("bufferFrames", 128);
  rig.host->start();

  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      int i = 0;
      while (!stop) {
        rig.host->midiEvent(Ev{0, EvKind::cc, 2, (i * 7) % 128});
        rig.host->midiEvent(Ev{0, (i % 2) ? EvKind::noteOff : EvKind::noteOn, 60 + t + (i % 5), 90});
        ++i;
        std::this_thread::sleep_for(std::chrono::microseconds(300));
      }
    });
  }
  // Runs its whole sequence even if the main loop ends first (slow sanitizer
  // builds), so the last switch is always to bank A.
  threads.emplace_back([&] {
    for (int i = 0; i < 12; ++i) {
      rig.host->switchBank(i % 2 ? rig.bankA : rig.bankB);
      std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }
  });
  std::atomic<int> reads{0};
  threads.emplace_back([&] {
    while (!stop) {
      rig.host->takeMeters();
      (void)rig.host->meters();
      (void)rig.host->spectrumNow();
      (void)rig.host->outputName();
      (void)rig.host->audioStalled();
      if (auto s = AudioHostTestAccess::input(*rig.host)) (void)s->events.dropped();
      (void)rig.host->bank();
      ++reads;
    }
  });
  std::atomic<int> tapped{0};
  AudioHostTestAccess::nodes(*rig.host)->recMixer->installTap(1024, [&](const float* const*, int, int) { ++tapped; });

  // The main thread: purges, watchdog ticks (some find no progress between
  // them and restart the stream), settings re-applied.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(400);
  int step = 0;
  while (std::chrono::steady_clock::now() < until) {
    rig.queue.advance(std::chrono::milliseconds(250));
    if (++step % 3 == 0) {
      rig.cfg->set("echoMix", step % 40);
      rig.host->applyLive({"echoMix", "monitorVolume"});
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  stop = true;
  for (auto& t : threads) t.join();
  AudioHostTestAccess::nodes(*rig.host)->recMixer->removeTap();
  // Let the last crossfade finish on the render thread, then purge.
  const auto rendered = rig.dev->framesRendered();
  while (rig.dev->framesRendered() < rendered + 4096) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  rig.queue.advance(std::chrono::milliseconds(1000));
  AudioHostTestAccess::holder(*rig.host)->purge();

  EXPECT_GT(rig.dev->framesRendered(), 0);
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(rig.host->bank(), rig.bankA);
  EXPECT_EQ(AudioHostTestAccess::holder(*rig.host)->retiredCount(), 0u) << "every retired voice was purged";
}

}  // namespace
}  // namespace ondrel::testing
