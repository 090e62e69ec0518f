/*
 * Implements the main thread's work queue on GLib and on a hand-moved clock. The GLib queue wraps
 * a task in a source, which owns it and runs it when the context is iterated. The manual queue
 * keeps entries under one mutex; runUntil takes the earliest due entry, moves the clock to it and
 * calls its task, until nothing more is due by the limit. Cancelling destroys the source in the
 * first and sets a flag shared with the entry in the second.
 */
#include "common/main_queue.h"

#include <glib.h>

#include <algorithm>
#include <limits>
#include <utility>

namespace ondrel {

// ---- GLib ------------------------------------------------------------------

namespace {

// Clamps where a plain cast would wrap: 50 days are 4320000000 ms, over the 32-bit maximum of
// 4294967295, and would become about 7 hours.
guint toInterval(MainQueue::Duration d) {
  const auto ms = d.count();
  if (ms <= 0) return 0;
  if (ms > std::numeric_limits<guint>::max()) return std::numeric_limits<guint>::max();
  return static_cast<guint>(ms);
}

// Removing the source also frees the task through deleteTask. An empty function is skipped, as
// calling it would throw through GLib's C code.
gboolean runOnce(gpointer data) {
  auto* task = static_cast<MainQueue::Task*>(data);
  if (*task) (*task)();
  return G_SOURCE_REMOVE;
}

gboolean runRepeating(gpointer data) {
  auto* task = static_cast<MainQueue::Task*>(data);
  if (*task) (*task)();
  return G_SOURCE_CONTINUE;
}

void deleteTask(gpointer data) { delete static_cast<MainQueue::Task*>(data); }

// The task is owned by the source and deleted with it, also when the context
// goes away before it ran.
GSource* attach(GSource* source, GMainContext* context, MainQueue::Task task, GSourceFunc fn) {
  // Idle sources start at a lower priority than timeouts; raised to the same one, posted tasks do
  // not wait behind busier sources.
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, fn, new MainQueue::Task(std::move(task)), deleteTask);
  g_source_attach(source, context);
  return source;
}

class GlibTimer final : public MainTimer {
 public:
  explicit GlibTimer(GSource* source) : source_(source) {}
  // The handle has its own reference, so the source's memory is still there when cancel was called
  // before or the context has gone.
  ~GlibTimer() override {
    cancel();
    g_source_unref(source_);
  }
  void cancel() override { g_source_destroy(source_); }

 private:
  GSource* source_;
};

}  // namespace

GlibMainQueue::GlibMainQueue(GMainContext* context)
    : context_(g_main_context_ref(context ? context : g_main_context_default())) {}

GlibMainQueue::~GlibMainQueue() { g_main_context_unref(context_); }

void GlibMainQueue::post(Task task) {
  // An idle source rather than g_main_context_invoke, which would run the
  // task inside this call when made on the main thread itself.
  GSource* source = g_idle_source_new();
  attach(source, context_, std::move(task), runOnce);
  // The context took its own reference on attach, which keeps the source until it has run.
  g_source_unref(source);
}

void GlibMainQueue::postAfter(Duration delay, Task task) {
  GSource* source = g_timeout_source_new(toInterval(delay));
  attach(source, context_, std::move(task), runOnce);
  g_source_unref(source);
}

std::unique_ptr<MainTimer> GlibMainQueue::repeat(Duration period, Task task) {
  // A zero interval would be ready at once every time and keep the loop spinning.
  GSource* source = g_timeout_source_new(std::max<guint>(1, toInterval(period)));
  attach(source, context_, std::move(task), runRepeating);
  // The creation reference is not dropped here: it passes to the handle.
  return std::make_unique<GlibTimer>(source);
}

// ---- Manual ----------------------------------------------------------------

class ManualMainQueue::Timer final : public MainTimer {
 public:
  Timer(ManualMainQueue& queue, std::shared_ptr<bool> cancelled)
      : queue_(queue), cancelled_(std::move(cancelled)) {}
  ~Timer() override { cancel(); }
  void cancel() override {
    std::lock_guard<std::mutex> guard(queue_.lock_);
    *cancelled_ = true;
  }

 private:
  // Must outlive the handle, whose destructor locks the queue's mutex.
  ManualMainQueue& queue_;
  std::shared_ptr<bool> cancelled_;
};

ManualMainQueue::~ManualMainQueue() = default;

void ManualMainQueue::queue(Duration due, Task task, Duration period, std::shared_ptr<bool> cancelled) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    entries_.push_back(Entry{due, nextOrder_++, std::make_shared<Task>(std::move(task)), period,
                             std::move(cancelled)});
  }
  posted_.notify_all();
}

void ManualMainQueue::post(Task task) { postAfter(Duration{0}, std::move(task)); }

void ManualMainQueue::postAfter(Duration delay, Task task) {
  Duration due;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // A negative delay counts as due now. The lock is released before queue, which takes the same
    // non-recursive mutex.
    due = now_ + std::max(delay, Duration{0});
  }
  queue(due, std::move(task), Duration{0}, nullptr);
}

std::unique_ptr<MainTimer> ManualMainQueue::repeat(Duration period, Task task) {
  const Duration step = std::max(period, Duration{1});
  auto cancelled = std::make_shared<bool>(false);
  Duration due;
  {
    std::lock_guard<std::mutex> guard(lock_);
    due = now_ + step;
  }
  queue(due, std::move(task), step, cancelled);
  return std::make_unique<Timer>(*this, std::move(cancelled));
}

MainQueue::Duration ManualMainQueue::now() const {
  std::lock_guard<std::mutex> guard(lock_);
  return now_;
}

std::size_t ManualMainQueue::waiting() const {
  std::lock_guard<std::mutex> guard(lock_);
  return static_cast<std::size_t>(std::count_if(entries_.begin(), entries_.end(), [](const Entry& e) {
    return !e.cancelled || !*e.cancelled;
  }));
}

std::size_t ManualMainQueue::runUntil(Duration limit) {
  std::size_t ran = 0;
  for (;;) {
    Entry entry;
    {
      std::lock_guard<std::mutex> guard(lock_);
      // Swept on every pass, so a task that cancels a timer stops it even when that timer is due
      // at the same time.
      std::erase_if(entries_, [](const Entry& e) { return e.cancelled && *e.cancelled; });
      auto it = std::min_element(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) {
        return a.due != b.due ? a.due < b.due : a.order < b.order;
      });
      if (it == entries_.end() || it->due > limit) {
        // The clock ends at the limit even when the last task was due earlier, and does not go
        // back.
        now_ = std::max(now_, limit);
        return ran;
      }
      now_ = std::max(now_, it->due);
      if (it->period > Duration{0}) {
        entry = *it;
        // Counted from the due time, not from the clock: with period 10, advance(25) from 0 runs
        // at 10 and 20 and leaves 30 as the next. The new order number puts it behind entries
        // already queued for that time.
        it->due += it->period;
        it->order = nextOrder_++;
      } else {
        entry = std::move(*it);
        entries_.erase(it);
      }
    }
    // Called without the lock, so the task may post, cancel or read the clock. The entry's shared
    // pointer keeps the function alive meanwhile.
    if (*entry.task) (*entry.task)();
    ++ran;
  }
}

std::size_t ManualMainQueue::runPending() { return runUntil(now()); }

std::size_t ManualMainQueue::advance(Duration step) { return runUntil(now() + std::max(step, Duration{0})); }

// Runs nothing and leaves the clock alone: a task due later than now_ does not end the wait.
bool ManualMainQueue::waitForPosted(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> guard(lock_);
  return posted_.wait_for(guard, timeout, [this] {
    return std::any_of(entries_.begin(), entries_.end(), [this](const Entry& e) {
      return e.due <= now_ && !(e.cancelled && *e.cancelled);
    });
  });
}

}  // namespace ondrel
