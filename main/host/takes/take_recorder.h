#pragma once
// Recording of takes: what the player hears, tapped after the room stage and
// before the monitor volume, written as a 24-bit stereo WAV file with the
// take's performance log beside it.
//
// The render thread hands each block to `tap`, which copies it into a
// preallocated ring; a writer thread of the take drains the ring into the file
// in pieces of 4096 frames and writes whatever is left when the take stops.
// Input events reach the log through `logEvent`.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "engine/events/event.h"
#include "engine/realtime.h"
#include "host/takes/performance_log.h"
#include "host/takes/take_file.h"
#include "host/takes/tap_ring.h"

namespace ondrel {

struct TakeStatus {
  bool active = false;
  double seconds = 0;                          // frames written / the take's rate; kept after the stop
  std::optional<std::filesystem::path> file;   // while a take runs
};

struct TakeResult {
  std::filesystem::path url;
  double seconds = 0;
  std::optional<std::filesystem::path> performance;  // none for an empty or unwritable log
  std::int64_t failedWrites = 0;  // pieces of audio the file refused (lost)
  std::int64_t droppedFrames = 0; // frames the writer could not keep up with (lost)
};

class TakeRecorder {
 public:
  static constexpr int kChannels = 2;
  static constexpr std::size_t kWriteFrames = 4096;
  // About 2.7 s at 48 kHz between the render thread and the disk.
  static constexpr std::size_t kDefaultRingFrames = std::size_t{1} << 17;

  // Creates the take's file; tests replace it to make writes fail.
  using FileOpener = std::function<OpenedTake(const std::filesystem::path& folder, const std::string& base,
                                              double sampleRate, int channels)>;

  explicit TakeRecorder(std::size_t ringFrames = kDefaultRingFrames, FileOpener opener = createTakeFile);
  ~TakeRecorder();  // finishes a running take
  TakeRecorder(const TakeRecorder&) = delete;
  TakeRecorder& operator=(const TakeRecorder&) = delete;

  // Starts a take in `folder` (created when missing) at `sampleRate`, named
  // from `name`, or returns the running take's location. Throws when the
  // folder or the file cannot be made; no take runs then.
  std::filesystem::path start(const std::filesystem::path& folder, const std::optional<std::string>& name,
                              double sampleRate);

  // Ends the running take: every tapped frame is written, the file completed,
  // the performance log written when it has entries. Nothing when idle. Lost
  // audio is reported on standard output as a line starting with "! ".
  std::optional<TakeResult> stop();

  TakeStatus status() const;

  // Adds an input event to the running take's log; nothing when idle.
  void logEvent(const Ev& ev);

  // Render thread: one block of the recording mix (right may equal left).
  // Never waits and never allocates.
  void tap(int frames, const float* left, const float* right) noexcept ONDREL_NONBLOCKING;

 private:
  struct Writer;
  void disarm() noexcept;

  FileOpener opener_;
  TapRing ring_;

  // Render-thread gate: the stop waits until no tap is half-way through.
  std::atomic<bool> armed_{false};
  std::atomic<bool> inTap_{false};
  std::atomic<std::int64_t> dropped_{0};

  std::mutex control_;  // serialises start and stop as wholes

  mutable std::mutex recLock_;  // the fields below
  std::unique_ptr<Writer> writer_;
  std::optional<std::filesystem::path> recURL_;
  double recSR_ = 48000;
  PerformanceLog perf_;
  std::atomic<std::int64_t> recFrames_{0};  // written by the take's writer thread
};

}  // namespace ondrel
