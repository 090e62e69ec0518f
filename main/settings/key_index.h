#pragma once
// A key -> position index built at compile time, so that looking a setting up
// by its text key needs neither a heap map nor a lock.

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

namespace ondrel::detail {

struct KeyPos {
  std::string_view key;
  int pos = -1;
};

template <std::size_t N>
constexpr std::array<KeyPos, N> sortedKeyIndex(const std::array<std::string_view, N>& keys) {
  std::array<KeyPos, N> out{};
  for (std::size_t i = 0; i < N; ++i) out[i] = {keys[i], static_cast<int>(i)};
  std::sort(out.begin(), out.end(), [](const KeyPos& a, const KeyPos& b) { return a.key < b.key; });
  return out;
}

template <std::size_t N>
constexpr bool keysUnique(const std::array<KeyPos, N>& sorted) {
  for (std::size_t i = 1; i < N; ++i)
    if (sorted[i - 1].key == sorted[i].key) return false;
  return true;
}

// Position of `key`, or -1.
template <std::size_t N>
constexpr int findKey(const std::array<KeyPos, N>& sorted, std::string_view key) noexcept {
  auto it = std::lower_bound(sorted.begin(), sorted.end(), key,
                             [](const KeyPos& e, std::string_view k) { return e.key < k; });
  return (it != sorted.end() && it->key == key) ? it->pos : -1;
}

}  // namespace ondrel::detail
