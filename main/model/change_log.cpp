/*
 * Keeps the recent changes in a bounded deque under one lock. add extends or appends at the back
 * and drops from the front, so ids ascend; since filters by id.
 */
#include "model/change_log.h"

#include "common/json_read.h"
#include "model/json_format.h"

namespace ondrel {

void ChangeLog::add(const std::string& source, const std::string& key, const std::string& what) {
  const auto steadyNow = clock_.steady();
  const auto wallNow = clock_.wall();
  std::lock_guard guard(lock_);
  if (!key.empty() && !entries_.empty()) {
    Entry& last = entries_.back();
    if (last.source == source && last.key == key && steadyNow - last.touched < kMergeWindow) {
      // Renewing `touched` slides the window: changes at 0, 1.5 and 3 s become one line.
      last.what = what;
      last.time = wallNow;
      last.touched = steadyNow;
      return;
    }
  }
  entries_.push_back(Entry{next_++, wallNow, steadyNow, source, key, what});
  while (entries_.size() > kMaxEntries) entries_.pop_front();
}

Json ChangeLog::since(std::int64_t after) const {
  std::lock_guard guard(lock_);
  Json list = Json::array();
  for (const Entry& e : entries_) {
    if (e.id <= after) continue;
    list.push_back(Json{{"id", e.id}, {"time", iso8601(e.time)}, {"source", e.source}, {"what", e.what}});
  }
  // Before the first entry `last` is 0.
  return Json{{"last", next_ - 1}, {"entries", std::move(list)}};
}

}  // namespace ondrel
