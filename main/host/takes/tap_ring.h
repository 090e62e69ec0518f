#pragma once
// The hand-over of tapped audio from the render thread to a take's writer
// thread: a single-producer, single-consumer ring of stereo frames, allocated
// once. The producer never waits and never allocates; a block that does not
// fit is dropped whole and counted.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/realtime.h"

namespace ondrel {

class TapRing {
 public:
  // Room for `frames` frames; rounded up to a power of two.
  explicit TapRing(std::size_t frames) {
    std::size_t cap = 1;
    while (cap < frames) cap <<= 1;
    left_.assign(cap, 0.0f);
    right_.assign(cap, 0.0f);
    mask_ = cap - 1;
  }

  TapRing(const TapRing&) = delete;
  TapRing& operator=(const TapRing&) = delete;

  std::size_t capacity() const noexcept { return mask_ + 1; }

  // Producer. False (nothing stored) when the block does not fit whole.
  bool push(std::size_t frames, const float* l, const float* r) noexcept ONDREL_NONBLOCKING {
    const std::size_t w = write_.load(std::memory_order_relaxed);
    const std::size_t rd = read_.load(std::memory_order_acquire);
    if (frames > capacity() - (w - rd)) return false;
    copyIn(left_.data(), w, l, frames);
    copyIn(right_.data(), w, r, frames);
    write_.store(w + frames, std::memory_order_release);
    return true;
  }

  // Consumer. Frames ready to be taken.
  std::size_t available() const noexcept {
    return write_.load(std::memory_order_acquire) - read_.load(std::memory_order_relaxed);
  }

  // Consumer. Takes up to `frames` frames as interleaved stereo into `out`;
  // returns how many were taken.
  std::size_t popInterleaved(float* out, std::size_t frames) noexcept {
    const std::size_t rd = read_.load(std::memory_order_relaxed);
    const std::size_t n = std::min(frames, write_.load(std::memory_order_acquire) - rd);
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t at = (rd + i) & mask_;
      out[2 * i] = left_[at];
      out[2 * i + 1] = right_[at];
    }
    read_.store(rd + n, std::memory_order_release);
    return n;
  }

  // Empties the ring. Only while neither side is using it.
  void reset() noexcept {
    read_.store(0, std::memory_order_relaxed);
    write_.store(0, std::memory_order_relaxed);
  }

 private:
  void copyIn(float* ring, std::size_t w, const float* src, std::size_t n) noexcept ONDREL_NONBLOCKING {
    const std::size_t at = w & mask_;
    const std::size_t first = std::min(n, capacity() - at);
    std::memcpy(ring + at, src, first * sizeof(float));
    std::memcpy(ring, src + first, (n - first) * sizeof(float));
  }

  std::vector<float> left_;
  std::vector<float> right_;
  std::size_t mask_ = 0;
  // Running frame counts; the difference is the fill.
  alignas(64) std::atomic<std::size_t> write_{0};
  alignas(64) std::atomic<std::size_t> read_{0};
};

}  // namespace ondrel
