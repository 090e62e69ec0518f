/*
 * Carries rendered blocks to a tap thread through a ring with one writer and one reader. process()
 * advances written_ and takeBlock() advances read_, so their difference is the number of frames
 * waiting. Installing and removing a tap are serialised by a mutex that the render thread does not
 * take; both end a running tap thread by raising stopTap_ and joining it.
 */
#include "host/graph/recording_mixer.h"

#include <algorithm>
#include <chrono>

namespace ondrel {

namespace {
constexpr auto kTapPoll = std::chrono::milliseconds(5);
// Masking replaces a modulo only because kRingFrames is a power of two: position 65537 lands in
// slot 1.
constexpr std::size_t kRingMask = RecordingMixer::kRingFrames - 1;
}  // namespace

// The tap thread uses this object's members, and destroying a std::thread that is still joinable
// would terminate the program.
RecordingMixer::~RecordingMixer() { removeTap(); }

void RecordingMixer::installTap(int bufferFrames, TapBlock block) {
  std::lock_guard<std::mutex> guard(controlLock_);
  if (tapThread_.joinable()) {
    // A tap being replaced is not flushed: frames it had not taken are skipped when read_ jumps to
    // written_ below.
    tapOn_.store(false, std::memory_order_release);
    flushTap_.store(false, std::memory_order_release);
    stopTap_.store(true, std::memory_order_release);
    tapThread_.join();
  }
  if (!ring_) {
    // Never replaced nor freed while the mixer lives: the render thread may
    // be in the middle of a copy when a tap is removed.
    const std::size_t channels = static_cast<std::size_t>(std::max(1, format_.channels));
    ring_ = std::make_unique<float[]>(kRingFrames * channels);
    ringFor_.store(ring_.get(), std::memory_order_release);
  }
  // At most half the ring, so there is room to keep writing while a tap block gathers: a request
  // for 100000 frames becomes 32768.
  const int frames = std::clamp(bufferFrames, 1, static_cast<int>(kRingFrames / 2));
  // Start from what is written from now on.
  read_.store(written_.load(std::memory_order_acquire), std::memory_order_release);
  stopTap_.store(false, std::memory_order_release);
  tapOn_.store(true, std::memory_order_release);
  tapThread_ = std::thread([this, frames, block = std::move(block)] { tapLoop(frames, block); });
}

void RecordingMixer::removeTap(bool flush) {
  std::lock_guard<std::mutex> guard(controlLock_);
  tapOn_.store(false, std::memory_order_release);
  if (!tapThread_.joinable()) return;
  // Stored before stopTap_, because the tap thread reads the flush request as soon as it sees the
  // stop.
  flushTap_.store(flush, std::memory_order_release);
  stopTap_.store(true, std::memory_order_release);
  tapThread_.join();
}

void RecordingMixer::process(int frames, const float* const* channels, int channelCount) noexcept {
  if (frames <= 0 || !tapOn_.load(std::memory_order_acquire)) return;
  float* ring = ringFor_.load(std::memory_order_acquire);
  if (!ring) return;
  const std::uint64_t w = written_.load(std::memory_order_relaxed);
  const std::uint64_t r = read_.load(std::memory_order_acquire);
  const auto n = static_cast<std::uint64_t>(frames);
  // The counters run on unmasked, so w - r is the fill level. A block that does not fit is dropped
  // whole: with 65400 frames waiting, 256 more would make 65656, over 65536.
  if (w - r + n > kRingFrames) {
    dropped_.fetch_add(frames, std::memory_order_relaxed);
    return;
  }
  const int ringChannels = std::max(1, format_.channels);
  for (int c = 0; c < ringChannels; ++c) {
    // A mono block feeds every channel of the ring alike.
    const float* src = channels[std::min(c, channelCount - 1)];
    float* dst = ring + static_cast<std::size_t>(c) * kRingFrames;
    for (std::uint64_t i = 0; i < n; ++i) dst[(w + i) & kRingMask] = src[i];
  }
  // The release makes the samples visible to the tap thread before the new count.
  written_.store(w + n, std::memory_order_release);
}

bool RecordingMixer::takeBlock(int bufferFrames, std::vector<float>& scratch, const TapBlock& block, bool partial) {
  const std::uint64_t r = read_.load(std::memory_order_relaxed);
  const std::uint64_t w = written_.load(std::memory_order_acquire);
  auto n = static_cast<std::uint64_t>(bufferFrames);
  if (w - r < n) {
    if (!partial || w == r) return false;
    // The last piece of a flush: with 300 frames left and a tap size of 1024, the block is handed
    // on with 300.
    n = w - r;
  }
  const int channels = std::max(1, format_.channels);
  const float* ring = ring_.get();
  float* ptrs[8] = {};
  for (int c = 0; c < channels && c < 8; ++c) {
    float* dst = scratch.data() + static_cast<std::size_t>(c) * n;
    const float* src = ring + static_cast<std::size_t>(c) * kRingFrames;
    for (std::uint64_t i = 0; i < n; ++i) dst[i] = src[(r + i) & kRingMask];
    ptrs[c] = dst;
  }
  // The samples are already in scratch, so the ring space is given back before the callback,
  // however long that takes.
  read_.store(r + n, std::memory_order_release);
  block(ptrs, std::min(channels, 8), static_cast<int>(n));
  return true;
}

void RecordingMixer::tapLoop(int bufferFrames, const TapBlock& block) {
  std::vector<float> scratch(static_cast<std::size_t>(bufferFrames) *
                             static_cast<std::size_t>(std::max(1, format_.channels)));
  while (!stopTap_.load(std::memory_order_acquire)) {
    bool any = false;
    while (!stopTap_.load(std::memory_order_acquire) && takeBlock(bufferFrames, scratch, block)) any = true;
    if (!any) std::this_thread::sleep_for(kTapPoll);
  }
  if (flushTap_.load(std::memory_order_acquire)) {
    while (takeBlock(bufferFrames, scratch, block, true)) {
    }
  }
}

}  // namespace ondrel
