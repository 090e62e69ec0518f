#include "engine/rt/realtime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

namespace ondrel {
namespace {

// Volatile keeps the compiler from folding the arithmetic at compile time.
float halve(float v) {
  volatile float x = v;
  return x * 0.5f;
}

TEST(Realtime, FlushToZeroTurnsDenormalResultsIntoZero) {
  const float smallest = std::numeric_limits<float>::min();  // smallest normal
  std::thread([&] {
    EXPECT_NE(halve(smallest), 0.0f) << "threads start with gradual underflow";
    enableFlushToZero();
    EXPECT_EQ(halve(smallest), 0.0f);
    EXPECT_EQ(halve(1.0f), 0.5f);
  }).join();
}

}  // namespace
}  // namespace ondrel
