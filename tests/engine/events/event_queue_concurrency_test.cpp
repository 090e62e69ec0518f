#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/rt/spin_lock.h"
#include "engine/events/event_queue.h"

namespace ondrel {
namespace {

// Several producers push while the consumer pops: nothing is lost except what
// is counted as dropped, and each producer's events keep their order.
TEST(EventQueueConcurrency, ProducersAndConsumerAgree) {
  constexpr int kProducers = 4;
  constexpr std::int64_t kPerProducer = 20000;
  EventQueue q(64);  // small, so it fills and drops now and then
  std::atomic<int> running{kProducers};

  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      for (std::int64_t i = 0; i < kPerProducer; ++i) q.push(Ev{i, EvKind::cc, p, 0});
      running.fetch_sub(1);
    });
  }

  std::vector<std::int64_t> last(kProducers, -1);
  std::int64_t received = 0;
  bool ordered = true;
  for (;;) {
    const bool done = running.load() == 0;
    while (auto e = q.pop(INT64_MAX)) {
      auto& prev = last[static_cast<std::size_t>(e->a)];
      if (e->t <= prev) ordered = false;
      prev = e->t;
      ++received;
    }
    if (done) break;
  }
  for (auto& t : producers) t.join();
  while (q.pop(INT64_MAX)) ++received;

  EXPECT_TRUE(ordered);
  EXPECT_EQ(received + q.dropped(), kProducers * kPerProducer);
}

TEST(SpinLockConcurrency, ExcludesAndTryLockFailsWhileHeld) {
  SpinLock lock;
  std::int64_t counter = 0;  // guarded by `lock` only
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50000; ++i) {
        std::lock_guard<SpinLock> g(lock);
        ++counter;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 200000);

  lock.lock();
  bool other = true;
  std::thread([&] { other = lock.try_lock(); }).join();
  EXPECT_FALSE(other);
  lock.unlock();
  std::thread([&] {
    other = lock.try_lock();
    if (other) lock.unlock();
  }).join();
  EXPECT_TRUE(other);
}

}  // namespace
}  // namespace ondrel
