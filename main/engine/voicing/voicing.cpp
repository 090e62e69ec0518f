/*
 * Fills a Voicing from a manifest of either JSON type through one shared template. Each number is
 * looked up in its section, then limited: a frequency or offset is clamped, while a fold limit out
 * of range is dropped. An entry of the wrong type is passed over silently and leaves the default.
 */
#include "engine/voicing/voicing.h"

#include <cmath>

#include "common/json_read.h"
#include "common/numbers.h"

namespace ondrel {
namespace {

template <class J>
const J& section(const J& manifest, const char* name) {
  // Static because the function returns a reference: a missing section, or one that is not an
  // object, then reads as having no keys.
  static const J empty = J::object();
  if (!manifest.is_object()) return empty;
  auto it = manifest.find(name);
  return it != manifest.end() && it->is_object() ? *it : empty;
}

// A manifest's numbers: a boolean also counts as one (true 1, false 0).
template <class J>
std::optional<double> finiteNumber(const J& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end()) return std::nullopt;
  double v;
  if (it->is_boolean()) {
    v = it->template get<bool>() ? 1.0 : 0.0;
  } else if (it->is_number()) {
    v = it->template get<double>();
  } else {
    return std::nullopt;
  }
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

// Raised to the lower bound first, then lowered to the upper one.
double bounded(std::optional<double> v, double lo, double hi, double fallback) {
  if (!v) return fallback;
  double x = *v < lo ? lo : *v;
  return x > hi ? hi : x;
}

// Taken as an integer (fraction dropped); outside the limits it counts as missing.
std::optional<int> foldLimit(std::optional<double> v, int lo, int hi) {
  if (!v) return std::nullopt;
  // Truncated before the test, so for 12...120 a 120.9 passes as 120 and 11.9 fails as 11. Testing
  // before the cast also keeps huge values out of the int conversion.
  const double whole = std::trunc(*v);
  if (whole < lo || whole > hi) return std::nullopt;
  return static_cast<int>(whole);
}

template <class J>
void read(Voicing& out, const J& manifest) {
  const J& voicing = section(manifest, "voicing");
  const J& play = section(manifest, "play");
  const J& range = section(manifest, "range");

  // The fallback is the member's own initializer, so the defaults are kept in the header alone.
  out.bodyHz = bounded(finiteNumber(voicing, "bodyHz"), 150, 3000, out.bodyHz);
  out.buzzHz = bounded(finiteNumber(voicing, "buzzHz"), 1500, 9000, out.buzzHz);
  out.airHz = bounded(finiteNumber(voicing, "airHz"), 3000, 16000, out.airHz);
  out.noiseHz = bounded(finiteNumber(voicing, "noiseHz"), 300, 9000, out.noiseHz);
  out.noisePeakHz = bounded(finiteNumber(voicing, "noisePeakHz"), 1000, 12000, out.noisePeakHz);
  out.exciteLowHz = bounded(finiteNumber(voicing, "exciteLowHz"), 200, 6000, out.exciteLowHz);
  out.exciteHighHz = bounded(finiteNumber(voicing, "exciteHighHz"), 300, 9000, out.exciteHighHz);

  // Clamped, then rounded to whole semitones, whereas writtenOffset below drops its fraction: 2.7
  // gives 3 here and 2 there.
  if (auto s = finiteNumber(play, "shiftSemis")) out.shiftSemis = roundHalfAway(bounded(s, -36, 36, 0));
  out.foldLow = foldLimit(finiteNumber(play, "foldLow"), 12, 120);
  out.foldHigh = foldLimit(finiteNumber(play, "foldHigh"), 12, 127);
  if (auto w = finiteNumber(range, "writtenOffset")) out.writtenOffset = static_cast<int>(std::trunc(bounded(w, -36, 36, 9)));
}

}  // namespace

Voicing::Voicing(const Json& manifest) { read(*this, manifest); }
Voicing::Voicing(const OrderedJson& manifest) { read(*this, manifest); }

}  // namespace ondrel
