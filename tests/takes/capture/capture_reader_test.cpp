/*
 * Pins down how a MIDI capture log, one JSON object per line, turns into typed events, and how the
 * files stored beside it are found and read. Single lines go through parseCaptureLine, whole texts
 * through parseCapture and files through readCapture, so the rules for one message are tested
 * apart from sorting, counting and file errors. A line or settings document that can't be used
 * gives an empty optional, whereas a log that can't be read, or is over the size limit, throws.
 * Tests that touch the disk make their own TempDir and share no files.
 */
#include "takes/capture/capture_reader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <system_error>

#include "support/damaged_files.h"
#include "support/temp_dir.h"

namespace ondrel {
namespace {

using testing::TempDir;

struct LineCase {
  const char* line;
  // Empty means the line must give no event. The optional is compared whole, so a wrong event and
  // a missing one both fail.
  std::optional<CaptureEvent> event;
};

// The low four bits of a channel message's status are the channel and don't reach the event: 144
// and 153 both give noteOn. Velocity 0 turns a note-on into noteOff. Bend joins two 7-bit values,
// low one first: [224,0,64] is 0 + 64 × 128 = 8192, and [239,127,127] is 127 + 127 × 128 = 16383.
// Times run from 0 up to but not including 86400, and fractions in bytes are cut, not rounded:
// 100.7 gives 100.
TEST(CaptureReader, MessageTable) {
  const LineCase cases[] = {
      {R"({"t":0.50000,"bytes":[144,60,0]})", CaptureEvent{0.5, EvKind::noteOff, 60, 0}},
      {R"({"t":0.5,"bytes":[144,60,100]})", CaptureEvent{0.5, EvKind::noteOn, 60, 100}},
      {R"({"t":1.25000,"bytes":[224,0,64]})", CaptureEvent{1.25, EvKind::bend, 0, 8192}},
      {R"({"t":1,"bytes":[239,127,127]})", CaptureEvent{1, EvKind::bend, 0, 16383}},
      {R"({"t":2,"bytes":[153,62,90]})", CaptureEvent{2, EvKind::noteOn, 62, 90}},  // channel 10
      {R"({"t":2,"bytes":[128,62]})", CaptureEvent{2, EvKind::noteOff, 62, 0}},
      {R"({"t":2,"bytes":[131,62,64,1]})", CaptureEvent{2, EvKind::noteOff, 62, 0}},  // extra bytes ignored
      {R"({"t":2,"bytes":[178,2,99]})", CaptureEvent{2, EvKind::cc, 2, 99}},
      {R"({"t":2,"bytes":[208,40,99]})", CaptureEvent{2, EvKind::pressure, 40, 0}},
      {R"({"t":2,"bytes":[144.9,60.2,100.7],"x":1})", CaptureEvent{2, EvKind::noteOn, 60, 100}},
      {R"({"t":86399.99999,"bytes":[176,7,1]})", CaptureEvent{86399.99999, EvKind::cc, 7, 1}},
      {R"({"t":0,"bytes":[176,7,1]})", CaptureEvent{0, EvKind::cc, 7, 1}},
      // No event.
      {R"({"t":3,"bytes":[60,100]})", std::nullopt},  // running status
      {R"({"t":3,"bytes":[192,5]})", std::nullopt},   // program change
      {R"({"t":3,"bytes":[160,60,5]})", std::nullopt},
      {R"({"t":3,"bytes":[240,1,2,247]})", std::nullopt},
      {R"({"t":3,"bytes":[248]})", std::nullopt},
      {R"({"t":3,"bytes":[176,7]})", std::nullopt},  // too short
      {R"({"t":3,"bytes":[144,60]})", std::nullopt},
      {R"({"t":3,"bytes":[224,0]})", std::nullopt},
      {R"({"t":3,"bytes":[128]})", std::nullopt},
      {R"({"t":3,"bytes":[]})", std::nullopt},
      {R"({"t":3,"bytes":[144,256,1]})", std::nullopt},
      {R"({"t":3,"bytes":[144,-1,1]})", std::nullopt},
      {R"({"t":3,"bytes":[144,1e300,1]})", std::nullopt},
      {R"({"t":3,"bytes":[144,"60",1]})", std::nullopt},
      {R"({"t":3,"bytes":[144,true,1]})", std::nullopt},
      {R"({"t":3,"bytes":"144"})", std::nullopt},
      {R"({"t":86400,"bytes":[144,60,1]})", std::nullopt},
      {R"({"t":-0.1,"bytes":[144,60,1]})", std::nullopt},
      {R"({"t":1e400,"bytes":[144,60,1]})", std::nullopt},
      {R"({"t":"1","bytes":[144,60,1]})", std::nullopt},
      {R"({"bytes":[144,60,1]})", std::nullopt},
      {R"([1,2])", std::nullopt},
      {R"({"t":1,"bytes":[144,60,1])", std::nullopt},
      {"garbage", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(parseCaptureLine(c.line), c.event);
  }
}

TEST(CaptureReader, SortsStablyCountsLinesAndKeepsTheBytes) {
  const std::string log =
      "{\"t\":2,\"bytes\":[144,62,90]}\n"
      "\n"
      "{\"t\":1,\"bytes\":[144,60,90]}\n"
      "{\"t\":3,\"bytes\":[192,5]}\n"
      "not json\n"
      "{\"t\":1,\"bytes\":[176,2,50]}\n"
      "{\"t\":1,\"bytes\":[128,60]}\n";
  // Seven lines, one of them blank, count as 6: a line that gives no event, like the program
  // change or the broken one, is still counted.
  const Capture cap = parseCapture(log);
  EXPECT_EQ(cap.lines, 6);
  ASSERT_EQ(cap.events.size(), 4u);
  // The three events at t = 1 keep their order in the log: note on, breath, note off. An unstable
  // sort could put the release before its own note.
  EXPECT_EQ(cap.events[0], (CaptureEvent{1, EvKind::noteOn, 60, 90}));
  EXPECT_EQ(cap.events[1], (CaptureEvent{1, EvKind::cc, 2, 50}));
  EXPECT_EQ(cap.events[2], (CaptureEvent{1, EvKind::noteOff, 60, 0}));
  EXPECT_EQ(cap.events[3], (CaptureEvent{2, EvKind::noteOn, 62, 90}));
  EXPECT_EQ(cap.first, 1);
  // The latest event sets the end, not the latest line: the program change at t = 3 gives no
  // event, so the capture ends at 2.
  EXPECT_EQ(cap.last, 2);
  EXPECT_EQ(cap.data, log);

  const Capture none = parseCapture("{\"t\":3,\"bytes\":[192,5]}\n\n");
  EXPECT_EQ(none.lines, 1);
  EXPECT_TRUE(none.events.empty());
  // With no events there is no earliest or latest time, and both ends read 0.
  EXPECT_EQ(none.first, 0);
  EXPECT_EQ(none.last, 0);
}

// A log of exactly `size` bytes: padded blank lines after one event.
std::filesystem::path writeLogOfSize(const TempDir& dir, const std::string& name, std::size_t size) {
  const std::string line = "{\"t\":0.25000,\"bytes\":[144,60,100]}\n";
  std::string data = line;
  // Filling with newlines adds bytes but no counted lines. `size` must be at least the length of
  // the event line, or the resize would cut it short.
  data.resize(size, '\n');
  return dir.write(name, data);
}

TEST(CaptureReader, SizeLimit) {
  TempDir dir;
  // The limit is inclusive: a log of exactly kCaptureMaxBytes is read, one byte more is refused.
  const auto atLimit = writeLogOfSize(dir, "a.midi.jsonl", kCaptureMaxBytes);
  const Capture cap = readCapture(atLimit);
  EXPECT_EQ(cap.data.size(), kCaptureMaxBytes);
  EXPECT_EQ(cap.lines, 1);
  ASSERT_EQ(cap.events.size(), 1u);
  // Removed at once so that two logs of this size don't lie on disk together.
  std::filesystem::remove(atLimit);

  const auto over = writeLogOfSize(dir, "b.midi.jsonl", kCaptureMaxBytes + 1);
  // The message is checked as well as the type, because std::system_error is also a runtime_error
  // and a failed read would pass a plain type check.
  try {
    readCapture(over);
    FAIL() << "read a log over the limit";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "capture quá lớn");
  }
}

TEST(CaptureReader, UnreadableFilesThrowTheSystemsError) {
  TempDir dir;
  EXPECT_THROW(readCapture(dir / "missing.midi.jsonl"), std::system_error);
  // A directory exists but has no contents to read as a log, so it must fail like the missing file
  // and not come back as an empty capture.
  EXPECT_THROW(readCapture(dir.path()), std::system_error);
  // A FIFO would block a reader for ever; it is refused at once.
  const auto fifo = dir / "pipe.midi.jsonl";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_THROW(readCapture(fifo), std::system_error);
}

TEST(CaptureReader, CaptureURLAndSettings) {
  TempDir dir;
  dir.write("solo.midi.jsonl", "");
  // Audio without a log beside it: the name "onlyaudio" must be refused, since it's the log that
  // makes a capture. The next two logs do exist, so their refusal comes from the name alone.
  dir.write("onlyaudio.wav", "RIFF");
  dir.write(".hidden.midi.jsonl", "");
  dir.write("x..y.midi.jsonl", "");
  EXPECT_EQ(capturePath(dir.path(), "solo"), dir / "solo.midi.jsonl");
  for (const char* refused : {".hidden", "a/b", "x..y", "", "onlyaudio", "nothing"}) {
    SCOPED_TRACE(refused);
    EXPECT_FALSE(capturePath(dir.path(), refused));
  }

  dir.write("solo.settings.json", R"({"profile":"p","mod":"alto","values":{}})");
  dir.write("list.settings.json", "[1]");
  dir.write("broken.settings.json", "{\"profile\":");
  // Valid JSON of kCaptureSettingsMaxBytes + 8 bytes, the 8 being the key, quotes and braces
  // around the filler, so only its size can rule it out.
  dir.write("big.settings.json", "{\"x\":\"" + std::string(kCaptureSettingsMaxBytes, 'a') + "\"}");
  const auto settings = captureSettings(dir.path(), "solo");
  ASSERT_TRUE(settings);
  EXPECT_EQ((*settings)["mod"], "alto");
  for (const char* absent : {"list", "broken", "big", "missing"}) {
    SCOPED_TRACE(absent);
    EXPECT_FALSE(captureSettings(dir.path(), absent));
  }
  // No writer ever opens this pipe, so a plain blocking open would hang the test instead of
  // failing it.
  ASSERT_EQ(::mkfifo((dir / "fifo.settings.json").c_str(), 0600), 0);
  EXPECT_FALSE(captureSettings(dir.path(), "fifo"));
}

// A capture's settings document, read as a whole by replays and share
// exports: a damaged one is no document; a line nested too deep is skipped.
TEST(CaptureReader, DamagedSettingsGiveNothingAndDeepLinesAreSkipped) {
  for (const auto& row : testing::damageRows()) {
    TempDir dir;
    // False means this damage wasn't made here; the row is skipped and doesn't count as a failure.
    if (!testing::makeDamaged(dir / "solo.settings.json", row.damage, R"({"profile":"p","mod":"alto","values":{}})"))
      continue;
    EXPECT_FALSE(captureSettings(dir.path(), "solo")) << row.what;
  }
  // The second line carries a valid note beside the deep value, so an event from it would show
  // that the nesting was let through. It still counts as a line.
  const Capture cap = parseCapture("{\"t\":1,\"bytes\":[144,60,90]}\n{\"t\":2,\"x\":" + testing::nestedJson(60000) +
                                   ",\"bytes\":[144,62,90]}\n");
  EXPECT_EQ(cap.lines, 2);
  ASSERT_EQ(cap.events.size(), 1u);
  EXPECT_EQ(cap.events[0].a, 60);
}

}  // namespace
}  // namespace ondrel
