#pragma once
// The performance log of a take: every input event received while the take
// runs, with its time from the take's start, written beside the audio as one
// compact JSON event list.

#include <chrono>
#include <filesystem>
#include <vector>

#include "common/json_read.h"
#include "engine/events/event.h"

namespace ondrel {

class PerformanceLog {
 public:
  using Clock = std::chrono::steady_clock;

  // Empties the log and starts timing from `start`.
  void restart(Clock::time_point start);

  // One entry {t, type, a, b}; t in seconds from the start, rounded to 0.1 ms.
  void append(const Ev& ev, Clock::time_point at);

  bool empty() const { return entries_.empty(); }
  std::size_t size() const { return entries_.size(); }

  // The list as compact JSON text.
  std::string serialise() const;

  // Writes the list to `path` atomically. Throws on failure.
  void write(const std::filesystem::path& path) const;

 private:
  Clock::time_point start_{};
  std::vector<OrderedJson> entries_;
};

}  // namespace ondrel
