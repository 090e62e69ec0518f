#pragma once
// Runs a main-thread coroutine to its end in a test: the test's thread plays
// the main thread, running what the ManualMainQueue has queued while worker
// threads finish their requests.

#include <chrono>
#include <optional>
#include <stdexcept>

#include "common/async_task.h"
#include "common/main_queue.h"

namespace ondrel::testing {

namespace detail {
template <class T>
Task<void> keep(Task<T> task, std::optional<T>& out) {
  out.emplace(co_await task);
}
inline Task<void> keep(Task<void> task, std::optional<bool>& out) {
  co_await task;
  out.emplace(true);
}
}  // namespace detail

// Steps the queue until `done()` or `limit` (real time) passes; false then.
template <class Done>
bool pumpUntil(ManualMainQueue& queue, Done done, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    queue.runPending();
    if (done()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    queue.waitForPosted(std::chrono::milliseconds(50));
  }
}

template <class T>
T awaitMain(ManualMainQueue& queue, Task<T> task) {
  using Stored = std::conditional_t<std::is_void_v<T>, bool, T>;
  std::optional<Stored> value;
  std::exception_ptr error;
  bool finished = false;
  startDetached(detail::keep(std::move(task), value), [&](std::exception_ptr e) {
    error = e;
    finished = true;
  });
  if (!pumpUntil(queue, [&] { return finished; })) throw std::runtime_error("the task did not finish");
  if (error) std::rethrow_exception(error);
  if constexpr (!std::is_void_v<T>) return std::move(*value);
}

}  // namespace ondrel::testing
