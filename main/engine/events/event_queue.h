#pragma once
// The bounded event ring of one engine. Producers on any thread push; the
// render thread pops what is due. Both hold a spinlock for a few instructions;
// nothing allocates after construction. One slot always stays free, so a
// queue of capacity c holds at most c - 1 events; a full queue drops the
// newest event and counts it.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "engine/dsp/spinlock.h"
#include "engine/events/event.h"
#include "engine/realtime.h"

namespace ondrel {

class EventQueue {
 public:
  static constexpr std::int64_t kDefaultCapacity = 8192;
  static constexpr std::int64_t kMinCapacity = 16;

  // A capacity below 16 is raised to 16.
  explicit EventQueue(std::int64_t capacity = kDefaultCapacity)
      : buf_(static_cast<std::size_t>(capacity < kMinCapacity ? kMinCapacity : capacity)) {}

  EventQueue(const EventQueue&) = delete;
  EventQueue& operator=(const EventQueue&) = delete;

  // Any thread. Operands are saturated into their MIDI ranges on the way in.
  void push(const Ev& e) noexcept ONDREL_NONBLOCKING {
    const Ev stored = withMidiOperands(e);
    std::lock_guard<Spinlock> guard(lock_);
    const std::size_t next = tail_ + 1 == buf_.size() ? 0 : tail_ + 1;
    if (next == head_) {
      dropped_.store(dropped_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
      return;
    }
    buf_[tail_] = stored;
    tail_ = next;
  }

  // Render thread. The head event when its time is at or before `upTo`; only
  // the head is examined, so producers push in time order.
  std::optional<Ev> pop(std::int64_t upTo) noexcept ONDREL_NONBLOCKING {
    std::lock_guard<Spinlock> guard(lock_);
    if (head_ == tail_ || buf_[head_].t > upTo) return std::nullopt;
    const Ev e = buf_[head_];
    head_ = head_ + 1 == buf_.size() ? 0 : head_ + 1;
    return e;
  }

  // Events refused because the ring was full. Another thread may read a
  // slightly stale count.
  std::int64_t dropped() const noexcept { return dropped_.load(std::memory_order_relaxed); }
  void setDropped(std::int64_t n) noexcept {
    std::lock_guard<Spinlock> guard(lock_);
    dropped_.store(n, std::memory_order_relaxed);
  }

  std::int64_t capacity() const noexcept { return static_cast<std::int64_t>(buf_.size()); }

 private:
  std::vector<Ev> buf_;    // every slot a zero event until written
  std::size_t head_ = 0;   // oldest stored event
  std::size_t tail_ = 0;   // next free slot
  Spinlock lock_;
  std::atomic<std::int64_t> dropped_{0};
};

}  // namespace ondrel
