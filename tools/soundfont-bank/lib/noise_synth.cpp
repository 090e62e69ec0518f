/*
 * Turns seeded random numbers into short clips by shaping filtered noise and decaying sines with
 * envelopes, then packs clips into one sample array with a JSON index. Each synthesis function
 * seeds its own generator, draws the clip's length and character from it, renders, fades the ends
 * and normalises last. The generator is shared by reference within a clip, so the order of draws
 * is part of the sound: adding or moving one changes what follows it. Filters carry state from
 * sample to sample and are built afresh for each hit or breath.
 */
#include "noise_synth.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "synth_rng.h"

namespace ondrel::sfbank {
namespace {

constexpr double kPi = std::numbers::pi;

// Cookbook band-pass (0 dB peak) and low-pass biquads, direct form I.
struct Filter {
  // Coefficients are already divided by a0, which is why operator() has no a0 term. The defaults
  // pass the input through unchanged.
  double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
  // The last two inputs and outputs, so one Filter serves one signal, fed in time order.
  double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  // Needs 0 < hz < sr / 2, as do the other two designs: beyond that sin(w) turns negative and the
  // poles leave the stable region.
  static Filter bandPass(double hz, double q, double sr) {
    double w = 2 * kPi * hz / sr, al = std::sin(w) / (2 * q), a0 = 1 + al;
    Filter f;
    f.b0 = al / a0, f.b1 = 0, f.b2 = -al / a0, f.a1 = -2 * std::cos(w) / a0, f.a2 = (1 - al) / a0;
    return f;
  }
  static Filter lowPass(double hz, double q, double sr) {
    double w = 2 * kPi * hz / sr, al = std::sin(w) / (2 * q), c = std::cos(w), a0 = 1 + al;
    Filter f;
    f.b0 = (1 - c) / 2 / a0, f.b1 = (1 - c) / a0, f.b2 = (1 - c) / 2 / a0, f.a1 = -2 * c / a0, f.a2 = (1 - al) / a0;
    return f;
  }
  static Filter highPass(double hz, double q, double sr) {
    double w = 2 * kPi * hz / sr, al = std::sin(w) / (2 * q), c = std::cos(w), a0 = 1 + al;
    Filter f;
    f.b0 = (1 + c) / 2 / a0, f.b1 = -(1 + c) / a0, f.b2 = (1 + c) / 2 / a0, f.a1 = -2 * c / a0, f.a2 = (1 - al) / a0;
    return f;
  }
  double operator()(double x) {
    double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
    // The older value is shifted before the newer one overwrites it.
    x2 = x1, x1 = x, y2 = y1, y1 = y;
    return y;
  }
};

std::size_t samplesOf(double seconds, double sr) { return static_cast<std::size_t>(std::lround(seconds * sr)); }

// A short fade at both ends so no clip starts or stops with a step.
void fadeEnds(std::vector<float>& x, double sr, double inSeconds, double outSeconds) {
  // Lengths are capped at the clip's size; a fade of zero samples skips its loop, so nothing is
  // divided by zero.
  std::size_t fi = std::min(x.size(), samplesOf(inSeconds, sr)), fo = std::min(x.size(), samplesOf(outSeconds, sr));
  // The gain is 0 at i = 0, 0.5 at i = fi / 2, and would reach 1 at i = fi, the first sample left
  // alone.
  for (std::size_t i = 0; i < fi; ++i) x[i] *= static_cast<float>(0.5 - 0.5 * std::cos(kPi * i / fi));
  for (std::size_t i = 0; i < fo; ++i) x[x.size() - 1 - i] *= static_cast<float>(0.5 - 0.5 * std::cos(kPi * i / fo));
}

// One pad hitting its tone hole, added into x from `at`.
void addHit(std::vector<float>& x, SynthRng& rng, double sr, std::size_t at, double strength, bool soft) {
  double thumpHz = soft ? rng.uniform(120, 280) : rng.uniform(160, 420);
  double thumpDecay = soft ? rng.uniform(0.018, 0.035) : rng.uniform(0.010, 0.022);
  double bodyHz = rng.uniform(650, 1100);
  double bodyDecay = rng.uniform(0.006, 0.012);
  double ringHz = rng.uniform(2600, 4800);
  double ringDecay = rng.uniform(0.008, 0.020);
  // A soft hit has no ring, though its ring pitch and decay are still drawn.
  double ringLevel = soft ? 0.0 : rng.uniform(0.04, 0.12);
  double clickHz = soft ? rng.uniform(900, 1600) : rng.uniform(1800, 3200);
  double clickDecay = soft ? 0.004 : rng.uniform(0.0012, 0.0025);
  double rise = soft ? rng.uniform(0.0015, 0.003) : 0.0002;
  Filter clickBand = Filter::bandPass(clickHz, 0.9, sr);
  Filter softener = Filter::lowPass(soft ? 1800 : 9000, 0.707, sr);
  double phaseT = rng.uniform(0, 2 * kPi), phaseB = rng.uniform(0, 2 * kPi), phaseR = rng.uniform(0, 2 * kPi);
  // Adds to what is there, so hits may overlap; a start at or past the end adds nothing.
  for (std::size_t i = at; i < x.size(); ++i) {
    double t = static_cast<double>(i - at) / sr;
    double onset = t < rise ? 0.5 - 0.5 * std::cos(kPi * t / rise) : 1.0;
    double click = clickBand(rng.gauss()) * std::exp(-t / clickDecay) * 1.6;
    double thump = std::sin(2 * kPi * thumpHz * t + phaseT) * std::exp(-t / thumpDecay);
    double body = 0.35 * std::sin(2 * kPi * bodyHz * t + phaseB) * std::exp(-t / bodyDecay);
    double ring = ringLevel * std::sin(2 * kPi * ringHz * t + phaseR) * std::exp(-t / ringDecay);
    // The onset ramp multiplies after the low-pass, so the hit begins at exactly zero whatever the
    // sines' random phases.
    x[i] += static_cast<float>(strength * onset * softener(click + thump + body + ring));
  }
}

}  // namespace

std::vector<float> synthesiseKeyClick(std::uint64_t seed, double sr) {
  SynthRng rng(seed);
  std::vector<float> x(samplesOf(rng.uniform(0.07, 0.10), sr), 0.0f);
  // The hit starts 1 ms in, after the 0.5 ms fade-in is over, so the fade does not dull its
  // impact.
  std::size_t lead = samplesOf(0.001, sr);
  addHit(x, rng, sr, lead, 1.0, false);
  // Often a second pad lands a few milliseconds later.
  if (rng.uniform() < 0.6) addHit(x, rng, sr, lead + samplesOf(rng.uniform(0.002, 0.009), sr), rng.uniform(0.3, 0.7), false);
  fadeEnds(x, sr, 0.0005, 0.015);
  // Comes after the fades, which could otherwise lower the level just set.
  normaliseLoudestWindow(x, sr);
  return x;
}

std::vector<float> synthesiseSoftClick(std::uint64_t seed, double sr) {
  SynthRng rng(seed);
  std::vector<float> x(samplesOf(rng.uniform(0.09, 0.13), sr), 0.0f);
  addHit(x, rng, sr, samplesOf(0.001, sr), 1.0, true);
  fadeEnds(x, sr, 0.001, 0.025);
  normaliseLoudestWindow(x, sr);
  return x;
}

std::vector<float> synthesiseInhale(std::uint64_t seed, double sr) {
  SynthRng rng(seed);
  double seconds = rng.uniform(0.38, 0.65);
  std::vector<float> x(samplesOf(seconds, sr), 0.0f);
  // Mouth and throat resonances of drawn breath.
  Filter f1 = Filter::bandPass(rng.uniform(700, 1000), 1.2, sr);
  Filter f2 = Filter::bandPass(rng.uniform(1600, 2300), 1.5, sr);
  Filter f3 = Filter::bandPass(rng.uniform(3400, 4600), 1.8, sr);
  Filter hp = Filter::highPass(350, 0.707, sr);
  Filter lp = Filter::lowPass(9000, 0.707, sr);
  double g1 = rng.uniform(0.6, 1.0), g2 = rng.uniform(0.7, 1.1), g3 = rng.uniform(0.3, 0.6);
  // At most 0.45 + 0.35 = 0.80 of the clip, so rise and fall never overlap and a full-level
  // stretch remains between them.
  double riseShare = rng.uniform(0.30, 0.45), fallShare = rng.uniform(0.25, 0.35);
  double flutterHz = rng.uniform(9, 16), flutterDepth = rng.uniform(0.04, 0.10);
  double flutterPhase = rng.uniform(0, 2 * kPi);
  // The breath's slow swell: a smooth random level around 1.
  double drift = 0, driftK = 1 - std::exp(-2 * kPi * 3.0 / sr);
  for (std::size_t i = 0; i < x.size(); ++i) {
    double u = static_cast<double>(i) / static_cast<double>(x.size());
    double env;
    // Halfway through the rise this gives sin(pi / 4)^1.5, about 0.59.
    if (u < riseShare) env = std::pow(std::sin(0.5 * kPi * u / riseShare), 1.5);
    else if (u > 1 - fallShare) env = std::pow(std::sin(0.5 * kPi * (1 - u) / fallShare), 1.2);
    else env = 1.0;
    // One-pole smoothing at about 3 Hz; it shrinks the noise greatly, hence the factor 8 going in.
    drift += (rng.gauss() * 8.0 - drift) * driftK;
    double flutter = 1 + flutterDepth * std::sin(2 * kPi * flutterHz * i / sr + flutterPhase);
    double n = rng.gauss();
    // The three resonances run side by side on the same noise, with a little of it unfiltered; the
    // sum then passes both outer filters in series.
    double v = lp(hp(g1 * f1(n) + g2 * f2(n) + g3 * f3(n) + 0.15 * n));
    // tanh keeps the swell within 0.9 to 1.1, however far the drift wanders.
    x[i] = static_cast<float>(v * env * flutter * (1 + 0.1 * std::tanh(drift)));
  }
  fadeEnds(x, sr, 0.002, 0.01);
  normaliseLoudestWindow(x, sr);
  return x;
}

double loudestWindowRms(const std::vector<float>& x, double sr, double windowSeconds) {
  std::size_t w = std::max<std::size_t>(1, samplesOf(windowSeconds, sr));
  if (x.empty()) return 0;
  // A clip shorter than the window is measured over its whole length.
  w = std::min(w, x.size());
  double sum = 0, best = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    sum += static_cast<double>(x[i]) * x[i];
    // Drops the sample leaving the window, so the cost does not grow with w. For {3, 4, 0} and w =
    // 2 the sums run 9, 25, 16; the first is a partial window and is not counted, so the result is
    // sqrt(25 / 2), about 3.54.
    if (i >= w) sum -= static_cast<double>(x[i - w]) * x[i - w];
    if (i + 1 >= w) best = std::max(best, sum);
  }
  return std::sqrt(std::max(best, 0.0) / static_cast<double>(w));
}

void normaliseLoudestWindow(std::vector<float>& x, double sr, double windowSeconds) {
  double r = loudestWindowRms(x, sr, windowSeconds);
  // A silent or empty clip stays as it is rather than being divided by zero.
  if (r <= 0) return;
  for (float& v : x) v = static_cast<float>(v / r);
}

std::vector<NoiseClip> builtinNoiseClips(double sr, std::uint64_t seed) {
  std::vector<NoiseClip> clips;
  // The offsets 1000, 2000 and 3000 keep the kinds' seeds apart within one set.
  for (int i = 0; i < 12; ++i) clips.push_back({NoiseKind::key, synthesiseKeyClick(seed + 1000 + i, sr)});
  for (int i = 0; i < 8; ++i) clips.push_back({NoiseKind::soft, synthesiseSoftClick(seed + 2000 + i, sr)});
  for (int i = 0; i < 6; ++i) clips.push_back({NoiseKind::inhale, synthesiseInhale(seed + 3000 + i, sr)});
  return clips;
}

NoiseFiles noiseFiles(const std::vector<NoiseClip>& clips, double sr) {
  NoiseFiles f;
  f.json["sampleRate"] = sr;
  f.json["clips"] = nlohmann::ordered_json::array();
  for (const NoiseClip& c : clips) {
    nlohmann::ordered_json j;
    // Read before the insert below, in samples rather than bytes: clips of 3 and 5 samples start
    // at 0 and 3.
    j["start"] = f.data.size();
    j["len"] = c.samples.size();
    // The enum's number goes into the JSON, so renumbering NoiseKind changes the output's meaning.
    j["kind"] = static_cast<int>(c.kind);
    f.json["clips"].push_back(std::move(j));
    f.data.insert(f.data.end(), c.samples.begin(), c.samples.end());
  }
  return f;
}

}  // namespace ondrel::sfbank
