#include "host/recording/performance_log.h"

#include "common/atomic_file.h"
#include "engine/events/event_list.h"

namespace ondrel {

void PerformanceLog::restart(Clock::time_point start) {
  start_ = start;
  entries_.clear();
}

void PerformanceLog::append(const Ev& ev, Clock::time_point at) {
  const double t = std::chrono::duration<double>(at - start_).count();
  entries_.push_back(evToDict(ev, t));
}

std::string PerformanceLog::serialise() const {
  OrderedJson list = OrderedJson::array();
  for (const auto& e : entries_) list.push_back(e);
  return list.dump();
}

void PerformanceLog::write(const std::filesystem::path& path) const { writeFileAtomically(path, serialise()); }

}  // namespace ondrel
