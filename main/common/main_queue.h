#pragma once
// The program's main thread as a queue of work: post now, post after a
// delay, or repeat on a period. Services that keep part of their work on the
// main thread (the audio watchdog, releasing retired engines, re-applying
// settings) take a MainQueue& so that tests can step time by hand instead of
// sleeping.
//
//   GlibMainQueue   - the program's: a GLib main context (the default one
//                     unless another is given), run by whoever iterates it.
//   ManualMainQueue - for tests: nothing runs until the test advances its
//                     clock, and then everything runs on the test's thread.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

struct _GMainContext;

namespace ondrel {

// A repeating task made by MainQueue::repeat. Once cancel() has returned on
// the main thread, the task runs no more; destroying the handle cancels it.
class MainTimer {
 public:
  virtual ~MainTimer() = default;
  virtual void cancel() = 0;
};

class MainQueue {
 public:
  using Task = std::function<void()>;
  using Duration = std::chrono::milliseconds;

  virtual ~MainQueue() = default;

  // Any thread. The task runs later on the main thread, never inside post.
  virtual void post(Task task) = 0;
  // Any thread. The task runs on the main thread once `delay` has passed.
  virtual void postAfter(Duration delay, Task task) = 0;
  // Any thread. The task runs on the main thread every `period`, the first
  // time one period from now, until the returned handle is cancelled.
  virtual std::unique_ptr<MainTimer> repeat(Duration period, Task task) = 0;
};

// Work queued on a GLib main context. Tasks still queued when the context is
// destroyed are dropped without running.
class GlibMainQueue final : public MainQueue {
 public:
  // nullptr: the process's default main context.
  explicit GlibMainQueue(_GMainContext* context = nullptr);
  ~GlibMainQueue() override;
  GlibMainQueue(const GlibMainQueue&) = delete;
  GlibMainQueue& operator=(const GlibMainQueue&) = delete;

  void post(Task task) override;
  void postAfter(Duration delay, Task task) override;
  std::unique_ptr<MainTimer> repeat(Duration period, Task task) override;

 private:
  _GMainContext* context_;
};

// A main queue on a clock that only the test moves. Posting is thread-safe;
// running happens in runPending() and advance(), on the calling thread.
class ManualMainQueue final : public MainQueue {
 public:
  ManualMainQueue() = default;
  ~ManualMainQueue() override;
  ManualMainQueue(const ManualMainQueue&) = delete;
  ManualMainQueue& operator=(const ManualMainQueue&) = delete;

  void post(Task task) override;
  void postAfter(Duration delay, Task task) override;
  std::unique_ptr<MainTimer> repeat(Duration period, Task task) override;

  // Time since the queue was made.
  Duration now() const;
  // Runs every task that is due at the current time, including those that
  // the tasks themselves post for now; returns how many ran.
  std::size_t runPending();
  // Moves the clock forward by `step`, running each task at its due time in
  // order of due time (equal times in the order they were queued).
  std::size_t advance(Duration step);
  // Tasks and timers waiting (a repeating timer counts once).
  std::size_t waiting() const;
  // Blocks the calling thread until a task is queued for now or `timeout`
  // passes (real time); for tests whose work arrives from another thread.
  bool waitForPosted(std::chrono::milliseconds timeout);

 private:
  struct Entry {
    Duration due;
    std::uint64_t order;
    std::shared_ptr<Task> task;
    Duration period{0};                  // > 0 for a repeating timer
    std::shared_ptr<bool> cancelled;     // shared with the timer's handle
  };
  class Timer;

  void queue(Duration due, Task task, Duration period, std::shared_ptr<bool> cancelled);
  std::size_t runUntil(Duration limit);

  mutable std::mutex lock_;
  std::condition_variable posted_;
  std::vector<Entry> entries_;
  std::uint64_t nextOrder_ = 0;
  Duration now_{0};
};

}  // namespace ondrel
