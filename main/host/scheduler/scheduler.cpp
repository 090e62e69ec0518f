#include "host/scheduler/scheduler.h"

#include <cerrno>
#include <ctime>
#include <pthread.h>
#include <sched.h>

#include "common/json_read.h"
#include "common/thread_name.h"
#include "engine/events/event_list.h"

namespace ondrel {
namespace {

constexpr long kNanosPerSecond = 1'000'000'000;
// Played against whole milliseconds.
constexpr double kListRate = 1000.0;

void advance(timespec& t, long nanos) {
  t.tv_nsec += nanos;
  while (t.tv_nsec >= kNanosPerSecond) {
    t.tv_nsec -= kNanosPerSecond;
    ++t.tv_sec;
  }
}

bool before(const timespec& a, const timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// Timing matters more here than anywhere but the render thread: ask for
// real-time scheduling, and stay an ordinary thread where that is not allowed.
void raisePriority(std::thread& t) {
  sched_param param{};
  param.sched_priority = sched_get_priority_min(SCHED_FIFO) + 1;
  pthread_setschedparam(t.native_handle(), SCHED_FIFO, &param);
}

}  // namespace

Scheduler::Scheduler(Push push) : push_(std::move(push)) {
  due_.reserve(64);
  thread_ = std::thread([this] { run(); });
  nameThread(thread_, "pemblo.scheduler");
  raisePriority(thread_);
}

Scheduler::~Scheduler() {
  stopping_.store(true, std::memory_order_relaxed);
  thread_.join();  // the thread sleeps at most one tick
}

double Scheduler::uptime() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / kNanosPerSecond;
}

void Scheduler::play(const Json& list) {
  const EventList timed = toEvents(list, kListRate);  // throws before anything changes
  std::deque<Pending> next;
  const double now = uptime();
  for (const Ev& e : timed.events) {
    next.push_back(Pending{static_cast<double>(e.t) / kListRate + now, Ev{0, e.kind, e.a, e.b}});
  }
  std::deque<Pending> old;
  {
    std::lock_guard<std::mutex> lk(lock_);
    old.swap(pending_);
    pending_.swap(next);
  }
  // `old` is released here, outside the lock.
}

void Scheduler::cancel() {
  std::deque<Pending> old;
  std::lock_guard<std::mutex> lk(lock_);
  old.swap(pending_);
}

bool Scheduler::busy() const {
  std::lock_guard<std::mutex> lk(lock_);
  return !pending_.empty();
}

void Scheduler::run() {
  timespec deadline{};
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  while (!stopping_.load(std::memory_order_relaxed)) {
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
    tick();
    advance(deadline, kTickNanos);
    // After a long stall (a suspended machine) start afresh instead of
    // running the missed ticks back to back.
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (before(deadline, now)) deadline = now;
  }
}

void Scheduler::tick() {
  const double now = uptime();
  due_.clear();
  {
    std::lock_guard<std::mutex> lk(lock_);
    while (!pending_.empty() && pending_.front().at <= now) {
      due_.push_back(pending_.front().ev);
      pending_.pop_front();
    }
  }
  for (const Ev& e : due_) push_(e);
}

}  // namespace ondrel
