#include "host/engine_holder/sax_host.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <span>
#include <stdexcept>

#include "engine/voice/sax.h"

namespace ondrel {

namespace {

int fadeFrames(double sampleRate) {
  if (!(sampleRate > 0) || !std::isfinite(sampleRate)) throw std::invalid_argument("bad output sample rate");
  const double frames = std::min(sampleRate * 0.03, 1e9);
  return std::max(64, static_cast<int>(frames));  // truncation toward zero
}

}  // namespace

SaxHost::SaxHost(std::shared_ptr<Sax> first, double sampleRate, HostClock clock)
    : current_(std::move(first)),
      fadeLen_(fadeFrames(sampleRate)),
      tmpL_(std::make_unique<float[]>(capacity)),
      tmpR_(std::make_unique<float[]>(capacity)),
      clock_(clock ? clock : HostClock{&hostClockNs}),
      streamClock_(sampleRate) {
  if (!current_) throw std::invalid_argument("the engine holder needs an engine");
  retired_.reserve(kRetiredRoom);
  playingTime_.store(current_->framesRendered(), std::memory_order_release);
}

SaxHost::~SaxHost() = default;

std::shared_ptr<Sax> SaxHost::sax() const {
  std::lock_guard<SpinLock> guard(lock_);
  return next_ ? next_ : current_;
}

std::shared_ptr<Sax> SaxHost::playing() const {
  std::lock_guard<SpinLock> guard(lock_);
  return current_;
}

void SaxHost::push(const Ev& ev) {
  std::lock_guard<SpinLock> guard(lock_);
  (next_ ? next_ : current_)->events.push(ev);
}

void SaxHost::pushArrived(const Ev& ev, std::int64_t arrivedNs) {
  std::lock_guard<SpinLock> guard(lock_);
  Sax* target = next_ ? next_.get() : current_.get();
  // The clock's mark names its engine: a pending engine, or one swapped in
  // whose first block is not marked yet, takes the event at once.
  Ev timed = ev;
  timed.t = streamClock_.dueTime(arrivedNs, target).value_or(0);
  target->events.push(timed);
}

void SaxHost::pushNow(const Ev& ev, int frame) noexcept {
  if (blockInputCount_ == blockInput_.size()) return;
  blockInput_[blockInputCount_++] = FrameEvent{ev, frame};
}

std::size_t SaxHost::retiredCount() const {
  std::lock_guard<SpinLock> guard(lock_);
  return retired_.size();
}

void SaxHost::switchTo(std::shared_ptr<Sax> engine) {
  if (!engine) return;
  std::vector<std::shared_ptr<Sax>> grown;
  std::lock_guard<SpinLock> guard(lock_);
  if (next_) {
    if (retired_.size() == retired_.capacity()) {
      // Rare: sixteen engines waiting for a purge. The new list keeps the
      // old ones; the old, empty buffer is released after the lock.
      grown.reserve(retired_.capacity() * 2);
      for (auto& e : retired_) grown.push_back(std::move(e));
      retired_.swap(grown);
    }
    retired_.push_back(std::move(next_));
  }
  next_ = std::move(engine);
}

void SaxHost::purge() {
  // A fresh list with the same room replaces the retired one; the engines
  // leave with the old list, released on this thread after the lock.
  for (;;) {
    std::size_t room = 0;
    {
      std::lock_guard<SpinLock> guard(lock_);
      if (retired_.empty()) return;
      room = retired_.capacity();
    }
    std::vector<std::shared_ptr<Sax>> taken;
    taken.reserve(room);
    {
      std::lock_guard<SpinLock> guard(lock_);
      if (taken.capacity() >= retired_.capacity()) {
        retired_.swap(taken);
        break;
      }
    }
    // The list grew meanwhile: try again with its new room.
  }
}

void SaxHost::swapLocked() noexcept {
  // Cutting off a running crossfade retires its engine; without room in the
  // retired list the swap waits for a purge rather than grow the list here.
  if (fading_ && !canRetire(1)) return;
  // The live state goes ahead of whatever already reached the new engine's
  // queue, in one hold of that queue's lock: a note-off queued there must
  // not be undone by the replayed note. A busy queue delays the swap.
  const LiveState state = current_->liveState();
  if (!next_->events.tryPushFront(std::span<const Ev>(state.begin(), state.size()))) return;

  if (fading_) retired_.push_back(std::move(fading_));
  fading_ = std::move(current_);
  fadePos_ = 0;
  current_ = std::move(next_);
}

void SaxHost::render(int frames, float* left, float* right) noexcept {
  // A control thread holding the lock only delays a swap: current_ and
  // fading_ change on this thread alone.
  if (lock_.try_lock()) {
    std::lock_guard<SpinLock> guard(lock_, std::adopt_lock);
    if (next_) swapLocked();
  }
  Sax* cur = current_.get();
  Sax* fad = fading_.get();
  // The block's input goes to the engine heard from now on, on its clock.
  const std::int64_t start = cur->framesRendered();
  streamClock_.mark({clock_(), start, frames, cur});
  for (std::size_t i = 0; i < blockInputCount_; ++i) {
    const FrameEvent& in = blockInput_[i];
    Ev timed = in.ev;
    timed.t = start + std::clamp(in.frame, 0, std::max(frames - 1, 0));
    cur->events.pushNow(timed);
  }
  blockInputCount_ = 0;
  // No engine renders under the lock.
  cur->render(frames, left, right);
  playingTime_.store(cur->framesRendered(), std::memory_order_release);
  if (!fad) return;

  const bool mono = (left == right);
  float* tl = tmpL_.get();
  float* tr = tmpR_.get();
  for (int k0 = 0; k0 < frames;) {
    const int n = std::min(capacity, frames - k0);
    fad->render(n, tl, tr);
    for (int i = 0; i < n; ++i) {
      const auto g = static_cast<float>(std::min(1.0, static_cast<double>(fadePos_ + i) / fadeLen_));
      left[k0 + i] = tl[i] * (1.0f - g) + left[k0 + i] * g;
      if (!mono) right[k0 + i] = tr[i] * (1.0f - g) + right[k0 + i] * g;
    }
    // Past the fade the gain stays at 1; the position need not grow further.
    fadePos_ = std::min(fadePos_ + n, fadeLen_);
    k0 += n;
  }
  if (fadePos_ >= fadeLen_ && lock_.try_lock()) {
    std::lock_guard<SpinLock> guard(lock_, std::adopt_lock);
    if (canRetire(1)) retired_.push_back(std::move(fading_));
  }
}

}  // namespace ondrel
