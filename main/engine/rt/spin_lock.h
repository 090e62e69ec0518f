#pragma once
// The one lock the render thread ever touches. Critical sections under it are
// a few loads and stores (an event slot, a pointer hand-over), so a waiter
// spins instead of sleeping in the kernel, reading before it writes so that
// waiting cores share the cache line.
//
// Threads: the render thread only ever calls try_lock (never lock), so a
// control thread preempted while holding the lock can delay a block's input
// but never stall the render. Control threads call lock: it spins briefly,
// then yields the processor so that a preempted holder gets to run.

#include <atomic>
#include <thread>

#include "engine/rt/realtime.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace ondrel {

inline void cpuRelax() noexcept ONDREL_NONBLOCKING {
#if defined(__x86_64__) || defined(__i386__)
  _mm_pause();
#elif defined(__aarch64__)
  __asm__ __volatile__("yield");
#endif
}

class SpinLock {
 public:
  SpinLock() = default;
  SpinLock(const SpinLock&) = delete;
  SpinLock& operator=(const SpinLock&) = delete;

  // Control threads only.
  void lock() noexcept {
    for (int spins = 0;; ++spins) {
      if (try_lock()) return;
      if (spins < kSpinsBeforeYield) {
        cpuRelax();
      } else {
        std::this_thread::yield();
      }
    }
  }

  // Any thread, the render thread included.
  bool try_lock() noexcept ONDREL_NONBLOCKING {
    return !held_.load(std::memory_order_relaxed) && !held_.exchange(true, std::memory_order_acquire);
  }

  void unlock() noexcept ONDREL_NONBLOCKING { held_.store(false, std::memory_order_release); }

 private:
  static constexpr int kSpinsBeforeYield = 64;
  std::atomic<bool> held_{false};
};

}  // namespace ondrel
