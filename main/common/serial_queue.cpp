/*
 * Runs tasks and timers on one worker thread. post appends to tasks_ and schedule pushes onto the
 * timers_ heap, both under mutex_, and then they wake run, which takes one item at a time and
 * releases the mutex while it executes. A QueueTimer handle and its heap entry share one State,
 * through which cancel reaches the worker without the queue's mutex. Destroying the queue sets
 * stopping_ and joins the worker.
 */
#include "common/serial_queue.h"

#include <algorithm>
#include <atomic>
#include <future>

#include "common/thread_name.h"

namespace ondrel {

struct QueueTimer::State {
  std::atomic<bool> cancelled{false};
  SerialQueue::Clock::duration interval{};
  SerialQueue::Task task;
};

QueueTimer::~QueueTimer() { cancel(); }

void QueueTimer::cancel() {
  // Only sets the flag; a waiting heap entry stays until it reaches the front, where run discards
  // it.
  if (state_) state_->cancelled.store(true, std::memory_order_release);
}

namespace {
// Min-heap order for std::push_heap / pop_heap (which build max-heaps).
template <class P>
bool later(const P& x, const P& y) {
  return x.due != y.due ? x.due > y.due : x.order > y.order;
}
}  // namespace

SerialQueue::SerialQueue(std::string label) : label_(std::move(label)) {
  thread_ = std::thread([this] { run(); });
  nameThread(thread_, label_);
}

SerialQueue::~SerialQueue() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool SerialQueue::post(Task task) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    tasks_.push_back(std::move(task));
  }
  wake_.notify_one();
  return true;
}

void SerialQueue::sync(const Task& task) {
  // Waiting for a task on the very thread that has to run it would never end, hence the direct
  // call.
  if (isCurrent()) {
    task();
    return;
  }
  std::promise<void> done;
  auto finished = done.get_future();
  if (!post([&] {
        task();
        done.set_value();
      }))
    return;
  finished.wait();
}

std::unique_ptr<QueueTimer> SerialQueue::schedule(Clock::duration first, Clock::duration interval, Task task) {
  auto state = std::make_shared<QueueTimer::State>();
  state->interval = std::max(interval, Clock::duration::zero());
  state->task = std::move(task);
  {
    std::lock_guard lock(mutex_);
    // Once shutdown has begun the caller still gets a handle, but its task never runs.
    if (!stopping_) pushTimerLocked(Clock::now() + std::max(first, Clock::duration::zero()), state);
  }
  wake_.notify_one();
  return std::unique_ptr<QueueTimer>(new QueueTimer(std::move(state)));
}

bool SerialQueue::isCurrent() const { return std::this_thread::get_id() == thread_.get_id(); }

void SerialQueue::pushTimerLocked(Clock::time_point due, std::shared_ptr<QueueTimer::State> timer) {
  timers_.push_back(Pending{due, nextOrder_++, std::move(timer)});
  std::push_heap(timers_.begin(), timers_.end(), later<Pending>);
}

void SerialQueue::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (stopping_) return;
    // Tasks come before timers: a due timer waits until tasks_ is empty.
    if (!tasks_.empty()) {
      Task task = std::move(tasks_.front());
      tasks_.pop_front();
      lock.unlock();
      task();
      lock.lock();
      continue;
    }
    if (!timers_.empty()) {
      const Pending& head = timers_.front();
      if (head.timer->cancelled.load(std::memory_order_acquire)) {
        std::pop_heap(timers_.begin(), timers_.end(), later<Pending>);
        timers_.pop_back();
        continue;
      }
      auto now = Clock::now();
      if (head.due <= now) {
        std::pop_heap(timers_.begin(), timers_.end(), later<Pending>);
        Pending due = std::move(timers_.back());
        timers_.pop_back();
        lock.unlock();
        // Checked again because cancel() may have come in after the mutex was released.
        if (!due.timer->cancelled.load(std::memory_order_acquire)) due.timer->task();
        lock.lock();
        const auto interval = due.timer->interval;
        if (interval > Clock::duration::zero() && !due.timer->cancelled.load(std::memory_order_acquire)) {
          auto next = due.due + interval;
          now = Clock::now();
          // Skips missed periods but keeps the original rhythm: due at 0 ms with a 100 ms interval
          // and now at 350, next starts at 100 and gains 100 * (2 + 1), giving 400.
          if (next <= now) next += interval * ((now - next) / interval + 1);
          pushTimerLocked(next, std::move(due.timer));
        }
        continue;
      }
      const auto due = head.due;  // the heap may change while we wait
      wake_.wait_until(lock, due);
      continue;
    }
    wake_.wait(lock);
  }
}

}  // namespace ondrel
