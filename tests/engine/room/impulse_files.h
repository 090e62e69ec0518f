#pragma once
// Impulse-response files for the room tests, written as the program reads
// them: binary16 little-endian, left and right interleaved.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "support/temp_dir.h"

namespace ondrel::testing {

// Halves that the tests use; each is exact.
inline constexpr std::uint16_t kHalfOne = 0x3C00;   // 1.0
inline constexpr std::uint16_t kHalfHalf = 0x3800;  // 0.5

// `frames` frames of silence with single samples set: (frame, left, right).
struct Tap {
  std::size_t frame;
  std::uint16_t left;
  std::uint16_t right;
};

inline std::string impulseBytes(std::size_t frames, const std::vector<Tap>& taps) {
  std::vector<std::uint16_t> halves(2 * frames, 0);
  for (const Tap& t : taps) {
    halves[2 * t.frame] = t.left;
    halves[2 * t.frame + 1] = t.right;
  }
  std::string bytes;
  for (std::uint16_t h : halves) {
    bytes.push_back(static_cast<char>(h & 0xFF));
    bytes.push_back(static_cast<char>(h >> 8));
  }
  return bytes;
}

// A folder holding room.json and the given presets.
inline void writeRoomFolder(const TempDir& dir,
                            const std::vector<std::pair<std::string, std::string>>& presets) {
  dir.write("room.json", "{}");
  for (const auto& [name, bytes] : presets) dir.write(name + ".f16", bytes);
}

}  // namespace ondrel::testing
