// What the function inputs ask for together. Render thread.

#include "engine/voice/function_inputs.h"

#include <algorithm>

namespace ondrel {

void FunctionInputs::combine(double thr) noexcept {
  int semisNow = 0;
  int flagsNow = 0;
  double growlNow = 0, vibratoNow = 0;
  for (int k = 0; k < kCount; ++k) {
    const double x = value[k];
    const bool on = x >= thr;
    switch (action[k]) {
      case 1:  // growl follows the input's value, also below the threshold
        growlNow = std::max(growlNow, x);
        if (on) flagsNow |= 1;
        break;
      case 2:  // sharp
        if (on) {
          semisNow += 1;
          flagsNow |= 4;
        }
        break;
      case 3:  // flat
        if (on) {
          semisNow -= 1;
          flagsNow |= 8;
        }
        break;
      case 4:  // octave up
        if (on) {
          semisNow += 12;
          flagsNow |= 16;
        }
        break;
      case 5:  // octave down
        if (on) {
          semisNow -= 12;
          flagsNow |= 32;
        }
        break;
      case 6:  // vibrato
        vibratoNow = std::max(vibratoNow, x);
        if (on) flagsNow |= 2;
        break;
      default:
        break;
    }
  }
  wantSemis = semisNow;
  flags = flagsNow;
  growl = growlNow;
  vibrato = vibratoNow;
}

}  // namespace ondrel
