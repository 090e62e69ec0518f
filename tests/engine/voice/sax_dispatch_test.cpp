// Event intake and dispatch: events are taken at the start of the sub-block
// that contains them, strictly in queue order; each kind and controller does
// what it should, and operands of any size stay harmless.

#include <gtest/gtest.h>

#include "voice_fixture.h"

namespace ondrel::testing {
namespace {

// A sub-block is 16 frames. The first covers frames 0 to 15 and also takes an event due at frame
// 16; one due at frame 17 waits for the second.
TEST(SaxEvents, AnEventDueAtTheFirstSampleAfterASubBlockIsTakenBeforeIt) {
  Rig a;
  a.breath(16, 100);
  a.render(16);
  EXPECT_DOUBLE_EQ(st(a.sax()).input.breathTarget, 100 / 127.0);

  Rig b;
  b.breath(17, 100);
  b.render(16);
  EXPECT_EQ(st(b.sax()).input.breathTarget, 0);
  b.render(16);
  EXPECT_DOUBLE_EQ(st(b.sax()).input.breathTarget, 100 / 127.0);
}

TEST(SaxEvents, ANotYetDueEventHoldsBackEverythingBehindIt) {
  Rig rig;
  rig.breath(1000, 50);
  rig.breath(0, 127);  // pushed behind a later event: waits for it
  // 960 frames end short of the event at 1000, so neither is taken. The next 64 reach it: the
  // sub-block starting at 992 takes 50 and then 127, and the later value stands.
  rig.render(960);
  EXPECT_EQ(st(rig.sax()).input.breathTarget, 0);
  rig.render(64);
  EXPECT_DOUBLE_EQ(st(rig.sax()).input.breathTarget, 1.0);
}

TEST(SaxEvents, TheFirstSoundComesInTheSubBlockOfItsNoteOn) {
  Rig rig;
  rig.cfg().set(ParamId::attackFadeMs, 1);
  rig.breath(0, 127);
  // Due at the end of the sub-block that starts at 144 (144 + 16 = 160), so sound may begin from
  // frame 144 on, ahead of the event's own frame.
  rig.noteOn(160, 60);
  const auto out = rig.render(400);
  EXPECT_EQ(peakAbs(out, 0, 144), 0);
  EXPECT_GT(peakAbs(out, 144, 400), 0.01);
}

TEST(SaxEvents, VelocityZeroIsANoteOffAndARepeatedKeyMovesToTheEnd) {
  Rig rig;
  rig.cfg().set(ParamId::noteSettleMs, 0);
  rig.breath(0, 127);
  rig.noteOn(0, 60);
  rig.noteOn(100, 62);
  // Key 60 is already held: it leaves the front and joins the end, turning {60, 62} into {62, 60}
  // with no duplicate.
  rig.noteOn(200, 60);
  rig.render(300);
  EXPECT_EQ(st(rig.sax()).held, std::vector<int>({62, 60}));
  rig.noteOn(400, 62, 0);
  rig.render(200);
  EXPECT_EQ(st(rig.sax()).held, std::vector<int>({60}));
}

TEST(SaxEvents, ANoteSoonAfterAReleaseSlursOnlyWithTheLegatoSwitch) {
  for (bool legatoSwitch : {false, true}) {
    Rig rig;
    rig.cfg().set(ParamId::legatoCC, 68);
    // With no grace time, the value of controller 68 is the one thing that differs between the two
    // runs: on, the second note joins the first attack; off, it makes a second attack.
    rig.cfg().set(ParamId::legatoGraceMs, 0);
    rig.cfg().set(ParamId::noteSettleMs, 0);
    rig.cfg().set(ParamId::breathThreshold, 0.02);
    rig.cc(0, 68, legatoSwitch ? 127 : 0);
    rig.breath(0, 127);
    rig.noteOn(0, 60);
    rig.noteOff(9600, 60);
    rig.noteOn(9600 + 1440, 62);  // 30 ms later
    rig.render(12000);
    EXPECT_EQ(st(rig.sax()).probe.slurs, legatoSwitch ? 1 : 0);
    EXPECT_EQ(st(rig.sax()).probe.attacks, legatoSwitch ? 1 : 2);
  }
}

// A breathCC of -1 accepts controllers 2, 11 and 74 alike, a controller number accepts that one,
// and 128 leaves breath to pressure events, so controllers 2 and 74 are merely recorded.
struct BreathCase {
  int breathCC;
  int controller;
  bool isBreath;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// BreathCase; without it a failing case prints as raw bytes.
void PrintTo(const BreathCase& c, std::ostream* os) {
  *os << "breathCC " << c.breathCC << ", controller " << c.controller;
}

class SaxBreathController : public ::testing::TestWithParam<BreathCase> {};

TEST_P(SaxBreathController, BreathControllersSetTheTargetOthersAreRecorded) {
  const BreathCase& c = GetParam();
  Rig rig;
  rig.cfg().set(ParamId::breathCC, c.breathCC);
  rig.cc(0, c.controller, 90);
  rig.render(16);
  Sax& sax = rig.sax();
  if (c.isBreath) {
    EXPECT_DOUBLE_EQ(st(sax).input.breathTarget, 90 / 127.0);
    // Breath is kept out of the last-controller telemetry, which stays at its initial 0.
    EXPECT_EQ(sax.tele.get(TL::lastCtl), 0);
  } else {
    EXPECT_EQ(st(sax).input.breathTarget, 0);
    EXPECT_EQ(sax.tele.get(TL::lastCtl), c.controller);
    EXPECT_EQ(sax.tele.get(TL::lastCtlVal), 90);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, SaxBreathController,
                         ::testing::Values(BreathCase{-1, 2, true}, BreathCase{-1, 11, true},
                                           BreathCase{-1, 74, true}, BreathCase{2, 2, true},
                                           BreathCase{2, 11, false}, BreathCase{128, 2, false},
                                           BreathCase{128, 74, false}, BreathCase{7, 7, true}));

TEST(SaxEvents, PressureIsBreathOnlyWhenTheSettingSaysSo) {
  Rig rig;
  rig.cfg().set(ParamId::breathCC, 128);
  rig.push(0, EvKind::pressure, 100, 0);
  rig.render(16);
  EXPECT_DOUBLE_EQ(st(rig.sax()).input.breathTarget, 100 / 127.0);
  EXPECT_EQ(st(rig.sax()).input.overblow, 0);

  Rig other;
  // Here breathCC keeps its default, so the same pressure goes to the overblow input; 100 / 127 is
  // about 0.79, enough to trigger the assigned action once.
  other.cfg().setOption("fnOverblow", "nextProfile");
  other.push(0, EvKind::pressure, 100, 0);
  other.render(16);
  EXPECT_EQ(st(other.sax()).input.breathTarget, 0);
  EXPECT_DOUBLE_EQ(st(other.sax()).input.overblow, 100 / 127.0);
  EXPECT_EQ(other.sax().tele.get(TL::appNext), 1);  // the overblow input crossed its threshold
}

TEST(SaxEvents, BiteNeverShowsAsLastControllerButFunctionKeysDo) {
  Rig rig;
  rig.cc(0, 1, 100);   // bite
  rig.cc(0, 80, 100);  // fnKey1, growl by default
  rig.render(16);
  Sax& sax = rig.sax();
  EXPECT_DOUBLE_EQ(st(sax).input.bite, 100 / 127.0);
  EXPECT_EQ(sax.tele.get(TL::lastCtl), 80);
  EXPECT_DOUBLE_EQ(st(sax).fn.value[0], 100 / 127.0);
  EXPECT_EQ(sax.tele.get(TL::fnState), 1);

  // With no action the key falls through: recorded, nothing else.
  rig.cfg().setOption("fnKey1", "none");
  rig.cc(0, 80, 20);
  rig.render(16);
  // A key without an action does not write its value, so the 100 from before remains although 20
  // arrived.
  EXPECT_DOUBLE_EQ(st(sax).fn.value[0], 100 / 127.0);
  EXPECT_EQ(sax.tele.get(TL::lastCtlVal), 20);
}

// The counters add up over the whole sequence. What decides is the distance from the previous
// program modulo 128: 1 counts as next, while 127, 64 and 117 (from 10 to 127) count as previous.
TEST(SaxEvents, ProgramChangesStepStylesByTheirDirection) {
  struct Step {
    int program;
    int next, prev;
  };
  // The first counts next; 10 -> 11 next; 11 -> 10 previous; 127 -> 0 next; 0 -> 64 previous; same: nothing.
  const Step steps[] = {{10, 1, 0}, {11, 2, 0}, {10, 2, 1}, {127, 2, 2}, {0, 3, 2}, {64, 3, 3}, {64, 3, 3}};
  Rig rig;
  for (const Step& s : steps) {
    rig.push(0, EvKind::program, s.program, 0);
    rig.render(16);
    EXPECT_EQ(rig.sax().tele.get(TL::appNext), s.next) << s.program;
    EXPECT_EQ(rig.sax().tele.get(TL::appPrev), s.prev) << s.program;
    // The offset of 1000 keeps programs apart from controller numbers, which end at 127.
    EXPECT_EQ(rig.sax().tele.get(TL::lastCtl), 1000 + s.program);
    EXPECT_EQ(rig.sax().tele.get(TL::lastCtlVal), 127);
  }
  rig.cfg().setOption("fnProgram", "none");
  rig.push(0, EvKind::program, 3, 0);
  rig.render(16);
  EXPECT_EQ(rig.sax().tele.get(TL::appNext), 3);
  EXPECT_EQ(rig.sax().tele.get(TL::lastCtl), 1003);
}

TEST(SaxEvents, BendCoversItsRangeInCents) {
  Rig rig;
  rig.push(0, EvKind::bend, 0, 16383);
  rig.render(16);
  // Bend is centred on 8192, so the top value 16383 is 8191 steps up and falls just short of the
  // full 2400 cents, while 0 is 8192 steps down and reaches -2400 exactly.
  EXPECT_DOUBLE_EQ(rig.sax().tele.get(TL::bendCents), 2400.0 * 8191 / 8192);
  rig.push(0, EvKind::bend, 0, 0);
  rig.render(16);
  EXPECT_DOUBLE_EQ(rig.sax().tele.get(TL::bendCents), -2400.0);
}

TEST(SaxEvents, AnOctaveKeyMovesTheSoundingNoteAndBackThroughLegato) {
  Rig rig;
  rig.cfg().set(ParamId::noteSettleMs, 0);
  rig.cfg().setOption("fnKey3", "octUp");
  rig.breath(0, 127);
  rig.noteOn(0, 60);
  // Controller 82 is fnKey3. Frame 9600 is the end of the render below, so its last sub-block,
  // starting at 9584, already takes the key.
  rig.cc(9600, 82, 127);
  rig.render(9600);
  Sax& sax = rig.sax();
  EXPECT_EQ(st(sax).fn.semis, 12);
  // The source is looked up through main each time, since a slur may hand the note to another
  // source. The key pressed is still 60; the octave is added to the pitch played.
  EXPECT_EQ(st(sax).src[st(sax).main].playMidi, 72);
  EXPECT_EQ(st(sax).probe.slurs, 1);
  EXPECT_EQ(sax.tele.get(TL::fnSemis), 12);
  EXPECT_EQ(sax.tele.get(TL::fnState), 16);
  rig.cc(19200, 82, 0);
  rig.render(9600);
  EXPECT_EQ(st(sax).fn.semis, 0);
  EXPECT_EQ(st(sax).src[st(sax).main].playMidi, 60);
  EXPECT_EQ(st(sax).probe.slurs, 2);
}

TEST(SaxEvents, AllNotesOffSilencesButOnlyTheFirstOfTwoCloseOnesInhales) {
  Rig rig({}, true);  // a bank with noise clips
  rig.cfg().set(ParamId::inhaleDb, -38);
  rig.breath(0, 127);
  rig.noteOn(0, 60);
  rig.cc(9600, 123, 0);
  // Falls due at the very end of the second render, 0.3 s after the first.
  rig.cc(9600 + samples(0.3), 123, 0);
  rig.render(9600);
  Sax& sax = rig.sax();
  EXPECT_EQ(st(sax).input.breathTarget, 0);
  EXPECT_TRUE(st(sax).held.empty());
  EXPECT_TRUE(st(sax).src[st(sax).main].released);
  // The inhale is stamped with the start of the sub-block that took the event, 9600 - 16, not with
  // the event's own frame.
  EXPECT_EQ(st(sax).noiseClips.lastInhaleAt, 9584);
  int inhales = 0;
  for (const auto& v : st(sax).noiseClips.voices) inhales += v.active && v.tag == NoiseVoice::inhaleTag;
  EXPECT_EQ(inhales, 1);
  rig.render(samples(0.3));
  // The second event has been taken by now; an unchanged stamp shows that it started no inhale.
  EXPECT_EQ(st(sax).noiseClips.lastInhaleAt, 9584);
}

TEST(SaxEvents, HugeOperandsStayHarmless) {
  // Operands beyond any MIDI range, with folding off, the widest bend and every
  // function key an octave up: the voice keeps its reads inside the bank.
  Rig rig;
  rig.cfg().set(ParamId::octaveFold, 0);
  rig.cfg().set(ParamId::bendRange, 48);
  for (const char* key : {"fnKey1", "fnKey2", "fnKey3"}) rig.cfg().setOption(key, "octUp");
  rig.push(0, EvKind::cc, 2, 1'000'000);
  // The note number needs more than 32 bits, so narrowing it before the limit is applied could
  // turn it into an ordinary note.
  rig.push(0, EvKind::noteOn, 1'000'000'000'000LL, 1'000'000);
  rig.push(0, EvKind::bend, 0, 1'000'000);
  for (int k : {80, 81, 82}) rig.push(0, EvKind::cc, k, 127);
  rig.push(0, EvKind::program, std::numeric_limits<std::int64_t>::max(), 0);
  const auto out = rig.renderSeconds(0.2);
  Sax& sax = rig.sax();
  // Each operand is limited to its range: the note to 127, and the breath to 1.0 instead of
  // 1'000'000 / 127.
  EXPECT_EQ(st(sax).notes.mainNote, 127);
  EXPECT_DOUBLE_EQ(st(sax).input.breathTarget, 1.0);
  // With folding off, note 127 plus three octave keys and the bend asks for far more than the
  // playback rate allows, so the rate rests exactly on its cap.
  EXPECT_EQ(st(sax).src[st(sax).main].rate, Sax::kMaxRate);
  // Even at that rate the read position has to wrap within the loop of the recording in use.
  EXPECT_LT(st(sax).src[st(sax).main].pos, static_cast<double>(rig.bank()->notes()[19].loopLen));
  for (float x : out) ASSERT_TRUE(std::isfinite(x));
  EXPECT_LE(peakAbs(out, 0, out.size()), 1.0);
}

}  // namespace
}  // namespace ondrel::testing
