#include "vibrato_synth.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "synth_rng.h"

namespace ondrel::sfbank {
namespace {

// Slow random wander with unit standard deviation: white noise through two
// one-pole low-passes at about `hz`.
std::vector<double> wander(SynthRng& rng, std::size_t n, double hop, double hz) {
  double k = 1.0 - std::exp(-2.0 * std::numbers::pi * hz * hop);
  std::vector<double> v(n);
  double a = 0, b = 0;
  for (std::size_t i = 0; i < n + 400; ++i) {  // settle first
    a += (rng.gauss() - a) * k;
    b += (a - b) * k;
    if (i >= 400) v[i - 400] = b;
  }
  double mean = 0, sq = 0;
  for (double x : v) mean += x;
  mean /= static_cast<double>(n);
  for (double& x : v) x -= mean, sq += x * x;
  double sd = std::sqrt(sq / static_cast<double>(n));
  if (sd > 0)
    for (double& x : v) x /= sd;
  return v;
}

// Rounded to 1/scale; dividing gives the double nearest the decimal value.
double roundTo(double v, double scale) { return std::round(v * scale) / scale + 0.0; }  // no "-0"

}  // namespace

std::vector<VibratoStyle> builtinVibratoStyles() {
  std::vector<VibratoStyle> s(5);
  // Classical: even and medium-fast, centred on the note.
  s[0].name = "iowa";
  s[0].rateHz = 5.6, s[0].rateWander = 0.02, s[0].depthWander = 0.04;
  s[0].width = 1.0, s[0].sink = 0.0, s[0].ampSwing = 0.02, s[0].seed = 101;
  // Wide, sinking below the note.
  s[1].name = "zkv_alto";
  s[1].rateHz = 5.0, s[1].rateWander = 0.05, s[1].depthWander = 0.10;
  s[1].width = 1.3, s[1].sink = 0.3, s[1].ampSwing = 0.025, s[1].seed = 202;
  // Tenor: slow and wide.
  s[2].name = "zkv";
  s[2].rateHz = 4.5, s[2].rateWander = 0.05, s[2].depthWander = 0.10;
  s[2].width = 1.35, s[2].sink = 0.1, s[2].ampSwing = 0.03, s[2].seed = 303;
  // Slow, about 4 Hz, gentle, the level swelling with each cycle.
  s[3].name = "zkv_qh";
  s[3].rateHz = 4.0, s[3].rateWander = 0.04, s[3].depthWander = 0.08;
  s[3].width = 0.85, s[3].sink = 0.0, s[3].ampSwing = 0.06, s[3].seed = 404;
  // About 4.2 Hz, sinking below the note, the level nearly steady.
  s[4].name = "zkv_rmgt";
  s[4].rateHz = 4.2, s[4].rateWander = 0.05, s[4].depthWander = 0.08;
  s[4].width = 1.0, s[4].sink = 0.3, s[4].ampSwing = 0.008, s[4].seed = 505;
  return s;
}

std::vector<VibratoCurve> synthesiseVibrato(const VibratoStyle& style, double hop) {
  SynthRng rng(style.seed);
  std::vector<VibratoCurve> out;
  for (int t = 0; t < style.trajectories; ++t) {
    double seconds = rng.uniform(style.minSeconds, style.maxSeconds);
    // Each recording of a player has its own mean rate, close to the style's.
    double meanRate = style.rateHz * (1.0 + 0.5 * style.rateWander * std::clamp(rng.gauss(), -2.0, 2.0));
    std::size_t n = static_cast<std::size_t>(std::lround(seconds / hop)) + 1;
    std::vector<double> rw = wander(rng, n, hop, 0.8);
    std::vector<double> dw = wander(rng, n, hop, 1.2);
    std::vector<double> aw = wander(rng, n, hop, 1.0);
    double startPhase = 0;
    double fade = std::min(0.3, seconds / 4);  // seconds of fade at each end

    VibratoCurve c;
    c.pitch.resize(n);
    c.amp.resize(n);
    double phase = startPhase;
    const double lag = 2.0 * std::numbers::pi * style.ampLagCycles;
    for (std::size_t i = 0; i < n; ++i) {
      double time = static_cast<double>(i) * hop;
      double env = 1.0;
      if (time < fade) env = 0.5 - 0.5 * std::cos(std::numbers::pi * time / fade);
      double left = static_cast<double>(n - 1) * hop - time;
      if (left < fade) env *= 0.5 - 0.5 * std::cos(std::numbers::pi * std::max(left, 0.0) / fade);
      double width = style.width * (1.0 + style.depthWander * dw[i]);
      double p = width * (0.5 * std::sin(phase) - style.sink);
      double a = style.ampSwing * (1.0 + 0.5 * style.depthWander * aw[i]) * std::sin(phase - lag);
      c.pitch[i] = roundTo(env * p, 1e4);
      c.amp[i] = roundTo(env * a, 1e5);
      double rate = meanRate * (1.0 + style.rateWander * rw[i]);
      phase += 2.0 * std::numbers::pi * rate * hop;
    }
    c.rate = roundTo((phase - startPhase) / (2.0 * std::numbers::pi) / (static_cast<double>(n) * hop), 1e3);
    out.push_back(std::move(c));
  }
  return out;
}

nlohmann::ordered_json vibratoJson(const std::vector<VibratoCurve>& curves, double hop) {
  nlohmann::ordered_json j;
  j["hop_s"] = hop;
  j["trajectories"] = nlohmann::ordered_json::array();
  for (const VibratoCurve& c : curves) {
    nlohmann::ordered_json t;
    t["pitch"] = nlohmann::ordered_json::array();
    t["amp"] = nlohmann::ordered_json::array();
    for (double v : c.pitch) t["pitch"].push_back(v);
    for (double v : c.amp) t["amp"].push_back(v);
    t["rate"] = c.rate;
    j["trajectories"].push_back(std::move(t));
  }
  return j;
}

}  // namespace ondrel::sfbank
