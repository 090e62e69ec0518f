/*
 * Starts a task that has no awaiting caller by wrapping it in a coroutine that frees itself, and
 * runs blocking jobs on a thread apiece, which a later run or the destructor joins.
 */
#include "common/async_task.h"

namespace ondrel {

namespace {

// A coroutine that starts at once and frees itself when it ends.
struct Detached {
  struct promise_type {
    Detached get_return_object() const noexcept { return {}; }
    std::suspend_never initial_suspend() const noexcept { return {}; }
    std::suspend_never final_suspend() const noexcept { return {}; }
    void return_void() const noexcept {}
    void unhandled_exception() const noexcept { std::terminate(); }
  };
};

Detached runDetached(Task<void> task, std::function<void(std::exception_ptr)> done) {
  std::exception_ptr error;
  try {
    co_await task;
  } catch (...) {
    error = std::current_exception();
  }
  // Outside the try, so an exception thrown by done itself reaches unhandled_exception and ends
  // the program.
  if (done) done(error);
}

}  // namespace

void startDetached(Task<void> task, std::function<void(std::exception_ptr)> done) {
  runDetached(std::move(task), std::move(done));
}

WorkerThreads::~WorkerThreads() {
  std::vector<Job> jobs;
  {
    std::lock_guard<std::mutex> g(lock_);
    jobs.swap(jobs_);
  }
  // Joined without lock_, which an ending job still needs to set its flag; holding it here would
  // deadlock.
  for (auto& j : jobs) j.thread.join();
}

void WorkerThreads::run(std::function<void()> job) {
  auto finished = std::make_shared<bool>(false);
  std::lock_guard<std::mutex> g(lock_);
  // Join the threads whose jobs have ended; the flag is written under the lock.
  for (auto it = jobs_.begin(); it != jobs_.end();) {
    if (*it->finished) {
      // Joining with lock_ held cannot deadlock: a flag seen as true means the thread has already
      // given the lock up.
      it->thread.join();
      it = jobs_.erase(it);
    } else {
      ++it;
    }
  }
  jobs_.push_back(Job{std::thread([this, job = std::move(job), finished] {
                        job();
                        std::lock_guard<std::mutex> done(lock_);
                        *finished = true;
                      }),
                      finished});
}

}  // namespace ondrel
