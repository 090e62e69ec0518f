#include "steady_harmonics.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "audio_math.h"
#include "synth_rng.h"

namespace ondrel::sfbank {
namespace {

constexpr double kRingRate = 48000;
constexpr int kCycles = 176;
constexpr double kRingPeriod = 109;  // a ring of 176 whole cycles, 0.4 s
constexpr int kPulses = 2;       // a vibrato's pulse, twice around the ring

// A ring whose harmonics each swell and sway in phase with the pulse, each
// on its own course, so the total holds still while single harmonics do
// not; breath noise under it.
struct SwayingRing {
  std::vector<float> tone, noise;
  std::vector<float> ring() const {
    std::vector<float> r(tone.size());
    for (std::size_t i = 0; i < r.size(); ++i) r[i] = tone[i] + noise[i];
    return r;
  }
};

SwayingRing swayingRing(double depth) {
  const auto n = static_cast<std::size_t>(kRingPeriod * kCycles);
  SwayingRing s;
  s.tone.resize(n), s.noise.resize(n);
  SynthRng rng(3);
  for (std::size_t i = 0; i < n; ++i) {
    const double pulse = 2 * std::numbers::pi * kPulses * static_cast<double>(i) / static_cast<double>(n);
    const double ph = 2 * std::numbers::pi * static_cast<double>(i) / kRingPeriod;
    double v = 0;
    for (int h = 1; h <= 12; ++h) {
      const double swell = 1 + depth * 0.5 * std::sin(pulse + 0.9 * h);
      const double sway = depth * 1.2 * std::sin(pulse + 2.1 * h);
      v += std::pow(0.75, h) * swell * std::sin(h * ph + 0.7 * h + sway);
    }
    s.tone[i] = static_cast<float>(v);
    s.noise[i] = static_cast<float>(0.005 * rng.gauss());
  }
  return s;
}

// Harmonic h as a spectrogram shows it: the complex amplitude at its exact
// frequency in Hann windows of eight cycles, one a cycle.
std::vector<std::complex<double>> harmonicCourse(const std::vector<float>& r, int h) {
  std::vector<std::complex<double>> out;
  const std::size_t n = r.size(), len = static_cast<std::size_t>(8 * kRingPeriod);
  for (int c = 0; c < kCycles; ++c) {
    const auto at = static_cast<std::size_t>(c * kRingPeriod);
    std::complex<double> sum = 0;
    for (std::size_t i = 0; i < len; ++i) {
      const double w = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * (static_cast<double>(i) + 0.5) / static_cast<double>(len));
      sum += w * r[(at + i) % n] * std::polar(1.0, -2 * std::numbers::pi * h * static_cast<double>(at + i) / kRingPeriod);
    }
    out.push_back(sum);
  }
  return out;
}

double swingDb(const std::vector<std::complex<double>>& c) {
  auto [lo, hi] = std::minmax_element(c.begin(), c.end(), [](auto a, auto b) { return std::abs(a) < std::abs(b); });
  return 20 * std::log10(std::abs(*hi) / std::abs(*lo));
}

double meanDb(const std::vector<std::complex<double>>& c) {
  double p = 0;
  for (auto v : c) p += std::norm(v) / static_cast<double>(c.size());
  return 10 * std::log10(p);
}

TEST(SteadyHarmonics, HoldsEachHarmonicsStrengthAndPhase) {
  const SwayingRing s = swayingRing(1.0);
  std::vector<float> r = s.ring();
  std::vector<double> before;
  for (int h = 1; h <= 8; ++h) {
    const auto c = harmonicCourse(r, h);
    ASSERT_GT(swingDb(c), 6.0) << h;
    before.push_back(meanDb(c));
  }

  steadyHarmonics(r, kCycles, kRingRate);
  for (int h = 1; h <= 8; ++h) {
    const auto c = harmonicCourse(r, h);
    EXPECT_LT(swingDb(c), 1.0) << "harmonic " << h;
    // Held at its phase: no more sway against the fundamental.
    double sway = 0;
    for (auto v : c) sway = std::max(sway, std::abs(std::arg(v / c.front())));
    EXPECT_LT(sway, 0.1) << "harmonic " << h;
    EXPECT_NEAR(meanDb(c), before[static_cast<std::size_t>(h - 1)], 1.0) << "harmonic " << h;
  }
  // Still a ring: the step across the wrap is like any other step.
  double step = 0;
  for (std::size_t i = 1; i < r.size(); ++i) step = std::max(step, static_cast<double>(std::abs(r[i] - r[i - 1])));
  EXPECT_LE(std::abs(r.front() - r.back()), step);
  // The breath noise rides along: what differs from cycle to cycle keeps
  // about its strength.
  const auto per = static_cast<std::size_t>(kRingPeriod);
  double diff = 0, noise = 0;
  for (std::size_t i = 0; i < r.size(); ++i) {
    const double d = r[(i + per) % r.size()] - r[i];
    diff += d * d / 2, noise += static_cast<double>(s.noise[i]) * s.noise[i];
  }
  EXPECT_GT(diff / noise, 0.5);
  EXPECT_LT(diff / noise, 2.0);
}

TEST(SteadyHarmonics, LeavesASteadyToneAlone) {
  std::vector<float> r = swayingRing(0.0).tone;
  const std::vector<float> steady = r;
  steadyHarmonics(r, kCycles, kRingRate);
  for (std::size_t i = 0; i < r.size(); ++i) ASSERT_NEAR(r[i], steady[i], 2e-3) << i;
  std::vector<float> tooShort(300, 0.1f);
  EXPECT_THROW(steadyHarmonics(tooShort, 3, kRingRate), std::invalid_argument);
}

}  // namespace
}  // namespace ondrel::sfbank
