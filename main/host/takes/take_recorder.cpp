#include "host/takes/take_recorder.h"

#include <iostream>
#include <thread>
#include <vector>

#include "common/numbers.h"
#include "host/takes/take_names.h"

namespace ondrel {

// The thread that drains the ring into the file of one take.
struct TakeRecorder::Writer {
  Writer(std::unique_ptr<TakeSink> s, TapRing& r, std::atomic<std::int64_t>& frames)
      : sink(std::move(s)), ring(r), written(frames), chunk(kWriteFrames * kChannels) {
    thread = std::thread([this] { run(); });
  }

  // Writes everything still in the ring, completes the file and joins.
  void finish() {
    {
      std::lock_guard<std::mutex> lk(mutex);
      stopping = true;
    }
    wake.notify_one();
    thread.join();
    if (!sink->finish()) ++failedWrites;
  }

  void run() {
    for (;;) {
      bool last;
      {
        std::unique_lock<std::mutex> lk(mutex);
        // The render thread cannot signal; the ring holds seconds, so a short
        // poll keeps well ahead of it.
        wake.wait_for(lk, std::chrono::milliseconds(10), [this] { return stopping; });
        last = stopping;
      }
      while (ring.available() >= kWriteFrames) writeChunk(kWriteFrames);
      if (last) {
        // The partial piece at the end belongs to the take as well.
        while (std::size_t n = ring.available()) writeChunk(std::min(n, kWriteFrames));
        return;
      }
    }
  }

  void writeChunk(std::size_t frames) {
    const std::size_t n = ring.popInterleaved(chunk.data(), frames);
    if (n == 0) return;
    if (sink->write(chunk.data(), static_cast<std::int64_t>(n))) {
      written.fetch_add(static_cast<std::int64_t>(n), std::memory_order_relaxed);
    } else {
      ++failedWrites;
    }
  }

  std::unique_ptr<TakeSink> sink;
  TapRing& ring;
  std::atomic<std::int64_t>& written;
  std::vector<float> chunk;
  std::int64_t failedWrites = 0;  // touched by the writer thread, read after the join
  std::mutex mutex;
  std::condition_variable wake;
  bool stopping = false;
  std::thread thread;
};

TakeRecorder::TakeRecorder(std::size_t ringFrames, FileOpener opener)
    : opener_(std::move(opener)), ring_(ringFrames) {}

TakeRecorder::~TakeRecorder() { stop(); }

std::filesystem::path TakeRecorder::start(const std::filesystem::path& folder, const std::optional<std::string>& name,
                                          double sampleRate) {
  std::lock_guard<std::mutex> control(control_);
  {
    std::lock_guard<std::mutex> lk(recLock_);
    if (writer_ && recURL_) return *recURL_;
  }
  std::filesystem::create_directories(folder);
  const std::string base = takeBaseName(name, std::chrono::system_clock::now());
  OpenedTake opened = opener_(folder, base, sampleRate, kChannels);

  // The tap is disarmed and no block is half-way in: the ring is ours.
  ring_.reset();
  dropped_.store(0, std::memory_order_relaxed);
  {
    std::lock_guard<std::mutex> lk(recLock_);
    recFrames_.store(0, std::memory_order_relaxed);
    writer_ = std::make_unique<Writer>(std::move(opened.sink), ring_, recFrames_);
    recURL_ = opened.path;
    recSR_ = sampleRate;
    perf_.restart(PerformanceLog::Clock::now());
  }
  armed_.store(true, std::memory_order_seq_cst);
  return opened.path;
}

void TakeRecorder::disarm() noexcept {
  armed_.store(false, std::memory_order_seq_cst);
  // A block that saw the tap armed finishes its copy within microseconds.
  while (inTap_.load(std::memory_order_seq_cst)) std::this_thread::yield();
}

std::optional<TakeResult> TakeRecorder::stop() {
  std::lock_guard<std::mutex> control(control_);
  disarm();

  std::unique_ptr<Writer> writer;
  PerformanceLog perf;
  TakeResult result;
  double sr;
  {
    std::lock_guard<std::mutex> lk(recLock_);
    if (!writer_ || !recURL_) return std::nullopt;
    writer = std::move(writer_);
    result.url = *recURL_;
    recURL_.reset();
    perf = std::move(perf_);
    perf_.restart({});
    sr = recSR_;
  }

  // Outside recLock: input events and status readers do not wait for the disk.
  writer->finish();
  result.failedWrites = writer->failedWrites;
  result.droppedFrames = dropped_.load(std::memory_order_relaxed);
  result.seconds = static_cast<double>(recFrames_.load(std::memory_order_relaxed)) / sr;

  if (!perf.empty()) {
    const auto perfPath = performancePathFor(result.url);
    try {
      perf.write(perfPath);
      result.performance = perfPath;
    } catch (const std::exception&) {
      // The take stands without its log.
    }
  }

  if (result.failedWrites > 0 || result.droppedFrames > 0) {
    std::cout << "! take " << result.url.filename().string() << " is incomplete: " << formatInt(result.failedWrites)
              << " failed writes, " << formatInt(result.droppedFrames) << " frames dropped" << std::endl;
  }
  return result;
}

TakeStatus TakeRecorder::status() const {
  std::lock_guard<std::mutex> lk(recLock_);
  TakeStatus s;
  s.active = writer_ != nullptr;
  s.seconds = static_cast<double>(recFrames_.load(std::memory_order_relaxed)) / recSR_;
  if (s.active) s.file = recURL_;
  return s;
}

void TakeRecorder::logEvent(const Ev& ev) {
  const auto now = PerformanceLog::Clock::now();
  std::lock_guard<std::mutex> lk(recLock_);
  if (writer_) perf_.append(ev, now);
}

void TakeRecorder::tap(int frames, const float* left, const float* right) noexcept ONDREL_NONBLOCKING {
  inTap_.store(true, std::memory_order_seq_cst);
  if (frames > 0 && armed_.load(std::memory_order_seq_cst)) {
    const auto n = static_cast<std::size_t>(frames);
    if (!ring_.push(n, left, right)) dropped_.fetch_add(frames, std::memory_order_relaxed);
  }
  inTap_.store(false, std::memory_order_seq_cst);
}

}  // namespace ondrel
