// A cycle of JACK MIDI input that is the last cycle's again (a sender that
// missed a cycle left its buffer as it was) is known; anything else is not.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/midi/cycle_echo.h"

namespace ondrel::testing {
namespace {

struct Event {
  std::uint32_t frame;
  std::vector<std::uint8_t> bytes;
};
using Cycle = std::vector<Event>;

struct EchoCase {
  std::string name;
  std::vector<Cycle> cycles;
  std::vector<bool> repeats;  // what end() says of each
};

void PrintTo(const EchoCase& c, std::ostream* os) { *os << c.name; }

class CycleEchoCases : public ::testing::TestWithParam<EchoCase> {};

TEST_P(CycleEchoCases, KnowsARepeatedCycle) {
  CycleEcho echo;
  std::vector<bool> got;
  for (const Cycle& cycle : GetParam().cycles) {
    echo.begin();
    for (const Event& e : cycle) echo.add(e.frame, e.bytes);
    got.push_back(echo.end());
  }
  EXPECT_EQ(got, GetParam().repeats);
}

const Cycle kNote = {{5, {0xB0, 2, 100}}, {70, {0x90, 62, 90}}};
const std::vector<std::uint8_t> kLong(CycleEcho::kBytes, 0x7F);

INSTANTIATE_TEST_SUITE_P(
    Cases, CycleEchoCases,
    ::testing::Values(EchoCase{"theSameEventsAgainAreARepeat", {kNote, kNote, kNote}, {false, true, true}},
                      EchoCase{"anEmptyCycleIsNone", {{}, {}}, {false, false}},
                      EchoCase{"anEmptyCycleBetweenEndsIt", {kNote, {}, kNote}, {false, false, false}},
                      EchoCase{"anotherFrameIsNone", {kNote, {{5, {0xB0, 2, 100}}, {71, {0x90, 62, 90}}}}, {false, false}},
                      EchoCase{"anotherValueIsNone", {kNote, {{5, {0xB0, 2, 101}}, {70, {0x90, 62, 90}}}}, {false, false}},
                      EchoCase{"oneEventLessIsNone", {kNote, {{5, {0xB0, 2, 100}}}}, {false, false}},
                      EchoCase{"aCycleTooBusyToRememberIsNeverARepeat",
                               {{{0, kLong}}, {{0, kLong}}, {{0, kLong}}},
                               {false, false, false}}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace ondrel::testing
