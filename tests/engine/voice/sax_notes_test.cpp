// Note logic: releases with their grace time, end tapers, the settle time of
// the fingers, phrases, attack skipping and portamento.

#include <gtest/gtest.h>

#include "voice_fixture.h"

namespace ondrel::testing {
namespace {

// A held note sounding at full breath, mf layer alone.
Rig& playing(Rig& rig, int note = 60) {
  rig.cfg().set(ParamId::dynAtFullBreath, 1);
  rig.breath(0, 127);
  rig.noteOn(0, note);
  return rig;
}

TEST(SaxRelease, LettingGoWhileBlowingWaitsTheGraceTimeThenFades) {
  Rig rig;
  playing(rig);
  rig.noteOff(14400, 60);  // taken by the sub-block starting at 14384
  const auto out = rig.renderSeconds(0.4);
  const double steady = rms(out, 9600, 14000);
  // 20 ms grace: still sounding.
  EXPECT_NEAR(rms(out, 14400, 15300) / steady, 1.0, 0.01);
  // Released at 15344, then an 18 ms fade: silent after it.
  EXPECT_LT(rms(out, 16300, 17300), 1e-4);
  EXPECT_FALSE(st(rig.sax()).src[st(rig.sax()).main].active);
  EXPECT_EQ(st(rig.sax()).notes.lastReleaseTime, 15344);
}

TEST(SaxRelease, ANewKeyWithinTheGraceTimeSlursInstead) {
  Rig rig;
  playing(rig);
  rig.cfg().set(ParamId::noteSettleMs, 0);
  rig.noteOff(14400, 60);
  rig.noteOn(14400 + 480, 62);  // 10 ms later
  rig.renderSeconds(0.4);
  Sax& sax = rig.sax();
  EXPECT_EQ(st(sax).probe.attacks, 1);
  EXPECT_EQ(st(sax).probe.slurs, 1);
  EXPECT_EQ(st(sax).notes.mainNote, 62);
  EXPECT_TRUE(st(sax).src[st(sax).main].active);
  EXPECT_FALSE(st(sax).src[st(sax).main].released);
  EXPECT_EQ(st(sax).notes.pendingRelease, -1);
}

TEST(SaxRelease, TheGraceEndsAsSoonAsTheBreathFallsToTheThreshold) {
  Rig rig;
  playing(rig);
  rig.cfg().set(ParamId::breathThreshold, 0.02);
  rig.noteOff(14400, 60);
  rig.breath(14400 + 96, 0);
  rig.render(14400 + 96);
  EXPECT_EQ(st(rig.sax()).notes.lastReleaseTime, 14400 + 80);  // the sub-block that took the breath
}

TEST(SaxRelease, ReleasingAnOlderHeldKeyOnlyChangesTheHeldList) {
  Rig rig;
  playing(rig);
  rig.cfg().set(ParamId::noteSettleMs, 0);
  rig.noteOn(4800, 64);
  rig.noteOff(9600, 60);
  rig.render(12000);
  Sax& sax = rig.sax();
  EXPECT_EQ(st(sax).held, std::vector<int>({64}));
  EXPECT_EQ(st(sax).notes.mainNote, 64);
  EXPECT_FALSE(st(sax).src[st(sax).main].released);
  EXPECT_EQ(st(sax).notes.pendingRelease, -1);
  EXPECT_EQ(st(sax).probe.slurs, 1);
}

TEST(SaxRelease, FallingBackToAStillHeldKeySlursToIt) {
  Rig rig;
  playing(rig);
  rig.cfg().set(ParamId::noteSettleMs, 0);
  rig.noteOn(4800, 64);
  rig.noteOff(9600, 64);
  rig.render(12000);
  EXPECT_EQ(st(rig.sax()).notes.mainNote, 60);
  EXPECT_EQ(st(rig.sax()).probe.slurs, 2);
}

TEST(SaxTaper, StoppingTheBreathOnALongNoteTapersItAway) {
  BankSpec recipe = measurementSpec();
  recipe.layerGain = {0.5, 0.5, 0.5};  // the level follows the taper alone, whatever the dynamics
  Rig rig(recipe);
  playing(rig);
  rig.cfg().set(ParamId::speakThreshold, 0.1);  // breath below it is silence
  rig.breath(samples(1.0), 0);
  const auto out = rig.renderSeconds(1.5);
  Sax& sax = rig.sax();
  const Source& s = st(sax).src[st(sax).main];
  // Abrupt (the breath peak was high): starts at 0.6 and falls by 180 in
  // 0.24 s x 0.65 (no vibrato) = 0.156 s.
  const double tailRate = 5.19295685089021 / 0.156;
  EXPECT_NEAR(s.taper.rate, tailRate, 1e-9);
  EXPECT_FALSE(s.active);
  EXPECT_TRUE(s.released);

  // Find where the taper began: the level falls exponentially at tailRate.
  const std::int64_t w = 480;
  const std::int64_t a = samples(1.05), b = samples(1.09);
  const double ratio = rms(out, b, b + w) / rms(out, a, a + w);
  EXPECT_NEAR(ratio, std::exp(-tailRate * 0.04), 0.02);
  EXPECT_LT(rms(out, samples(1.25), samples(1.3)), 1e-4);
}

TEST(SaxTaper, AShortNoteEndsWithTheBreathWithoutATaper) {
  Rig rig;
  playing(rig);
  rig.cfg().set(ParamId::speakThreshold, 0.1);
  rig.breath(samples(0.2), 0);  // younger than endTaperMinNote (0.4 s)
  const auto out = rig.renderSeconds(0.35);
  Sax& sax = rig.sax();
  EXPECT_FALSE(st(sax).src[st(sax).main].taper.on);
  EXPECT_TRUE(st(sax).src[st(sax).main].active);  // still held, silent for want of breath
  EXPECT_LT(rms(out, samples(0.3), samples(0.35)), 1e-4);
}

TEST(SaxTaper, BlowingAgainDuringTheTaperBringsTheNoteBack) {
  Rig rig;
  playing(rig);
  rig.cfg().set(ParamId::speakThreshold, 0.1);
  rig.breath(samples(1.0), 0);
  rig.breath(samples(1.05), 127);
  rig.renderSeconds(1.3);
  Sax& sax = rig.sax();
  EXPECT_FALSE(st(sax).src[st(sax).main].taper.on);
  EXPECT_TRUE(st(sax).src[st(sax).main].active);
}

TEST(SaxSettle, APassingNoteShorterThanTheSettleTimeIsNeverHeard) {
  Rig rig;
  playing(rig);  // noteSettleMs 6 by default: 288 samples
  rig.noteOn(48000, 62);
  rig.noteOn(48000 + 48, 64);  // the fingers arrive 1 ms apart
  rig.render(48000 + 16 * 20);
  Sax& sax = rig.sax();
  EXPECT_EQ(st(sax).probe.slurs, 1);
  EXPECT_EQ(st(sax).notes.mainNote, 64);
  EXPECT_EQ(st(sax).held, std::vector<int>({60, 62, 64}));
}

TEST(SaxSettle, AllNotesOffDuringTheSettleTimeStillStartsThePendingNote) {
  Rig rig;
  playing(rig);
  rig.noteOn(48000, 62);
  rig.cc(48000 + 32, 123, 0);
  rig.render(48000 + 16 * 40);
  Sax& sax = rig.sax();
  EXPECT_TRUE(st(sax).held.empty());
  EXPECT_EQ(st(sax).notes.mainNote, 62);
  EXPECT_EQ(st(sax).input.breathTarget, 0);
  EXPECT_EQ(st(sax).notes.pendingNote, -1);
}

TEST(SaxPhrase, AnAttackSoonAfterAReleaseKeepsThePhrase) {
  for (double gap : {0.3, 0.5}) {
    Rig rig;
    playing(rig);
    rig.cfg().set(ParamId::legatoGraceMs, 0);
    rig.noteOff(samples(1.0), 60);
    rig.noteOn(samples(1.0 + gap), 62);
    rig.renderSeconds(1.0 + gap + 0.01);
    Sax& sax = rig.sax();
    EXPECT_EQ(st(sax).probe.attacks, 2);
    if (gap < 0.4) {
      EXPECT_EQ(st(sax).notes.phraseStart, 0) << gap;
    } else {
      EXPECT_GT(st(sax).notes.phraseStart, samples(1.0 + gap) - 32) << gap;
    }
  }
}

TEST(SaxAttack, SkipStartsInsideTheRecordedAttack) {
  BankSpec recipe = measurementSpec();
  recipe.attackCross = {0, 10, 20, 30, 40, 50, 60, 70, 80, 90};
  for (auto [skipDb, entry] : {std::pair{-30.0, 0}, std::pair{-12.0, 60}, std::pair{-3.0, 90}}) {
    Rig rig(recipe);
    rig.cfg().set(ParamId::attackSkipDb, skipDb);
    rig.breath(0, 127);
    rig.noteOn(0, 60);  // read at rate 1
    rig.render(16);
    Sax& sax = rig.sax();
    EXPECT_DOUBLE_EQ(st(sax).src[st(sax).main].attackPos, entry + 16) << skipDb;
  }
}

TEST(SaxAttack, LoudVelocityOrStrongBreathChoosesTheFfAttack) {
  struct Case {
    int breath, velocity, layer;
  };
  for (const Case& c : {Case{64, 64, 1}, Case{127, 64, 2}, Case{64, 127, 2}}) {
    Rig rig;
    rig.breath(0, c.breath);
    rig.noteOn(0, 60, c.velocity);
    rig.render(16);
    EXPECT_EQ(st(rig.sax()).src[st(rig.sax()).main].attackLayer, c.layer) << c.breath << " " << c.velocity;
  }
  BankSpec recipe = measurementSpec();
  recipe.attackOk = {true, true, false};
  Rig rig(recipe);
  rig.breath(0, 127);
  rig.noteOn(0, 60, 127);
  rig.render(16);
  EXPECT_EQ(st(rig.sax()).src[st(rig.sax()).main].attackLayer, 1);  // an unusable ff attack plays mf's
}

TEST(SaxPortamento, GlidesTheWholeIntervalOverAtLeast20Ms) {
  Rig rig;
  playing(rig);
  rig.cfg().set(ParamId::noteSettleMs, 0);
  rig.cc(0, 65, 127);
  rig.cc(0, 5, 2);  // 2/127 of 300 ms: under the 20 ms floor
  rig.noteOn(48000, 65);
  rig.render(48000);
  Sax& sax = rig.sax();
  EXPECT_TRUE(st(sax).input.portaOn);
  const Source& s = st(sax).src[st(sax).main];
  const double step = 500.0 / (0.02 * kRate);
  EXPECT_NEAR(s.glide, -500 + 16 * step, 1e-9);
  EXPECT_NEAR(s.glideStep, step, 1e-12);
}

}  // namespace
}  // namespace ondrel::testing
