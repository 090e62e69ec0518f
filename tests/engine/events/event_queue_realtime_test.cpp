#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <span>

#include "engine/dsp/dsp.h"
#include "engine/events/event_queue.h"
#include "engine/rt/realtime.h"

namespace ondrel {
namespace {

// What the render thread does with these pieces: under RealtimeSanitizer any
// allocation, free or blocking call in here aborts the test.
double renderLike(EventQueue& q, Rng& rng, Biquad& f, const float* loop, std::int64_t n) ONDREL_NONBLOCKING {
  double sum = 0;
  for (std::int64_t block = 0; block < 64; ++block) {
    const Ev replayed{0, EvKind::cc, 7, block};  // what an engine swap puts first
    if (!q.tryPushFront(std::span<const Ev>(&replayed, 1))) return -1;
    while (auto e = q.pop(block * 16 + 16)) sum += static_cast<double>(e->b);
    for (int i = 0; i < 16; ++i) {
      const double p = static_cast<double>((block * 16 + i) % n) + 0.25;
      sum += f.process(readLoop(loop, n, p) + readClamped(loop, n, p) + rng.next());
      sum += clamp(sum, -1e9, 1e9) * 0 + smoothstep(0.5);
    }
  }
  return sum;
}

TEST(EngineRealtime, QueueAndPrimitivesStayNonBlocking) {
  EventQueue q(256);
  Rng rng;
  Biquad f;
  f.bandpass(1000, 0.7, 48000);
  float loop[100];
  for (int i = 0; i < 100; ++i) loop[i] = static_cast<float>(i % 10) * 0.1f;
  for (std::int64_t block = 0; block < 64; ++block) q.push(Ev{block * 16, EvKind::cc, 2, block});
  const double sum = renderLike(q, rng, f, loop, 100);
  EXPECT_TRUE(std::isfinite(sum));
  EXPECT_EQ(q.dropped(), 0);
}

#if defined(ONDREL_RTSAN)
int* allocateInRenderPath() ONDREL_NONBLOCKING {
  return new int(7);  // what the sanitizer must catch
}

TEST(EngineRealtimeDeathTest, SanitizerCatchesAnAllocation) {
  EXPECT_DEATH(delete allocateInRenderPath(), "");
}
#endif

}  // namespace
}  // namespace ondrel
