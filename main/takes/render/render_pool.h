#pragma once
// Offline renders (replays, A/B renders, previews) run on one process-wide
// pool with a worker per core, so a request for eight styles renders them side
// by side and concurrent requests share the cores instead of queueing behind
// one lock. Workers only render; they never wait for other pool work.
//
// RenderBatch is one request's set of renders: jobs start in the order added,
// a failure keeps the jobs not yet started from starting, and wait() reports
// the failure of the earliest job in request order.

#include <condition_variable>
#include <cstdint>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace ondrel {

class RenderPool {
 public:
  using Task = std::function<void()>;

  // At least one worker.
  explicit RenderPool(unsigned workers);
  // Runs what is queued, then joins the workers.
  ~RenderPool();
  RenderPool(const RenderPool&) = delete;
  RenderPool& operator=(const RenderPool&) = delete;

  // The pool every render of the process uses: one worker per core.
  static RenderPool& shared();
  // Cores the process may run on.
  static unsigned cores();

  unsigned workers() const { return static_cast<unsigned>(threads_.size()); }

  // Runs `task` on a worker, in submission order. The task handles its own
  // errors.
  void submit(Task task);

 private:
  void work();

  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<Task> tasks_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

class RenderBatch {
 public:
  explicit RenderBatch(RenderPool& pool = RenderPool::shared());
  // Waits for every started job (a batch is always waited for).
  ~RenderBatch();
  RenderBatch(const RenderBatch&) = delete;
  RenderBatch& operator=(const RenderBatch&) = delete;

  // Queues the job as the next position. It is skipped when, before it
  // starts, a job or failure at an earlier position has failed: later
  // failures never stop it, since it may be the one whose error counts.
  void add(std::function<void()> job);
  // Records a failure at the next position (a request that failed while
  // preparing a render); jobs after it do not start.
  void fail(std::exception_ptr error);
  bool failed() const;

  // Waits for every job; rethrows the failure of the earliest position.
  void wait();

 private:
  struct Shared {
    std::mutex lock;
    std::condition_variable done;
    std::size_t pending = 0;
    std::size_t firstFailure = SIZE_MAX;     // earliest failed position
    std::vector<std::exception_ptr> errors;  // one per position
  };

  RenderPool& pool_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace ondrel
