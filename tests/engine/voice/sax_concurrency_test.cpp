// The voice shared with other threads: meters taken by exchange lose no
// sample, the scope ring and telemetry are read while the render thread writes
// them, and events and settings arrive from other threads while it renders.
// Run under ThreadSanitizer in the tsan build.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "voice_fixture.h"

namespace ondrel::testing {
namespace {

TEST(SaxConcurrency, MetersTakenWhileRenderingLoseNoSample) {
  Rig rig({}, false);
  Sax& sax = rig.sax();
  rig.breath(0, 100);
  rig.noteOn(0, 60);
  constexpr int kBlocks = 600;
  constexpr int kBlock = 128;
  std::atomic<bool> done{false};
  double counted = 0, peak = 0;
  float ringSum = 0;

  std::thread meters([&] {
    while (!done.load()) {
      counted += sax.tele.take(TL::nSq);
      sax.tele.take(TL::sumSq);
      peak = std::max(peak, sax.tele.take(TL::peak));
      const auto pos = sax.ringPosition();
      for (int i = 0; i < 64; ++i) ringSum += std::abs(sax.ringSample(static_cast<int>(pos) - 1 - i));
      for (TL slot : allTL()) (void)sax.tele.get(slot);
      std::this_thread::yield();
    }
  });
  std::thread player([&] {
    for (int k = 0; k < 200; ++k) {
      sax.events.push(Ev{0, EvKind::cc, 1, k % 128});
      sax.events.push(Ev{0, k % 2 ? EvKind::noteOn : EvKind::noteOff, 60 + k % 5, 90});
      rig.cfg().set(ParamId::edge, (k % 10) / 10.0);
      rig.cfg().setOption("vibStyle", k % 3 ? "iowa" : "custom_id");
      std::this_thread::yield();
    }
  });

  std::vector<float> l(kBlock), r(kBlock);
  for (int b = 0; b < kBlocks; ++b) sax.render(kBlock, l.data(), r.data());
  player.join();
  done.store(true);
  meters.join();
  counted += sax.tele.take(TL::nSq);
  EXPECT_EQ(counted, kBlocks * kBlock);
  EXPECT_GT(peak + sax.tele.take(TL::peak), 0);
  EXPECT_TRUE(std::isfinite(ringSum));
}

}  // namespace
}  // namespace ondrel::testing
