#pragma once
// Plays a timed JSON event list into the live instrument as a player would:
// each event is released when its time has come and handed to the push
// function, which takes it down the same road as MIDI input. A dedicated
// thread wakes every 2 ms at absolute deadlines on the monotonic clock.

#include <atomic>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "common/json_fwd.h"
#include "engine/events/event.h"

namespace ondrel {

class Scheduler final {
 public:
  using Push = std::function<void(const Ev&)>;
  static constexpr long kTickNanos = 2'000'000;

  // Starts the tick thread; the first tick is now.
  explicit Scheduler(Push push);
  ~Scheduler();  // stops the tick thread; whatever is pending is dropped
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  // Replaces everything pending with `list`, timed from now (times in
  // seconds, whole milliseconds). Throws EventListError for a list that
  // cannot be timed; what was pending then stays.
  void play(const Json& list);

  // Drops everything pending. Events already taken by a tick still arrive.
  void cancel();

  bool busy() const;

  // Seconds of the monotonic clock that `play` and the tick time against.
  static double uptime();

 private:
  struct Pending {
    double at;  // uptime in seconds
    Ev ev;      // time 0: play at once when released
  };

  void run();
  void tick();

  mutable std::mutex lock_;
  std::deque<Pending> pending_;  // in time order
  Push push_;
  std::vector<Ev> due_;  // tick thread only; kept to avoid reallocating
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace ondrel
