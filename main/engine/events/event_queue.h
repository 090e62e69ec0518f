#pragma once
// The bounded event ring of one engine. Producers on any thread push; the
// render thread pops what is due. Both hold a spin lock for a few
// instructions; the render thread only ever tries it, so a producer preempted
// while holding it delays the events to the next sub-block and never stalls
// the render. Nothing allocates after construction. One slot always stays
// free, so a queue of capacity c holds at most c - 1 events; a full queue
// drops the newest event and counts it.
//
// Beside the ring, the render thread has an inbox of its own: input that
// arrived on the render thread itself (JACK MIDI in the cycle being
// rendered), each event due at its own frame. Only the render thread touches
// it, so it takes no lock; pop serves the ring's due events first, then the
// inbox's.

#include <array>
#include <atomic>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "engine/rt/spin_lock.h"
#include "engine/events/event.h"
#include "engine/rt/realtime.h"

namespace ondrel {

class EventQueue {
 public:
  static constexpr std::int64_t kDefaultCapacity = 8192;
  static constexpr std::int64_t kMinCapacity = 16;
  // Events one render call can take in through the inbox: a JACK cycle of
  // 8192 frames at a controller's densest (about 3000 messages a second).
  static constexpr std::size_t kInboxCapacity = 512;

  // A capacity below 16 is raised to 16.
  explicit EventQueue(std::int64_t capacity = kDefaultCapacity)
      : buf_(static_cast<std::size_t>(capacity < kMinCapacity ? kMinCapacity : capacity)) {}

  EventQueue(const EventQueue&) = delete;
  EventQueue& operator=(const EventQueue&) = delete;

  // Any thread but the render thread (it waits for the lock). Operands are
  // saturated into their MIDI ranges on the way in.
  void push(const Ev& e) noexcept {
    const Ev stored = withMidiOperands(e);
    std::lock_guard<SpinLock> guard(lock_);
    const std::size_t next = tail_ + 1 == buf_.size() ? 0 : tail_ + 1;
    if (next == head_) {
      dropped_.fetch_add(1, std::memory_order_relaxed);
      return;
    }
    if (head_ == tail_) headDue_.store(stored.t, std::memory_order_relaxed);
    buf_[tail_] = stored;
    tail_ = next;
  }

  // Render thread. The ring's head event when its time is at or before
  // `upTo`, else the inbox's; only the heads are examined, so producers push
  // in time order. Nothing from the ring while a producer holds the lock:
  // its events wait for the next call.
  std::optional<Ev> pop(std::int64_t upTo) noexcept ONDREL_NONBLOCKING {
    if (auto e = popRing(upTo)) return e;
    if (inboxHead_ == inboxCount_ || inbox_[inboxHead_].t > upTo) return std::nullopt;
    const Ev e = inbox_[inboxHead_++];
    if (inboxHead_ == inboxCount_) inboxHead_ = inboxCount_ = 0;
    return e;
  }

  // Render thread: `e` into the inbox, due at its own time. Times keep the
  // order of arrival: one earlier than the last is raised to it. A full inbox
  // drops the event and counts it.
  void pushNow(const Ev& e) noexcept ONDREL_NONBLOCKING {
    if (inboxCount_ == inbox_.size()) {
      dropped_.fetch_add(1, std::memory_order_relaxed);
      return;
    }
    Ev stored = withMidiOperands(e);
    if (inboxCount_ > 0 && stored.t < inbox_[inboxCount_ - 1].t) stored.t = inbox_[inboxCount_ - 1].t;
    inbox_[inboxCount_++] = stored;
  }

  // Render thread: events in the inbox not yet popped.
  std::size_t inboxSize() const noexcept { return inboxCount_ - inboxHead_; }

  // Render thread. Places `events` ahead of everything queued, in their
  // order, under one hold of the lock, so no producer's event can land
  // between them and what was queued before. Without room the newest queued
  // events give way (counted as dropped); events beyond the capacity are
  // refused. False, changing nothing, while a producer holds the lock.
  bool tryPushFront(std::span<const Ev> events) noexcept ONDREL_NONBLOCKING {
    if (!lock_.try_lock()) return false;
    std::lock_guard<SpinLock> guard(lock_, std::adopt_lock);
    const std::size_t cap = buf_.size();
    const std::size_t room = cap - 1;
    std::size_t n = events.size() < room ? events.size() : room;
    std::size_t queued = tail_ >= head_ ? tail_ - head_ : tail_ + cap - head_;
    std::int64_t lost = static_cast<std::int64_t>(events.size() - n);
    while (queued + n > room) {  // the newest give way
      tail_ = tail_ == 0 ? cap - 1 : tail_ - 1;
      --queued;
      ++lost;
    }
    for (std::size_t i = n; i-- > 0;) {
      head_ = head_ == 0 ? cap - 1 : head_ - 1;
      buf_[head_] = withMidiOperands(events[i]);
    }
    if (lost > 0) dropped_.fetch_add(lost, std::memory_order_relaxed);
    publishHead();
    return true;
  }

  // Events refused because the ring was full. Another thread may read a
  // slightly stale count.
  std::int64_t dropped() const noexcept { return dropped_.load(std::memory_order_relaxed); }
  void setDropped(std::int64_t n) noexcept {
    std::lock_guard<SpinLock> guard(lock_);
    dropped_.store(n, std::memory_order_relaxed);
  }

  std::int64_t capacity() const noexcept { return static_cast<std::int64_t>(buf_.size()); }

 private:
  static constexpr std::int64_t kNothingQueued = INT64_MAX;

  std::optional<Ev> popRing(std::int64_t upTo) noexcept ONDREL_NONBLOCKING {
    // Relaxed is enough: the hint is only ever written under the lock, and
    // the ring itself is read only under it (its acquire orders the slots).
    // A stale hint is a value the queue had earlier, so at worst a just
    // pushed event waits for the next call, as it does when try_lock fails.
    if (headDue_.load(std::memory_order_relaxed) > upTo) return std::nullopt;
    if (!lock_.try_lock()) return std::nullopt;
    std::lock_guard<SpinLock> guard(lock_, std::adopt_lock);
    if (head_ == tail_ || buf_[head_].t > upTo) return std::nullopt;
    const Ev e = buf_[head_];
    head_ = head_ + 1 == buf_.size() ? 0 : head_ + 1;
    publishHead();
    return e;
  }

  // Under the lock: the head event's time for pop's look before the lock.
  void publishHead() noexcept ONDREL_NONBLOCKING {
    headDue_.store(head_ == tail_ ? kNothingQueued : buf_[head_].t, std::memory_order_relaxed);
  }

  std::vector<Ev> buf_;    // every slot a zero event until written
  std::size_t head_ = 0;   // oldest stored event
  std::size_t tail_ = 0;   // next free slot
  SpinLock lock_;
  // The head event's time, kNothingQueued while empty. Only written under
  // the lock; read by pop without it.
  std::atomic<std::int64_t> headDue_{kNothingQueued};
  std::atomic<std::int64_t> dropped_{0};
  // The render thread's inbox: [inboxHead_, inboxCount_) not yet popped.
  std::array<Ev, kInboxCapacity> inbox_{};
  std::size_t inboxHead_ = 0;
  std::size_t inboxCount_ = 0;

  friend struct EventQueueTestAccess;
};

}  // namespace ondrel
