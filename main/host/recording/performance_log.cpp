#include "host/recording/performance_log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <system_error>

#include "common/atomic_file.h"
#include "common/json_read.h"
#include "common/read_file.h"
#include "engine/events/event_list.h"
#include "host/recording/take_names.h"

namespace ondrel {

PerformanceLog::PerformanceLog() = default;
PerformanceLog::~PerformanceLog() = default;
PerformanceLog::PerformanceLog(PerformanceLog&&) noexcept = default;
PerformanceLog& PerformanceLog::operator=(PerformanceLog&&) noexcept = default;

bool PerformanceLog::empty() const { return entries_.empty(); }
std::size_t PerformanceLog::size() const { return entries_.size(); }

namespace {

constexpr std::string_view kJournalSuffix = ".performance.jsonl";

// Closes its descriptor (and so drops its lock) at the end of the scope.
struct ClosingFd {
  int fd;
  ~ClosingFd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

void PerformanceLog::restart(Clock::time_point start) {
  start_ = start;
  entries_.clear();
  journalLines_.clear();
}

void PerformanceLog::append(const Ev& ev, Clock::time_point at) {
  // An event that arrived just before the start, logged after it, counts as
  // arriving with the take.
  const double t = std::max(0.0, std::chrono::duration<double>(at - start_).count());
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

int openPerformanceJournal(const std::filesystem::path& journal) {
  // Recovery may remove the file between our open and our lock: then the
  // descriptor names an unlinked file and we open again.
  for (int attempt = 0; attempt < 4; ++attempt) {
    const int fd = ::open(journal.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    struct stat held {}, named {};
    if (::flock(fd, LOCK_EX) == 0 && ::fstat(fd, &held) == 0 && ::stat(journal.c_str(), &named) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino && ::ftruncate(fd, 0) == 0) {
      return fd;
    }
    ::close(fd);
  }
  return -1;
}

void recoverPerformanceLogs(const std::filesystem::path& folder, const std::optional<std::filesystem::path>& running) {
  namespace fs = std::filesystem;
  const auto skip = running ? std::optional<fs::path>(performanceJournalFor(*running)) : std::nullopt;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string file = it->path().filename().string();
    if (file.size() <= 1 + kJournalSuffix.size() || file[0] != '.' || !file.ends_with(kJournalSuffix)) continue;
    if (skip && it->path() == *skip) continue;
    // A journal whose writer still holds it belongs to a take being recorded
    // or being stopped: its full log is on the way.
    const ClosingFd held{::open(it->path().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
    if (held.fd < 0 || ::flock(held.fd, LOCK_EX | LOCK_NB) != 0) continue;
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
        auto entry = parseOrderedJson(line);
        if (entry && entry->is_object()) list.push_back(std::move(*entry));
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
