/*
 * Turns a preset name into decoded float samples, reading from disk only on a cache miss. ir()
 * settles the name, looks in the map, then asks directory() for a folder, reads the raw bytes and
 * widens each pair through halfToFloat(). A missing folder or unreadable file travels up as an
 * empty optional and ends as nullptr. One mutex guards both the folder and the map.
 */
#include "engine/room/room_irs.h"

#include <algorithm>
#include <bit>
#include <fstream>
#include <limits>
#include <system_error>

namespace ondrel {

namespace {

// The folder of the program's own resources: "resources" beside the executable.
std::optional<std::filesystem::path> programResources() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return exe.parent_path() / "resources";
}

bool isImpulseFolder(const std::filesystem::path& dir) {
  std::error_code ec;
  return std::filesystem::is_regular_file(dir / "room.json", ec);
}

std::optional<std::vector<char>> readWhole(const std::filesystem::path& file) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<char> bytes;
  char piece[65536];
  // The last read usually comes up short and fails, yet gcount() still counts its bytes; the read
  // after that yields 0 and ends the loop.
  while (in.read(piece, sizeof piece) || in.gcount() > 0) {
    bytes.insert(bytes.end(), piece, piece + in.gcount());
  }
  if (in.bad()) return std::nullopt;
  return bytes;
}

}  // namespace

RoomIRs& RoomIRs::shared() {
  static RoomIRs instance;
  return instance;
}

void RoomIRs::setDirectory(const std::filesystem::path& dir) {
  std::lock_guard guard(lock_);
  dir_ = dir;
  // Drops only the store's references; a response already handed out lives on with its holder.
  cache_.clear();
}

std::optional<std::filesystem::path> RoomIRs::directory() const {
  std::lock_guard guard(lock_);
  if (dir_) return dir_;
  if (auto res = programResources(); res && isImpulseFolder(*res / "room")) return *res / "room";
  std::error_code ec;
  const auto cwd = std::filesystem::current_path(ec);
  if (!ec && isImpulseFolder(cwd / "room")) return cwd / "room";
  return std::nullopt;
}

std::string_view RoomIRs::presetFor(std::string_view name) {
  const bool known = std::find(presets.begin(), presets.end(), name) != presets.end();
  // A known name comes back as a view of the caller's own characters, so it must not outlive them.
  return known ? name : std::string_view("largeHall");
}

ImpulseResponse RoomIRs::ir(std::string_view name) {
  const std::string preset(presetFor(name));
  {
    // This scope must close before directory() runs, which locks the same non-recursive mutex.
    std::lock_guard guard(lock_);
    if (auto it = cache_.find(preset); it != cache_.end()) return it->second;
  }
  // The file is read and converted outside the lock; two first requests for
  // the same preset may both read it, and the later store wins (same content).
  const auto dir = directory();
  if (!dir) return nullptr;
  const auto bytes = readWhole(*dir / (preset + ".f16"));
  if (!bytes) return nullptr;
  // An odd trailing byte is dropped by the division.
  auto samples = std::make_shared<std::vector<float>>(bytes->size() / 2);
  for (std::size_t i = 0; i < samples->size(); ++i) {
    // Where char is signed, a byte such as 0x80 would otherwise sign-extend and overwrite the high
    // byte.
    const auto lo = static_cast<std::uint8_t>((*bytes)[2 * i]);
    const auto hi = static_cast<std::uint8_t>((*bytes)[2 * i + 1]);
    (*samples)[i] = halfToFloat(static_cast<std::uint16_t>(lo | (hi << 8)));
  }
  ImpulseResponse result = std::move(samples);
  std::lock_guard guard(lock_);
  cache_[preset] = result;
  return result;
}

float halfToFloat(std::uint16_t h) noexcept {
  const std::uint32_t sign = static_cast<std::uint32_t>(h >> 15) << 31;
  const std::uint32_t exponent = (h >> 10) & 0x1F;
  const std::uint32_t mantissa = h & 0x3FF;
  if (exponent == 31) {
    if (mantissa != 0) return std::numeric_limits<float>::quiet_NaN();
    return std::bit_cast<float>(sign | 0x7F800000u);
  }
  if (exponent == 0) {
    // m * 2^-24 is exact in a float; the sign keeps -0.
    const float magnitude = static_cast<float>(mantissa) * 0x1p-24f;
    return sign ? -magnitude : magnitude;
  }
  // Rebiases the exponent from 15 to 127 and widens the mantissa from 10 to 23 bits: 0x3C00 has
  // exponent 15, becomes 127, and gives 1.0.
  return std::bit_cast<float>(sign | ((exponent + 112) << 23) | (mantissa << 13));
}

}  // namespace ondrel
