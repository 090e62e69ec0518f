#pragma once
// Waiting in a test for something another thread or process brings about:
// the condition is polled until it holds or a generous limit passes, so a
// test waits only as long as the work takes and no slow machine (sanitizer
// builds, a busy CI host) fails it.

#include <chrono>
#include <thread>

namespace ondrel::testing {

// True once `condition()` holds; false when it still does not after `limit`.
template <class Condition>
bool waitUntil(Condition&& condition, std::chrono::milliseconds limit = std::chrono::seconds(30),
               std::chrono::milliseconds step = std::chrono::milliseconds(2)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return condition();
    std::this_thread::sleep_for(step);
  }
  return true;
}

}  // namespace ondrel::testing
