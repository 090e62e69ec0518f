/*
 * Tests two queues for main-thread work. ManualMainQueue has a clock that moves when advance is
 * called, so due times can be checked exactly without sleeping, while GlibMainQueue runs on a real
 * GLib context that the tests iterate themselves. In both, posting only stores a task; it runs
 * later from runPending, advance or an iteration of the context. A repeating timer lasts until its
 * handle is cancelled.
 */
#include "common/main_queue.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace ondrel {
namespace {

using std::chrono::milliseconds;

TEST(ManualMainQueue, RunsTasksAtTheirDueTimesInOrder) {
  ManualMainQueue q;
  std::vector<std::string> log;
  q.postAfter(milliseconds(500), [&] { log.push_back("b@" + std::to_string(q.now().count())); });
  q.post([&] { log.push_back("a@" + std::to_string(q.now().count())); });
  q.postAfter(milliseconds(500), [&] { log.push_back("c@" + std::to_string(q.now().count())); });
  EXPECT_TRUE(log.empty()) << "nothing runs inside post";

  EXPECT_EQ(q.runPending(), 1u);
  // After 499 ms both delayed tasks are still one step short. The next millisecond makes them due
  // together, and tasks with equal due times run in the order they were posted, b before c.
  EXPECT_EQ(q.advance(milliseconds(499)), 0u);
  EXPECT_EQ(q.advance(milliseconds(1)), 2u);
  EXPECT_EQ(log, (std::vector<std::string>{"a@0", "b@500", "c@500"}));
  EXPECT_EQ(q.waiting(), 0u);
}

TEST(ManualMainQueue, TasksPostedByTasksRunWhenDue) {
  ManualMainQueue q;
  std::vector<int> log;
  q.post([&] {
    log.push_back(1);
    q.post([&] { log.push_back(2); });
    q.postAfter(milliseconds(100), [&] { log.push_back(3); });
  });
  // The task posted from inside the first is already due, so the same call runs it too; the one
  // delayed by 100 ms stays behind.
  q.runPending();
  EXPECT_EQ(log, (std::vector<int>{1, 2}));
  q.advance(milliseconds(100));
  EXPECT_EQ(log, (std::vector<int>{1, 2, 3}));
}

TEST(ManualMainQueue, RepeatingTimerFiresEachPeriodUntilCancelled) {
  ManualMainQueue q;
  std::vector<long> ticks;
  auto timer = q.repeat(milliseconds(1000), [&] { ticks.push_back(q.now().count()); });
  // Three whole periods fit into 3500 ms, and each tick sees the clock at its own due time, not at
  // the end of the advance.
  q.advance(milliseconds(3500));
  EXPECT_EQ(ticks, (std::vector<long>{1000, 2000, 3000}));

  timer->cancel();
  q.advance(milliseconds(5000));
  EXPECT_EQ(ticks.size(), 3u);

  // Destroying a handle cancels as well, also from within its own tick.
  std::unique_ptr<MainTimer> self;
  int runs = 0;
  self = q.repeat(milliseconds(10), [&] {
    ++runs;
    self.reset();
  });
  // Enough time for ten ticks, so a single run shows that the reset inside the callback stopped
  // the timer.
  q.advance(milliseconds(100));
  EXPECT_EQ(runs, 1);
}

TEST(ManualMainQueue, WaitForPostedSeesWorkFromAnotherThread) {
  ManualMainQueue q;
  bool ran = false;
  // The producer only posts. The task itself runs in runPending on the test thread, so the flag
  // needs no lock.
  std::thread producer([&] { q.post([&] { ran = true; }); });
  EXPECT_TRUE(q.waitForPosted(milliseconds(5000)));
  producer.join();
  q.runPending();
  EXPECT_TRUE(ran);
  // Nothing is left in the queue, so the wait runs out and reports false.
  EXPECT_FALSE(q.waitForPosted(milliseconds(1)));
}

// The GLib queue on a private context that the test iterates.
class GlibQueue : public ::testing::Test {
 protected:
  GlibQueue() : context_(g_main_context_new()), queue_(std::make_unique<GlibMainQueue>(context_)) {}
  ~GlibQueue() override {
    // The queue works on this context, so it goes first, before the fixture gives up its own
    // reference.
    queue_.reset();
    g_main_context_unref(context_);
  }
  // Iterates until `done` or the deadline.
  template <class Pred>
  bool iterateUntil(Pred done, milliseconds limit = milliseconds(2000)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      // FALSE keeps the iteration from blocking when no source is ready, so the deadline is still
      // checked; the short sleep avoids a busy loop.
      g_main_context_iteration(context_, FALSE);
      std::this_thread::sleep_for(milliseconds(1));
    }
    return true;
  }

  GMainContext* context_;
  std::unique_ptr<GlibMainQueue> queue_;
};

TEST_F(GlibQueue, PostRunsOnTheContextNotInline) {
  std::vector<int> log;
  queue_->post([&] { log.push_back(1); });
  queue_->post([&] { log.push_back(2); });
  EXPECT_TRUE(log.empty());
  ASSERT_TRUE(iterateUntil([&] { return log.size() == 2; }));
  EXPECT_EQ(log, (std::vector<int>{1, 2}));
}

TEST_F(GlibQueue, DelayedAndRepeatingWork) {
  const auto start = std::chrono::steady_clock::now();
  bool delayed = false;
  queue_->postAfter(milliseconds(20), [&] { delayed = true; });
  ASSERT_TRUE(iterateUntil([&] { return delayed; }));
  // Allows the timer to come one millisecond early.
  EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(19));

  int ticks = 0;
  auto timer = queue_->repeat(milliseconds(5), [&] { ++ticks; });
  ASSERT_TRUE(iterateUntil([&] { return ticks >= 3; }));
  timer->cancel();
  const int seen = ticks;
  // Iterates before and after a wait of three periods, so that a tick already due or a timer still
  // alive would raise the count.
  g_main_context_iteration(context_, FALSE);
  std::this_thread::sleep_for(milliseconds(15));
  g_main_context_iteration(context_, FALSE);
  EXPECT_EQ(ticks, seen);
}

TEST_F(GlibQueue, UnrunTasksAreReleasedWithTheContext) {
  auto token = std::make_shared<int>(0);
  std::weak_ptr<int> watch = token;
  // Once the local token is reset, the stored task holds the last reference, so watch expires when
  // the task is destroyed.
  queue_->postAfter(milliseconds(60000), [token] { (void)token; });
  token.reset();
  EXPECT_FALSE(watch.expired());
  queue_.reset();
  // Pending sources keep a reference to the context until destroyed with it.
  g_main_context_unref(context_);
  // The fixture's destructor releases context_, so a new context takes the place of the one just
  // given up.
  context_ = g_main_context_new();
  EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace ondrel
