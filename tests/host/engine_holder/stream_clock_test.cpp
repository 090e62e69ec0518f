// The output's clock for input read on a thread of its own: an event is due
// one block after the sample the render was at when it arrived, however late
// the reading thread hands it over.

#include "host/engine_holder/stream_clock.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace ondrel {
namespace {

constexpr double kClockRate = 48000;
constexpr std::int64_t kMs = 1'000'000;  // nanoseconds

TEST(StreamClock, AnEventIsDueOneBlockAfterItsArrivalWhenEverItIsHandedOver) {
  int engine = 0;
  StreamClock clock(kClockRate);
  EXPECT_FALSE(clock.dueTime(5 * kMs, &engine)) << "nothing marked yet: at once";

  // A block of 64 frames began at 10 ms, at sample 4800 of the engine.
  clock.mark({10 * kMs, 4800, 64, &engine});
  struct Row {
    std::int64_t arrivedNs;
    std::int64_t due;
  };
  for (const Row& r : {
           Row{10 * kMs, 4800 + 64},                      // with the block's first frame
           Row{10 * kMs + 500'000, 4800 + 24 + 64},       // 0.5 ms in: 24 frames later
           Row{10 * kMs + 1'300'000, 4800 + 62 + 64},     // late in the block
           Row{9 * kMs, 4800 - 48 + 64},                  // before it (a late reader): still its own time
           Row{500 * kMs, 4800 + 64 + 64},                // long after (a stalled output): two blocks at most
       }) {
    SCOPED_TRACE(r.arrivedNs);
    EXPECT_EQ(clock.dueTime(r.arrivedNs, &engine), r.due);
  }

  // The same arrival, read before or after the next mark, keeps its due time:
  // its latency does not depend on when the reading thread ran.
  const std::int64_t arrived = 10 * kMs + 1'000'000;
  const auto early = clock.dueTime(arrived, &engine);
  clock.mark({10 * kMs + 1'333'333, 4864, 64, &engine});
  EXPECT_EQ(clock.dueTime(arrived, &engine), early);
}

TEST(StreamClock, OnlyTheMarkedEngineIsMapped) {
  int heard = 0, incoming = 0;
  StreamClock clock(kClockRate);
  clock.mark({0, 100, 128, &heard});
  EXPECT_TRUE(clock.dueTime(0, &heard));
  EXPECT_FALSE(clock.dueTime(0, &incoming)) << "another engine's clock starts elsewhere";
  clock.mark({0, 0, 0, &incoming});
  EXPECT_FALSE(clock.dueTime(0, &incoming)) << "an empty block tells no period";
}

}  // namespace
}  // namespace ondrel
