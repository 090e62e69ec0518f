#pragma once
// A lock-free ring of records between one writing thread and one reading
// thread: the real-time side hands what it cannot do itself (it would lock or
// allocate) to a normal thread. A record goes in whole or not at all; the
// writer never waits, and a full ring refuses the record.
//
// Threads: write on the one writer thread (the render thread may be it);
// read on the one reader thread. The buffer is allocated at construction.

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <span>
#include <vector>

#include "engine/rt/realtime.h"

namespace ondrel {

class SpscByteRing {
 public:
  // Room for `capacity` bytes (rounded up to a power of two), each record
  // taking 4 bytes more than its own.
  explicit SpscByteRing(std::size_t capacity) : buf_(std::bit_ceil(capacity < 64 ? std::size_t{64} : capacity)) {}
  SpscByteRing(const SpscByteRing&) = delete;
  SpscByteRing& operator=(const SpscByteRing&) = delete;

  // Writer: `pieces`, one after the other, as one record; false, writing
  // nothing, without room.
  bool write(std::initializer_list<std::span<const std::byte>> pieces) noexcept ONDREL_NONBLOCKING {
    std::size_t size = 0;
    for (const auto& p : pieces) size += p.size();
    const std::size_t tail = tail_.load(std::memory_order_relaxed);
    const std::size_t head = head_.load(std::memory_order_acquire);
    if (size > UINT32_MAX || buf_.size() - (tail - head) < kHeader + size) return false;
    const auto length = static_cast<std::uint32_t>(size);
    std::size_t at = copyIn(tail, std::as_bytes(std::span(&length, 1)));
    for (const auto& p : pieces) at = copyIn(at, p);
    tail_.store(at, std::memory_order_release);
    return true;
  }

  // Reader: the next record into `out` (resized to it); false when none.
  bool read(std::vector<std::byte>& out) {
    const std::size_t head = head_.load(std::memory_order_relaxed);
    if (tail_.load(std::memory_order_acquire) == head) return false;
    std::uint32_t length = 0;
    copyOut(head, std::as_writable_bytes(std::span(&length, 1)));
    out.resize(length);
    copyOut(head + kHeader, out);
    head_.store(head + kHeader + length, std::memory_order_release);
    return true;
  }

 private:
  static constexpr std::size_t kHeader = sizeof(std::uint32_t);

  std::size_t copyIn(std::size_t at, std::span<const std::byte> from) noexcept ONDREL_NONBLOCKING {
    const std::size_t mask = buf_.size() - 1;
    for (std::size_t done = 0; done < from.size();) {
      const std::size_t i = (at + done) & mask;
      const std::size_t n = std::min(from.size() - done, buf_.size() - i);
      std::memcpy(buf_.data() + i, from.data() + done, n);
      done += n;
    }
    return at + from.size();
  }

  void copyOut(std::size_t at, std::span<std::byte> to) const noexcept {
    const std::size_t mask = buf_.size() - 1;
    for (std::size_t done = 0; done < to.size();) {
      const std::size_t i = (at + done) & mask;
      const std::size_t n = std::min(to.size() - done, buf_.size() - i);
      std::memcpy(to.data() + done, buf_.data() + i, n);
      done += n;
    }
  }

  std::vector<std::byte> buf_;
  // Bytes ever written and ever read: their difference is what the ring holds.
  alignas(64) std::atomic<std::size_t> tail_{0};
  alignas(64) std::atomic<std::size_t> head_{0};
};

}  // namespace ondrel
