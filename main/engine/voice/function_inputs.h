#pragma once
// The seven function inputs (three keys, elevation, roll, overblow and one
// custom controller): their controllers, their actions from the settings,
// their last values, and what they ask for together (growl, vibrato,
// transposition). Render thread.

#include <array>
#include <cstdint>

#include "engine/voice/controller_numbers.h"

namespace ondrel {

// The bits of the telemetry's fnState: the inputs held on, and a fall under way.
inline constexpr int kFnBitGrowl = 1;
inline constexpr int kFnBitVibrato = 2;
inline constexpr int kFnBitSharp = 4;
inline constexpr int kFnBitFlat = 8;
inline constexpr int kFnBitOctaveUp = 16;
inline constexpr int kFnBitOctaveDown = 32;
inline constexpr int kFnBitFalling = 64;

struct FunctionInputs {
  static constexpr int kCount = 7;

  // Each input's controller, in the order of FN_INPUT_IDS; the custom one's
  // comes from the settings (-1: none).
  std::array<int, kCount> cc{kFnInputControllers[0], kFnInputControllers[1], kFnInputControllers[2],
                             kFnInputControllers[3], kFnInputControllers[4], kChannelPressure, -1};
  std::array<int, kCount> action{};  // each input's action code (fn_action; 0: none)
  std::array<double, kCount> value{};  // each input's last value, 0...1
  bool programSwitches = true;  // program changes step through the styles
  int lastProgram = -1;
  int semis = 0;                // the transposition in effect
  // What the inputs ask for together, kept while no input, action or
  // threshold changes.
  bool stale = true;
  std::uint64_t thresholdBits = 0;
  int wantSemis = 0;
  int flags = 0;                // the telemetry's bits of the inputs held on
  double growl = 0;
  double vibrato = 0;

  // Works out what the inputs ask for at threshold thr (0...1).
  void combine(double thr) noexcept;
};

}  // namespace ondrel
