// The voice plays the pitch it is asked for: measured on a bank of pure sines
// at exact periods, within a cent, through tuning, transposition, body shift,
// the bank's own shift and octave folding.

#include <gtest/gtest.h>

#include "voice_fixture.h"

namespace ondrel::testing {
namespace {

struct PitchCase {
  const char* name;
  int note;
  double expectedMidi;
  double a4 = 440;
  int transpose = 0;
  int bodyShift = 0;
  bool fold = true;
  double shiftSemis = 0;
};

void PrintTo(const PitchCase& c, std::ostream* os) { *os << c.name; }

class SaxPitch : public ::testing::TestWithParam<PitchCase> {};

TEST_P(SaxPitch, SoundsWithinACentOfTheExpectedNote) {
  const PitchCase& c = GetParam();
  Voicing voicing;
  voicing.shiftSemis = c.shiftSemis;
  Rig rig(measurementSpec(), true, voicing);  // notes 55...74: folds above 78, below 52
  rig.cfg().set(ParamId::dynAtFullBreath, 1);  // the mf layer alone
  rig.cfg().set(ParamId::tuneA4, c.a4);
  rig.cfg().set(ParamId::transpose, c.transpose);
  rig.cfg().set(ParamId::bodyShift, c.bodyShift);
  rig.cfg().set(ParamId::octaveFold, c.fold ? 1 : 0);
  rig.breath(0, 127);
  rig.noteOn(0, c.note);
  const auto out = rig.renderSeconds(0.6);
  const double hz = measureHz(out, samples(0.2), samples(0.6));
  EXPECT_NEAR(centsBetween(hz, equalTempered(c.expectedMidi, c.a4)), 0, 1.0) << hz << " Hz";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SaxPitch,
    ::testing::Values(PitchCase{"concertA", 69, 69}, PitchCase{"lowNote", 55, 55},
                      PitchCase{"tuneA4_415", 69, 69, 415}, PitchCase{"tuneA4_466", 60, 60, 466},
                      PitchCase{"transposeUp", 62, 64, 440, 2}, PitchCase{"transposeDown", 66, 61, 440, -5},
                      // A larger body plays a higher note's recording, lowered: the pitch stays.
                      PitchCase{"bodyShiftUp", 62, 62, 440, 0, 5}, PitchCase{"bodyShiftDown", 64, 64, 440, 0, -3},
                      PitchCase{"bankShift", 60, 63, 440, 0, 0, true, 3},
                      PitchCase{"foldDown", 95, 71}, PitchCase{"foldUp", 30, 54},
                      // The fold limit moves with the body shift.
                      PitchCase{"foldWithBody", 75, 63, 440, 0, 5},
                      // Without folding a note outside the bank stretches the nearest recording.
                      PitchCase{"noFoldAbove", 80, 80, 440, 0, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SaxSetup, FoldShiftIsChosenPerPhraseAndKeptWhileNotesStayInRange) {
  Rig rig;
  Sax& sax = rig.sax();
  // First note of a phrase far above the fold limit (78): the largest octave step down that fits.
  SaxTestAccess::setup(sax, 0, 95);
  EXPECT_EQ(st(sax).notes.foldShift, -24);
  EXPECT_EQ(st(sax).src[0].playMidi, 71);
  // A fifth higher still fits with that shift: kept, no octave break.
  SaxTestAccess::setup(sax, 1, 102);
  EXPECT_EQ(st(sax).notes.foldShift, -24);
  EXPECT_EQ(st(sax).src[1].playMidi, 78);
  EXPECT_EQ(st(sax).probe.octaveBreaks, 0);
  // Leaving the range moves the phrase's shift and counts a break.
  SaxTestAccess::setup(sax, 2, 107);
  EXPECT_EQ(st(sax).notes.foldShift, -36);
  EXPECT_EQ(st(sax).probe.octaveBreaks, 1);
  // A new phrase chooses afresh.
  st(sax).notes.foldFresh = true;
  SaxTestAccess::setup(sax, 3, 60);
  EXPECT_EQ(st(sax).notes.foldShift, 0);
  EXPECT_EQ(st(sax).probe.octaveBreaks, 1);
}

TEST(SaxSetup, ANoteOutsideTheBankReadsItsNearestEnd) {
  Rig rig;
  rig.cfg().set(ParamId::octaveFold, 0);
  Sax& sax = rig.sax();
  SaxTestAccess::setup(sax, 0, 90);
  EXPECT_EQ(st(sax).src[0].noteIdx, 19);  // note 74, the top of the bank
  EXPECT_EQ(st(sax).src[0].playMidi, 90);
  SaxTestAccess::setup(sax, 1, 20);
  EXPECT_EQ(st(sax).src[1].noteIdx, 0);
  EXPECT_EQ(st(sax).src[1].playMidi, 20);
}

TEST(SaxSetup, ScoopStartsBelowAndRisesOverItsTime) {
  Rig rig;
  Sax& sax = rig.sax();
  SaxTestAccess::setup(sax, 0, 60);
  EXPECT_EQ(st(sax).src[0].scoop, 0);
  EXPECT_EQ(st(sax).src[0].scoopStep, 0);
  rig.cfg().set(ParamId::autoScoopCents, 60);
  rig.cfg().set(ParamId::autoScoopMs, 100);
  SaxTestAccess::refreshDerived(sax);
  SaxTestAccess::setup(sax, 1, 60);
  EXPECT_EQ(st(sax).src[1].scoop, -60);
  EXPECT_DOUBLE_EQ(st(sax).src[1].scoopStep, 60.0 / 4800);
}

}  // namespace
}  // namespace ondrel::testing
