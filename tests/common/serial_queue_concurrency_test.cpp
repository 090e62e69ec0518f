// Tasks and timers of one queue never overlap, whichever threads post them,
// and cancelling from other threads is safe.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "common/serial_queue.h"

namespace ondrel {
namespace {

using namespace std::chrono_literals;

TEST(SerialQueueConcurrency, TasksFromManyThreadsRunOneAtATime) {
  SerialQueue q("test.many");
  long counter = 0;  // deliberately unsynchronised: the queue serialises
  std::vector<std::unique_ptr<QueueTimer>> timers;
  for (int i = 0; i < 4; ++i) timers.push_back(q.schedule(0ms, 1ms, [&] { ++counter; }));
  std::vector<std::thread> posters;
  for (int t = 0; t < 4; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) q.post([&] { ++counter; });
      timers[static_cast<std::size_t>(t)]->cancel();
    });
  }
  for (auto& th : posters) th.join();
  long seen = 0;
  q.sync([&] { seen = counter; });
  EXPECT_GE(seen, 8000);
}

}  // namespace
}  // namespace ondrel
