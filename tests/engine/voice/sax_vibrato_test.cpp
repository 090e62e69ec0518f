// Vibrato: depth and rate as heard, from the synthetic sine and from recorded
// trajectories, and the depth target's parts.

#include <gtest/gtest.h>

#include "voice_fixture.h"

namespace ondrel::testing {
namespace {

// Pitch in cents against `refHz` for every period of a steady tone.
std::vector<double> periodPitches(const std::vector<float>& x, std::size_t from, std::size_t to, double refHz) {
  std::vector<double> cents;
  double prev = -1;
  for (std::size_t i = from + 1; i < to; ++i) {
    if (x[i - 1] < 0 && x[i] >= 0) {
      const double t = static_cast<double>(i - 1) + x[i - 1] / (x[i - 1] - x[i]);
      if (prev >= 0) cents.push_back(centsBetween(kRate / (t - prev), refHz));
      prev = t;
    }
  }
  return cents;
}

struct Swing {
  double lo, hi, rateHz;
};

// Extremes and rate (from the crossings of the middle) of a pitch curve sampled per period.
Swing swing(const std::vector<double>& cents, double periodSeconds) {
  Swing s{1e9, -1e9, 0};
  for (double c : cents) {
    s.lo = std::min(s.lo, c);
    s.hi = std::max(s.hi, c);
  }
  const double mid = (s.lo + s.hi) / 2;
  int first = -1, last = -1, ups = 0;
  for (std::size_t i = 1; i < cents.size(); ++i) {
    if (cents[i - 1] < mid && cents[i] >= mid) {
      if (first < 0) first = static_cast<int>(i);
      last = static_cast<int>(i);
      ++ups;
    }
  }
  if (ups > 1) s.rateHz = (ups - 1) / ((last - first) * periodSeconds);
  return s;
}

Rig& biting(Rig& rig) {
  rig.cfg().set(ParamId::dynAtFullBreath, 1);
  rig.cfg().set(ParamId::vibRateJitter, 0);
  rig.cfg().set(ParamId::vibRate, 4.8);
  rig.cfg().set(ParamId::biteVibDepthCents, 70);
  rig.breath(0, 127);
  rig.cc(0, 1, 127);  // full bite
  rig.noteOn(0, 69);
  return rig;
}

TEST(SaxVibrato, SyntheticVibratoSwingsHalfTheDepthEachWayAtItsRate) {
  Rig rig;  // no recorded trajectories
  biting(rig);
  const auto out = rig.renderSeconds(2.0);
  const auto cents = periodPitches(out, samples(1.0), samples(2.0), 440);
  const Swing s = swing(cents, 1 / 440.0);
  EXPECT_NEAR(s.hi, 35, 1.5);
  EXPECT_NEAR(s.lo, -35, 1.5);
  EXPECT_NEAR(s.rateHz, 4.8, 0.1);
  EXPECT_NEAR(rig.sax().tele.get(TL::vibDepth), 70, 0.1);
  EXPECT_NEAR(rig.sax().tele.get(TL::vibRate), 4.8, 1e-9);
}

TEST(SaxVibrato, RecordedTrajectoriesPlayAtTheSetRateWhenFollowed) {
  BankSpec recipe = measurementSpec();
  VibratoSpec v;
  v.values = 400;  // 2 s of a 5.5 Hz curve swinging +-0.5
  v.trajectories = 1;
  recipe.vibrato = v;
  Rig rig(recipe);
  rig.cfg().set(ParamId::vibRateFollow, 1);
  rig.cfg().set(ParamId::vibAmpCoupling, 0);
  biting(rig);
  const auto out = rig.renderSeconds(1.9);
  const auto cents = periodPitches(out, samples(0.6), samples(1.9), 440);
  const Swing s = swing(cents, 1 / 440.0);
  EXPECT_NEAR(s.hi, 35, 1.5);
  EXPECT_NEAR(s.lo, -35, 1.5);
  EXPECT_NEAR(s.rateHz, 4.8, 0.1);
  EXPECT_NEAR(rig.sax().tele.get(TL::vibRate), 4.8, 1e-9);
}

TEST(SaxVibrato, WithoutAnyVibratoTheTrajectoryRestsAtItsStart) {
  BankSpec recipe = measurementSpec();
  recipe.vibrato = VibratoSpec{};
  Rig rig(recipe);
  rig.cfg().set(ParamId::dynAtFullBreath, 1);
  rig.breath(0, 127);
  rig.noteOn(0, 69);
  rig.renderSeconds(0.5);
  const Sax& sax = rig.sax();
  EXPECT_EQ(st(sax).src[st(sax).main].vib.trajPos, 0);
  EXPECT_EQ(st(sax).src[st(sax).main].vib.depth, 0);
}

TEST(SaxVibrato, AutomaticVibratoGrowsWithTheNoteAfterItsDelay) {
  Rig rig;
  rig.cfg().set(ParamId::autoVibrato, 1);
  rig.cfg().set(ParamId::vibBreathFollow, 0);
  rig.cfg().set(ParamId::vibAttackMs, 10);
  rig.cfg().set(ParamId::vibDepthCents, 40);
  rig.breath(0, 127);
  rig.noteOn(0, 69);
  Sax& sax = rig.sax();
  // Defaults: delay 0.18 s, ramp 0.45 s: nothing before, half at 0.405 s, all from 0.63 s.
  rig.render(samples(0.17));
  EXPECT_NEAR(st(sax).src[st(sax).main].vib.smoothDepth, 0, 1e-9);
  rig.render(samples(0.405) - samples(0.17));
  EXPECT_NEAR(st(sax).src[st(sax).main].vib.smoothDepth, 20, 2.0);  // the 10 ms attack lags a little
  rig.render(samples(1.0) - samples(0.405));
  EXPECT_NEAR(st(sax).src[st(sax).main].vib.smoothDepth, 40, 0.01);
}

TEST(SaxVibrato, SofterBreathThanTheNotesPeakNarrowsTheVibrato) {
  Rig rig;
  rig.cfg().set(ParamId::vibBreathFollow, 0.6);
  rig.cfg().set(ParamId::biteVibDepthCents, 100);
  rig.cfg().set(ParamId::breathFallMs, 1);
  rig.cfg().set(ParamId::vibAttackMs, 10);
  rig.breath(0, 127);
  rig.cc(0, 1, 127);
  rig.noteOn(0, 69);
  rig.breath(samples(0.5), 32);  // about a quarter of the note's peak, which decays slowly
  rig.renderSeconds(1.5);
  const Sax& sax = rig.sax();
  const Source& s = st(sax).src[st(sax).main];
  const double q = st(sax).breath.level / s.noteBreath;
  EXPECT_NEAR(s.vib.smoothDepth, 100 * (std::pow(q, 0.8) * 0.6 + 0.4), 0.5);
}

}  // namespace
}  // namespace ondrel::testing
