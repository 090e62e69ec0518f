#pragma once
// An option's text published for the render thread: a sequence lock over a
// fixed buffer, so the reader neither locks nor allocates. Every option text
// fits: fixed choices are short and open ids hold at most 40 characters. The
// reader gives up after a bounded number of tries, so a writer preempted in
// the middle of its stores never holds the render thread.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace ondrel {

inline constexpr std::size_t kOptionTextMax = 40;

class OptionText {
 public:
  // Writers are serialised by the store's lock.
  void publish(std::string_view text) noexcept {
    const std::size_t n = text.size() < kOptionTextMax ? text.size() : kOptionTextMax;
    const std::uint32_t s = seq_.load(std::memory_order_relaxed);
    seq_.store(s + 1, std::memory_order_relaxed);
    // Release stores keep the odd count ahead of every byte a reader may see.
    for (std::size_t i = 0; i < n; ++i) bytes_[i].store(text[i], std::memory_order_release);
    len_.store(static_cast<std::uint8_t>(n), std::memory_order_release);
    seq_.store(s + 2, std::memory_order_release);
  }

  // Copies the text into `out` and returns its length; nothing when a writer
  // stayed in the middle of its few stores for every try (the caller keeps
  // what it had and asks again later).
  std::optional<std::size_t> read(std::array<char, kOptionTextMax>& out) const noexcept {
    for (int attempt = 0; attempt < kReadTries; ++attempt) {
      const std::uint32_t s1 = seq_.load(std::memory_order_acquire);
      if (s1 & 1u) continue;
      // Acquire loads keep the second look at the count after the copy.
      const std::size_t n = len_.load(std::memory_order_acquire);
      for (std::size_t i = 0; i < n; ++i) out[i] = bytes_[i].load(std::memory_order_acquire);
      if (seq_.load(std::memory_order_relaxed) == s1) return n;
    }
    return std::nullopt;
  }

 private:
  friend struct OptionTextTestAccess;
  static constexpr int kReadTries = 256;

  std::atomic<std::uint32_t> seq_{0};
  std::atomic<std::uint8_t> len_{0};
  std::array<std::atomic<char>, kOptionTextMax> bytes_{};
};

}  // namespace ondrel
