#include "loop_builder.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "audio_math.h"
#include "layer_tilt.h"

namespace ondrel::sfbank {
namespace {


// A bright tone of period `period` samples whose level swells slowly, so
// that no stretch of it repeats exactly.
std::vector<float> swellingTone(std::size_t n, double period) {
  std::vector<float> s(n);
  for (std::size_t i = 0; i < n; ++i) {
    double ph = 2 * std::numbers::pi * static_cast<double>(i) / period;
    double level = 0.5 + 0.1 * std::sin(2 * std::numbers::pi * static_cast<double>(i) / 7919.0);
    s[i] = static_cast<float>(level * (std::sin(ph) + 0.5 * std::sin(2 * ph + 0.3) + 0.3 * std::sin(5 * ph + 1.1)));
  }
  return s;
}

double maxStep(std::span<const float> x) {
  double m = 0;
  for (std::size_t i = 1; i < x.size(); ++i) m = std::max(m, std::abs(static_cast<double>(x[i]) - x[i - 1]));
  return m;
}

TEST(LoopBuilder, LoopIsSeamlessAndTheAttackEndsInIt) {
  const double period = 91.7;
  const std::size_t cycles = 40;
  std::vector<float> s = swellingTone(20000, period);
  LoopPlan plan{100, 8000, static_cast<std::size_t>(std::lround(cycles * period)), 900, 1200};
  AttackAndLoop al = buildAttackAndLoop(s, plan);
  const std::size_t n = plan.loopLen;
  ASSERT_EQ(al.loop.size(), n);
  ASSERT_EQ(al.attack.size(), plan.loopStart + plan.attackTail - plan.attackStart);

  // The loop is the recording up to its crossfade ...
  for (std::size_t j = 0; j < n - plan.crossfade; ++j) ASSERT_EQ(al.loop[j], s[plan.loopStart + j]);
  // ... and its wrap is no bigger a step than the recording's own steps.
  double wrap = std::abs(static_cast<double>(al.loop[0]) - al.loop[n - 1]);
  EXPECT_LE(wrap, maxStep(al.loop));
  // The attack is the recording, ending in exactly the loop's first samples.
  EXPECT_EQ(al.attack[0], s[plan.attackStart]);
  std::size_t head = al.attack.size() - plan.attackTail;
  for (std::size_t j = 0; j < plan.attackTail; ++j) ASSERT_EQ(al.attack[head + j], al.loop[j]);
  // A whole number of cycles: the loop's last cycle lines up with its first.
  std::size_t p = static_cast<std::size_t>(std::lround(period));
  std::vector<float> twice(al.loop);
  twice.insert(twice.end(), al.loop.begin(), al.loop.end());
  EXPECT_GT(correlation(std::span<const float>(twice).subspan(n - 2 * p, 2 * p),
                        std::span<const float>(twice).subspan(n - p, 2 * p)),
            0.99);
}

TEST(LoopBuilder, RefusesPlansThatDoNotFit) {
  std::vector<float> s = swellingTone(5000, 50);
  EXPECT_THROW(buildAttackAndLoop(s, {0, 4000, 2000, 100, 100}), std::invalid_argument);  // loop past the end
  EXPECT_THROW(buildAttackAndLoop(s, {0, 50, 1000, 100, 100}), std::invalid_argument);    // no room before the loop
  EXPECT_THROW(buildAttackAndLoop(s, {0, 1000, 1000, 500, 600}), std::invalid_argument);  // tail into the crossfade
}

TEST(LoopBuilder, FilteringKeepsTheTailEqualToTheLoop) {
  const double period = 64.0;
  std::vector<float> s = swellingTone(12000, period);
  LoopPlan plan{0, 4000, 64 * 60, 600, 900};
  AttackAndLoop base = buildAttackAndLoop(s, plan);
  std::vector<float> fir = designTiltFir({3.0, 9.0, 1.5}, 48000 / period, 48000, 256);
  AttackAndLoop f = filterAttackAndLoop(base, plan.attackTail, fir);
  const std::size_t n = plan.loopLen, m = fir.size() / 2;
  ASSERT_EQ(f.loop.size(), n);
  ASSERT_EQ(f.attack.size(), base.attack.size());

  // The filtered loop is the loop filtered circularly (its periodic steady state).
  for (std::size_t j = 0; j < n; j += 97) {
    double want = 0;
    for (std::size_t k = 0; k < fir.size(); ++k)
      want += fir[k] * base.loop[(j + n * 4 + m - k) % n];
    ASSERT_NEAR(f.loop[j], want, 1e-4) << j;
  }
  // From M samples into the tail, the attack is exactly the filtered loop.
  std::size_t head = f.attack.size() - plan.attackTail;
  for (std::size_t j = m; j < plan.attackTail; ++j) ASSERT_EQ(f.attack[head + j], f.loop[j]);
  // Before that it is the filtered recording, which already agrees closely.
  EXPECT_NEAR(f.attack[head + m - 1], f.loop[m - 1], 1e-3);
  // Zero phase: no delay between the original and the filtered loop.
  double c0 = correlation(base.loop, f.loop);
  std::vector<float> shifted(f.loop.begin() + 3, f.loop.end());
  shifted.insert(shifted.end(), f.loop.begin(), f.loop.begin() + 3);
  EXPECT_GT(c0, correlation(base.loop, shifted));
  EXPECT_GT(c0, 0.9);
}

// A recorded onset: swelling from silence, scooping up from 40 cents flat
// and wobbling ±20 cents at 5 Hz, as a player's attack does.
std::vector<float> scoopedAttack(std::size_t n, double period) {
  std::vector<float> s(n);
  double phase = 0;
  for (std::size_t i = 0; i < n; ++i) {
    double t = static_cast<double>(i) / 48000.0;
    double cents = -40 * std::exp(-t / 0.05) + 20 * std::sin(2 * std::numbers::pi * 5 * t);
    phase += 2 * std::numbers::pi / period * std::pow(2.0, cents / 1200);
    double level = std::min(1.0, t / 0.12) * 0.4;
    s[i] = static_cast<float>(level * (std::sin(phase) + 0.5 * std::sin(2 * phase + 0.3) + 0.3 * std::sin(5 * phase + 1.1)));
  }
  return s;
}

TEST(LoopBuilder, AttackKeepsItsOnsetThenLandsInTheLoop) {
  const double period = 100;  // whole samples, so the landed tone repeats exactly
  std::vector<float> loop(4800);
  for (std::size_t i = 0; i < loop.size(); ++i) {
    double ph = 2 * std::numbers::pi * static_cast<double>(i) / period;
    loop[i] = static_cast<float>(0.5 * (std::sin(ph + 0.4) + 0.5 * std::sin(2 * ph + 0.9) + 0.3 * std::sin(5 * ph + 2.1)));
  }
  std::vector<float> s = scoopedAttack(20000, period);
  const Landing how{2880, 960, 4800};  // 60, 20 and 100 ms
  const std::size_t start = 500, tail = 1200;
  std::vector<float> a = landAttack(s, start, loop, period, how, tail);

  // The onset is the recording's, sample for sample.
  for (std::size_t i = 0; i < how.keep; ++i) ASSERT_EQ(a[i], s[start + i]) << i;
  // It ends in the loop's first `tail` samples exactly, within a cycle of settling.
  ASSERT_GE(a.size(), how.keep + how.fade + how.settle + tail);
  ASSERT_LE(a.size(), how.keep + how.fade + how.settle + tail + 101);
  const std::size_t wrap = a.size() - tail;
  for (std::size_t j = 0; j < tail; ++j) ASSERT_EQ(a[wrap + j], loop[j]) << j;
  // Once settled, the tone is the loop's: the same cycle again and again,
  // into the tail without a seam.
  for (std::size_t i = how.keep + how.fade + how.settle; i + 100 < a.size(); ++i) ASSERT_EQ(a[i], a[i + 100]) << i;
  // The fade and the settling join in phase and without a step: no sample
  // moves further than the recording or the loop ever does.
  EXPECT_LE(maxStep(a), 1.05 * std::max(maxStep(s), maxStep(loop)));
  double fadeLevel = rms(std::span<const float>(a).subspan(how.keep, how.fade));
  EXPECT_GT(fadeLevel, 0.9 * rms(std::span<const float>(s).subspan(start + how.keep, how.fade)));

  // A recording that ends before the fade does is refused.
  std::vector<float> shortOne(s.begin(), s.begin() + 3500);
  EXPECT_THROW(landAttack(shortOne, start, loop, period, how, tail), std::invalid_argument);
}

TEST(LoopBuilder, AttackCrossingsFollowTheSwell) {
  // A tone swelling by 30 dB per 100 ms from -40 dB up to 0 dB, then steady.
  const double sr = 48000, f = 440;
  std::vector<float> a(static_cast<std::size_t>(0.3 * sr));
  for (std::size_t i = 0; i < a.size(); ++i) {
    double t = static_cast<double>(i) / sr;
    double db = std::min(0.0, -40.0 + 300.0 * t);
    a[i] = static_cast<float>(std::sqrt(2.0) * std::pow(10.0, db / 20) * std::sin(2 * std::numbers::pi * f * t));
  }
  std::vector<int> cross = attackCrossings(a, 1.0, sr, a.size());
  ASSERT_EQ(cross.size(), 10u);
  for (std::size_t k = 0; k < cross.size(); ++k) {
    double db = -30.0 + 3.0 * static_cast<double>(k);
    double expect = (db + 40.0) / 300.0 * sr;  // window start where the level is reached
    EXPECT_NEAR(cross[k], expect, 0.004 * sr) << "step " << k;
    if (k > 0) {
      EXPECT_GE(cross[k], cross[k - 1]);
    }
    // It starts on a rising zero crossing.
    EXPECT_LE(a[static_cast<std::size_t>(cross[k]) - 1], 0.0f);
    EXPECT_GT(a[static_cast<std::size_t>(cross[k])], 0.0f);
  }
  // Levels the attack never reaches end the list: against a reference 14 dB
  // above the tone, only -30 … -15 dB are reached.
  EXPECT_EQ(attackCrossings(a, 5.0, sr, a.size()).size(), 6u);
  // Offsets never pass the limit.
  for (int c : attackCrossings(a, 1.0, sr, 3000)) EXPECT_LE(c, 3000);
}

}  // namespace
}  // namespace ondrel::sfbank
