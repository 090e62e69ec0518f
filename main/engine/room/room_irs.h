#pragma once
// The process-wide store of the room impulse responses: finds their folder,
// reads a preset's half-float file, converts it once and keeps it for the life
// of the process (until the folder is set again).
//
// Files: <folder>/<preset>.f16, IEEE 754 binary16 little-endian, left and
// right interleaved, 48000 frames per second, no header. A file room.json
// marks a folder as the impulse-response folder when none was set.

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ondrel {

// Interleaved stereo samples at RoomIRs::fileRate, shared read-only.
using ImpulseResponse = std::shared_ptr<const std::vector<float>>;

class RoomIRs {
 public:
  static constexpr std::array<std::string_view, 7> presets = {
      "smallRoom", "mediumRoom", "largeRoom", "mediumHall", "largeHall", "plate", "cathedral"};
  static constexpr double fileRate = 48000;

  static RoomIRs& shared();

  RoomIRs() = default;
  RoomIRs(const RoomIRs&) = delete;
  RoomIRs& operator=(const RoomIRs&) = delete;

  // Points the store at a folder and forgets every cached response.
  void setDirectory(const std::filesystem::path& dir);

  // The folder set, else the first of <program resources>/room and
  // <working directory>/room that holds room.json, else nothing.
  std::optional<std::filesystem::path> directory() const;

  // The response of a preset (any other name stands for "largeHall"); nullptr
  // when there is no folder or the file cannot be read. A failure is not
  // cached: a later call tries the file again.
  ImpulseResponse ir(std::string_view name);

  // The preset a name stands for.
  static std::string_view presetFor(std::string_view name);

 private:
  mutable std::mutex lock_;
  std::optional<std::filesystem::path> dir_;
  std::map<std::string, ImpulseResponse, std::less<>> cache_;
};

// One IEEE 754 binary16 value, exactly (subnormal halves become normal floats).
float halfToFloat(std::uint16_t h) noexcept;

}  // namespace ondrel
