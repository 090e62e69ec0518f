#pragma once
// A named serial queue: one thread runs posted tasks one at a time, in the
// order posted, together with timers that fire on the same thread. Services
// that need "run this later, never concurrently with my other work" (breath
// watchdog, capture flush, listeners, schedulers) each own one.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ondrel {

class SerialQueue;

// A timer made by SerialQueue::schedule. Once cancel() has returned, the timer
// starts no further run of its task; a run already under way on the queue
// finishes (post a task after cancel() to wait for it). Destroying the handle
// cancels the timer.
class QueueTimer {
 public:
  ~QueueTimer();
  QueueTimer(const QueueTimer&) = delete;
  QueueTimer& operator=(const QueueTimer&) = delete;

  void cancel();

 private:
  friend class SerialQueue;
  struct State;
  explicit QueueTimer(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

class SerialQueue {
 public:
  using Task = std::function<void()>;
  using Clock = std::chrono::steady_clock;

  explicit SerialQueue(std::string label);
  // Stops the thread; tasks and timer runs not yet started are dropped. Must
  // not run on the queue's own thread.
  ~SerialQueue();
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  const std::string& label() const { return label_; }

  // False (and the task dropped) once the queue is shutting down.
  bool post(Task task);

  // Runs the task on the queue and waits until it has run; runs it at once
  // when called from the queue itself.
  void sync(const Task& task);

  // A task run `first` from now and then every `interval` (fixed rate, no
  // drift; a zero interval runs it once). Missed periods are not caught up.
  std::unique_ptr<QueueTimer> schedule(Clock::duration first, Clock::duration interval, Task task);

  // True on the queue's own thread.
  bool isCurrent() const;

 private:
  struct Pending {
    Clock::time_point due;
    std::uint64_t order;  // equal deadlines keep their scheduling order
    std::shared_ptr<QueueTimer::State> timer;
  };
  void run();
  void pushTimerLocked(Clock::time_point due, std::shared_ptr<QueueTimer::State> timer);

  std::string label_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Task> tasks_;
  std::vector<Pending> timers_;  // a min-heap on (due, order)
  std::uint64_t nextOrder_ = 0;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace ondrel
