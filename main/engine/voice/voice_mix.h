#pragma once
// The mix of the sample voices: each voice's loudness over the sub-block
// (worked out at control rate), and the two shapes laid over the sum — the
// declick offset a stolen voice leaves, decaying instead of stepping, and the
// half-sine dip of a legato change.
// Render thread.

#include <array>
#include <cmath>

#include "engine/dsp/dsp.h"
#include "engine/dsp/portable_math.h"
#include "engine/rt/realtime.h"
#include "engine/voice/source.h"
#include "engine/voice/stages/sub_block.h"

namespace ondrel {

struct VoiceMix {
  // Each active voice's loudness sample by sample over the sub-block.
  std::array<std::array<double, kMaxSubBlock>, kSampleVoices> loudRamp{};
  int activeVoices = 0;       // active voices at the last voice update
  double declick = 0;         // offset left by a stolen voice's last sample
  double declickK = 0.99;     // its decay per sample (2 ms)
  double dipDb = 0;           // depth of the legato dip
  int dipLen = 1;             // its length, samples
  int dipLeft = 0;            // samples of it still to come
  RememberedDbToLin dipLin;

  // The declick offset and the dip over m samples of the sum g.
  [[gnu::always_inline]] void shape(double* g, int m) noexcept ONDREL_NONBLOCKING {
    constexpr double kPi = 3.14159265358979323846;
    if (declick == 0 && dipLeft <= 0) return;
    const bool dipping = dipLeft > 0;
    const double dipFloor = dipping ? 1 - dipLin(-dipDb) : 0.0;
    for (int i = 0; i < m; ++i) {
      if (declick != 0) {
        g[i] += declick;
        declick = std::abs(declick) < 1e-7 ? 0.0 : declick * declickK;
      }
      if (dipLeft > 0) {
        // Half-sine notch reaching -dipDb half way through.
        g[i] *= 1 - dipFloor * portableSin(kPi * (1 - static_cast<double>(dipLeft) / dipLen));
        dipLeft -= 1;
      }
    }
  }
};

}  // namespace ondrel
