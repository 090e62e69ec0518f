#pragma once
// The seven built-in rooms: a few early reflections, then a dense tail of
// decorrelated noise per channel whose treble decays faster than its bass.

#include <cstdint>
#include <string>
#include <vector>

namespace ondrel::roomirs {

struct RoomDesign {
  std::string name;
  double rt60;             // seconds for the bass to fall by 60 dB
  double trebleRatio;      // the treble's decay time as a share of rt60
  double crossoverHz;      // where bass ends and treble begins
  double airHz;            // overall top-end roll-off of the room
  double preDelayMs;       // from frame 256 to the first reflection
  int reflections;         // early reflections per channel
  double reflectionSpanMs; // over which they spread
  double earlyShare;       // share of the energy in the early reflections
  double riseMs;           // how long the tail takes to grow dense
  std::uint64_t seed;
};

// In the order of the reverb option's choices.
const std::vector<RoomDesign>& roomDesigns();

inline constexpr int kRate = 48000;
inline constexpr int kSkipped = 256;           // frames the convolver leaves out
inline constexpr int kMaxFrames = 3 * kRate;   // length cap

// Interleaved left/right samples, each channel of energy 1, frames 0 ... 255 zero.
std::vector<float> synthesize(const RoomDesign& room);

}  // namespace ondrel::roomirs
