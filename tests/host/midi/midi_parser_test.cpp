/*
 * Feeds raw MIDI bytes to a MidiParser and compares the events that come out. Each table case
 * gives its packets in order to one fresh parser and joins what the feed() calls return, so a
 * message may start in one packet and finish in another. A separate test reads status and
 * dataCount between calls, the state that carries a half-received message over.
 */
#include "host/midi/midi_parser.h"

#include <gtest/gtest.h>

#include <vector>

namespace ondrel {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Packets = std::vector<Bytes>;

Ev on(int n, int v) { return Ev{0, EvKind::noteOn, n, v}; }
Ev off(int n) { return Ev{0, EvKind::noteOff, n, 0}; }
Ev cc(int c, int v) { return Ev{0, EvKind::cc, c, v}; }

struct ParserCase {
  const char* what;
  Packets packets;  // fed one after the other into one parser
  std::vector<Ev> events;
};
// GoogleTest finds this by argument-dependent lookup, so a failing case shows its description
// instead of a dump of the struct's bytes.
void PrintTo(const ParserCase& c, std::ostream* os) { *os << c.what; }

class MidiParserTable : public ::testing::TestWithParam<ParserCase> {};

TEST_P(MidiParserTable, ProducesTheEvents) {
  MidiParser parser;
  std::vector<Ev> got;
  // The results are joined, so a case fixes the order of the events but not which packet completed
  // each one.
  for (const auto& p : GetParam().packets) {
    auto evs = parser.feed(p);
    got.insert(got.end(), evs.begin(), evs.end());
  }
  EXPECT_EQ(got, GetParam().events) << GetParam().what;
}

// Bend data comes low seven bits first: 0x00, 0x40 gives 0 + 64 * 128 = 8192, the centre, and
// 0x7F, 0x7F gives 127 + 127 * 128 = 16383. The second bend of the extremes case has no status
// byte of its own and relies on running status.
INSTANTIATE_TEST_SUITE_P(
    Bytes, MidiParserTable,
    ::testing::Values(
        ParserCase{"running status, note-on velocity 0 is a note-off", {{0x90, 60, 100, 62, 0}}, {on(60, 100), off(62)}},
        ParserCase{"a message split across packets", {{0xB0, 2}, {64}}, {cc(2, 64)}},
        ParserCase{"status alone, data in the next packets", {{0x93}, {60}, {90}}, {on(60, 90)}},
        ParserCase{"a clock byte between status and data changes nothing", {{0x90, 0xF8, 60, 0xFE, 100}}, {on(60, 100)}},
        ParserCase{"real-time bytes inside exclusive data", {{0xF0, 1, 0xF8, 2, 0xF7, 0x80, 61, 5}}, {off(61)}},
        ParserCase{"exclusive data alone produces nothing", {{0xF0, 1, 2, 3, 0xF7}}, {}},
        ParserCase{"exclusive data ended by a status byte", {{0xF0, 1, 2, 0x90, 60, 100}}, {on(60, 100)}},
        ParserCase{"exclusive data spanning packets", {{0xF0, 1, 2}, {3, 4}, {0xF7, 0xB0, 11, 70}}, {cc(11, 70)}},
        ParserCase{"song position cancels running status", {{0x90, 60, 100, 0xF2, 1, 2, 62, 100}}, {on(60, 100)}},
        ParserCase{"tune request cancels running status", {{0xB0, 2, 10, 0xF6, 2, 20}}, {cc(2, 10)}},
        ParserCase{"a stray data byte without status", {{5, 6, 0xB0, 1, 2}}, {cc(1, 2)}},
        ParserCase{"a new status discards a partial message", {{0x90, 60, 0xB0, 7, 100}}, {cc(7, 100)}},
        ParserCase{"pitch bend, channel not reported", {{0xE3, 0x00, 0x40}}, {Ev{0, EvKind::bend, 0, 8192}}},
        ParserCase{"pitch bend extremes", {{0xE0, 0, 0, 0x7F, 0x7F}}, {Ev{0, EvKind::bend, 0, 0}, Ev{0, EvKind::bend, 0, 16383}}},
        ParserCase{"program change and channel pressure take one data byte",
             {{0xC5, 7, 8, 0xD0, 40, 41}},
             {Ev{0, EvKind::program, 7, 0}, Ev{0, EvKind::program, 8, 0}, Ev{0, EvKind::pressure, 40, 0},
              Ev{0, EvKind::pressure, 41, 0}}},
        ParserCase{"note-off drops the release velocity", {{0x8F, 64, 99}}, {off(64)}},
        ParserCase{"polyphonic key pressure produces nothing", {{0xA0, 60, 50, 0x90, 60, 1}}, {on(60, 1)}},
        ParserCase{"every channel is merged", {{0x90, 60, 100, 0x9F, 61, 100}}, {on(60, 100), on(61, 100)}}));

TEST(MidiParser, KeepsItsStateBetweenCalls) {
  MidiParser parser;
  EXPECT_TRUE(parser.feed(Bytes{0xB0, 2}).empty());
  EXPECT_EQ(parser.status, 0xB0);
  EXPECT_EQ(parser.dataCount, 1);
  // 64 completes the controller message begun in the previous call; 2 and 65 then form a second
  // one under the same 0xB0.
  EXPECT_EQ(parser.feed(Bytes{64, 2, 65}), (std::vector<Ev>{cc(2, 64), cc(2, 65)}));
  EXPECT_EQ(parser.status, 0xB0);  // running status survives
}

}  // namespace
}  // namespace ondrel
