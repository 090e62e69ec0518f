#pragma once
// The render-thread holder of the playing voice engine. Any thread may ask
// for another engine (after a bank switch); the render thread swaps it in at
// the start of its next block, replays the outgoing engine's live playing
// state into it, and crossfades linearly from the outgoing engine over
// 30 ms. Engines taken out of service wait in a retired list until a control
// thread purges them. The render thread only ever tries the holder's lock
// (a busy lock delays a swap to the next block), never allocates and never
// releases an engine.
//
// Input reaches the engine by one of three roads: push (at once, from any
// thread), pushArrived (a fixed time after it arrived, on the output's
// clock: input read by a thread of its own), and pushNow (input that arrived
// on the render thread itself, into the block rendered next, at its frame).

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/rt/spin_lock.h"
#include "engine/events/event.h"
#include "engine/rt/realtime.h"
#include "host/engine_holder/stream_clock.h"

namespace ondrel {

class Sax;

class SaxHost {
 public:
  static constexpr int capacity = 8192;        // frames of the fading engine rendered at once
  static constexpr std::size_t kRetiredRoom = 16;

  // Events one block can take in through pushNow.
  static constexpr std::size_t kBlockInput = 512;
  using HostClock = std::int64_t (*)();

  // `first` plays from the start; `sampleRate` is the output's (positive,
  // finite). `clock` tells the render thread the host time (tests pass a
  // fake one).
  SaxHost(std::shared_ptr<Sax> first, double sampleRate, HostClock clock = &hostClockNs);
  ~SaxHost();
  SaxHost(const SaxHost&) = delete;
  SaxHost& operator=(const SaxHost&) = delete;

  // Any thread: the engine new input goes to (the pending one while a swap
  // waits), and the engine being heard.
  std::shared_ptr<Sax> sax() const;
  std::shared_ptr<Sax> playing() const;

  // Any thread but the render thread: `ev` into the engine new input goes
  // to, chosen and pushed under the holder's lock, so that no swap can come
  // between the choice and the push (an event never reaches an engine whose
  // live state was already replayed into its successor).
  void push(const Ev& ev);
  // Any thread but the render thread: `ev`, which arrived at `arrivedNs`
  // (host clock), due one output block after the render stood at that
  // moment (StreamClock), so that its latency does not depend on when the
  // caller ran. At once (as push) into an engine that has not rendered yet.
  void pushArrived(const Ev& ev, std::int64_t arrivedNs);
  // Render thread, before the next render: `ev` into the block rendered
  // next, due at its frame `frame` (0 up to the block's length). Events
  // beyond kBlockInput in one block are dropped.
  void pushNow(const Ev& ev, int frame) noexcept ONDREL_NONBLOCKING;

  // Any thread but the render thread: `engine` replaces the playing one at
  // the next render. An engine still pending is retired without playing.
  void switchTo(std::shared_ptr<Sax> engine);

  // Render thread: `frames` frames of the left and right buffers; `right`
  // may be `left` (mono).
  void render(int frames, float* left, float* right) noexcept ONDREL_NONBLOCKING;

  // Any thread but the render thread: releases the retired engines.
  void purge();

  int fadeLength() const noexcept { return fadeLen_; }
  // Frames rendered so far by the playing engine, readable from any thread
  // (the audio watchdog's progress counter).
  std::int64_t playingSampleTime() const noexcept { return playingTime_.load(std::memory_order_acquire); }
  // Engines waiting to be released.
  std::size_t retiredCount() const;

 private:
  // Under the lock, render thread: room in the retired list without growing it.
  bool canRetire(std::size_t count) const noexcept {
    return retired_.size() + count <= retired_.capacity();
  }
  void swapLocked() noexcept ONDREL_NONBLOCKING;

  // next_ and retired_ change under the lock on any thread; current_ and
  // fading_ change only on the render thread, under the lock, so the render
  // thread may read them without it.
  mutable SpinLock lock_;
  std::shared_ptr<Sax> current_;
  std::shared_ptr<Sax> next_;
  std::shared_ptr<Sax> fading_;
  int fadePos_ = 0;
  const int fadeLen_;
  std::vector<std::shared_ptr<Sax>> retired_;
  std::unique_ptr<float[]> tmpL_, tmpR_;
  std::atomic<std::int64_t> playingTime_{0};
  const HostClock clock_;
  StreamClock streamClock_;
  // The next block's input from pushNow; render thread only.
  struct FrameEvent {
    Ev ev;
    int frame = 0;
  };
  std::array<FrameEvent, kBlockInput> blockInput_{};
  std::size_t blockInputCount_ = 0;

  friend struct SaxHostTestAccess;
};

}  // namespace ondrel
