// The voice's data model: telemetry vocabulary, a fresh engine's state, seeds,
// the statistics dictionary and the construction-time derivations.

#include <gtest/gtest.h>

#include "voice_fixture.h"

namespace ondrel::testing {
namespace {

// The size is asserted before the loop, since the loop indexes the list up to 35.
TEST(Telemetry, SlotsAreNamedByRawValueAndNothingOutsideTheRange) {
  ASSERT_EQ(allTL().size(), 36u);
  for (int i = 0; i < 36; ++i) {
    EXPECT_EQ(static_cast<int>(allTL()[i]), i);
    ASSERT_TRUE(tlFromRaw(i).has_value());
    EXPECT_EQ(static_cast<int>(*tlFromRaw(i)), i);
  }
  EXPECT_FALSE(tlFromRaw(36).has_value());
  EXPECT_FALSE(tlFromRaw(-1).has_value());
  // Two pinned numbers catch slots that changed places, which the loop above would accept because
  // it only compares position with value.
  EXPECT_EQ(static_cast<int>(TL::glide), 28);
  EXPECT_EQ(static_cast<int>(TL::appNext), 32);
}

TEST(Telemetry, TakingTheMetersResetsThemSoOnlyLaterSamplesCount) {
  Rig rig;
  Sax& sax = rig.sax();
  rig.render(100);
  EXPECT_EQ(sax.tele.take(TL::nSq), 100);
  sax.tele.take(TL::sumSq);
  sax.tele.take(TL::peak);
  // The count was taken at 100, so it reads 37 here and not 137.
  rig.render(37);
  EXPECT_EQ(sax.tele.get(TL::nSq), 37);
}

TEST(SaxModel, AFreshEngineReportsItsInitialTelemetry) {
  Rig rig;
  Sax& sax = rig.sax();
  for (TL slot : allTL()) {
    // These two slots start at -100, so a reader must not take 0 as the initial value of every
    // slot.
    const double expected = (slot == TL::legatoT || slot == TL::attackT) ? -100 : 0;
    EXPECT_EQ(sax.tele.get(slot), expected) << static_cast<int>(slot);
  }
  EXPECT_EQ(st(sax).sampleTime, 0);
  EXPECT_EQ(sax.ringPosition(), 0);
  // No source has been chosen yet. -1 is not an index, so src[main] may be read only once a note
  // has started.
  EXPECT_EQ(st(sax).main, -1);
  EXPECT_TRUE(st(sax).notes.foldFresh);
}

TEST(SaxModel, ReseedSetsTheGeneratorState) {
  Rig rig;
  Sax& sax = rig.sax();
  // Seed 0 must give the same state as seed 1.
  sax.reseed(0);
  EXPECT_EQ(st(sax).rng.s, 0x9e3779b97f4a7c15ULL);
  sax.reseed(1);
  EXPECT_EQ(st(sax).rng.s, 0x9e3779b97f4a7c15ULL);
  sax.reseed(2);
  // Twice the state of seed 1, cut to 64 bits, ends in 2a; the expected 2b has the lowest bit set
  // as well, which keeps the state odd and so not zero.
  EXPECT_EQ(st(sax).rng.s, 0x3c6ef372fe94f82bULL);
}

TEST(SaxModel, ProbeDictionaryHasItsFifteenEntriesInOrder) {
  SaxProbe fresh;
  const auto d = fresh.dict();
  const std::vector<std::string> keys = {"attacks",   "slurs",      "quickSlurs", "steals",       "audibleSteals",
                                         "worstStealDb", "keyNoises", "keyNoisesFast", "softClips", "limited",
                                         "compressed", "maxCompDb", "overlapMs",  "octaveBreaks", "peakDb"};
  std::vector<std::string> got;
  // Walking the items tests the order as well as the names, so the dictionary must keep insertion
  // order.
  for (const auto& [k, v] : d.items()) got.push_back(k);
  EXPECT_EQ(got, keys);
  // A fresh probe reports finite floors for both levels, not minus infinity.
  EXPECT_EQ(d["worstStealDb"].get<double>(), -200.0);
  EXPECT_EQ(d["peakDb"].get<double>(), -180.0);

  SaxProbe p;
  p.maxCompDb = 2.25;      // half away from zero
  p.worstStealDb = -12.25;
  p.overlapMs = 15.9;      // truncated
  p.peak = 0.5;
  const auto e = p.dict();
  // 2.25 and -12.25 are exact in binary, so these are true ties; rounding half to even would give
  // 2.2 and -12.2.
  EXPECT_DOUBLE_EQ(e["maxCompDb"].get<double>(), 2.3);
  EXPECT_DOUBLE_EQ(e["worstStealDb"].get<double>(), -12.3);
  EXPECT_EQ(e["overlapMs"].get<std::int64_t>(), 15);
  // 20 log10(0.5) is -6.02, kept to one decimal.
  EXPECT_DOUBLE_EQ(e["peakDb"].get<double>(), -6.0);
}

TEST(SaxDerived, CoefficientsFollowTheSettings) {
  Rig rig({}, false);
  rig.cfg().set(ParamId::tuneA4, 415);
  rig.cfg().set(ParamId::fnCustomCC, -1);
  Sax& sax = rig.sax();
  // 1200 x log2(415 / 440) = -101.27 cents.
  EXPECT_NEAR(st(sax).tuneCents, -101.27, 0.005);
  EXPECT_FALSE(st(sax).compressor.on);  // ratio 1.0 by default
  EXPECT_EQ(st(sax).compressor.slope, 0);
  EXPECT_EQ(st(sax).fn.cc[6], -1);
  EXPECT_EQ(st(sax).fn.action[0], 1);  // fnKey1 growl
  EXPECT_EQ(st(sax).fn.action[1], 7);  // fnKey2 fall
  EXPECT_TRUE(st(sax).fn.programSwitches);
  // The trim starts at its target, so a new engine does not glide in from another level.
  EXPECT_DOUBLE_EQ(st(sax).trim.gain, st(sax).trim.target);
  rig.render(16);

  // A change is seen at the next render call; the trim then glides.
  rig.cfg().set(ParamId::compRatio, 4);
  rig.cfg().set(ParamId::fnCustomCC, 20);
  rig.cfg().set(ParamId::volumeDb, -6);
  rig.cfg().setOption("fnProgram", "none");
  rig.cfg().setOption("fnKey3", "octUp");
  const double trimBefore = st(sax).trim.gain;
  rig.render(1);
  EXPECT_TRUE(st(sax).compressor.on);
  // The slope is 1 - 1 / ratio: 0.75 at 4, and 0 at the default ratio of 1.
  EXPECT_DOUBLE_EQ(st(sax).compressor.slope, 0.75);
  EXPECT_EQ(st(sax).fn.cc[6], 20);
  EXPECT_EQ(st(sax).fn.action[2], 4);
  EXPECT_FALSE(st(sax).fn.programSwitches);
  // After one sample the gain has left its old value but not yet reached the target; a jump would
  // fail the second check.
  EXPECT_LT(st(sax).trim.gain, trimBefore);
  EXPECT_GT(st(sax).trim.gain, st(sax).trim.target);
}

TEST(SaxDerived, ASingleNoteBankSmoothsToItsOwnLevels) {
  BankSpec recipe = measurementSpec();
  recipe.noteCount = 1;
  recipe.levelDb = {-20, -12, -6};
  Rig rig(recipe);
  const Sax& sax = rig.sax();
  ASSERT_EQ(st(sax).levels.smooth.size(), 1u);
  // With one note there are no neighbours to average with, so smoothing must return the raw levels
  // exactly.
  EXPECT_EQ(st(sax).levels.smooth[0], st(sax).levels.raw[0]);
  EXPECT_EQ(st(sax).levels.raw[0][1], -12);
}

TEST(SaxDerived, VibratoSetFollowsTheStyleAndFallsBackToTheDefault) {
  BankSpec recipe = measurementSpec();
  recipe.vibrato = VibratoSpec{};
  VibratoSpec other;
  other.trajectories = 5;
  recipe.vibratoSets["zkv"] = other;
  Rig rig(recipe);
  Sax& sax = rig.sax();
  EXPECT_EQ(st(sax).vibrato.set->size(), 2u);  // "iowa" is the default set
  rig.cfg().setOption("vibStyle", "zkv");
  // The option takes effect at a render call, so one sample is rendered before each check.
  rig.render(1);
  EXPECT_EQ(st(sax).vibrato.set->size(), 5u);
  rig.cfg().setOption("vibStyle", "zkv_qh");  // the bank has no such set
  rig.render(1);
  // Compares addresses: the fallback must point at the bank's own default set, not at an equal
  // copy.
  EXPECT_EQ(st(sax).vibrato.set, &rig.bank()->vibrato());
}

TEST(SaxDerived, RandomTrajectoryWithAnEmptySetDrawsNothing) {
  Rig rig;  // the measurement bank has no vibrato
  Sax& sax = rig.sax();
  const auto before = st(sax).rng.s;
  EXPECT_EQ(SaxTestAccess::randomTraj(sax), 0);
  // An unchanged state means that a bank without vibrato does not shift the random numbers drawn
  // afterwards.
  EXPECT_EQ(st(sax).rng.s, before);
}

TEST(SaxDerived, RandomTrajectoryPicksEveryIndexOfTheSet) {
  BankSpec recipe = measurementSpec();
  VibratoSpec v;
  v.trajectories = 4;
  recipe.vibrato = v;
  Rig rig(recipe);
  Sax& sax = rig.sax();
  std::vector<int> seen(4);
  for (int i = 0; i < 400; ++i) {
    const int t = SaxTestAccess::randomTraj(sax);
    // Asserted and not just expected, because t indexes the vector below.
    ASSERT_GE(t, 0);
    ASSERT_LT(t, 4);
    ++seen[t];
  }
  // 400 draws over 4 indices average 100 each with a deviation of about 9, so 60 leaves ample room
  // for chance.
  for (int count : seen) EXPECT_GT(count, 60);
}

TEST(SaxDerived, ConstructionRefusesABadSampleRate) {
  Rig rig;
  auto cfg = std::make_shared<Config>();
  EXPECT_THROW(Sax(rig.bank(), cfg, 0), std::invalid_argument);
  // NaN compares false with every number, so a check written as rate <= 0 would let it through.
  EXPECT_THROW(Sax(rig.bank(), cfg, std::nan("")), std::invalid_argument);
  EXPECT_THROW(Sax(nullptr, cfg, 48000), std::invalid_argument);
}

}  // namespace
}  // namespace ondrel::testing
