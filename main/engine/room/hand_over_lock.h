#pragma once
// The lock between the room stage's control thread and its render thread: the
// render thread only ever tries it, and holds it for a few pointer moves; the
// control thread may wait for it. A spin on one atomic word, so that neither
// side enters the kernel or touches a mutex a sanitizer would flag on the
// render path.

#include <atomic>
#include <thread>

#include "engine/realtime.h"

namespace ondrel {

class HandOverLock {
 public:
  bool tryLock() noexcept ONDREL_NONBLOCKING {
    return !held_.exchange(true, std::memory_order_acquire);
  }
  void lock() noexcept {
    while (!tryLock()) std::this_thread::yield();
  }
  void unlock() noexcept ONDREL_NONBLOCKING { held_.store(false, std::memory_order_release); }

 private:
  std::atomic<bool> held_{false};
};

}  // namespace ondrel
