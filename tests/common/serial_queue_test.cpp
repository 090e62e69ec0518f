#include "common/serial_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "support/wait_until.h"

namespace ondrel {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::waitUntil;

// Timers run in deadline order, so once a one-shot due `after` from now has
// run, every run of other timers due before it has come first: a run that
// did not come by then did not happen, however slowly the machine went.
void waitPast(SerialQueue& q, Clock::duration after) {
  std::atomic<bool> ran{false};
  auto marker = q.schedule(after, Clock::duration::zero(), [&] { ran = true; });
  ASSERT_TRUE(waitUntil([&] { return ran.load(); }));
}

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
  ASSERT_TRUE(waitUntil([&] {
    std::lock_guard lock(m);
    return fired.size() >= 5;
  }));
  timer->cancel();
  q.sync([] {});  // a run under way has finished
  std::size_t count;
  {
    std::lock_guard lock(m);
    count = fired.size();
    // Never early: the k-th run comes at least k periods after the start.
    for (std::size_t k = 0; k < fired.size(); ++k) EXPECT_GE(fired[k] - start, 20ms * static_cast<int>(k + 1)) << k;
  }
  waitPast(q, 60ms);  // three more periods
  std::lock_guard lock(m);
  EXPECT_EQ(fired.size(), count);
}

TEST(SerialQueue, OneShotAndDroppedHandles) {
  SerialQueue q("test.once");
  std::atomic<int> once{0}, dropped{0};
  auto t = q.schedule(5ms, Clock::duration::zero(), [&] { ++once; });
  q.schedule(5ms, 5ms, [&] { ++dropped; }).reset();  // destroying the handle cancels
  waitPast(q, 50ms);  // past both deadlines and nine more periods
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
  ASSERT_TRUE(waitUntil([&] {
    std::lock_guard lock(m);
    return order.size() >= 3;
  }));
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
