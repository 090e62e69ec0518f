/*
 * Pins down how render work is shared out between threads. Jobs go from a RenderBatch to the
 * pool's threads, and wait() rethrows one error, chosen by the order of adding and not by the
 * clock. renderCached coordinates per target file instead, on threads the tests start themselves.
 * Latches and flags force the interleavings, so a broken guarantee shows as a hang or a wrong
 * count.
 */
#include "takes/render/render_pool.h"
#include "takes/render/cached_render.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <latch>
#include <stdexcept>
#include <thread>

#include "support/temp_dir.h"

namespace ondrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(RenderPool, JobsOfOneBatchRunSideBySide) {
  RenderPool pool(4);
  RenderBatch batch(pool);
  std::latch allRunning(4);
  for (int i = 0; i < 4; ++i) batch.add([&] { allRunning.arrive_and_wait(); });
  batch.wait();  // would never return if the jobs ran one after another
}

TEST(RenderPool, TheEarliestFailureInRequestOrderIsReported) {
  RenderPool pool(3);
  RenderBatch batch(pool);
  std::atomic<bool> laterFailed{false};
  batch.add([] {});
  // Let go only once the third job has set its flag, so an error picked by time would tend to be
  // "third".
  batch.add([&] {
    while (!laterFailed) std::this_thread::sleep_for(1ms);
    throw std::runtime_error("second");
  });
  batch.add([&] {
    laterFailed = true;
    throw std::runtime_error("third");
  });
  try {
    batch.wait();
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "second");
  }
}

TEST(RenderPool, AFailureKeepsQueuedJobsFromStarting) {
  RenderPool pool(1);
  RenderBatch batch(pool);
  std::atomic<int> ran{0};
  batch.add([&] {
    ++ran;
    throw std::runtime_error("first");
  });
  // With a single thread this job cannot overtake the throwing one, whether it is added before or
  // after the throw.
  batch.add([&] { ++ran; });
  EXPECT_THROW(batch.wait(), std::runtime_error);
  EXPECT_EQ(ran, 1);

  // A failure later in the request never keeps an earlier job from running:
  // its error would be the one to report.
  ran = 0;
  RenderBatch prepared(pool);
  prepared.add([&] { ++ran; });
  // fail() takes a place in the order like a job: the one before it runs, the one after it does
  // not.
  prepared.fail(std::make_exception_ptr(std::runtime_error("not prepared")));
  prepared.add([&] { ++ran; });
  EXPECT_TRUE(prepared.failed());
  EXPECT_THROW(prepared.wait(), std::runtime_error);
  EXPECT_EQ(ran, 1);
}

TEST(CachedRender, OneFileIsRenderedOnceWhileOthersWaitAndFindIt) {
  testing::TempDir dir;
  const fs::path file = dir / "a.wav";
  std::atomic<int> renders{0};
  std::atomic<int> cached{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 6; ++i) {
    threads.emplace_back([&] {
      const bool hit = renderCached(file, [&](const fs::path& partial) {
        ++renders;
        // Holds the first render open so the other threads arrive while it is unfinished.
        std::this_thread::sleep_for(20ms);
        std::ofstream(partial) << "wave";
      });
      if (hit) ++cached;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(renders, 1);
  EXPECT_EQ(cached, 5);
}

TEST(CachedRender, DifferentFilesRenderAtTheSameTime) {
  testing::TempDir dir;
  std::latch both(2);
  // Each callback waits for the other, so renders taking turns would hang here.
  std::thread a([&] { renderCached(dir / "a.wav", [&](const fs::path& p) { both.arrive_and_wait(); std::ofstream(p) << 1; }); });
  std::thread b([&] { renderCached(dir / "b.wav", [&](const fs::path& p) { both.arrive_and_wait(); std::ofstream(p) << 2; }); });
  a.join();
  b.join();
  EXPECT_TRUE(fs::exists(dir / "a.wav") && fs::exists(dir / "b.wav"));
}

}  // namespace
}  // namespace ondrel
