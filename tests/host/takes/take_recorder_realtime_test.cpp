// The tap on the render thread, under RealtimeSanitizer in the rtsan build and
// with the allocation counter everywhere: it neither allocates nor waits, also
// when the ring is full and when no take runs.

#include <gtest/gtest.h>

#include <vector>

#include "engine/realtime.h"
#include "host/takes/take_recorder.h"
#include "support/alloc_counter.h"
#include "support/temp_dir.h"

namespace ondrel {
namespace {

void renderBlocks(TakeRecorder& rec, const float* l, const float* r, int blocks, int frames) ONDREL_NONBLOCKING {
  for (int b = 0; b < blocks; ++b) rec.tap(frames, l, r);
}

TEST(TakeRecorderRealtime, TheTapStaysWithinTheRealtimeRules) {
  testing::TempDir dir;
  TakeRecorder rec(8192);
  std::vector<float> l(512, 0.25f), r(512, -0.25f);

  testing::AllocCounter::reset();
  testing::AllocCounter::arm();
  renderBlocks(rec, l.data(), r.data(), 4, 512);  // idle
  testing::AllocCounter::disarm();

  rec.start(dir.path(), std::string("rt"), 48000);
  testing::AllocCounter::arm();
  renderBlocks(rec, l.data(), r.data(), 64, 512);  // far more than the ring holds at once
  renderBlocks(rec, l.data(), l.data(), 4, 512);   // mono
  testing::AllocCounter::disarm();
  const auto result = rec.stop();

  EXPECT_EQ(testing::AllocCounter::allocations(), 0u);
  EXPECT_EQ(testing::AllocCounter::releases(), 0u);
  ASSERT_TRUE(result);
  EXPECT_GT(result->seconds, 0);
}

}  // namespace
}  // namespace ondrel
