// The player's state handed to a replacing engine as events.

#include <gtest/gtest.h>

#include "voice_fixture.h"

namespace ondrel::testing {
namespace {

// Copied into a vector so that one comparison checks order and length too. The local keeps begin
// and end on one object.
std::vector<Ev> listOf(const Sax& sax) {
  const LiveState s = sax.liveState();
  return {s.begin(), s.end()};
}

// Bend events carry their value in b, pressure events in a; a cc has its controller in a and its
// value in b.
Ev ev(EvKind kind, std::int64_t a, std::int64_t b) { return Ev{0, kind, a, b}; }

TEST(SaxLiveState, AnIdlePlayerIsFourEvents) {
  Rig rig({}, false);
  // With -1 here the breath is still expected, on controller 2.
  rig.cfg().set(ParamId::breathCC, -1);
  rig.cfg().set(ParamId::biteCC, 1);
  const auto list = listOf(rig.sax());
  EXPECT_EQ(list, (std::vector<Ev>{ev(EvKind::cc, 2, 0), ev(EvKind::cc, 1, 0), ev(EvKind::bend, 0, 8192),
                                   ev(EvKind::pressure, 0, 0)}));
}

TEST(SaxLiveState, CarriesBreathBiteBendPortamentoAndHeldNotes) {
  Rig rig({}, false);
  Sax& sax = rig.sax();
  st(sax).input.breathTarget = 0.5;  // 63.5, away from zero
  // 0.25 x 127 = 31.75, which rounds to 32.
  st(sax).input.bite = 0.25;
  st(sax).input.bend = -1;
  // Overblow travels as pressure when the breath uses a controller.
  st(sax).input.overblow = 1;
  st(sax).input.portaOn = true;
  // Oldest first; the note-ons keep this order and share one velocity.
  st(sax).held = {60, 64, 67};
  st(sax).input.velocity = 90;
  const auto list = listOf(sax);
  EXPECT_EQ(list, (std::vector<Ev>{ev(EvKind::cc, 2, 64), ev(EvKind::cc, 1, 32), ev(EvKind::bend, 0, 0),
                                   ev(EvKind::pressure, 127, 0), ev(EvKind::cc, 65, 127),
                                   ev(EvKind::noteOn, 60, 90), ev(EvKind::noteOn, 64, 90),
                                   ev(EvKind::noteOn, 67, 90)}));
  // The centre is 8192, but full bend up stops at 16383, the largest 14-bit value.
  st(sax).input.bend = 1;
  EXPECT_EQ(listOf(sax)[2], ev(EvKind::bend, 0, 16383));
}

TEST(SaxLiveState, BreathAsPressureAndNoBiteController) {
  Rig rig({}, false);
  // 128 sends the breath as pressure, so no second pressure event follows for overblow.
  rig.cfg().set(ParamId::breathCC, 128);
  rig.cfg().set(ParamId::biteCC, -1);
  Sax& sax = rig.sax();
  st(sax).input.breathTarget = 1;
  EXPECT_EQ(listOf(sax), (std::vector<Ev>{ev(EvKind::pressure, 127, 0), ev(EvKind::bend, 0, 8192)}));
  rig.cfg().set(ParamId::breathCC, 11);
  EXPECT_EQ(listOf(sax)[0], ev(EvKind::cc, 11, 127));
}

TEST(SaxLiveState, ReplayedIntoANewEngineTheNewestHeldNoteSounds) {
  Rig outgoing;
  outgoing.cfg().set(ParamId::noteSettleMs, 0);
  outgoing.breath(0, 100);
  outgoing.noteOn(0, 60);
  outgoing.noteOn(480, 64);
  outgoing.render(4800);
  Sax incoming(outgoing.bank(), std::make_shared<Config>(), kRate);
  // Queued before the first render, so the new engine takes them all at its start.
  for (const Ev& e : outgoing.sax().liveState()) incoming.events.push(e);
  std::vector<float> l(4800), r(4800);
  incoming.render(4800, l.data(), r.data());
  // The note-on replayed last wins, which is why the list must run from oldest to newest.
  EXPECT_EQ(st(incoming).notes.mainNote, 64);
  EXPECT_EQ(st(incoming).held, std::vector<int>({60, 64}));
  EXPECT_DOUBLE_EQ(st(incoming).input.breathTarget, 100 / 127.0);
  EXPECT_GT(peakAbs(l, 2400, 4800), 0.01);
}

}  // namespace
}  // namespace ondrel::testing
