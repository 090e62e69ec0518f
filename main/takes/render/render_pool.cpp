/*
 * Runs queued tasks on a fixed set of worker threads and lets a caller wait for its own group of
 * them. RenderBatch::add wraps a job so that its exception is stored by position and the pending
 * count drops when it ends; wait blocks until that count is zero. The batch state is held by
 * shared_ptr, because a worker may still be unlocking its mutex after the waiting caller has
 * destroyed the batch.
 */
#include "takes/render/render_pool.h"

#include <sched.h>

#include <algorithm>
#include <utility>

namespace ondrel {

RenderPool::RenderPool(unsigned workers) {
  workers = std::max(workers, 1u);
  threads_.reserve(workers);
  for (unsigned i = 0; i < workers; ++i) threads_.emplace_back([this] { work(); });
}

RenderPool::~RenderPool() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : threads_) t.join();
}

unsigned RenderPool::cores() {
  // The cores this process may run on (taskset, cgroups), not every core of
  // the machine: more workers than that only share them.
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(CPU_COUNT(&set), 1);
  return std::max(std::thread::hardware_concurrency(), 1u);
}

RenderPool& RenderPool::shared() {
  // Never destroyed: renders may still be finishing while the process exits.
  static RenderPool* pool = new RenderPool(cores());
  return *pool;
}

void RenderPool::submit(Task task) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    tasks_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void RenderPool::work() {
  for (;;) {
    Task task;
    {
      std::unique_lock<std::mutex> guard(lock_);
      wake_.wait(guard, [this] { return stopping_ || !tasks_.empty(); });
      // Reached with an empty queue only when stopping, so tasks queued before the destructor ran
      // are still carried out.
      if (tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    // Runs outside the lock, so other workers can take tasks and callers can submit meanwhile.
    task();
  }
}

RenderBatch::RenderBatch(RenderPool& pool) : pool_(pool), shared_(std::make_shared<Shared>()) {}

RenderBatch::~RenderBatch() {
  std::unique_lock<std::mutex> guard(shared_->lock);
  shared_->done.wait(guard, [this] { return shared_->pending == 0; });
}

void RenderBatch::add(std::function<void()> job) {
  std::size_t position = 0;
  {
    std::lock_guard<std::mutex> guard(shared_->lock);
    // The position is the index of this job's slot in errors. If position 2 fails, job 3 is
    // skipped when it has not started, while job 1 still runs because its error would take
    // precedence.
    position = shared_->errors.size();
    shared_->errors.emplace_back();
    ++shared_->pending;
  }
  pool_.submit([state = shared_, position, job = std::move(job)] {
    bool skip = false;
    {
      std::lock_guard<std::mutex> guard(state->lock);
      skip = state->firstFailure < position;
    }
    std::exception_ptr error;
    if (!skip) {
      try {
        job();
      } catch (...) {
        error = std::current_exception();
      }
    }
    std::lock_guard<std::mutex> guard(state->lock);
    if (error) {
      state->errors[position] = error;
      state->firstFailure = std::min(state->firstFailure, position);
    }
    // A skipped job also counts down; otherwise wait would block forever.
    if (--state->pending == 0) state->done.notify_all();
  });
}

void RenderBatch::fail(std::exception_ptr error) {
  std::lock_guard<std::mutex> guard(shared_->lock);
  // The size is read before the push, so it is the index of the new slot. After two jobs at 0 and
  // 1, the failure takes position 2 and neither job is skipped for it.
  shared_->firstFailure = std::min(shared_->firstFailure, shared_->errors.size());
  shared_->errors.push_back(std::move(error));
}

bool RenderBatch::failed() const {
  std::lock_guard<std::mutex> guard(shared_->lock);
  return shared_->firstFailure != SIZE_MAX;
}

void RenderBatch::wait() {
  std::unique_lock<std::mutex> guard(shared_->lock);
  shared_->done.wait(guard, [this] { return shared_->pending == 0; });
  for (const std::exception_ptr& e : shared_->errors)
    if (e) std::rethrow_exception(e);
}

}  // namespace ondrel
