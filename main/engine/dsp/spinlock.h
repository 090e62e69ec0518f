#pragma once
// A lock for critical sections of a few instructions that the render thread
// also takes (the event queue). A mutex could put the render thread to sleep;
// this one spins, reading before it writes so waiting cores share the line.

#include <atomic>

#include "engine/realtime.h"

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

class Spinlock {
 public:
  Spinlock() = default;
  Spinlock(const Spinlock&) = delete;
  Spinlock& operator=(const Spinlock&) = delete;

  void lock() noexcept ONDREL_NONBLOCKING {
    for (;;) {
      if (!held_.exchange(true, std::memory_order_acquire)) return;
      while (held_.load(std::memory_order_relaxed)) cpuRelax();
    }
  }

  bool try_lock() noexcept ONDREL_NONBLOCKING {
    return !held_.load(std::memory_order_relaxed) && !held_.exchange(true, std::memory_order_acquire);
  }

  void unlock() noexcept ONDREL_NONBLOCKING { held_.store(false, std::memory_order_release); }

 private:
  std::atomic<bool> held_{false};
};

}  // namespace ondrel
