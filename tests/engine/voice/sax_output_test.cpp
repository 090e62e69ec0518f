// The output chain's ceilings and the repeatability of renders.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "voice_fixture.h"

namespace ondrel::testing {
namespace {

TEST(SaxOutput, EverythingTurnedUpStaysUnderTheLimiterCeiling) {
  Rig rig({}, false);
  Config& c = rig.cfg();
  c.set(ParamId::volumeDb, 12);
  c.set(ParamId::outTrimDb, 6);
  c.set(ParamId::masterGainDb, 12);
  c.set(ParamId::growl, 1);
  c.set(ParamId::growlThreshold, 0.5);
  c.set(ParamId::raspAmt, 1.5);
  c.set(ParamId::edge, 1.5);
  c.set(ParamId::attackBite, 2);
  c.set(ParamId::keyNoiseDb, -10);
  rig.breath(0, 127);
  for (int k = 0; k < 8; ++k) rig.noteOn(samples(0.1 * k), 60 + k % 3, 127);
  const auto out = rig.renderSeconds(1.0);
  EXPECT_LE(peakAbs(out, 0, out.size()), 0.89 + 1e-6);
  EXPECT_GT(peakAbs(out, 0, out.size()), 0.8);
  EXPECT_GT(st(rig.sax()).probe.limited, 0);
  EXPECT_LE(st(rig.sax()).probe.peak, 0.89 + 1e-12);
}

// A NaN that reaches the output chain (from wherever) must not latch in its
// filters: the voice goes silent for a moment and then sounds again.
TEST(SaxOutput, ANonFiniteValueInTheChainIsClearedAndTheVoiceSoundsAgain) {
  for (const double poison : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
    SCOPED_TRACE(poison);
    Rig rig({}, false);  // default colour: every filter of the chain in use
    rig.breath(0, 100);
    rig.noteOn(0, 62);
    rig.renderSeconds(0.3);
    st(rig.sax()).equalizer.body.y1 = poison;
    st(rig.sax()).limiter.envelope = poison;
    const auto out = rig.renderSeconds(1.0);
    for (float x : out) ASSERT_TRUE(std::isfinite(x) && std::abs(x) <= 1.0f);
    EXPECT_GT(rms(out, out.size() / 2, out.size()), 0.01) << "the held note sounds again";
    EXPECT_TRUE(std::isfinite(rig.sax().tele.get(TL::sumSq)));
  }
}

TEST(SaxOutput, CompressorReducesLoudPassagesAndCountsIt) {
  Rig rig;
  rig.cfg().set(ParamId::compRatio, 4);
  rig.cfg().set(ParamId::compThresholdDb, -30);
  rig.cfg().set(ParamId::compAttackMs, 0);
  rig.breath(0, 127);
  rig.noteOn(0, 60);
  rig.renderSeconds(0.5);
  const SaxProbe& p = st(rig.sax()).probe;
  EXPECT_GT(p.compressed, 0);
  EXPECT_GT(p.maxCompDb, 10);
}

TEST(SaxOutput, TheScopeRingHoldsTheLastSamples) {
  Rig rig;
  rig.breath(0, 127);
  rig.noteOn(0, 60);
  const auto out = rig.render(10000);
  const Sax& sax = rig.sax();
  EXPECT_EQ(sax.ringPosition(), 10000);
  for (int i = 10000 - Sax::ringSize; i < 10000; i += 97) EXPECT_EQ(sax.ringSample(i), out[static_cast<std::size_t>(i)]);
  EXPECT_EQ(sax.tele.get(TL::nSq), 10000);
  EXPECT_NEAR(sax.tele.get(TL::peak), peakAbs(out, 0, out.size()), 1e-7);
}

// A few phrases' worth of playing with every cue that draws random numbers:
// noises, vibrato humanizing, drift, growl.
void playSomething(Rig& rig) {
  rig.cfg().set(ParamId::growl, 0.5);
  rig.cfg().set(ParamId::growlThreshold, 0.5);
  rig.cfg().set(ParamId::autoVibrato, 1);
  rig.breath(0, 100);
  rig.cc(0, 1, 90);
  std::int64_t t = 0;
  for (int k = 0; k < 12; ++k) {
    rig.noteOn(t, 60 + k % 3);
    t += samples(0.15);
    if (k % 4 == 3) {
      rig.noteOff(t, 60 + k % 3);
      rig.breath(t, 0);
      t += samples(0.3);
      rig.breath(t, 110);
    }
  }
  rig.cc(t, 123, 0);
}

TEST(SaxOutput, TheSameSeedRendersTheSameSamplesAnotherSeedOthers) {
  auto run = [](std::uint64_t seed, int block) {
    Rig rig({}, false);
    playSomething(rig);
    rig.sax().reseed(seed);
    return rig.renderSeconds(3.0, block);
  };
  const auto a = run(5, 1024);
  EXPECT_EQ(a, run(5, 1024));
  EXPECT_NE(a, run(6, 1024));
}

}  // namespace
}  // namespace ondrel::testing
