// Writes the built-in room impulse responses into a folder at build time:
// <preset>.f16 (binary16 little-endian, stereo interleaved, 48 kHz) for each
// room, and room.json, which marks the folder as the impulse-response folder.
// Usage: room-irs <folder>

#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "common/atomic_file.h"
#include "common/numbers.h"
#include "engine/room/room_irs.h"
#include "half_float.h"
#include "room_design.h"

namespace {

using namespace ondrel;
using namespace ondrel::roomirs;

// The flags start true and a single bad sample clears them. The energies are sums of squares, one
// per channel.
struct Check {
  double peak = 0;
  double energyL = 0, energyR = 0;
  bool finite = true;
  bool silentStart = true;
};

// What the program will read back, checked on the decoded halves.
Check check(const std::string& bytes) {
  Check c;
  const std::size_t values = bytes.size() / 2;
  for (std::size_t i = 0; i < values; ++i) {
    // Through unsigned char, so that a byte of 0x80 or more is not sign-extended and does not
    // spill into the other half. Bytes 00 3C give 0x3C00, which is 1.0.
    const auto lo = static_cast<unsigned char>(bytes[2 * i]);
    const auto hi = static_cast<unsigned char>(bytes[2 * i + 1]);
    const double v = halfToFloat(static_cast<std::uint16_t>(lo | hi << 8));
    if (!std::isfinite(v)) c.finite = false;
    c.peak = std::max(c.peak, std::abs(v));
    (i % 2 == 0 ? c.energyL : c.energyR) += v * v;
    // i / 2 is the frame, so values 0 to 511 cover the 256 frames that must be zero.
    if (i / 2 < static_cast<std::size_t>(kSkipped) && v != 0.0) c.silentStart = false;
  }
  return c;
}

}  // namespace

// Returns 2 for a wrong argument count, and 1 for a room that fails its checks or any exception
// caught.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: room-irs <folder>\n");
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  try {
    std::filesystem::create_directories(dir);
    nlohmann::ordered_json rooms = nlohmann::ordered_json::array();
    for (const RoomDesign& room : roomDesigns()) {
      const std::vector<float> ir = synthesize(room);
      std::string bytes;
      bytes.reserve(ir.size() * 2);
      for (float v : ir) {
        const std::uint16_t h = floatToHalf(v);
        // Low byte first by shifting, so the file is little-endian whatever the machine.
        bytes.push_back(static_cast<char>(h & 0xFF));
        bytes.push_back(static_cast<char>(h >> 8));
      }
      const Check c = check(bytes);
      const std::size_t frames = ir.size() / 2;
      // synthesize scales each channel to energy 1; 0.95 to 1.05 leaves room for rounding to
      // halves. The finite test is needed on its own, since a NaN makes the other comparisons
      // false.
      if (!c.finite || c.peak >= 1.0 || !c.silentStart || std::abs(c.energyL - 1) > 0.05 ||
          std::abs(c.energyR - 1) > 0.05) {
        std::fprintf(stderr, "room-irs: %s fails its checks (peak %s, energy %s / %s)\n",
                     room.name.c_str(), formatFixed(c.peak, 3).c_str(),
                     formatFixed(c.energyL, 3).c_str(), formatFixed(c.energyR, 3).c_str());
        // Stops before this room is written. Files of earlier rooms stay, but room.json is not
        // written in this run.
        return 1;
      }
      writeFileAtomically(dir / (room.name + ".f16"), bytes);
      std::printf("room-irs: %s, %s s, peak %s\n", room.name.c_str(),
                  formatFixed(static_cast<double>(frames) / kRate, 2).c_str(),
                  formatFixed(c.peak, 3).c_str());
      rooms.push_back({{"name", room.name}, {"frames", frames}, {"rt60", room.rt60}});
    }
    nlohmann::ordered_json doc = {{"rate", kRate}, {"channels", 2}, {"format", "binary16le"},
                                  {"rooms", rooms}};
    // Written last, so that a run that fails midway does not mark the folder as complete.
    writeFileAtomically(dir / "room.json", doc.dump(2) + "\n");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "room-irs: %s\n", e.what());
    return 1;
  }
  return 0;
}
