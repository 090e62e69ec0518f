/*
 * Checks that coroutine tasks can hand work to worker threads and carry on through the main queue,
 * with results and exceptions passed up through each co_await. Small coroutines wrap offMain, a
 * test starts the outermost one with startDetached, and pump then runs the queue until the
 * completion callback sets a flag. The coroutines and callbacks write into the test's locals by
 * reference, so those must stay alive until the flag is set.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "common/async_task.h"

namespace ondrel {
namespace {

Task<int> twice(MainQueue& main, WorkerThreads& workers, int x, std::thread::id& ranOn) {
  auto work = offMain(main, workers, [x] { return 2 * x; });
  int v = co_await work;
  ranOn = std::this_thread::get_id();
  co_return v;
}

Task<void> sum(MainQueue& main, WorkerThreads& workers, int& out, std::thread::id& ranOn) {
  auto a = twice(main, workers, 1, ranOn);
  auto b = twice(main, workers, 20, ranOn);
  // The operands may be awaited in either order; the sum is 2 + 40 = 42 both ways.
  out = co_await a + co_await b;
}

Task<void> failing(MainQueue& main, WorkerThreads& workers) {
  auto work = offMain(main, workers, []() -> int { throw std::runtime_error("worker failed"); });
  co_await work;
}

// Pumps the queue as a main loop would until `done`.
template <class Done>
void pump(ManualMainQueue& q, Done done) {
  // At most 400 waits of 25 ms, about ten seconds, so a lost completion fails the test instead of
  // hanging it.
  for (int i = 0; i < 400 && !done(); ++i) {
    q.runPending();
    // Asks again, since runPending may just have finished the work and a wait would then be
    // wasted.
    if (!done()) q.waitForPosted(std::chrono::milliseconds(25));
  }
}

TEST(AsyncTask, BlockingWorkRunsOffTheMainThreadAndResumesOnIt) {
  ManualMainQueue main;
  WorkerThreads workers;
  int out = 0;
  std::thread::id ranOn;
  bool finished = false;
  std::exception_ptr error;
  startDetached(sum(main, workers, out, ranOn), [&](std::exception_ptr e) {
    error = e;
    finished = true;
  });
  EXPECT_FALSE(finished) << "the work waits for the worker and the queue";
  pump(main, [&] { return finished; });
  ASSERT_TRUE(finished);
  EXPECT_FALSE(error);
  EXPECT_EQ(out, 42);
  EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST(AsyncTask, FailuresReachTheAwaiterAndTheCompletion) {
  ManualMainQueue main;
  WorkerThreads workers;
  std::string text;
  bool finished = false;
  startDetached(failing(main, workers), [&](std::exception_ptr e) {
    try {
      // A null pointer means success; text would then stay empty and the final check would fail.
      if (e) std::rethrow_exception(e);
    } catch (const std::exception& x) {
      text = x.what();
    }
    finished = true;
  });
  pump(main, [&] { return finished; });
  EXPECT_EQ(text, "worker failed");
}

}  // namespace
}  // namespace ondrel
