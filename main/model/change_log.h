#pragma once
// The in-memory list of user-visible changes the front end shows and clients
// read incrementally. Quick repeats of one change (a slider being dragged)
// merge into one line. Any thread: add and since take the log's own lock and
// call nothing out while holding it.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "common/json_read.h"

namespace ondrel {

class ChangeLog {
 public:
  static constexpr std::size_t kMaxEntries = 400;
  static constexpr std::chrono::milliseconds kMergeWindow{2000};

  // The merge window runs on `steady` (immune to clock changes); `wall` is
  // the time served with each line. Tests give their own.
  struct Clock {
    std::function<std::chrono::steady_clock::time_point()> steady = [] { return std::chrono::steady_clock::now(); };
    std::function<std::chrono::system_clock::time_point()> wall = [] { return std::chrono::system_clock::now(); };
  };

  struct Entry {
    std::int64_t id = 0;
    std::chrono::system_clock::time_point time;
    std::chrono::steady_clock::time_point touched;  // for the merge window
    std::string source;  // "app", "flute", or the client kind of a request
    std::string key;     // what changed; empty lines never merge
    std::string what;
  };

  ChangeLog() = default;
  explicit ChangeLog(Clock clock) : clock_(std::move(clock)) {}

  void add(const std::string& source, const std::string& key, const std::string& what);

  // {"last": <newest id ever made>, "entries": [{id, time, source, what}…]}
  // with the entries whose id is above `after`, oldest first.
  Json since(std::int64_t after) const;

 private:
  Clock clock_;
  mutable std::mutex lock_;
  std::deque<Entry> entries_;
  std::int64_t next_ = 1;
};

}  // namespace ondrel
