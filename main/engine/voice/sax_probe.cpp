/*
 * Copies the voice engine's running statistics into a JSON object that keeps insertion order,
 * rounding decibel figures and converting the linear peak to decibels on the way.
 */
#include "engine/voice/sax_probe.h"

#include <algorithm>
#include <cmath>

#include "common/json_read.h"
#include "common/numbers.h"

namespace ondrel {

namespace {
// For example, -12.34 scales to -123.4, rounds to -123 and returns -12.3.
double oneDecimal(double v) { return roundHalfAway(v * 10.0) / 10.0; }
}  // namespace

nlohmann::ordered_json SaxProbe::dict() const {
  nlohmann::ordered_json d = nlohmann::ordered_json::object();
  d["attacks"] = attacks;
  d["slurs"] = slurs;
  d["quickSlurs"] = quickSlurs;
  d["steals"] = steals;
  d["audibleSteals"] = audibleSteals;
  d["worstStealDb"] = oneDecimal(worstStealDb);
  d["keyNoises"] = keyNoises;
  d["keyNoisesFast"] = keyNoisesFast;
  d["softClips"] = softClips;
  d["limited"] = limited;
  d["compressed"] = compressed;
  d["maxCompDb"] = oneDecimal(maxCompDb);
  d["overlapMs"] = saturateToInt64(overlapMs);
  d["octaveBreaks"] = octaveBreaks;
  // The floor keeps log10 away from zero: a silent peak of 0 reports -180 dB, not minus infinity.
  d["peakDb"] = oneDecimal(20.0 * std::log10(std::max(peak, 1e-9)));
  return d;
}

}  // namespace ondrel
