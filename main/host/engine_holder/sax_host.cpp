#include "host/engine_holder/sax_host.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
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

SaxHost::SaxHost(std::shared_ptr<Sax> first, double sampleRate)
    : current_(std::move(first)),
      fadeLen_(fadeFrames(sampleRate)),
      tmpL_(std::make_unique<float[]>(capacity)),
      tmpR_(std::make_unique<float[]>(capacity)),
      carried_(static_cast<std::size_t>(EventQueue::kDefaultCapacity)) {
  if (!current_) throw std::invalid_argument("the engine holder needs an engine");
  retired_.reserve(kRetiredRoom);
  playingTime_.store(current_->sampleTime, std::memory_order_release);
}

SaxHost::~SaxHost() = default;

std::shared_ptr<Sax> SaxHost::sax() const {
  std::lock_guard<Spinlock> guard(lock_);
  return next_ ? next_ : current_;
}

std::shared_ptr<Sax> SaxHost::playing() const {
  std::lock_guard<Spinlock> guard(lock_);
  return current_;
}

std::size_t SaxHost::retiredCount() const {
  std::lock_guard<Spinlock> guard(lock_);
  return retired_.size();
}

void SaxHost::switchTo(std::shared_ptr<Sax> engine) {
  if (!engine) return;
  // Everything the render thread will need for this swap is made here.
  const auto queued = static_cast<std::size_t>(engine->events.capacity());
  std::vector<Ev> roomier;
  std::vector<std::shared_ptr<Sax>> grown;
  {
    std::lock_guard<Spinlock> guard(lock_);
    const bool needCarry = queued > carried_.size();
    const bool needRetire = next_ && retired_.size() == retired_.capacity();
    if (needCarry || needRetire) {
      // Allocate outside the lock, then come back.
    } else {
      if (next_) retired_.push_back(std::move(next_));
      next_ = std::move(engine);
      return;
    }
  }
  roomier.resize(queued);
  {
    std::lock_guard<Spinlock> guard(lock_);
    if (roomier.size() > carried_.size()) carried_.swap(roomier);
    if (next_) {
      if (retired_.size() == retired_.capacity()) {
        // Rare: sixteen engines waiting for a purge. The new list keeps the
        // old ones; the old, empty buffer is released below, off the lock.
        grown.reserve(retired_.capacity() * 2);
        for (auto& e : retired_) grown.push_back(std::move(e));
        retired_.swap(grown);
      }
      retired_.push_back(std::move(next_));
    }
    next_ = std::move(engine);
  }
}

void SaxHost::purge() {
  // A fresh list with the same room replaces the retired one; the engines
  // leave with the old list, released on this thread after the lock.
  for (;;) {
    std::size_t room = 0;
    {
      std::lock_guard<Spinlock> guard(lock_);
      if (retired_.empty()) return;
      room = retired_.capacity();
    }
    std::vector<std::shared_ptr<Sax>> taken;
    taken.reserve(room);
    {
      std::lock_guard<Spinlock> guard(lock_);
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
  Sax& incoming = *next_;

  // The live state goes ahead of whatever already reached the new engine's
  // queue: a note-off queued there must not be undone by the replayed note.
  std::size_t kept = 0;
  while (kept < carried_.size()) {
    const auto e = incoming.events.pop(std::numeric_limits<std::int64_t>::max());
    if (!e) break;
    carried_[kept++] = *e;
  }
  const LiveState state = current_->liveState();
  for (const Ev& e : state) incoming.events.push(e);
  for (std::size_t i = 0; i < kept; ++i) incoming.events.push(carried_[i]);

  if (fading_) retired_.push_back(std::move(fading_));
  fading_ = std::move(current_);
  fadePos_ = 0;
  current_ = std::move(next_);
}

void SaxHost::render(int frames, float* left, float* right) noexcept {
  Sax* cur = nullptr;
  Sax* fad = nullptr;
  {
    std::lock_guard<Spinlock> guard(lock_);
    if (next_) swapLocked();
    cur = current_.get();
    fad = fading_.get();
  }
  // No engine renders under the lock.
  cur->render(frames, left, right);
  playingTime_.store(cur->sampleTime, std::memory_order_release);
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
  if (fadePos_ >= fadeLen_) {
    std::lock_guard<Spinlock> guard(lock_);
    if (fading_.get() == fad && canRetire(1)) retired_.push_back(std::move(fading_));
  }
}

}  // namespace ondrel
