#pragma once
// The recording mixer of the output graph: what the player hears (voice and
// room) before the monitor volume. A take taps it: the render thread copies
// each block into a ring, and a tap thread of the mixer's own hands the
// copies on in blocks of the size the tap asked for, so file writes never
// happen on the render thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/rt/realtime.h"
#include "host/graph/stream_format.h"

namespace ondrel {

class RecordingMixer {
 public:
  // Called on the tap thread with `frames` frames of each channel.
  using TapBlock = std::function<void(const float* const* channels, int channelCount, int frames)>;

  // Frames the ring holds: blocks the tap thread has not taken within this
  // time (1.4 s at 48 kHz) are dropped and counted.
  static constexpr std::size_t kRingFrames = std::size_t{1} << 16;

  explicit RecordingMixer(StreamFormat format) : format_(format) {}
  ~RecordingMixer();
  RecordingMixer(const RecordingMixer&) = delete;
  RecordingMixer& operator=(const RecordingMixer&) = delete;

  StreamFormat outputFormat() const noexcept { return format_; }

  // Control thread. From the next rendered block on, `block` receives copies
  // of the output in blocks of `bufferFrames` (at least 1, at most the ring's
  // half). Replaces a tap already installed.
  void installTap(int bufferFrames, TapBlock block);
  // Control thread. Once it returns, the tap's block runs no more; a block
  // shorter than the tap's size still in the ring is dropped, unless
  // `flush` asks for everything tapped so far to be handed on first (the
  // last block then shorter).
  void removeTap(bool flush = false);
  bool tapInstalled() const noexcept { return tapOn_.load(std::memory_order_acquire); }

  // Render thread: passes the block on (unchanged) and copies it to the tap.
  void process(int frames, const float* const* channels, int channelCount) noexcept ONDREL_NONBLOCKING;

  // Frames lost because the tap thread fell behind.
  std::int64_t droppedFrames() const noexcept { return dropped_.load(std::memory_order_relaxed); }

 private:
  void tapLoop(int bufferFrames, const TapBlock& block);
  // Moves one tap block out of the ring when there is one.
  // With `partial`, also a block shorter than the tap's size.
  bool takeBlock(int bufferFrames, std::vector<float>& scratch, const TapBlock& block, bool partial = false);

  const StreamFormat format_;
  std::mutex controlLock_;                 // installTap / removeTap
  std::unique_ptr<float[]> ring_;          // kRingFrames per channel, made at the first install
  std::atomic<float*> ringFor_{nullptr};   // ring_ as the render thread sees it
  std::atomic<std::uint64_t> written_{0};  // frames written, render thread
  std::atomic<std::uint64_t> read_{0};     // frames taken, tap thread
  std::atomic<bool> tapOn_{false};
  std::atomic<bool> stopTap_{false};
  std::atomic<bool> flushTap_{false};
  std::atomic<std::int64_t> dropped_{0};
  std::thread tapThread_;
};

}  // namespace ondrel
