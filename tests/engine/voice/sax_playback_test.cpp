// Sample playback: the layer blend follows the dynamics, the recorded attack
// runs into its loop without a seam, a legato change crossfades with equal
// power and its level dip has the written shape, and a stolen voice leaves a
// decaying offset instead of a step.

#include <gtest/gtest.h>

#include "voice_fixture.h"

namespace ondrel::testing {
namespace {

TEST(SaxLayers, DynamicsBlendTheThreeLayersLinearly) {
  // Sample gains pp 0.2, mf 0.5, ff 0.9 with equal levels: the amplitude shows the weights.
  for (int value : {24, 64, 100, 127}) {
    Rig rig;
    rig.cfg().set(ParamId::refLevelDb, 0);  // loudness 10^(-6/20)
    rig.breath(0, value);
    rig.noteOn(0, 60);
    const auto out = rig.renderSeconds(0.6);
    const double d = 2.0 * value / 127;
    const double w[3] = {d <= 1 ? 1 - d : 0, d <= 1 ? d : 2 - d, d <= 1 ? 0 : d - 1};
    const double expected = dbToLin(-6) * (w[0] * 0.2 + w[1] * 0.5 + w[2] * 0.9);
    EXPECT_NEAR(sineAmplitude(rig, out, samples(0.3), 60, 1) / expected, 1.0, 0.002) << "breath " << value;
    EXPECT_NEAR(rig.sax().tele.get(TL::dyn), d, 1e-9);
    EXPECT_NEAR(rig.sax().tele.get(TL::wpp), w[0], 1e-9);
    EXPECT_NEAR(rig.sax().tele.get(TL::wmf), w[1], 1e-9);
    EXPECT_NEAR(rig.sax().tele.get(TL::wff), w[2], 1e-9);
  }
}

TEST(SaxLayers, AttackRunsIntoTheLoopWithoutASeam) {
  Rig rig;
  rig.cfg().set(ParamId::dynAtFullBreath, 1);  // mf attack and mf loop
  rig.cfg().set(ParamId::breathRiseMs, 1);
  rig.breath(0, 127);
  const std::int64_t start = 2400;
  rig.noteOn(start, 60);
  const auto out = rig.renderSeconds(0.3);

  const double period = static_cast<double>(loopLength(rig.recipe(), 60)) / rig.recipe().loopPeriods;
  const auto attackLen = static_cast<std::int64_t>(std::llround(rig.recipe().attackPeriods * period));
  // Note-on taken at the start of its sub-block; the attack's own ramp covers a quarter of it.
  const auto from = static_cast<std::size_t>(start + attackLen / 4 + static_cast<std::int64_t>(3 * period));
  const auto to = static_cast<std::size_t>(start + attackLen + static_cast<std::int64_t>(20 * period));
  // Peak of every period across the crossfade: a misaligned loop would dip here.
  for (std::size_t p = from; p + static_cast<std::size_t>(period) < to; p += static_cast<std::size_t>(period)) {
    const double peak = peakAbs(out, p, p + static_cast<std::size_t>(period) + 1);
    EXPECT_NEAR(peak, 0.5, 0.5 * 0.003) << "period starting at " << p;
  }
  EXPECT_FALSE(st(rig.sax()).src[st(rig.sax()).main].inAttack);
}

TEST(SaxLegato, CrossfadeKeepsTheLevelAndEndsOnTheNewNote) {
  Rig rig;
  rig.cfg().set(ParamId::dynAtFullBreath, 1);
  rig.cfg().set(ParamId::refLevelDb, 0);
  rig.cfg().set(ParamId::legatoDipDb, 0);
  rig.cfg().set(ParamId::legatoGlideAmt, 0);
  rig.cfg().set(ParamId::noteSettleMs, 0);
  rig.breath(0, 127);
  rig.noteOn(0, 60);
  rig.noteOn(samples(1.0), 72);  // an octave: windows of one period of 60 hold whole periods of both
  const auto out = rig.renderSeconds(1.3);
  Sax& sax = rig.sax();
  EXPECT_EQ(st(sax).probe.slurs, 1);
  EXPECT_EQ(st(sax).probe.attacks, 1);
  EXPECT_EQ(st(sax).notes.mainNote, 72);

  const double steady = rms(out, samples(0.8), samples(0.98));
  const std::int64_t window = std::llround(kRate / loopHz(rig.recipe(), 60));
  // Equal-power crossfade over 16 ms (the old voice out in 12 ms): the summed
  // power dips by 1.3 dB at most; a linear crossfade would lose over 4 dB.
  for (std::int64_t t = samples(0.99); t < samples(1.05); t += window / 4) {
    const double level = dbOf(rms(out, t, t + window) / steady);
    EXPECT_GT(level, -2.0) << t;
    EXPECT_LT(level, 0.5) << t;
  }
  // The new note sounds alone at the same level, at its own pitch.
  EXPECT_NEAR(dbOf(rms(out, samples(1.1), samples(1.28)) / steady), 0, 0.1);
  EXPECT_NEAR(centsBetween(measureHz(out, samples(1.1), samples(1.28)), equalTempered(72)), 0, 1.0);
}

TEST(SaxLegato, TimesGlideAndDipFollowTheOldNotesLength) {
  struct Case {
    double oldSeconds;
    int interval;
    double xfadeMs, glide, dipDb;
  };
  // Defaults: crossfade 16 ms, glide 15 % over 12 ms, dip 1.5 dB. A note of 10 ms
  // crossfades in 4 ms with no glide and no dip; an octave's glide stops at 150 cents.
  for (const Case& c : {Case{1.0, 4, 16, -60, 1.5}, Case{0.01, 4, 4, 0, 0}, Case{1.0, 12, 16, -150, 1.5}}) {
    Rig rig;
    rig.cfg().set(ParamId::noteSettleMs, 0);
    rig.breath(0, 127);
    rig.noteOn(0, 60);
    const std::int64_t at = samples(c.oldSeconds) / 16 * 16;
    rig.noteOn(at, 60 + c.interval);
    rig.render(at - 16);
    Sax& sax = rig.sax();
    const int old = st(sax).main;
    rig.render(16);  // the sub-block ending at `at` takes the note-on
    const Source& nw = st(sax).src[st(sax).main];
    ASSERT_NE(st(sax).main, old);
    EXPECT_TRUE(nw.equalPower);
    EXPECT_TRUE(st(sax).src[old].equalPower);
    EXPECT_TRUE(st(sax).src[old].released);
    EXPECT_NEAR(nw.gainStep, 1 / (c.xfadeMs / 1000 * kRate), 1e-12);
    EXPECT_NEAR(st(sax).src[old].gainStep, 1 / (0.75 * c.xfadeMs / 1000 * kRate), 1e-12);
    // One sub-block of the glide has already passed.
    const double glideStep = c.glide == 0 ? 0 : std::abs(c.glide) / (0.012 * kRate);
    EXPECT_NEAR(nw.glide, c.glide + glideStep * 16, 1e-9);
    EXPECT_NEAR(st(sax).mix.dipDb, c.dipDb, 1e-12);
    const int dipLen = static_cast<int>(std::floor(c.xfadeMs / 1000 * kRate * 1.6));
    EXPECT_EQ(st(sax).mix.dipLen, dipLen);
    EXPECT_EQ(st(sax).mix.dipLeft, c.dipDb > 0 ? dipLen - 16 : 0);
  }
}

TEST(SaxLegato, DipIsAHalfSineNotchOfItsDepth) {
  // Two renders that differ only in the dip: their ratio is the dip's gain curve.
  auto run = [](double dipDb) {
    Rig rig;
    rig.cfg().set(ParamId::dynAtFullBreath, 1);
    rig.cfg().set(ParamId::refLevelDb, 0);
    rig.cfg().set(ParamId::noteSettleMs, 0);
    rig.cfg().set(ParamId::legatoDipDb, dipDb);
    rig.breath(0, 127);
    rig.noteOn(0, 60);
    rig.noteOn(48000, 64);  // taken by the sub-block starting at 47984
    return rig.renderSeconds(1.1);
  };
  const auto flat = run(0);
  const auto dipped = run(6);
  const int start = 47984;
  const int len = static_cast<int>(std::floor(0.016 * kRate * 1.6));
  const double floorGain = dbToLin(-6);
  int checked = 0;
  for (int k = 0; k < len; k += 7) {
    const auto i = static_cast<std::size_t>(start + k);
    if (std::abs(flat[i]) < 0.05) continue;
    const double expected = 1 - (1 - floorGain) * std::sin(M_PI * k / len);
    EXPECT_NEAR(dipped[i] / flat[i], expected, 2e-3) << k;
    ++checked;
  }
  EXPECT_GT(checked, 50);
  EXPECT_EQ(dipped[static_cast<std::size_t>(start + len + 10)], flat[static_cast<std::size_t>(start + len + 10)]);
}

TEST(SaxSteal, TheQuietestOtherVoiceIsTakenAndItsLastSampleGoesToTheDeclick) {
  Rig rig;
  Sax& sax = rig.sax();
  // Six busy slots; the main voice (slot 0) is the quietest but never taken.
  const double levels[6] = {0.1, 0.6, 0.9, 0.6, 0.8, 0.7};
  for (int i = 0; i < Sax::kVoices; ++i) {
    st(sax).src[i].active = true;
    st(sax).src[i].gain = levels[i];
    st(sax).src[i].loud = 1;
    st(sax).src[i].lastOut = 0.01 * (i + 1);
  }
  st(sax).main = 0;
  st(sax).src[0].loud = 1;
  EXPECT_EQ(SaxTestAccess::freeSlot(sax), 1);  // equal to slot 3: the lower slot
  EXPECT_EQ(st(sax).probe.steals, 1);
  EXPECT_EQ(st(sax).probe.audibleSteals, 1);
  EXPECT_NEAR(st(sax).probe.worstStealDb, dbOf(0.6), 1e-9);
  EXPECT_DOUBLE_EQ(st(sax).mix.declick, 0.02);

  // A victim far below the main voice is stolen silently.
  st(sax).src[1].gain = 1e-4;
  EXPECT_EQ(SaxTestAccess::freeSlot(sax), 1);
  EXPECT_EQ(st(sax).probe.steals, 2);
  EXPECT_EQ(st(sax).probe.audibleSteals, 1);
  EXPECT_NEAR(st(sax).probe.worstStealDb, dbOf(0.6), 1e-9);
}

TEST(SaxSteal, DeclickOffsetDecaysByItsCoefficient) {
  Rig rig;
  Sax& sax = rig.sax();
  st(sax).mix.declick = 0.3;
  const auto out = rig.render(3, 3);
  // Silence plus the offset: 0.3, 0.297, 0.294 ... (through the unity trim).
  EXPECT_NEAR(out[0], 0.3, 1e-6);
  EXPECT_NEAR(out[1], 0.3 * st(sax).mix.declickK, 1e-6);
  EXPECT_NEAR(out[2], 0.3 * st(sax).mix.declickK * st(sax).mix.declickK, 1e-6);
}

}  // namespace
}  // namespace ondrel::testing
