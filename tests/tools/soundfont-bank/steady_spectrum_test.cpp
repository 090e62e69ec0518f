#include "steady_spectrum.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "audio_math.h"
#include "synth_rng.h"

namespace ondrel::sfbank {
namespace {


// A ring of whole cycles whose level and brightness pulse together at a
// vibrato's rate (a whole number of pulses, so the ring stays seamless), with
// breath noise under it.
struct PulsingRing {
  static constexpr double period = 109.0;  // 440 Hz at 48 kHz, near enough
  static constexpr int cycles = 176;       // 0.4 s
  static constexpr int pulses = 2;
  std::vector<float> tone, noise;
  std::vector<float> ring() const {
    std::vector<float> r(tone.size());
    for (std::size_t i = 0; i < r.size(); ++i) r[i] = tone[i] + noise[i];
    return r;
  }
};

PulsingRing pulsingRing(double depth) {
  PulsingRing p;
  const std::size_t n = static_cast<std::size_t>(PulsingRing::period * PulsingRing::cycles);
  p.tone.resize(n);
  p.noise.resize(n);
  SynthRng rng(5);
  for (std::size_t i = 0; i < n; ++i) {
    double t = static_cast<double>(i) / static_cast<double>(n);
    double pulse = std::sin(2 * std::numbers::pi * PulsingRing::pulses * t);
    double ph = 2 * std::numbers::pi * static_cast<double>(i) / PulsingRing::period;
    double v = 0;
    for (int h = 1; h <= 12; ++h)  // upper harmonics swing most, as a reed's do
      v += std::pow(0.75, h) * (1 + depth * pulse * (h - 1) / 11.0) * std::sin(h * ph + 0.7 * h);
    p.tone[i] = static_cast<float>(v * (1 + 0.5 * depth * pulse));
    p.noise[i] = static_cast<float>(0.01 * rng.gauss());
  }
  return p;
}

// Level (dB) and brightness (RMS of the slope over the RMS) of windows of
// four cycles, one a cycle, around the ring.
void track(const std::vector<float>& r, double& rippleDb, double& swing) {
  std::vector<double> level, bright;
  const std::size_t n = r.size(), len = static_cast<std::size_t>(4 * PulsingRing::period);
  for (int c = 0; c < PulsingRing::cycles; ++c) {
    std::size_t at = static_cast<std::size_t>(c * PulsingRing::period);
    double e = 0, d = 0;
    for (std::size_t i = 0; i < len; ++i) {
      double x = r[(at + i) % n], y = r[(at + i + 1) % n];
      e += x * x, d += (y - x) * (y - x);
    }
    level.push_back(10 * std::log10(e / static_cast<double>(len)));
    bright.push_back(std::sqrt(d / e));
  }
  auto [l0, l1] = std::minmax_element(level.begin(), level.end());
  auto [b0, b1] = std::minmax_element(bright.begin(), bright.end());
  double mean = 0;
  for (double b : bright) mean += b / static_cast<double>(bright.size());
  rippleDb = *l1 - *l0;
  swing = (*b1 - *b0) / 2 / mean;
}

TEST(SteadySpectrum, EvensLevelAndColourButKeepsTheToneAndItsNoise) {
  const PulsingRing p = pulsingRing(0.5);
  std::vector<float> r = p.ring();
  double ripple0, swing0;
  track(r, ripple0, swing0);
  ASSERT_GT(ripple0, 4.0);
  ASSERT_GT(swing0, 0.1);

  steadySpectrum(r, PulsingRing::period);
  double ripple, swing;
  track(r, ripple, swing);
  EXPECT_LT(ripple, 0.5);
  EXPECT_LT(swing, 0.01);

  // Phases are kept: the result is the tone without its pulse, in time with it.
  EXPECT_GT(correlation(r, pulsingRing(0.0).tone), 0.99);
  // Still a ring: the step across the wrap is like any other step.
  double step = 0;
  for (std::size_t i = 1; i < r.size(); ++i) step = std::max(step, static_cast<double>(std::abs(r[i] - r[i - 1])));
  EXPECT_LE(std::abs(r.front() - r.back()), step);

  // Not frozen into one repeated cycle: what differs from cycle to cycle
  // keeps about the noise's strength.
  const std::size_t per = static_cast<std::size_t>(PulsingRing::period), n = r.size();
  double diff = 0, noise = 0;
  for (std::size_t i = 0; i < n; ++i) {
    double d = r[(i + per) % n] - r[i];
    diff += d * d / 2;
    noise += static_cast<double>(p.noise[i]) * p.noise[i];
  }
  EXPECT_GT(diff / noise, 0.5);
  EXPECT_LT(diff / noise, 2.0);
}

// Strength of harmonic h (amplitude) in windows of eight cycles, one a cycle.
std::vector<double> harmonicTrack(const std::vector<float>& r, int h) {
  std::vector<double> a;
  const std::size_t n = r.size(), len = static_cast<std::size_t>(8 * PulsingRing::period);
  for (int c = 0; c < PulsingRing::cycles; ++c) {
    const std::size_t at = static_cast<std::size_t>(c * PulsingRing::period);
    double re = 0, im = 0;
    for (std::size_t i = 0; i < len; ++i) {
      double ph = 2 * std::numbers::pi * h * static_cast<double>(at + i) / PulsingRing::period;
      re += r[(at + i) % n] * std::cos(ph), im += r[(at + i) % n] * std::sin(ph);
    }
    a.push_back(std::hypot(re, im) * 2 / static_cast<double>(len));
  }
  return a;
}

double rangeDb(const std::vector<double>& a) {
  auto [lo, hi] = std::minmax_element(a.begin(), a.end());
  return 20 * std::log10(*hi / *lo);
}

// Neighbouring harmonics that trade strength leave a band spanning several
// of them unchanged; long windows with narrow bands even each one.
TEST(SteadySpectrum, NarrowBandsEvenHarmonicsThatTradeStrength) {
  const std::size_t n = static_cast<std::size_t>(PulsingRing::period * PulsingRing::cycles);
  std::vector<float> r(n), steady(n);
  for (std::size_t i = 0; i < n; ++i) {
    double pulse = std::sin(2 * std::numbers::pi * PulsingRing::pulses * static_cast<double>(i) / static_cast<double>(n));
    double ph = 2 * std::numbers::pi * static_cast<double>(i) / PulsingRing::period, v = 0, v0 = 0;
    for (int h = 1; h <= 12; ++h) {
      double a = std::pow(0.75, h), trade = h == 1 ? 0.0 : (h % 2 ? 0.4 : -0.4);
      v += a * (1 + trade * pulse) * std::sin(h * ph + 0.7 * h), v0 += a * std::sin(h * ph + 0.7 * h);
    }
    r[i] = static_cast<float>(v), steady[i] = static_cast<float>(v0);
  }
  ASSERT_GT(rangeDb(harmonicTrack(r, 4)), 6.0);

  steadySpectrum(r, PulsingRing::period, 3, 12.0, 0.3, 2048);
  for (int h : {2, 3, 4, 5}) EXPECT_LT(rangeDb(harmonicTrack(r, h)), 0.5) << "harmonic " << h;
  EXPECT_GT(correlation(r, steady), 0.99);
  double step = 0;
  for (std::size_t i = 1; i < n; ++i) step = std::max(step, static_cast<double>(std::abs(r[i] - r[i - 1])));
  EXPECT_LE(std::abs(r.front() - r.back()), step);
}

TEST(SteadySpectrum, LeavesASteadyToneAlone) {
  const PulsingRing p = pulsingRing(0.0);
  std::vector<float> r = p.tone;
  steadySpectrum(r, PulsingRing::period);
  for (std::size_t i = 0; i < r.size(); ++i) ASSERT_NEAR(r[i], p.tone[i], 5e-3) << i;
  std::vector<float> tooShort(150, 0.5f);
  EXPECT_THROW(steadySpectrum(tooShort, PulsingRing::period), std::invalid_argument);
}

}  // namespace
}  // namespace ondrel::sfbank
