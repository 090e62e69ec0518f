// The stages that colour the tone, each through its own type: growl, attack
// transient, exciter with breath noise, rasp and the dynamic equalizer.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "engine/dsp/dsp.h"
#include "engine/voice/stages/attack_transient.h"
#include "engine/voice/stages/breath_noise.h"
#include "engine/voice/stages/dynamic_eq.h"
#include "engine/voice/stages/exciter.h"
#include "engine/voice/stages/growl.h"
#include "engine/voice/stages/rasp.h"

namespace ondrel {
namespace {

constexpr double kColourRate = 48000;

// Draws taken from `from` to reach `to` (at most 8), or -1.
int drawsBetween(Rng from, const Rng& to) {
  for (int n = 0; n <= 8; ++n) {
    if (from.s == to.s) return n;
    from.next();
  }
  return -1;
}

TEST(Growl, RestsAtZeroAndWorksOutTheMainPitchOnlyWhenHeard) {
  Growl growl;
  growl.design(kColourRate);
  growl.followPitch(0, 57);
  growl.update(0, 55, 25);
  EXPECT_FALSE(growl.sounding());
  EXPECT_TRUE(growl.mainHzStale);
  EXPECT_EQ(growl.mainHz, 440);  // not worked out while resting

  growl.update(0.5, 55, 25);
  EXPECT_TRUE(growl.sounding());
  EXPECT_FALSE(growl.mainHzStale);
  EXPECT_NEAR(growl.mainHz, 220, 1e-9);  // A3
  growl.followPitch(100, 57);            // a semitone up
  growl.update(0.5, 55, 25);
  EXPECT_NEAR(growl.mainHz, 220 * std::pow(2.0, 1.0 / 12), 1e-9);
}

// Each sample takes its own draws (three, five when a throat cycle begins)
// before the draws that follow it: the order a repeatable render relies on.
TEST(Growl, ShapesTheToneWithinItsSaturationAndDrawsBeforeTheNextStage) {
  Growl growl;
  growl.design(kColourRate);
  growl.followPitch(0, 57);
  const double amount = 0.8;
  growl.update(amount, 55, 25);
  Rng rng;
  const double ceiling = (1 + 0.3 * amount) / (1 + 2.5 * amount);
  int cycles = 0, sample = 0;
  double changed = 0;
  for (int block = 0; block < 300; ++block) {
    double in[kMaxSubBlock], out[kMaxSubBlock];
    for (int i = 0; i < kMaxSubBlock; ++i) in[i] = 0.5 * std::sin(2 * std::numbers::pi * 440 * (sample + i) / kColourRate);
    Rng before = rng;
    int next = 0;
    growl.process(in, out, kMaxSubBlock, rng, 0.3, [&](int i) {
      ASSERT_EQ(i, next++);
      const int draws = drawsBetween(before, rng);
      ASSERT_TRUE(draws == 3 || draws == 5) << draws;
      cycles += draws == 5;
      before = rng;
    });
    ASSERT_EQ(next, kMaxSubBlock);
    for (int i = 0; i < kMaxSubBlock; ++i) {
      ASSERT_LE(std::abs(out[i]), ceiling + 1e-12);
      changed = std::max(changed, std::abs(out[i] - in[i]));
    }
    sample += kMaxSubBlock;
  }
  EXPECT_NEAR(cycles, 55.0 * sample / kColourRate, 3);  // one new cycle per throat period
  EXPECT_GT(changed, 0.05);
}

TEST(AttackTransient, RisesToItsGoalThenDecaysAndRests) {
  AttackTransient attack;
  attack.design(kColourRate);
  attack.setTimes(40, kColourRate);
  EXPECT_TRUE(attack.resting());
  attack.trigger(1.0);
  attack.trigger(0.5);  // the larger goal wins
  EXPECT_FALSE(attack.resting());

  const double mix = 0.8;
  int reached = -1;
  double peak = 0;
  for (int n = 0; n < 48000 && !attack.resting(); n += kMaxSubBlock) {
    double tone[kMaxSubBlock] = {}, amount[kMaxSubBlock];
    const double upper[kMaxSubBlock] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    attack.process(tone, upper, mix, amount, kMaxSubBlock);
    for (int i = 0; i < kMaxSubBlock; ++i) {
      // The tone takes 2 envelope, the exciter's mix 1 + 1.5 envelope.
      ASSERT_NEAR(tone[i] / 2, (amount[i] / mix - 1) / 1.5, 1e-12);
      peak = std::max(peak, tone[i] / 2);
    }
    if (reached < 0 && attack.goal == 0) reached = n;
  }
  // 97 % of the goal after about 3.5 time constants of 2.5 ms.
  EXPECT_NEAR(reached, 0.0025 * kColourRate * std::log(1 / 0.03), 16);
  EXPECT_NEAR(peak, 0.97, 0.01);
  EXPECT_TRUE(attack.resting());

  double tone[4] = {0.1, -0.2, 0.3, -0.4}, amount[4];
  const double upper[4] = {1, 1, 1, 1};
  attack.process(tone, upper, mix, amount, 4);
  EXPECT_EQ(tone[1], -0.2);
  for (double a : amount) EXPECT_EQ(a, mix);
}

// The exciter's pipeline (with the breath noise's filters beside it) against
// its filters run one sample at a time, over whole and short sub-blocks and
// with a sample left unexcited.
TEST(Exciter, ItsPipelineGivesTheBitsOfThePlainFilters) {
  Exciter exciter;
  exciter.design(900, 3200, kColourRate);
  exciter.setAmount(1.3, 22);
  BreathNoise breath;
  breath.design(1800, 5000, kColourRate);
  Biquad in = exciter.inputHighPass, out = exciter.outputHighPass, band = breath.band, peak = breath.peak;
  Rng r;
  for (int block = 0; block < 40; ++block) {
    const int m = block % 5 == 4 ? 7 : kMaxSubBlock;
    double tone[kMaxSubBlock], amount[kMaxSubBlock], noise[kMaxSubBlock], got[kMaxSubBlock];
    for (int i = 0; i < m; ++i) {
      tone[i] = 0.5 * r.next();
      amount[i] = 1.3 * (1 + 0.5 * (r.next() + 1));
      noise[i] = r.next();
    }
    if (block % 7 == 6) amount[3] = 0;  // this sub-block takes the plain path
    double draws[kMaxSubBlock];
    for (int i = 0; i < m; ++i) draws[i] = noise[i];
    exciter.process(tone, amount, got, breath, draws, m);
    for (int i = 0; i < m; ++i) {
      double want = tone[i];
      if (amount[i] > 0) want = tone[i] + amount[i] * out.process(fastTanh(in.process(tone[i]) * 22) * (2 / 22.0));
      ASSERT_EQ(got[i], want) << "block " << block << " sample " << i;
      ASSERT_EQ(draws[i], peak.process(band.process(noise[i]))) << "block " << block << " sample " << i;
    }
  }
  EXPECT_EQ(exciter.outputHighPass.y1, out.y1);
  EXPECT_EQ(breath.peak.y1, peak.y1);
}

TEST(Exciter, RestsWithoutAMixAndLeavesItsFiltersAlone) {
  Exciter exciter;
  exciter.design(900, 3200, kColourRate);
  exciter.setAmount(0, 0.5);
  EXPECT_EQ(exciter.drive, 1);  // at least 1
  BreathNoise breath;
  breath.design(1800, 5000, kColourRate);
  double tone[3] = {0.3, -0.1, 0.2}, amount[3] = {0, 0, 0}, out[3], draws[3] = {0.5, 0.1, -0.2};
  exciter.process(tone, amount, out, breath, draws, 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(out[i], tone[i]);
  EXPECT_EQ(exciter.inputHighPass.x1, 0);
  EXPECT_NE(breath.band.x1, 0);  // the breath noise runs all the same
}

TEST(BreathNoise, IsRelativelyLouderWhenBlownSoft) {
  BreathNoise breath;
  const double loud = breath.gain(0.5, -40, 2);
  const double soft = breath.gain(0.5, -40, 0);
  EXPECT_NEAR(loud, 0.5 * 0.2 * 0.01 * 4 * 1, 1e-15);
  EXPECT_NEAR(soft / loud, 2.2, 1e-12);
  EXPECT_EQ(breath.gain(0, -40, 1), 0);  // no main voice, no breath noise
}

TEST(Rasp, GrowsAboveMezzoForteAndIsFullAt1Point9) {
  Rasp rasp;
  rasp.design(kColourRate);
  const struct {
    bool heard;
    double dynamics, amount;
  } cases[] = {{true, 1.0, 0}, {true, 0.5, 0}, {true, 1.45, 0.5 * 0.06309573444801933},
               {true, 1.9, 0.06309573444801933}, {true, 2.0, 0.06309573444801933}, {false, 2.0, 0}};
  for (const auto& c : cases) {
    rasp.update(c.heard, c.dynamics, 1);
    EXPECT_NEAR(rasp.amount, c.amount, 1e-15) << c.dynamics;
    EXPECT_EQ(rasp.sounding(), c.amount > 0) << c.dynamics;
  }
}

// Bursts only on the positive half of each cycle: where the tone is well
// below its recent magnitude the sum passes unchanged.
TEST(Rasp, BurstsOnlyOnThePositiveHalfAndPassesTheSumWhileResting) {
  Rasp rasp;
  rasp.design(kColourRate);
  Rng r;
  double tone[kMaxSubBlock], breath[kMaxSubBlock], draws[kMaxSubBlock], out[kMaxSubBlock];
  auto fill = [&](int block) {
    for (int i = 0; i < kMaxSubBlock; ++i) {
      tone[i] = 0.4 * std::sin(2 * std::numbers::pi * 300 * (block * kMaxSubBlock + i) / kColourRate);
      breath[i] = 0.01 * r.next();
      draws[i] = r.next();
    }
  };
  rasp.update(false, 2, 1);
  fill(0);
  rasp.process(tone, breath, draws, 1, out, kMaxSubBlock);
  for (int i = 0; i < kMaxSubBlock; ++i) EXPECT_EQ(out[i], breath[i] + tone[i]);
  EXPECT_EQ(rasp.band.x1, 0);

  rasp.update(true, 2, 1.5);
  int positive = 0, negative = 0;
  for (int block = 0; block < 600; ++block) {
    fill(block);
    rasp.process(tone, breath, draws, 1, out, kMaxSubBlock);
    if (block < 100) continue;  // the envelope settles
    for (int i = 0; i < kMaxSubBlock; ++i) {
      if (tone[i] < -0.3) {
        ASSERT_EQ(out[i], breath[i] + tone[i]);
        ++negative;
      } else if (tone[i] > 0.3 && out[i] != breath[i] + tone[i]) {
        ++positive;
      }
    }
  }
  EXPECT_GT(negative, 1000);
  EXPECT_GT(positive, 1000);
}

// A sine's gain through copies of the four bands.
double eqGainAt(const DynamicEq& eq, double hz) {
  std::vector<Biquad> bands = {eq.body, eq.mid, eq.buzz, eq.airShelf};
  for (Biquad& b : bands) b.clear();
  double in = 0, out = 0;
  for (int n = 0; n < 48000; ++n) {
    double x = std::sin(2 * std::numbers::pi * hz * n / kColourRate);
    const double y0 = x;
    for (Biquad& b : bands) x = b.process(x);
    if (n >= 24000) {
      in += y0 * y0;
      out += x * x;
    }
  }
  return std::sqrt(out / in);
}

TEST(DynamicEq, IsDesignedAgainEvery64SamplesOfAnySubBlockLength) {
  DynamicEq eq;
  for (const int m : {16, 10, 7}) {
    eq.sinceDesign = 0;
    int designs = 0;
    for (int k = 0; k < 100; ++k) designs += eq.designDue(m);
    EXPECT_EQ(designs, 100 / ((63 + m) / m)) << m;  // the first sub-block past 63 samples
  }
}

TEST(DynamicEq, BandsFollowTheDynamicsAndTheEdge) {
  DynamicEq eq;
  eq.setVoicing(800, 4500, 9000, kColourRate);
  DynamicEq::Settings s;
  s.edge = 1;
  s.buzzDb = 6;
  eq.design(0, s);
  EXPECT_DOUBLE_EQ(eq.edgeHeard, 0.5);
  const double soft = eqGainAt(eq, 4500);
  eq.design(2, s);
  EXPECT_DOUBLE_EQ(eq.edgeHeard, 1.0);
  const double loud = eqGainAt(eq, 4500);
  // At full dynamics the buzz band has its full 6 dB, at soft playing half.
  EXPECT_NEAR(20 * std::log10(soft), 3, 0.05);
  EXPECT_NEAR(20 * std::log10(loud), 6, 0.05);

  s.bodyDb = 3;
  s.midDb = 2;
  s.airDb = 4;

  s.edge = 0;  // no edge: every band flat
  eq.design(2, s);
  for (double hz : {200.0, 800.0, 4500.0, 12000.0}) EXPECT_NEAR(eqGainAt(eq, hz), 1.0, 1e-3) << hz;
}

}  // namespace
}  // namespace ondrel
