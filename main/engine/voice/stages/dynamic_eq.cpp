// The dynamic equalizer's designs. Render thread (the engine's constructor
// makes the first).

#include "engine/voice/stages/dynamic_eq.h"

#include <bit>
#include <cstdint>

#include "engine/dsp/dsp.h"

namespace ondrel {

ONDREL_ISA_CLONES
void DynamicEq::design(double dynamics, const Settings& s) noexcept {
  const double x = clamp((dynamics - 0.8) / 1.2, 0, 1);
  const double share = x * x * (3 - 2 * x);
  const double edge = s.edge;
  edgeHeard = edge * (0.5 + 0.5 * share);
  const std::array<std::array<double, 3>, 4> args{{
      {bodyHz, 1.4, s.bodyDb * edge * (0.6 + 0.4 * share)},
      {s.midHz, 0.9, s.midDb * edge * (0.6 + 0.4 * share)},
      {buzzHz, 1.3, s.buzzDb * edge * (0.5 + 0.5 * share)},
      {airHz, 0.0, s.airDb * edge * (0.5 + 0.5 * share)},
  }};
  // A design only sets coefficients: skipping one whose arguments are the
  // same bits as last time changes nothing.
  auto same = [&](std::size_t k) {
    if (!designed) return false;
    for (std::size_t j = 0; j < 3; ++j) {
      if (std::bit_cast<std::uint64_t>(args[k][j]) != std::bit_cast<std::uint64_t>(designArgs[k][j])) return false;
    }
    return true;
  };
  if (!same(0)) designPeak(body, trig[0], args[0][0], args[0][1], args[0][2], sr);
  if (!same(1)) designPeak(mid, trig[1], args[1][0], args[1][1], args[1][2], sr);
  if (!same(2)) designPeak(buzz, trig[2], args[2][0], args[2][1], args[2][2], sr);
  if (!same(3)) designHighShelf(airShelf, trig[3], args[3][0], args[3][2], sr);
  designArgs = args;
  designed = true;
}

}  // namespace ondrel
