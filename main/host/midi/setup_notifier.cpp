/*
 * One thread sleeps until poke sets a flag, waits for quiet, then calls announce_ without the
 * lock, so poke is not held up meanwhile.
 */
#include "host/midi/setup_notifier.h"

namespace ondrel {

SetupNotifier::SetupNotifier(std::function<void()> announce) : announce_(std::move(announce)) {
  thread_ = std::thread([this] { run(); });
}

SetupNotifier::~SetupNotifier() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void SetupNotifier::poke() {
  {
    std::lock_guard lock(mutex_);
    pending_ = true;
    lastPoke_ = std::chrono::steady_clock::now();
  }
  wake_.notify_all();
}

void SetupNotifier::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stopping_ || pending_; });
    if (stopping_) return;
    // Wait until the notices have been quiet for a while.
    while (!stopping_) {
      const auto quietAt = lastPoke_ + kQuiet;
      if (std::chrono::steady_clock::now() >= quietAt) break;
      // A poke wakes this early and moves the deadline: pokes at 0 and 30 ms announce at about 70
      // ms.
      wake_.wait_until(lock, quietAt);
    }
    if (stopping_) return;
    // Cleared before the call, so a poke during announce_ starts another round.
    pending_ = false;
    lock.unlock();
    announce_();
    lock.lock();
  }
}

}  // namespace ondrel
