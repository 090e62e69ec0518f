#pragma once
// Recording of takes: what the player hears, tapped on the recording mixer
// (voice and room, before the monitor volume), written as a 24-bit WAV file
// with the take's performance log beside it.
//
// The mixer copies each rendered block into its ring on the render thread and
// hands the copies to the take on its tap thread in pieces of 4096 frames;
// the take writes them there, never on the render thread. At the stop the
// tap hands on what is left, so every tapped frame reaches the file. Input
// events reach the log through `logEvent`.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/events/event.h"
#include "host/recording/performance_log.h"
#include "host/recording/take_file.h"

namespace ondrel {

class RecordingMixer;

struct TakeStatus {
  bool active = false;
  double seconds = 0;                         // frames written / the take's rate; kept after the stop
  std::optional<std::filesystem::path> file;  // while a take runs
};

struct TakeResult {
  std::filesystem::path url;
  double seconds = 0;
  double sampleRate = 48000;
  std::optional<std::filesystem::path> performance;  // none for an empty or unwritable log
  std::int64_t failedWrites = 0;   // pieces of audio the file refused (lost)
  std::int64_t lostFrames = 0;     // the frames of those pieces
  std::int64_t droppedFrames = 0;  // frames the tap could not keep up with (lost)
  bool finishFailed = false;       // the file could not be completed (its last second may be missing)
  std::string error;               // why the file refused, when known
  // The log had entries but could not be written (its journal may still
  // rebuild it later): why.
  std::optional<std::string> performanceError;

  // Audio that never reached the file.
  double missingSeconds() const {
    return sampleRate > 0 ? static_cast<double>(lostFrames + droppedFrames) / sampleRate : 0;
  }
  // Something of what was played is not in the take's files.
  bool incomplete() const { return failedWrites > 0 || droppedFrames > 0 || performanceError.has_value(); }
};

class TakeRecorder {
 public:
  static constexpr int kTapFrames = 4096;

  // Creates the take's file; tests replace it to make writes fail.
  using FileOpener = std::function<OpenedTake(const std::filesystem::path& folder, const std::string& base,
                                              double sampleRate, int channels, TakeNaming naming)>;

  explicit TakeRecorder(FileOpener opener = createTakeFile);
  // Finishes a running take; its mixer must still be there.
  ~TakeRecorder();
  TakeRecorder(const TakeRecorder&) = delete;
  TakeRecorder& operator=(const TakeRecorder&) = delete;

  // Starts a take of `mixer`'s output in `folder` (created when missing),
  // named from `name`, or returns the running take's location. Throws when
  // the folder or the file cannot be made; no take runs then. The mixer must
  // outlive the take.
  std::filesystem::path start(RecordingMixer& mixer, const std::filesystem::path& folder,
                              const std::optional<std::string>& name);
  // The same with the finished base `base`: exactly <base>.wav, neither
  // cleaned nor renumbered (std::system_error EEXIST when taken).
  std::filesystem::path startExact(RecordingMixer& mixer, const std::filesystem::path& folder,
                                   const std::string& base);

  // Ends the running take: the tap is removed after handing on every tapped
  // frame, the file completed, the performance log written when it has
  // entries. Nothing when idle. Lost audio is reported in the result and on
  // standard output as a line starting with "! "; what was written stays.
  std::optional<TakeResult> stop();

  TakeStatus status() const;

  // Adds an input event to the running take's log, as arriving now or at
  // `at`; nothing when idle.
  void logEvent(const Ev& ev);
  void logEvent(const Ev& ev, PerformanceLog::Clock::time_point at);

 private:
  std::filesystem::path begin(RecordingMixer& mixer, const std::filesystem::path& folder, const std::string& base,
                              TakeNaming naming, bool cleanName, const std::optional<std::string>& name);
  // The tap thread's part: one block of the mixer's output into the file.
  void write(const float* const* channels, int channelCount, int frames);
  // The log's new entries into its journal (tap thread, or after the tap is gone).
  void flushJournal();
  // Closes the journal and, unless `keep`, removes it.
  void closeJournal(bool keep);

  FileOpener opener_;
  std::mutex control_;  // serialises start and stop as wholes

  // Set by start before the tap is installed, used by the tap thread, and
  // released by stop after the tap is removed.
  std::unique_ptr<TakeSink> sink_;
  std::vector<float> interleaved_;
  int channels_ = 2;
  std::atomic<std::int64_t> failedWrites_{0};
  std::atomic<std::int64_t> lostFrames_{0};
  RecordingMixer* mixer_ = nullptr;
  std::int64_t droppedBefore_ = 0;
  std::filesystem::path journalPath_;
  int journalFd_ = -1;             // -1: the take runs without a journal
  std::int64_t journalEvery_ = 0;  // frames between journal writes (about a second)
  std::int64_t sinceJournal_ = 0;

  mutable std::mutex recLock_;  // the take's state below
  bool recording_ = false;
  std::optional<std::filesystem::path> recURL_;
  double recSR_ = 48000;
  std::atomic<std::int64_t> recFrames_{0};  // counted on the tap thread
  PerformanceLog perf_;
};

}  // namespace ondrel
