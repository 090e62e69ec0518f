// The stages at the end of the output chain, each through its own type: air
// noise and the tone's level it follows, output trim, compressor, limiter
// and soft clip.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "engine/dsp/dsp.h"
#include "engine/voice/sax_probe.h"
#include "engine/voice/stages/air_noise.h"
#include "engine/voice/stages/compressor.h"
#include "engine/voice/stages/limiter.h"
#include "engine/voice/stages/output_trim.h"
#include "engine/voice/stages/tone_level.h"

namespace ondrel {
namespace {

constexpr double kOutputRate = 48000;

TEST(AirNoise, NormBringsTheTwoBandsToUnitRms) {
  AirNoise air;
  air.design(kOutputRate);
  // Fresh noise through copies of the two bands: unit RMS after the norm.
  Biquad a1 = air.band1, a2 = air.band2;
  Rng noise;
  noise.reseed(7);
  double sumSq = 0;
  const int n = 96000;
  for (int i = 0; i < n; ++i) {
    const double r = noise.next();
    const double y = (a1.process(r) + 0.6 * a2.process(r)) * air.norm;
    sumSq += y * y;
  }
  EXPECT_NEAR(std::sqrt(sumSq / n), 1.0, 0.03);
}

TEST(AirNoise, TheCombIsOnePeriodOfTheLastNote) {
  AirNoise air;
  air.design(kOutputRate);
  const struct {
    double playMidi;
    int delay;
  } cases[] = {{69, 109}, {57, 218}, {140, 8}, {1, 4095}, {0, 4095}, {-5, 4095}};  // 0 and below: no note yet
  for (const auto& c : cases) {
    air.followNote(c.playMidi, kOutputRate);
    EXPECT_EQ(air.combDelay, c.delay) << c.playMidi;
  }
}

TEST(AirNoise, ItsLevelFadesAsTheToneSpeaks) {
  AirNoise air;
  const double full = dbToLin(-20);
  const struct {
    double airDb, breath, breathLevel;
    bool tapering;
    double target;
  } cases[] = {
      {-20, 0.2, 0, false, full},      // at the speaking threshold, no tone yet
      {-20, 0.1, 0, false, full * std::pow(0.5, 1.2)},
      {-20, 0.2, 0.025, false, full * 0.5},  // the tone half way in
      {-20, 0.2, 0.05, false, 0},      // the tone speaks
      {-20, 0.2, 0, true, 0},          // an end taper
      {-20, 0.04, 0, false, 0},        // under half the breath threshold
      {-80, 0.2, 0, false, 0},         // off
  };
  for (const auto& c : cases) {
    air.update(c.airDb, c.breath, 0.1, 0.2, c.breathLevel, c.tapering);
    EXPECT_NEAR(air.target, c.target, 1e-9) << c.breath << " " << c.breathLevel;
  }
}

// Silent air draws nothing; once it glides toward a level it draws a
// number for every sample it is audible.
TEST(AirNoise, DrawsOnlyWhileAudible) {
  AirNoise air;
  air.design(kOutputRate);
  Rng rng;
  AirNoise::Draws d;
  EXPECT_TRUE(air.levelHolds());
  EXPECT_TRUE(air.inaudible());
  for (int i = 0; i < kMaxSubBlock; ++i) air.draw(i, air.levelHolds(), rng, d);
  EXPECT_EQ(d.count, 0);
  EXPECT_EQ(rng.s, Rng::kInitialState);

  air.update(-20, 0.2, 0.1, 0.2, 0, false);
  EXPECT_FALSE(air.levelHolds());
  int drawn = 0;
  for (int block = 0; block < 10; ++block) {
    AirNoise::Draws e;
    const bool holds = air.levelHolds();
    for (int i = 0; i < kMaxSubBlock; ++i) air.draw(i, holds, rng, e);
    for (int i = 0; i < kMaxSubBlock; ++i) drawn += e.level[i] > AirNoise::kAudible;
    EXPECT_EQ(e.count, kMaxSubBlock);  // 3e-4 after the first step already
  }
  EXPECT_EQ(drawn, 10 * kMaxSubBlock);
  EXPECT_NEAR(air.level, air.target * (1 - std::pow(0.997, 160)), 1e-12);
}

TEST(ToneLevel, FollowsTheMeanSquareOnlyWhileTheToneSounds) {
  ToneLevel tone;
  tone.design(kOutputRate);
  tone.update(false);
  for (int n = 0; n < 1000; ++n) tone.follow(0.5);
  EXPECT_EQ(tone.meanSquare, 0.04);
  tone.update(true);
  for (int n = 0; n < 3 * 48000; ++n) tone.follow(0.5);  // one time constant
  EXPECT_NEAR(tone.meanSquare, 0.25 - 0.21 * std::exp(-1.0), 1e-4);
  EXPECT_EQ(tone.root, 0.2);  // worked out at control rate
  tone.update(true);
  EXPECT_EQ(tone.root, std::sqrt(tone.meanSquare));

  tone.meanSquare = std::numeric_limits<double>::quiet_NaN();
  tone.clear();
  EXPECT_EQ(tone.meanSquare, 0.04);
  EXPECT_EQ(tone.root, 0.2);
}

TEST(OutputTrim, StartsAtItsTargetAndGlidesToANewOne) {
  OutputTrim trim;
  trim.set(-6, kOutputRate, true);
  EXPECT_EQ(trim.gain, dbToLin(-6));
  EXPECT_TRUE(trim.holds());
  trim.set(0, kOutputRate, false);
  EXPECT_EQ(trim.gain, dbToLin(-6));
  EXPECT_FALSE(trim.holds());
  for (int n = 0; n < 960; ++n) trim.step();  // 20 ms: one time constant
  EXPECT_NEAR(1 - trim.gain, (1 - dbToLin(-6)) * std::exp(-1.0), 1e-4);
  for (int n = 0; n < 48000 && !trim.holds(); ++n) trim.step();
  EXPECT_TRUE(trim.holds());
  EXPECT_NEAR(trim.gain, 1, 1e-12);
}

TEST(Compressor, ReducesByItsRatioAboveTheThresholdWithASoftKnee) {
  Compressor comp;
  Compressor::Settings s;
  s.ratio = 4;
  s.attackMs = 0;  // the envelope follows at once
  s.thresholdDb = -30;
  comp.set(s, kOutputRate);
  ASSERT_TRUE(comp.on);
  EXPECT_EQ(comp.slope, 0.75);
  const double quiet = comp.quietBelow();
  const struct {
    double levelDb, reductionDb;
  } cases[] = {{0, 22.5}, {-20, 7.5}, {-27, 2.25}, {-30, 0.75 * 9 / 12}, {-34, 0}, {-60, 0}};
  for (const auto& c : cases) {
    SaxProbe probe;
    const double x = dbToLin(c.levelDb);
    comp.envelope = x;
    const double y = comp.apply(x, quiet, probe);
    EXPECT_NEAR(20 * std::log10(y / x), -c.reductionDb, 1e-9) << c.levelDb;
    EXPECT_EQ(probe.compressed, c.reductionDb > 0.5 ? 1 : 0) << c.levelDb;
    if (c.reductionDb == 0) {
      EXPECT_EQ(y, x) << "exactly unity below the knee";
    }
  }

  s.ratio = 1;
  comp.set(s, kOutputRate);
  EXPECT_FALSE(comp.on);
  EXPECT_EQ(comp.quietBelow(), 0);
}

TEST(Compressor, ItsEnvelopeRisesAndFallsWithItsTimes) {
  Compressor comp;
  Compressor::Settings s;
  s.ratio = 2;
  s.attackMs = 10;
  s.releaseMs = 5;  // at least 20 ms
  comp.set(s, kOutputRate);
  SaxProbe probe;
  for (int n = 0; n < 480; ++n) comp.apply(1.0, comp.quietBelow(), probe);
  EXPECT_NEAR(comp.envelope, 1 - std::exp(-1.0), 1e-3);
  for (int n = 0; n < 960; ++n) comp.apply(0.0, comp.quietBelow(), probe);
  EXPECT_NEAR(comp.envelope, (1 - std::exp(-1.0)) * std::exp(-1.0), 1e-3);
}

TEST(Limiter, GainIsUnityAtItsKneeAndApproachesItsCeiling) {
  EXPECT_DOUBLE_EQ(Limiter::gain(0.6), 1.0);
  EXPECT_NEAR(Limiter::gain(2.0), (0.89 - 0.29 * std::exp(-1.4 / 0.29)) / 2, 1e-15);
  EXPECT_NEAR(Limiter::gain(2.0), 0.444, 0.001);
  EXPECT_LE(Limiter::gain(1000) * 1000, 0.89 + 1e-12);
}

TEST(Limiter, HoldsALoudToneUnderItsCeilingThenReleases) {
  Limiter lim;
  lim.design(kOutputRate);
  SaxProbe probe;
  double peak = 0;
  for (int n = 0; n < 4800; ++n) {
    const double y = lim.apply(2 * std::sin(2 * std::numbers::pi * 220 * n / kOutputRate), probe);
    peak = std::max(peak, std::abs(y));
  }
  EXPECT_LE(peak, 0.89 + 1e-12);
  EXPECT_GT(peak, 0.8);
  EXPECT_GT(probe.limited, 4700);  // all but the first rise to the knee
  const double held = lim.envelope;
  for (int n = 0; n < 7200; ++n) lim.apply(0, probe);  // 150 ms
  EXPECT_NEAR(lim.envelope, held * std::exp(-1.0), 1e-9);
  Limiter fresh;
  EXPECT_EQ(fresh.apply(0.5, probe), 0.5);  // under the knee: untouched
}

TEST(SoftClip, ShapesOnlyAbove095AndNeverReaches1) {
  EXPECT_EQ(softClip(0.9), 0.9);
  EXPECT_EQ(softClip(0.95), 0.95);
  EXPECT_NEAR(softClip(1.2), 0.999995, 1e-6);
  EXPECT_NEAR(softClip(-1.2), -0.999995, 1e-6);
  EXPECT_LE(softClip(1e6), 1.0);
}

}  // namespace
}  // namespace ondrel
