/*
 * Runs packets through appendCaptureLines and compares the appended text, character for character,
 * with the text each table row expects. gtest calls the one test body once per row, with a fresh
 * empty string each time, so no row depends on another. The returned number is checked against the
 * text itself and has no column of its own. A failing row is printed by its description.
 */
#include "host/midi/capture_lines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace ondrel {
namespace {

struct CaptureLineCase {
  const char* what;
  double t;
  std::vector<std::uint8_t> packet;
  const char* lines;
};
void PrintTo(const CaptureLineCase& c, std::ostream* os) { *os << c.what; }

class CaptureLinesTable : public ::testing::TestWithParam<CaptureLineCase> {};

TEST_P(CaptureLinesTable, WritesTheLines) {
  std::string out;
  const auto n = appendCaptureLines(out, GetParam().t, GetParam().packet);
  EXPECT_EQ(out, GetParam().lines) << GetParam().what;
  // The return value has to equal the newlines written: the packet 0xB0 2 64 0xB0 11 70 gives 2,
  // an empty packet 0.
  EXPECT_EQ(n, static_cast<std::size_t>(std::count(out.begin(), out.end(), '\n')));
}

// Times are rounded to five decimals, so 12.345678 becomes 12.34568, and a negative time keeps its
// sign. Bytes without a status go three to a line, hence 60 0 62 and then 0 alone.
INSTANTIATE_TEST_SUITE_P(
    Packets, CaptureLinesTable,
    ::testing::Values(
        CaptureLineCase{"a note-on", 2.5, {0x90, 60, 100}, "{\"t\":2.50000,\"bytes\":[144,60,100]}\n"},
        CaptureLineCase{"two control changes share the time",
             12.345678,
             {0xB0, 2, 64, 0xB0, 11, 70},
             "{\"t\":12.34568,\"bytes\":[176,2,64]}\n{\"t\":12.34568,\"bytes\":[176,11,70]}\n"},
        CaptureLineCase{"program change takes two bytes", 0, {0xC0, 5}, "{\"t\":0.00000,\"bytes\":[192,5]}\n"},
        CaptureLineCase{"channel pressure then a note", 1, {0xD2, 9, 0x80, 60, 0},
             "{\"t\":1.00000,\"bytes\":[210,9]}\n{\"t\":1.00000,\"bytes\":[128,60,0]}\n"},
        CaptureLineCase{"exclusive data stays in one line", 0, {0xF0, 1, 2, 0xF7}, "{\"t\":0.00000,\"bytes\":[240,1,2,247]}\n"},
        CaptureLineCase{"a system byte keeps the rest of the packet", 0, {0xF8, 0x90, 60, 100},
             "{\"t\":0.00000,\"bytes\":[248,144,60,100]}\n"},
        CaptureLineCase{"running-status data is cut in threes", 0, {60, 0, 62, 0},
             "{\"t\":0.00000,\"bytes\":[60,0,62]}\n{\"t\":0.00000,\"bytes\":[0]}\n"},
        CaptureLineCase{"a message cut by the packet's end", 0, {0xB0, 2, 64, 0xE0, 0},
             "{\"t\":0.00000,\"bytes\":[176,2,64]}\n{\"t\":0.00000,\"bytes\":[224,0]}\n"},
        CaptureLineCase{"a packet stamped before the start", -0.0025, {0x90, 60, 100}, "{\"t\":-0.00250,\"bytes\":[144,60,100]}\n"},
        CaptureLineCase{"an empty packet writes nothing", 1, {}, ""}));

}  // namespace
}  // namespace ondrel
