#pragma once
// The performance log of a take: every input event received while the take
// runs, with its time from the take's start, written beside the audio as one
// compact JSON event list.
//
// While the take runs, its entries also go to a hidden journal beside it, a
// line each, so a take killed mid-way (power cut, kill -9) keeps its log up
// to the last second: the journal is turned into the log the next time takes
// start in that folder or the takes are listed. A log is plain data: the
// owner serialises access (appends on the input threads, journal writes on
// the take's tap thread).

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/json_fwd.h"
#include "engine/events/event.h"

namespace ondrel {

class PerformanceLog {
 public:
  using Clock = std::chrono::steady_clock;

  // Out of line: the entries' type is complete only where the log is built.
  PerformanceLog();
  ~PerformanceLog();
  PerformanceLog(PerformanceLog&&) noexcept;
  PerformanceLog& operator=(PerformanceLog&&) noexcept;

  // Empties the log and starts timing from `start`.
  void restart(Clock::time_point start);

  // One entry {t, type, a, b}; t in seconds from the start, rounded to 0.1 ms.
  void append(const Ev& ev, Clock::time_point at);

  bool empty() const;
  std::size_t size() const;

  // The list as compact JSON text.
  std::string serialise() const;

  // Writes the list to `path` atomically. Throws on failure.
  void write(const std::filesystem::path& path) const;

  // Journal lines appended since the last call: each entry's JSON and "\n".
  std::string takeJournalLines();

 private:
  Clock::time_point start_{};
  std::vector<OrderedJson> entries_;
  std::string journalLines_;
};

// The hidden journal of the take `take`: "<folder>/.<name>.performance.jsonl".
std::filesystem::path performanceJournalFor(const std::filesystem::path& take);

// Opens `journal` empty for appending, holding an exclusive lock on it for as
// long as the descriptor stays open, so recovery leaves a journal alone while
// its writer lives (this process or another). -1 on failure.
int openPerformanceJournal(const std::filesystem::path& journal);

// Turns every journal in `folder` into its take's performance log (only where
// the take's audio exists and it has no log yet; a torn last line is left
// out) and removes the journal. The journal of `running`, the take being
// recorded, and any journal still held by its writer are left alone. Errors
// leave the journal for the next attempt.
void recoverPerformanceLogs(const std::filesystem::path& folder,
                            const std::optional<std::filesystem::path>& running = std::nullopt);

}  // namespace ondrel
