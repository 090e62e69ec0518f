// The player's state as input events, so an engine that replaces this one
// starts blowing, biting, bending and holding keys as the player is now.
// Render thread, during an engine swap; fixed storage, nothing allocated.

#include <algorithm>
#include <cmath>

#include "common/numbers.h"
#include "engine/dsp/dsp.h"
#include "engine/voice/controller_numbers.h"
#include "engine/voice/sax.h"

namespace ondrel {

namespace {
constexpr int kDefaultBreathController = 2;

Ev event(EvKind kind, std::int64_t a, std::int64_t b) { return Ev{0, kind, a, b}; }
}  // namespace

LiveState Sax::liveState() const noexcept {
  LiveState out;
  const int breathCC = saturateToInt(p(ParamId::breathCC), -1, 128);
  const int biteCC = saturateToInt(p(ParamId::biteCC), -1, 127);

  const auto breathValue =
      input.breathTarget <= 0 ? 0 : static_cast<std::int64_t>(roundHalfAway(std::min(input.breathTarget, 1.0) * 127));
  if (breathCC == kBreathAsPressure) {
    out.push(event(EvKind::pressure, breathValue, 0));
  } else {
    out.push(event(EvKind::cc, breathCC < 0 ? kDefaultBreathController : breathCC, breathValue));
  }
  if (biteCC >= 0) {
    out.push(event(EvKind::cc, biteCC, static_cast<std::int64_t>(roundHalfAway(clamp(input.bite, 0, 1) * 127))));
  }
  const double bendValue = clamp(input.bend * kBendCentre + kBendCentre, 0, 16383);
  out.push(event(EvKind::bend, 0, static_cast<std::int64_t>(bendValue)));
  if (breathCC != kBreathAsPressure) {
    out.push(event(EvKind::pressure, static_cast<std::int64_t>(roundHalfAway(clamp(input.overblow, 0, 1) * 127)), 0));
  }
  if (input.portaOn) out.push(event(EvKind::cc, kPortamentoSwitch, 127));
  for (int note : held) out.push(event(EvKind::noteOn, note, input.velocity));
  return out;
}

}  // namespace ondrel
