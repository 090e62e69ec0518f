#pragma once
// Where the output's render stands on the host clock, so that input read by
// a thread of its own (the ALSA sequencer's) keeps a constant latency: the
// render thread marks, at the start of each block, the host time, the
// playing engine's sample clock and the block's length; an event that
// arrived at host time a is then due on the engine's clock one block after
// the sample the render was at when it arrived. However late the reading
// thread ran, within a block of slack the event sounds the same time after
// it arrived, instead of at the next block whenever the thread ran.
//
// Threads: mark on the render thread; dueTime on any thread (a sequence
// lock: a reader retries while a mark is being written, never waits for a
// lock).

#include <time.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <optional>

#include "engine/rt/realtime.h"

namespace ondrel {

// CLOCK_MONOTONIC in nanoseconds: the clock MIDI time stamps are on.
inline std::int64_t hostClockNs() noexcept ONDREL_NONBLOCKING {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

class StreamClock {
 public:
  struct Mark {
    std::int64_t hostNs = 0;      // when the block's render began
    std::int64_t sampleTime = 0;  // the engine's clock at the block's first frame
    int frames = 0;               // the block's length: the delay every event gets
    const void* engine = nullptr; // whose clock sampleTime is
  };

  explicit StreamClock(double sampleRate) : sampleRate_(sampleRate) {}

  // Render thread, at the start of a block.
  void mark(const Mark& m) noexcept ONDREL_NONBLOCKING {
    // Release stores of the fields, no bare fences (which ThreadSanitizer
    // cannot follow): a reader that sees a new field also sees the odd count.
    const std::uint64_t s = seq_.load(std::memory_order_relaxed);
    seq_.store(s + 1, std::memory_order_relaxed);
    hostNs_.store(m.hostNs, std::memory_order_release);
    sampleTime_.store(m.sampleTime, std::memory_order_release);
    frames_.store(m.frames, std::memory_order_release);
    engine_.store(m.engine, std::memory_order_release);
    seq_.store(s + 2, std::memory_order_release);
  }

  // Any thread: the sample on `engine`'s clock at which an event that
  // arrived at `arrivedNs` is due; nothing when no block of that engine has
  // been marked (the event is then due at once). An arrival later than the
  // marked block's end (a stalled output) counts as at its end, so an event
  // never waits for more than two blocks of the output.
  std::optional<std::int64_t> dueTime(std::int64_t arrivedNs, const void* engine) const noexcept {
    Mark m;
    for (;;) {
      const std::uint64_t s = seq_.load(std::memory_order_acquire);
      if (s & 1) continue;  // a mark is being written
      // Acquire loads keep the second look at the count after them.
      m.hostNs = hostNs_.load(std::memory_order_acquire);
      m.sampleTime = sampleTime_.load(std::memory_order_acquire);
      m.frames = frames_.load(std::memory_order_acquire);
      m.engine = engine_.load(std::memory_order_acquire);
      if (seq_.load(std::memory_order_relaxed) == s) break;
    }
    if (!m.engine || m.engine != engine || m.frames <= 0) return std::nullopt;
    const double into = std::min(static_cast<double>(arrivedNs - m.hostNs) * 1e-9 * sampleRate_, 1.0 * m.frames);
    return m.sampleTime + static_cast<std::int64_t>(std::floor(into)) + m.frames;
  }

 private:
  const double sampleRate_;
  std::atomic<std::uint64_t> seq_{0};
  std::atomic<std::int64_t> hostNs_{0};
  std::atomic<std::int64_t> sampleTime_{0};
  std::atomic<int> frames_{0};
  std::atomic<const void*> engine_{nullptr};
};

}  // namespace ondrel
