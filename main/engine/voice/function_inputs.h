#pragma once
// The seven function inputs (three keys, elevation, roll, overblow and one
// custom controller): their controllers, their actions from the settings,
// their last values, and what they ask for together (growl, vibrato,
// transposition). Render thread.

#include <array>
#include <cstdint>

namespace ondrel {

struct FunctionInputs {
  static constexpr int kCount = 7;

  std::array<int, kCount> cc{80, 81, 82, 110, 111, 128, -1};  // each input's controller; 128 channel pressure
  std::array<int, kCount> action{};  // each input's action, in code order (0: none)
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
