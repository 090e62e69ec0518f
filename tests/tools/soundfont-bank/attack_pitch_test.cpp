#include "attack_pitch.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

namespace ondrel::sfbank {
namespace {

constexpr double kToneRate = 48000;
constexpr double kTonePeriod = 183.5;  // about C4

// A bright tone whose pitch (cents from the note of period kTonePeriod) follows
// `cents(ms)`; its phase is integrated, so every cycle is whole. It speaks
// from sample 0 with a 5 ms swell.
std::vector<float> bentTone(double seconds, const std::function<double(double)>& cents) {
  std::vector<float> s(static_cast<std::size_t>(seconds * kToneRate));
  double phase = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const double ms = static_cast<double>(i) / kToneRate * 1000;
    const double env = std::min(1.0, ms / 5);
    s[i] = static_cast<float>(env * (std::sin(phase) + 0.5 * std::sin(2 * phase + 0.4) + 0.3 * std::sin(3 * phase + 1.0)));
    phase += 2 * std::numbers::pi / kTonePeriod * std::pow(2.0, cents(ms) / 1200);
  }
  return s;
}

// Pitch (cents from the note) of x around `ms` by normalised autocorrelation
// over three periods, refined by a parabola.
double centsAt(const std::vector<float>& x, double ms) {
  const auto len = static_cast<std::ptrdiff_t>(3 * kTonePeriod);
  const auto at = static_cast<std::ptrdiff_t>(ms / 1000 * kToneRate) - len / 2;
  auto nacf = [&](std::ptrdiff_t lag) {
    double ab = 0, aa = 0, bb = 0;
    for (std::ptrdiff_t i = 0; i < len; ++i) {
      double a = x[static_cast<std::size_t>(at + i)], b = x[static_cast<std::size_t>(at + i + lag)];
      ab += a * b, aa += a * a, bb += b * b;
    }
    return ab / std::sqrt(aa * bb);
  };
  auto best = static_cast<std::ptrdiff_t>(kTonePeriod * 0.85);
  for (auto lag = best; lag <= static_cast<std::ptrdiff_t>(kTonePeriod * 1.15); ++lag)
    if (nacf(lag) > nacf(best)) best = lag;
  const double ym = nacf(best - 1), y0 = nacf(best), yp = nacf(best + 1), den = ym - 2 * y0 + yp;
  const double lag = static_cast<double>(best) + (den < 0 ? 0.5 * (ym - yp) / den : 0.0);
  return 1200 * std::log2(kTonePeriod / lag);
}

TEST(AttackPitch, EasedCentsKeepTheOnsetThenGlideOntoTheNote) {
  const PitchEase how;
  std::vector<double> times, cents;
  for (double t = 1; t < 160; t += 2) {
    times.push_back(t);
    // A scoop that rises by itself, then a late snap onto the note.
    cents.push_back(t < 30 ? -80 + t : (t < 70 ? -50 : 0));
  }
  const std::vector<double> eased = easedCents(times, cents, how);
  ASSERT_EQ(eased.size(), cents.size());
  for (std::size_t j = 0; j < times.size(); ++j) {
    if (times[j] <= how.easeFromMs) {
      EXPECT_EQ(eased[j], cents[j]) << times[j];  // the onset as recorded
    }
    if (times[j] >= how.easeToMs) {
      EXPECT_EQ(eased[j], 0.0) << times[j];  // on the note
    }
    if (j > 0 && times[j - 1] >= how.slewFromMs) {
      EXPECT_LE(std::abs(eased[j] - eased[j - 1]), how.maxCentsPerMs * (times[j] - times[j - 1]) + 1e-9) << times[j];
    }
  }
  EXPECT_THROW(easedCents(times, std::vector<double>(3), how), std::invalid_argument);
}

TEST(AttackPitch, ACrackIsDrawnInWhileTheOnsetStillSpeaks) {
  const PitchEase how;
  std::vector<double> times, cents;
  for (double t = 1; t < 120; t += 2) times.push_back(t), cents.push_back(t > 28 && t < 50 ? 250 : -20);
  const std::vector<double> eased = easedCents(times, cents, how);
  for (std::size_t j = 0; j < times.size(); ++j) {
    // Within the funnel that closes on the note.
    const double t = times[j];
    double cap = how.funnelCentsPerMs * std::max(0.0, how.easeToMs - t);
    if (t < how.slewFromMs) cap += how.earlyCentsPerMs * (how.slewFromMs - t);
    EXPECT_LE(std::abs(eased[j]), cap + 1e-9) << t;
  }
}

TEST(AttackPitch, AScoopComesOntoPitchWithoutAChirp) {
  // The recording holds 45 cents flat, then rises onto the note from 50 to
  // 70 ms, faster than the landing may.
  const std::vector<float> s = bentTone(0.4, [](double ms) { return ms < 50 ? -45.0 : (ms < 70 ? -45 + 2.25 * (ms - 50) : 0.0); });
  const auto keep = static_cast<std::size_t>(0.1 * kToneRate), fade = static_cast<std::size_t>(0.02 * kToneRate);
  const EasedAttack a = easeAttackPitch(s, 0, 0, keep, fade, kTonePeriod, kToneRate, PitchEase{});
  ASSERT_EQ(a.keep, keep);
  ASSERT_EQ(a.fade, fade);
  ASSERT_EQ(a.samples.size(), keep + fade);
  // The onset is the recording's own, sample for sample.
  for (std::size_t i = 0; i < static_cast<std::size_t>(0.015 * kToneRate); ++i) ASSERT_EQ(a.samples[i], s[i]) << i;
  // Scooped at first, on the note from 105 ms, and from 40 ms on no faster
  // than 3 cents in 2.5 ms where the recording rises by over 5.
  EXPECT_LT(centsAt(a.samples, 15), -40);
  for (double ms : {106.0, 108.0}) EXPECT_NEAR(centsAt(a.samples, ms), 0.0, 2.0) << ms;
  double steepest = 0, recorded = 0;
  for (double ms = 40; ms + 2.5 < 110; ms += 2.5) {
    steepest = std::max(steepest, std::abs(centsAt(a.samples, ms + 2.5) - centsAt(a.samples, ms)));
    recorded = std::max(recorded, std::abs(centsAt(s, ms + 2.5) - centsAt(s, ms)));
  }
  EXPECT_GT(recorded, 5.0);
  EXPECT_LT(steepest, 3.0);
}

TEST(AttackPitch, LandsBeforeACrack) {
  // Three semitones sharp from 45 to 60 ms: no cycle there can be eased.
  const std::vector<float> s = bentTone(0.4, [](double ms) { return ms > 45 && ms < 60 ? 300.0 : -20.0; });
  const auto keep = static_cast<std::size_t>(0.1 * kToneRate), fade = static_cast<std::size_t>(0.02 * kToneRate);
  const EasedAttack a = easeAttackPitch(s, 0, 0, keep, fade, kTonePeriod, kToneRate, PitchEase{});
  // The crossfade into the loop ends as the crack begins, and runs at about
  // the note's pitch.
  EXPECT_LE(static_cast<double>(a.keep + a.fade), 0.045 * kToneRate + kTonePeriod);
  EXPECT_GT(a.fade, 0u);
  EXPECT_EQ(a.samples.size(), a.keep + a.fade);
  EXPECT_NEAR(centsAt(a.samples, static_cast<double>(a.keep + a.fade - 500) / kToneRate * 1000), 0.0, 4.0);

  // A cycle that strays once, as an onset settling does, is no crack: the
  // attack keeps its full length.
  const std::vector<float> glitch = bentTone(0.4, [](double ms) { return ms > 30 && ms < 33.5 ? 100.0 : -20.0; });
  EXPECT_EQ(easeAttackPitch(glitch, 0, 0, keep, fade, kTonePeriod, kToneRate, PitchEase{}).keep, keep);

  const std::vector<float> tooShort(1000, 0.1f);
  EXPECT_THROW(easeAttackPitch(tooShort, 0, 0, keep, fade, kTonePeriod, kToneRate, PitchEase{}), std::invalid_argument);
}

}  // namespace
}  // namespace ondrel::sfbank
