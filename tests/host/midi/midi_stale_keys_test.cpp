// Keys whose note-off may have been lost: held across a gap the MIDI service
// reports, or shown by a second note-on of a held key. The receive path lets
// go of them (a note-off before the next event) once the breath has rested
// long enough, and leaves every key alone while the player blows.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/midi/stale_keys.h"
#include "midi_fixture.h"

namespace ondrel::testing {
namespace {

// One step of a case: bytes from the controller, a gap the service reports,
// or time passing.
struct Step {
  enum Kind { bytes, gap, wait } kind;
  std::vector<std::uint8_t> data{};
  double seconds = 0;
};
Step in(std::vector<std::uint8_t> data) { return Step{Step::bytes, std::move(data)}; }
Step gap() { return Step{Step::gap}; }
Step wait(double seconds) { return Step{Step::wait, {}, seconds}; }

struct StaleCase {
  std::string name;
  std::vector<Step> steps;
  std::vector<int> letGo;  // note-offs the receive path added, in order
};

void PrintTo(const StaleCase& c, std::ostream* os) { *os << c.name; }

class MidiStaleKeys : public MidiFixture, public ::testing::WithParamInterface<StaleCase> {};

TEST_P(MidiStaleKeys, LetsGoOfWhatIsStaleOnlyAfterARest) {
  cfg.set(ParamId::flushSeconds, 0);
  fake->setSources({FakeMidiSystem::source(1, "Lumaro PRO", "usb")});
  make();
  mgr->start();
  std::size_t fromController = 0;
  for (const Step& s : GetParam().steps) {
    if (s.kind == Step::gap) fake->reportGap();
    if (s.kind == Step::wait) advance(s.seconds);
    if (s.kind == Step::bytes) {
      fake->deliver(s.data);
      ++fromController;
    }
  }
  // Every message the controller sent arrives, in order; the added
  // note-offs come before the event that found them stale.
  const auto got = events();
  std::vector<int> added;
  std::size_t passed = 0;
  std::size_t c = 0;
  for (const Step& s : GetParam().steps) {
    if (s.kind != Step::bytes) continue;
    while (c < got.size() && got[c].kind == EvKind::noteOff && !(s.data[0] == 0x80 && got[c].a == s.data[1])) {
      added.push_back(static_cast<int>(got[c].a));
      ++c;
    }
    ASSERT_LT(c, got.size());
    ++c;
    ++passed;
  }
  EXPECT_EQ(c, got.size());
  EXPECT_EQ(passed, fromController);
  EXPECT_EQ(added, GetParam().letGo);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MidiStaleKeys,
    ::testing::Values(
        // The note-off of 60 was in the lost cycle; the player blows again
        // after a rest: 60 goes before the new breath reaches the voice.
        StaleCase{"aKeyHeldAcrossAGapGoesAfterARest",
                  {in({0xB0, 2, 100}), in({0x90, 60, 90}), gap(), in({0x90, 62, 90}), in({0x80, 62, 0}),
                   in({0xB0, 2, 0}), wait(0.6), in({0xB0, 2, 90}), in({0x90, 64, 90})},
                  {60}},
        // Without a gap a key held through a rest is the player's (a
        // keyboard with a breath controller).
        StaleCase{"withoutAGapAHeldKeyStays",
                  {in({0xB0, 2, 100}), in({0x90, 60, 90}), in({0xB0, 2, 0}), wait(2), in({0xB0, 2, 90})},
                  {}},
        // While the player blows, a fallback to an older key is legato.
        StaleCase{"whileBlowingNothingGoes",
                  {in({0xB0, 2, 100}), in({0x90, 60, 90}), gap(), in({0x90, 62, 90}), wait(2), in({0x80, 62, 0}),
                   in({0xB0, 2, 80})},
                  {}},
        // A tongued dip is no rest.
        StaleCase{"aShortDipIsNoRest",
                  {in({0xB0, 2, 100}), in({0x90, 60, 90}), gap(), in({0xB0, 2, 10}), wait(0.3), in({0xB0, 2, 90})},
                  {}},
        // A key released after the gap is no longer held: nothing to let go.
        StaleCase{"aKeyReleasedAfterTheGapIsNotLetGoAgain",
                  {in({0xB0, 2, 100}), in({0x90, 60, 90}), gap(), in({0x80, 60, 0}), in({0xB0, 2, 0}), wait(1),
                   in({0xB0, 2, 90})},
                  {}},
        // A second note-on of 62 shows a lost note-off: 60, held before it,
        // goes after the rest; 62, pressed again, is the player's.
        StaleCase{"aSecondNoteOnOfAHeldKeyMakesTheOthersSuspect",
                  {in({0xB0, 2, 100}), in({0x90, 60, 90}), in({0x90, 62, 90}), in({0x90, 62, 90}), in({0xB0, 2, 0}),
                   wait(0.6), in({0xB0, 2, 90})},
                  {60}},
        // All notes off empties the voice's list: nothing is left to go.
        StaleCase{"allNotesOffLeavesNothingStale",
                  {in({0xB0, 2, 100}), in({0x90, 60, 90}), gap(), in({0xB0, 123, 0}), in({0xB0, 2, 0}), wait(1),
                   in({0xB0, 2, 90})},
                  {}}),
    [](const auto& info) { return info.param.name; });

TEST(StaleKeysRules, TheRestIsTimedFromTheFirstRestingValue) {
  StaleKeys keys;
  std::vector<int> letGo;
  auto collect = [&](int note) { letGo.push_back(note); };
  keys.before(Ev{0, EvKind::noteOn, 60, 90}, std::nullopt, 0.0, collect);
  keys.inputLost();
  EXPECT_TRUE(keys.suspect(60));
  keys.before(Ev{0, EvKind::cc, 2, 5}, 5, 1.0, collect);
  keys.before(Ev{0, EvKind::cc, 2, 0}, 0, 1.3, collect);  // still resting since 1.0
  keys.before(Ev{0, EvKind::cc, 2, 3}, 3, 1.49, collect);
  EXPECT_TRUE(letGo.empty());
  keys.before(Ev{0, EvKind::cc, 2, 3}, 3, 1.5, collect);
  EXPECT_EQ(letGo, std::vector<int>{60});
  EXPECT_FALSE(keys.held(60));
  EXPECT_EQ(keys.letGoCount(), 1);
}

}  // namespace
}  // namespace ondrel::testing
