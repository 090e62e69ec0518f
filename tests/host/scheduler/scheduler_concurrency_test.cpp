// play, cancel and busy from several threads while the tick releases events:
// the pending list stays consistent and every push happens outside its lock
// (the push function may itself ask the scheduler whether it is busy).

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "common/json_read.h"
#include "host/scheduler/scheduler.h"

namespace ondrel {
namespace {

using namespace std::chrono_literals;

TEST(SchedulerConcurrency, PlayCancelAndBusyFromManyThreads) {
  std::atomic<int> pushed{0};
  Scheduler* self = nullptr;
  Scheduler s([&](const Ev&) {
    pushed.fetch_add(1);
    (void)self->busy();  // would deadlock if pushed under the lock
  });
  self = &s;

  Json list = Json::array();
  for (int i = 0; i < 20; ++i) list.push_back(Json{{"t", i * 0.001}, {"type", "cc"}, {"a", 2}, {"b", i}});

  std::atomic<bool> done{false};
  std::vector<std::thread> threads;
  for (int k = 0; k < 3; ++k) {
    threads.emplace_back([&, k] {
      while (!done.load()) {
        if (k == 2) {
          s.cancel();
        } else {
          s.play(list);
        }
        (void)s.busy();
        std::this_thread::sleep_for(3ms);
      }
    });
  }
  std::this_thread::sleep_for(200ms);
  done.store(true);
  for (auto& t : threads) t.join();

  s.play(list);
  const auto until = std::chrono::steady_clock::now() + 3s;
  while (s.busy() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(2ms);
  EXPECT_FALSE(s.busy());
  EXPECT_GE(pushed.load(), 20);
}

}  // namespace
}  // namespace ondrel
