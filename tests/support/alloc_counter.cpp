/*
 * Replaces the global operators new and delete with forms that end in a few helpers, which count
 * and then call malloc, aligned_alloc or free. A per-thread flag decides whether a call is
 * counted, while the two totals are shared between threads. A test resets the totals, arms the
 * thread it measures, runs the code and reads them. Memory taken from malloc directly goes
 * uncounted.
 */
#include "support/alloc_counter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace ondrel::testing {

namespace {

// Starts false on each new thread, so a thread spawned by an armed one stays uncounted until it
// calls arm itself.
thread_local bool armed = false;
std::atomic<std::size_t> allocationCount{0};
std::atomic<std::size_t> releaseCount{0};

void* allocate(std::size_t size, std::size_t alignment) {
  // Counted before the memory is requested, so a failed attempt counts too. Relaxed order is
  // enough, as the total guards no other data.
  if (armed) allocationCount.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which allocateOrThrow would take for a failure.
  if (size == 0) size = 1;
  void* p = nullptr;
  // Larger alignments round the size up: 100 bytes aligned to 64 become 128.
  if (alignment <= alignof(std::max_align_t)) {
    p = std::malloc(size);
  } else {
    // aligned_alloc wants a size that is a multiple of the alignment.
    p = std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
  }
  return p;
}

// free takes memory from malloc and aligned_alloc alike, so the delete forms can drop size and
// alignment. The freeing thread's flag decides, whichever thread allocated the block.
void release(void* p) noexcept {
  if (!p) return;
  if (armed) releaseCount.fetch_add(1, std::memory_order_relaxed);
  std::free(p);
}

void* allocateOrThrow(std::size_t size, std::size_t alignment) {
  void* p = allocate(size, alignment);
  if (!p) throw std::bad_alloc();
  return p;
}

}  // namespace

void AllocCounter::arm() noexcept { armed = true; }
void AllocCounter::disarm() noexcept { armed = false; }
void AllocCounter::reset() noexcept {
  allocationCount.store(0);
  releaseCount.store(0);
}
std::size_t AllocCounter::allocations() noexcept { return allocationCount.load(); }
std::size_t AllocCounter::releases() noexcept { return releaseCount.load(); }

}  // namespace ondrel::testing

using ondrel::testing::allocate;
using ondrel::testing::allocateOrThrow;
using ondrel::testing::release;

constexpr std::size_t kPlain = alignof(std::max_align_t);

void* operator new(std::size_t n) { return allocateOrThrow(n, kPlain); }
void* operator new[](std::size_t n) { return allocateOrThrow(n, kPlain); }
// The nothrow forms skip allocateOrThrow and hand a null result to the caller.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return allocate(n, kPlain); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return allocate(n, kPlain); }
void* operator new(std::size_t n, std::align_val_t a) {
  return allocateOrThrow(n, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t n, std::align_val_t a) {
  return allocateOrThrow(n, static_cast<std::size_t>(a));
}
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return allocate(n, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return allocate(n, static_cast<std::size_t>(a));
}

void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
