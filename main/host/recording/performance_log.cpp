#include "host/recording/performance_log.h"

#include <sstream>
#include <system_error>

#include "common/atomic_file.h"
#include "common/read_file.h"
#include "engine/events/event_list.h"
#include "host/recording/take_names.h"

namespace ondrel {

namespace {

constexpr std::string_view kJournalSuffix = ".performance.jsonl";

}  // namespace

void PerformanceLog::restart(Clock::time_point start) {
  start_ = start;
  entries_.clear();
  journalLines_.clear();
}

void PerformanceLog::append(const Ev& ev, Clock::time_point at) {
  const double t = std::chrono::duration<double>(at - start_).count();
  entries_.push_back(evToDict(ev, t));
  journalLines_ += entries_.back().dump();
  journalLines_ += '\n';
}

std::string PerformanceLog::takeJournalLines() {
  std::string out;
  out.swap(journalLines_);
  return out;
}

std::string PerformanceLog::serialise() const {
  OrderedJson list = OrderedJson::array();
  for (const auto& e : entries_) list.push_back(e);
  return list.dump();
}

void PerformanceLog::write(const std::filesystem::path& path) const { writeFileAtomically(path, serialise()); }

std::filesystem::path performanceJournalFor(const std::filesystem::path& take) {
  return take.parent_path() / ("." + take.stem().string() + std::string(kJournalSuffix));
}

void recoverPerformanceLogs(const std::filesystem::path& folder, const std::optional<std::filesystem::path>& running) {
  namespace fs = std::filesystem;
  const auto skip = running ? std::optional<fs::path>(performanceJournalFor(*running)) : std::nullopt;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string file = it->path().filename().string();
    if (file.size() <= 1 + kJournalSuffix.size() || file[0] != '.' || !file.ends_with(kJournalSuffix)) continue;
    if (skip && it->path() == *skip) continue;
    const std::string stem = file.substr(1, file.size() - 1 - kJournalSuffix.size());
    const fs::path take = folder / (stem + ".wav");
    const fs::path log = performancePathFor(take);
    std::error_code e;
    if (fs::is_regular_file(take, e) && !fs::exists(log, e)) {
      const auto read = readFile(it->path(), kMaxEventListBytes);
      if (!read) continue;
      const std::string& text = *read;
      // Whole lines only: the last one may have been cut by the crash.
      OrderedJson list = OrderedJson::array();
      std::istringstream lines(text);
      for (std::string line; std::getline(lines, line);) {
        if (lines.eof() && !text.ends_with('\n')) break;
        auto entry = OrderedJson::parse(line, nullptr, false);
        if (entry.is_object()) list.push_back(std::move(entry));
      }
      if (!list.empty()) {
        try {
          writeFileAtomically(log, list.dump());
        } catch (const std::exception&) {
          continue;
        }
      }
    }
    fs::remove(it->path(), e);
  }
}

}  // namespace ondrel
