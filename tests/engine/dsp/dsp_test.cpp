/*
 * Checks the numeric building blocks of the audio code against closed-form results, pinned values
 * and slower reference computations. Sample readers are compared with the interpolator applied to
 * hand-picked neighbours, and filter designs are judged by evaluating their coefficients on the
 * unit circle, without running a signal. The pipelined filter loops are held to exact equality
 * with plain sample-by-sample processing. Filters and generators carry state from call to call, so
 * the order of calls within a test is part of what it expects.
 */
#include "engine/dsp/dsp.h"

#include <gtest/gtest.h>

#include <complex>
#include <numbers>
#include <vector>

namespace ondrel {
namespace {

TEST(Dsp, ClampSmoothstepAndDecibels) {
  EXPECT_EQ(clamp(5, 0, 1), 1);
  EXPECT_EQ(clamp(-5, 0, 1), 0);
  EXPECT_EQ(clamp(0.25, 0, 1), 0.25);
  EXPECT_EQ(smoothstep(-1), 0);
  EXPECT_EQ(smoothstep(0.5), 0.5);
  EXPECT_EQ(smoothstep(2), 1);
  // 3t² - 2t³ at t = 0.25: 0.1875 - 0.03125 = 0.15625.
  EXPECT_DOUBLE_EQ(smoothstep(0.25), 0.15625);
  EXPECT_DOUBLE_EQ(dbToLin(20), 10);
  EXPECT_DOUBLE_EQ(dbToLin(0), 1);
  EXPECT_NEAR(dbToLin(-6), 0.501187, 1e-6);
}

TEST(Dsp, HermiteHitsItsInnerPointsAndLines) {
  // The curve runs between the second and third arguments; the outer two only shape its slope. At
  // t = 0 the second must come back exactly, while t = 1 is allowed rounding error.
  EXPECT_EQ(hermite(3, -2, 7, 1, 0), -2);
  EXPECT_NEAR(hermite(3, -2, 7, 1, 1), 7, 1e-5);
  for (float t : {0.0f, 0.25f, 0.5f, 0.9f}) EXPECT_FLOAT_EQ(hermite(0, 1, 2, 3, t), 1 + t);
  // Catmull-Rom on a parabola between its points: y = x^2 at 0, 1, 2, 3, t = 0.5.
  EXPECT_FLOAT_EQ(hermite(0, 1, 4, 9, 0.5f), 2.25f);
}

class ReadFixture : public ::testing::Test {
 protected:
  // Distinct values so a wrong neighbour shows.
  std::vector<float> buf = {1.0f, 10.0f, -3.0f, 7.0f, 2.0f, -8.0f, 5.0f, 0.5f};
  // Must equal buf.size(): readLoop wraps at this length and readClamped falls silent from it on.
  std::int64_t n = 8;
};

TEST_F(ReadFixture, ReadLoopWrapsBothWays) {
  // Position 7.5 lies between the last sample and the first, so the neighbours are 6, 7, 0 and 1.
  EXPECT_EQ(readLoop(buf.data(), n, n - 0.5), hermite(buf[6], buf[7], buf[0], buf[1], 0.5f));
  EXPECT_EQ(readLoop(buf.data(), n, 0.0), buf[0]);
  EXPECT_EQ(readLoop(buf.data(), n, 0.5), hermite(buf[7], buf[0], buf[1], buf[2], 0.5f));
  EXPECT_EQ(readLoop(buf.data(), n, 3.25), hermite(buf[2], buf[3], buf[4], buf[5], 0.25f));
  // Position 6.25 wraps only its outermost neighbour: 5, 6, 7, then 0.
  EXPECT_EQ(readLoop(buf.data(), n, n - 1.75), hermite(buf[5], buf[6], buf[7], buf[0], 0.25f));
}

TEST_F(ReadFixture, ReadClampedUsesPlainSamplesAtTheEdges) {
  // Index 0 has no left neighbour, so the fraction is dropped instead of interpolated.
  EXPECT_EQ(readClamped(buf.data(), n, 0.7), buf[0]);
  EXPECT_EQ(readClamped(buf.data(), n, 1.5), hermite(buf[0], buf[1], buf[2], buf[3], 0.5f));
  EXPECT_EQ(readClamped(buf.data(), n, n - 3.5), hermite(buf[3], buf[4], buf[5], buf[6], 0.5f));
  // Interpolating from index 6 would need index 8, one past the end; positions 6 and 6.5 therefore
  // both give buf[6].
  EXPECT_EQ(readClamped(buf.data(), n, n - 2), buf[6]);
  EXPECT_EQ(readClamped(buf.data(), n, n - 1.5), buf[6]);
  EXPECT_EQ(readClamped(buf.data(), n, n - 0.2), buf[7]);
  EXPECT_EQ(readClamped(buf.data(), n, n), 0.0f);
  EXPECT_EQ(readClamped(buf.data(), n, n + 100.5), 0.0f);
  EXPECT_EQ(readClamped(buf.data(), 0, 0.0), 0.0f) << "an empty segment reads silence";
}

TEST(Rng, FirstValuesAndSeeds) {
  Rng fresh;
  EXPECT_EQ(fresh.s, 0x9E3779B97F4A7C15ull);
  // Exact comparison: a change to the generator that keeps its statistics but alters its sequence
  // still fails here.
  EXPECT_EQ(fresh.next(), 0.719588241561633);
  EXPECT_EQ(fresh.next(), -0.21139732328732652);
  EXPECT_EQ(fresh.next(), -0.03882425190101646);

  Rng r;
  r.reseed(0);
  EXPECT_EQ(r.s, 0x9E3779B97F4A7C15ull);
  r.reseed(1);
  EXPECT_EQ(r.s, 0x9E3779B97F4A7C15ull);
  r.reseed(2);
  // Twice the default state, wrapped to 64 bits, ends in 2A; the expected state also has its
  // lowest bit set, giving 2B. Seeds 0 and 1 both lead to the default state.
  EXPECT_EQ(r.s, 0x3C6EF372FE94F82Bull);
  EXPECT_EQ(r.next(), 0.4391764832387588);
  EXPECT_EQ(r.next(), 0.7178226057601322);
  EXPECT_EQ(r.next(), -0.13216864473789602);
}

TEST(Rng, StaysInItsRangeAndNeverSticks) {
  Rng r;
  double lo = 1, hi = -1, sum = 0;
  for (int i = 0; i < 100000; ++i) {
    const double v = r.next();
    ASSERT_GE(v, -1.0);
    ASSERT_LT(v, 1.0);
    lo = std::min(lo, v);
    hi = std::max(hi, v);
    sum += v;
  }
  // A tail 0.001 wide should be hit about 50 times in 100000 uniform draws, and the mean's
  // standard error is about 0.002, so these bounds leave ample room.
  EXPECT_LT(lo, -0.999);
  EXPECT_GT(hi, 0.999);
  EXPECT_NEAR(sum / 100000, 0.0, 0.01);
  for (std::uint64_t seed : {2ull, 4ull, 1ull << 63}) {
    r.reseed(seed);
    EXPECT_NE(r.s, 0u) << seed;
  }
}

// Magnitude of a filter's response at frequency f.
double gainAt(const Biquad& q, double f, double sr) {
  // z here is the one-sample delay, e^(-jω), so the coefficients multiply rising powers of it. The
  // leading 1.0 below stands for a0, which set() has already divided out.
  const std::complex<double> z = std::polar(1.0, -2.0 * std::numbers::pi * f / sr);
  const auto num = q.b0 + q.b1 * z + q.b2 * z * z;
  const auto den = 1.0 + q.a1 * z + q.a2 * z * z;
  return std::abs(num / den);
}

// A gain of zero gives minus infinity, so the filters' nulls are checked as linear gains instead.
double db(double lin) { return 20.0 * std::log10(lin); }

TEST(Biquad, DefaultIsTheIdentityAndProcessIsDirectFormOne) {
  Biquad id;
  for (double x : {1.0, -0.5, 0.25, 3.0}) EXPECT_EQ(id.process(x), x);

  Biquad f(Biquad{0.5, 0.25, 0.125, -0.5, 0.25});
  // y[n] = 0.5x[n] + 0.25x[n-1] + 0.125x[n-2] + 0.5y[n-1] - 0.25y[n-2], impulse in
  const double expected[] = {0.5, 0.5, 0.25, 0.0, -0.0625, -0.03125};
  // The third output, for instance, is 0.125 + 0.5·0.5 - 0.25·0.5 = 0.25. From the fourth on, only
  // the feedback terms are left.
  for (int n = 0; n < 6; ++n) EXPECT_DOUBLE_EQ(f.process(n == 0 ? 1.0 : 0.0), expected[n]) << n;
}

TEST(Biquad, SetDividesByA0) {
  Biquad f;
  // Arguments run b0, b1, b2, a0, a1, a2; everything is divided by the fourth, 2.
  f.set(2, 4, 6, 2, -1, 0.5);
  EXPECT_EQ(f.b0, 1);
  EXPECT_EQ(f.b1, 2);
  EXPECT_EQ(f.b2, 3);
  EXPECT_EQ(f.a1, -0.5);
  EXPECT_EQ(f.a2, 0.25);
}

TEST(Biquad, DesignsHaveTheirCookbookResponses) {
  const double sr = 48000;
  Biquad peak;
  peak.peak(1000, 1.4, 6, sr);
  EXPECT_NEAR(db(gainAt(peak, 1000, sr)), 6.0, 1e-9);
  EXPECT_NEAR(db(gainAt(peak, 20, sr)), 0.0, 0.01);
  EXPECT_NEAR(db(gainAt(peak, 20000, sr)), 0.0, 0.05);

  Biquad cut;
  cut.peak(3000, 0.9, -9, sr);
  EXPECT_NEAR(db(gainAt(cut, 3000, sr)), -9.0, 1e-9);

  Biquad shelf;
  shelf.highShelf(8000, 5, sr);
  EXPECT_NEAR(db(gainAt(shelf, 0, sr)), 0.0, 1e-9);
  EXPECT_NEAR(db(gainAt(shelf, 24000, sr)), 5.0, 0.2);
  EXPECT_NEAR(db(gainAt(shelf, 8000, sr)), 2.5, 1e-6) << "half the gain at the corner";
  // The slope-1 shape between the corner and the ends.
  EXPECT_NEAR(db(gainAt(shelf, 4000, sr)), 0.23243, 1e-4);
  EXPECT_NEAR(db(gainAt(shelf, 12000, sr)), 4.48015, 1e-4);

  Biquad hp;
  hp.highPass(1200, sr);  // quality 0.707 by default, last argument
  EXPECT_NEAR(gainAt(hp, 0, sr), 0.0, 1e-12);
  EXPECT_NEAR(gainAt(hp, 24000, sr), 1.0, 1e-9);
  EXPECT_NEAR(gainAt(hp, 1200, sr), 0.707, 1e-9);
  Biquad hpQ;
  hpQ.highPass(1200, sr, 2.0);
  // At the corner frequency the linear gain equals the quality, so 2.0 is a resonant boost.
  EXPECT_NEAR(gainAt(hpQ, 1200, sr), 2.0, 1e-9);

  Biquad bp;
  bp.bandpass(2200, 0.8, sr);  // frequency, quality, rate
  EXPECT_NEAR(gainAt(bp, 2200, sr), 1.0, 1e-9);
  EXPECT_NEAR(gainAt(bp, 0, sr), 0.0, 1e-12);
  EXPECT_NEAR(gainAt(bp, 24000, sr), 0.0, 1e-9);
}

TEST(Biquad, FlatPeakPassesTheSignalUnchanged) {
  Biquad f;
  f.peak(800, 1.4, 0, 48000);
  // With equal numerator and denominator the response is 1 at every frequency, yet samples still
  // pass through the recursion, hence a tolerance below rather than equality.
  EXPECT_DOUBLE_EQ(f.b1, f.a1);
  EXPECT_DOUBLE_EQ(f.b2, f.a2);
  Rng r;
  for (int i = 0; i < 1000; ++i) {
    const double x = r.next();
    EXPECT_NEAR(f.process(x), x, 1e-12);
  }
}

TEST(Biquad, RedesignKeepsTheRunningState) {
  Biquad f;
  f.bandpass(1000, 0.7, 48000);
  Rng r;
  for (int i = 0; i < 50; ++i) f.process(r.next());
  // Taken after 50 noise samples so the history being compared is no longer the initial one.
  // Redesigning must replace coefficients only, letting a running filter be retuned without losing
  // its past.
  const Biquad before = f;
  f.peak(4500, 1.3, 3, 48000);
  f.highShelf(8000, -2, 48000);
  f.highPass(1800, 48000);
  EXPECT_EQ(f.x1, before.x1);
  EXPECT_EQ(f.x2, before.x2);
  EXPECT_EQ(f.y1, before.y1);
  EXPECT_EQ(f.y2, before.y2);
  EXPECT_NE(f.b0, before.b0);
}

// The pipelined forms against the filters run one after another, over runs of
// blocks of every length a sub-block can have (the short ones never fill the pipe).
TEST(Biquad, PipelinedSeriesMatchTheFiltersOneAfterAnother) {
  constexpr int kMax = 16;
  const double sr = 48000;
  std::vector<Biquad> proto(4);
  proto[0].highPass(300, sr);
  proto[1].peak(800, 1.4, 5, sr);
  proto[2].peak(3000, 0.9, -4, sr);
  proto[3].highShelf(8000, 3, sr);
  auto bend = [](double v) { return std::tanh(3 * v) * 0.5; };

  // Each pipelined set has a reference twin starting from the same coefficients: pipe4 with one4,
  // lagged with one2, two with oneTwo. None is reset between blocks, so state left wrong by one
  // length spoils the next.
  std::vector<Biquad> pipe4 = proto, one4 = proto, lagged = proto, one2 = proto, two = proto, oneTwo = proto;
  Rng r;
  for (int round = 0; round < 3; ++round) {
    for (int m = 0; m <= kMax; ++m) {
      double a[kMax], b[kMax], c[kMax], d[kMax], e0[kMax], e1[kMax], f0[kMax], f1[kMax];
      for (int i = 0; i < m; ++i) a[i] = b[i] = c[i] = d[i] = e0[i] = f0[i] = r.next();
      for (int i = 0; i < m; ++i) e1[i] = f1[i] = r.next();
      processSeries4<2, kMax>(pipe4[0], pipe4[1], pipe4[2], pipe4[3], a, m);
      processSeriesLagged<4, kMax>(lagged[0], lagged[1], c, m, bend);
      processTwoSeriesLagged<4, kMax>(two[0], two[1], e0, bend, two[2], two[3], e1, [](double v) { return v; }, m);
      for (int i = 0; i < m; ++i) {
        for (auto& f : one4) b[i] = f.process(b[i]);
        // The nonlinearity sits between the two filters, so they cannot be swapped or merged into
        // one linear filter.
        d[i] = one2[1].process(bend(one2[0].process(d[i])));
        f0[i] = oneTwo[1].process(bend(oneTwo[0].process(f0[i])));
        f1[i] = oneTwo[3].process(oneTwo[2].process(f1[i]));
      }
      for (int i = 0; i < m; ++i) {
        ASSERT_EQ(a[i], b[i]) << "four in series, length " << m << " sample " << i;
        ASSERT_EQ(c[i], d[i]) << "lagged pair, length " << m << " sample " << i;
        ASSERT_EQ(e0[i], f0[i]) << "two lagged pairs, the first, length " << m << " sample " << i;
        ASSERT_EQ(e1[i], f1[i]) << "two lagged pairs, the second, length " << m << " sample " << i;
      }
    }
  }
  // Matching samples cannot reveal bad state left by the last block, since no block follows it;
  // the histories are compared directly.
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(pipe4[k].y1, one4[k].y1);
    EXPECT_EQ(pipe4[k].x2, one4[k].x2);
  }
  EXPECT_EQ(lagged[1].y2, one2[1].y2);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(two[k].y1, oneTwo[k].y1);
}

}  // namespace
}  // namespace ondrel
