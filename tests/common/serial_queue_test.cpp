#include "common/serial_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace ondrel {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(SerialQueue, RunsTasksInOrderOnItsOwnThread) {
  SerialQueue q("test.order");
  std::vector<int> seen;
  std::thread::id where;
  for (int i = 0; i < 100; ++i) q.post([&, i] { seen.push_back(i); });
  q.sync([&] {
    where = std::this_thread::get_id();
    EXPECT_TRUE(q.isCurrent());
    q.sync([&] { seen.push_back(-1); });  // nested: runs at once instead of waiting on itself
  });
  EXPECT_NE(where, std::this_thread::get_id());
  EXPECT_FALSE(q.isCurrent());
  ASSERT_EQ(seen.size(), 101u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(seen[static_cast<std::size_t>(i)], i);
  EXPECT_EQ(seen.back(), -1);
}

TEST(SerialQueue, ARepeatingTimerKeepsItsRateAndStopsWhenCancelled) {
  SerialQueue q("test.timer");
  std::mutex m;
  std::vector<Clock::time_point> fired;
  const auto start = Clock::now();
  auto timer = q.schedule(20ms, 20ms, [&] {
    std::lock_guard lock(m);
    fired.push_back(Clock::now());
  });
  for (;;) {
    {
      std::lock_guard lock(m);
      if (fired.size() >= 5) break;
    }
    std::this_thread::sleep_for(1ms);
  }
  timer->cancel();
  q.sync([] {});  // a run under way has finished
  std::size_t count;
  {
    std::lock_guard lock(m);
    count = fired.size();
    // Never early: the k-th run comes at least k periods after the start.
    for (std::size_t k = 0; k < fired.size(); ++k) EXPECT_GE(fired[k] - start, 20ms * static_cast<int>(k + 1)) << k;
  }
  std::this_thread::sleep_for(60ms);
  std::lock_guard lock(m);
  EXPECT_EQ(fired.size(), count);
}

TEST(SerialQueue, OneShotAndDroppedHandles) {
  SerialQueue q("test.once");
  std::atomic<int> once{0}, dropped{0};
  auto t = q.schedule(5ms, Clock::duration::zero(), [&] { ++once; });
  q.schedule(5ms, 5ms, [&] { ++dropped; }).reset();  // destroying the handle cancels
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(once.load(), 1);
  EXPECT_EQ(dropped.load(), 0);
}

TEST(SerialQueue, TimersRunBetweenTasksInDeadlineOrder) {
  SerialQueue q("test.deadline");
  std::mutex m;
  std::vector<int> order;
  auto record = [&](int v) {
    std::lock_guard lock(m);
    order.push_back(v);
  };
  auto late = q.schedule(30ms, 0ms, [&] { record(2); });
  auto early = q.schedule(10ms, 0ms, [&] { record(1); });
  q.post([&] { record(0); });
  std::this_thread::sleep_for(80ms);
  std::lock_guard lock(m);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
}

TEST(SerialQueue, DestroyingDropsWhatHasNotStarted) {
  std::atomic<int> ran{0};
  Clock::time_point before = Clock::now();
  std::unique_ptr<QueueTimer> timer;
  {
    SerialQueue q("test.stop");
    timer = q.schedule(10s, 10s, [&] { ++ran; });
  }
  EXPECT_LT(Clock::now() - before, 5s);
  EXPECT_EQ(ran.load(), 0);
  timer->cancel();  // the handle outlives its queue safely
}

}  // namespace
}  // namespace ondrel
