/*
 * Runs one take at a time from its start to its result. Starting opens the file and the journal,
 * publishes the take's state and installs the mixer's tap last; from then on the tap thread feeds
 * `write`, which fills the file and regularly moves new log entries into the journal. Stopping
 * goes the other way: the tap is removed first, then the state is taken over, the file finished
 * and the log written. `control_` is held across a whole start or stop, while `recLock_` is taken
 * inside it, briefly, for what `status` and `logEvent` share.
 */
#include "host/recording/take_recorder.h"

#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <system_error>

#include "common/numbers.h"
#include "common/write_all.h"
#include "host/graph/recording_mixer.h"
#include "host/recording/take_names.h"

namespace ondrel {

TakeRecorder::TakeRecorder(FileOpener opener) : opener_(std::move(opener)) {}

TakeRecorder::~TakeRecorder() { stop(); }

std::filesystem::path TakeRecorder::start(RecordingMixer& mixer, const std::filesystem::path& folder,
                                          const std::optional<std::string>& name) {
  // The empty base is ignored here, since `begin` makes one from `name` when `cleanName` is set.
  return begin(mixer, folder, {}, TakeNaming::nextFree, true, name);
}

std::filesystem::path TakeRecorder::startExact(RecordingMixer& mixer, const std::filesystem::path& folder,
                                               const std::string& base) {
  return begin(mixer, folder, base, TakeNaming::exact, false, std::nullopt);
}

std::filesystem::path TakeRecorder::begin(RecordingMixer& mixer, const std::filesystem::path& folder,
                                          const std::string& givenBase, TakeNaming naming, bool cleanName,
                                          const std::optional<std::string>& name) {
  std::lock_guard<std::mutex> control(control_);
  {
    std::lock_guard<std::mutex> lk(recLock_);
    // A second start changes nothing: its folder and name are ignored and the running take's path
    // comes back.
    if (recording_ && recURL_) return *recURL_;
  }
  std::filesystem::create_directories(folder);
  // Logs of takes a crash cut short, before a new take joins them.
  recoverPerformanceLogs(folder);
  const std::string base = cleanName ? takeBaseName(name, std::chrono::system_clock::now()) : givenBase;
  const StreamFormat format = mixer.outputFormat();
  const int channels = std::clamp(format.channels, 1, 8);
  // No member has been changed up to here, so an opener that throws leaves the recorder idle.
  OpenedTake opened = opener_(folder, base, format.sampleRate, channels, naming);

  sink_ = std::move(opened.sink);
  channels_ = channels;
  // Sized once for the largest piece, so the tap thread need not allocate: 4096 * 2 = 8192 floats
  // for stereo.
  interleaved_.assign(static_cast<std::size_t>(kTapFrames) * static_cast<std::size_t>(channels), 0.0f);
  failedWrites_.store(0, std::memory_order_relaxed);
  lostFrames_.store(0, std::memory_order_relaxed);
  mixer_ = &mixer;
  // The take's own drops are the difference to this count: 500 now and 620 at the stop make 120.
  droppedBefore_ = mixer.droppedFrames();
  journalPath_ = performanceJournalFor(opened.path);
  journalFd_ = openPerformanceJournal(journalPath_);
  journalEvery_ = std::max<std::int64_t>(1, static_cast<std::int64_t>(format.sampleRate));
  sinceJournal_ = 0;
  {
    std::lock_guard<std::mutex> lk(recLock_);
    // Published before the tap exists, so events are logged from here on, even ahead of the first
    // block.
    recording_ = true;
    recURL_ = opened.path;
    recSR_ = format.sampleRate;
    recFrames_.store(0, std::memory_order_relaxed);
    perf_.restart(PerformanceLog::Clock::now());
  }
  try {
    mixer.installTap(kTapFrames, [this](const float* const* ch, int count, int frames) { write(ch, count, frames); });
  } catch (...) {
    {
      // Undoes the start: events are refused again before the sink, the journal and the new file
      // go.
      std::lock_guard<std::mutex> lk(recLock_);
      recording_ = false;
      recURL_.reset();
    }
    sink_->finish();
    sink_.reset();
    mixer_ = nullptr;
    closeJournal(false);
    std::error_code ignored;
    std::filesystem::remove(opened.path, ignored);
    throw;
  }
  return opened.path;
}

void TakeRecorder::write(const float* const* channels, int channelCount, int frames) {
  // The mixer never hands on more than the size asked for.
  const int n = std::min(frames, kTapFrames);
  for (int i = 0; i < n; ++i) {
    for (int c = 0; c < channels_; ++c) {
      // A block with fewer channels than the file repeats its last one, so mono fills both sides
      // of a stereo file; channels beyond the file's count are left out.
      interleaved_[static_cast<std::size_t>(i * channels_ + c)] = channels[std::min(c, channelCount - 1)][i];
    }
  }
  if (sink_->write(interleaved_.data(), n)) {
    recFrames_.fetch_add(n, std::memory_order_relaxed);
  } else {
    // A refused piece counts as lost in full, and `recFrames_` grows only by accepted ones. The
    // take goes on, and later pieces are still tried.
    failedWrites_.fetch_add(1, std::memory_order_relaxed);
    lostFrames_.fetch_add(n, std::memory_order_relaxed);
  }
  sinceJournal_ += n;
  // Checked once per piece, so the interval rounds up to whole pieces: at 48000 Hz, full pieces of
  // 4096 reach it with the twelfth, at 49152 frames.
  if (sinceJournal_ >= journalEvery_) {
    sinceJournal_ = 0;
    flushJournal();
  }
}

void TakeRecorder::flushJournal() {
  if (journalFd_ < 0) return;
  std::string lines;
  {
    // Only the collecting happens under the lock; `logEvent` and `status` do not wait for the
    // write to disk.
    std::lock_guard<std::mutex> lk(recLock_);
    lines = perf_.takeJournalLines();
  }
  if (!lines.empty() && writeAll(journalFd_, lines) != lines.size()) {
    // A journal with a hole would rebuild a wrong log: give it up.
    closeJournal(false);
  }
}

void TakeRecorder::closeJournal(bool keep) {
  // Removed while still locked, so recovery never reads a journal on its way out.
  if (!keep && !journalPath_.empty()) {
    std::error_code ignored;
    std::filesystem::remove(journalPath_, ignored);
  }
  if (journalFd_ >= 0) ::close(journalFd_);
  // Reset so that a journal given up in mid-take stays given up: later flushes return at once, and
  // the closing call at the stop finds nothing to do.
  journalFd_ = -1;
  journalPath_.clear();
}

std::optional<TakeResult> TakeRecorder::stop() {
  std::lock_guard<std::mutex> control(control_);
  // The tap goes first: once removed, no block arrives for a file being closed.
  if (mixer_) mixer_->removeTap(true);

  TakeResult result;
  PerformanceLog perf;
  double sr;
  {
    std::lock_guard<std::mutex> lk(recLock_);
    if (!recording_ || !recURL_) return std::nullopt;
    // Events arriving from now on are ignored, and `status` reports no active take although the
    // file is still being completed.
    recording_ = false;
    result.url = *recURL_;
    recURL_.reset();
    perf = std::move(perf_);
    // Gives the moved-from log a defined state again.
    perf_.restart({});
    sr = recSR_;
  }

  // Outside recLock: input events and status readers do not wait for the disk.
  result.finishFailed = !sink_->finish();
  // Counted as a failed write so that the take shows as incomplete even when each piece was
  // accepted; `lostFrames` stays as it is.
  if (result.finishFailed) failedWrites_.fetch_add(1, std::memory_order_relaxed);
  result.error = sink_->error();
  sink_.reset();
  result.failedWrites = failedWrites_.load(std::memory_order_relaxed);
  result.lostFrames = lostFrames_.load(std::memory_order_relaxed);
  // Has to be read before the mixer pointer is cleared.
  result.droppedFrames = mixer_->droppedFrames() - droppedBefore_;
  mixer_ = nullptr;
  result.sampleRate = sr;
  result.seconds = static_cast<double>(recFrames_.load(std::memory_order_relaxed)) / sr;

  bool keepJournal = false;
  if (!perf.empty()) {
    const auto perfPath = performancePathFor(result.url);
    try {
      perf.write(perfPath);
      result.performance = perfPath;
    } catch (const std::exception& e) {
      // The take stands without its log for now; the journal, completed,
      // can still rebuild it later.
      const auto* sys = dynamic_cast<const std::system_error*>(&e);
      result.performanceError = sys ? sys->code().message() : std::string(e.what());
      const std::string rest = perf.takeJournalLines();
      // The journal is kept only when the remaining entries were added in full; one given up
      // earlier has no descriptor and fails this test.
      keepJournal = journalFd_ >= 0 && writeAll(journalFd_, rest) == rest.size();
    }
  }
  // Once the log is written, or when it has no entries, the journal is no longer needed and is
  // removed.
  closeJournal(keepJournal);

  if (result.failedWrites > 0 || result.droppedFrames > 0) {
    std::cout << "! take " << result.url.filename().string() << " is incomplete: " << formatInt(result.failedWrites)
              << " failed writes, " << formatInt(result.droppedFrames) << " frames dropped" << std::endl;
  }
  return result;
}

TakeStatus TakeRecorder::status() const {
  std::lock_guard<std::mutex> lk(recLock_);
  TakeStatus s;
  s.active = recording_;
  // Frames and rate are reset only by the next start, so the length of the last take can still be
  // read after its stop.
  s.seconds = static_cast<double>(recFrames_.load(std::memory_order_relaxed)) / recSR_;
  if (recording_) s.file = recURL_;
  return s;
}

// The clock is read before the lock is taken, so waiting for the lock does not shift the event's
// time.
void TakeRecorder::logEvent(const Ev& ev) { logEvent(ev, PerformanceLog::Clock::now()); }

void TakeRecorder::logEvent(const Ev& ev, PerformanceLog::Clock::time_point at) {
  std::lock_guard<std::mutex> lk(recLock_);
  // Tested under the same lock with which `stop` takes the log away: an event either gets into
  // that log or is dropped.
  if (recording_) perf_.append(ev, at);
}

}  // namespace ondrel
