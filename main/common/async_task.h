#pragma once
// Asynchronous main-thread work written as C++20 coroutines.
//
//   Task<T>       - a coroutine that starts when it is awaited (or handed to
//                   startDetached) and runs on whichever thread resumes it.
//   offMain(...)  - awaits a blocking function run on a thread of its own
//                   (WorkerThreads) and resumes the awaiting coroutine through
//                   a MainQueue, so that the code between two awaits always
//                   runs on the main thread and the main thread never waits.
//
// Services that own coroutines in flight own the WorkerThreads they use:
// destroying it joins the running functions, and resumptions still queued for
// a destroyed owner are dropped (their frames are not resumed).

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/main_queue.h"

namespace ondrel {

namespace task_detail {

struct FinalAwaiter {
  bool await_ready() const noexcept { return false; }
  template <class Promise>
  std::coroutine_handle<> await_suspend(std::coroutine_handle<Promise> h) noexcept {
    if (auto next = h.promise().continuation) return next;
    return std::noop_coroutine();
  }
  void await_resume() const noexcept {}
};

struct PromiseBase {
  std::coroutine_handle<> continuation;
  std::exception_ptr error;
  std::suspend_always initial_suspend() const noexcept { return {}; }
  FinalAwaiter final_suspend() const noexcept { return {}; }
  void unhandled_exception() noexcept { error = std::current_exception(); }
};

template <class T>
struct Promise : PromiseBase {
  std::optional<T> value;
  template <class U>
  void return_value(U&& v) {
    value.emplace(std::forward<U>(v));
  }
  T take() {
    if (error) std::rethrow_exception(error);
    return std::move(*value);
  }
};

template <>
struct Promise<void> : PromiseBase {
  void return_void() const noexcept {}
  void take() const {
    if (error) std::rethrow_exception(error);
  }
};

}  // namespace task_detail

template <class T = void>
class [[nodiscard]] Task {
 public:
  struct promise_type : task_detail::Promise<T> {
    Task get_return_object() { return Task(std::coroutine_handle<promise_type>::from_promise(*this)); }
  };
  using Handle = std::coroutine_handle<promise_type>;

  Task(Task&& other) noexcept : h_(std::exchange(other.h_, {})) {}
  Task& operator=(Task&& other) noexcept {
    if (this != &other) {
      if (h_) h_.destroy();
      h_ = std::exchange(other.h_, {});
    }
    return *this;
  }
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  ~Task() {
    if (h_) h_.destroy();
  }

  bool await_ready() const noexcept { return false; }
  std::coroutine_handle<> await_suspend(std::coroutine_handle<> caller) noexcept {
    h_.promise().continuation = caller;
    return h_;
  }
  T await_resume() { return h_.promise().take(); }

 private:
  explicit Task(Handle h) : h_(h) {}
  Handle h_;
};

// Starts `task` at once on the calling thread; `done` runs when it ends, with
// the exception it failed with, or nullptr.
void startDetached(Task<void> task, std::function<void(std::exception_ptr)> done = {});

// Threads for blocking work, one per job. Destruction waits for the jobs that
// are still running.
class WorkerThreads {
 public:
  WorkerThreads() = default;
  ~WorkerThreads();
  WorkerThreads(const WorkerThreads&) = delete;
  WorkerThreads& operator=(const WorkerThreads&) = delete;

  void run(std::function<void()> job);
  // Alive as long as this object; resumptions check it before they run.
  std::weak_ptr<void> token() const { return alive_; }

 private:
  struct Job {
    std::thread thread;
    std::shared_ptr<bool> finished;
  };
  std::mutex lock_;
  std::vector<Job> jobs_;
  std::shared_ptr<void> alive_ = std::make_shared<int>(0);
};

template <class F>
class OffMainAwaiter {
 public:
  using Result = std::invoke_result_t<F&>;

  OffMainAwaiter(MainQueue& queue, WorkerThreads& workers, F fn)
      : queue_(queue), workers_(workers), fn_(std::move(fn)) {}

  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> h) {
    std::weak_ptr<void> alive = workers_.token();
    workers_.run([this, h, alive] {
      try {
        if constexpr (std::is_void_v<Result>) {
          fn_();
        } else {
          result_.emplace(fn_());
        }
      } catch (...) {
        error_ = std::current_exception();
      }
      queue_.post([h, alive] {
        if (!alive.expired()) h.resume();
      });
    });
  }
  Result await_resume() {
    if (error_) std::rethrow_exception(error_);
    if constexpr (!std::is_void_v<Result>) return std::move(*result_);
  }

 private:
  using Stored = std::conditional_t<std::is_void_v<Result>, bool, Result>;
  MainQueue& queue_;
  WorkerThreads& workers_;
  F fn_;
  std::optional<Stored> result_;
  std::exception_ptr error_;
};

// co_await offMain(queue, workers, fn): fn runs on a worker thread; the
// coroutine continues on the main queue with fn's result or exception.
template <class F>
OffMainAwaiter<F> offMain(MainQueue& queue, WorkerThreads& workers, F fn) {
  return OffMainAwaiter<F>(queue, workers, std::move(fn));
}

// co_await resumeOn(queue): continues on the main queue after the work already
// posted there; used to hop back to the main thread from another one.
struct ResumeOn {
  MainQueue& queue;
  std::weak_ptr<void> alive;
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> h) const {
    queue.post([h, a = alive] {
      if (!a.expired()) h.resume();
    });
  }
  void await_resume() const noexcept {}
};

}  // namespace ondrel
