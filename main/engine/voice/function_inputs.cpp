// What the function inputs ask for together. Render thread.

#include "engine/voice/function_inputs.h"

#include <algorithm>

#include "settings/options.h"

namespace ondrel {

// Each input adds to running locals by its action: transpositions sum over the inputs, growl and
// vibrato keep the largest value; the members are stored only after the loop, and semis, the
// transposition in effect, is left alone.
void FunctionInputs::combine(double thr) noexcept {
  int semisNow = 0;
  int flagsNow = 0;
  double growlNow = 0, vibratoNow = 0;
  for (int k = 0; k < kCount; ++k) {
    const double x = value[k];
    // Inclusive, so at thr 0 an input resting at 0 counts as on.
    const bool on = x >= thr;
    switch (action[k]) {
      case fn_action::growl:  // follows the input's value, also below the threshold
        growlNow = std::max(growlNow, x);
        if (on) flagsNow |= kFnBitGrowl;
        break;
      case fn_action::sharp:
        if (on) {
          // Summed, so sharp with flat gives 0 semitones yet sets both bits, and octave up with
          // flat gives 12 - 1 = 11.
          semisNow += 1;
          flagsNow |= kFnBitSharp;
        }
        break;
      case fn_action::flat:
        if (on) {
          semisNow -= 1;
          flagsNow |= kFnBitFlat;
        }
        break;
      case fn_action::octaveUp:
        if (on) {
          semisNow += 12;
          flagsNow |= kFnBitOctaveUp;
        }
        break;
      case fn_action::octaveDown:
        if (on) {
          semisNow -= 12;
          flagsNow |= kFnBitOctaveDown;
        }
        break;
      case fn_action::vibrato:
        // Not gated by thr: at thr 0.5, inputs of 0.3 and 0.4 give 0.4 with the bit clear.
        vibratoNow = std::max(vibratoNow, x);
        if (on) flagsNow |= kFnBitVibrato;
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
