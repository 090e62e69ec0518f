// Raw capture of the MIDI stream into a .midi.jsonl file.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <system_error>
#include <thread>

#include "common/atomic_file.h"
#include "midi_fixture.h"
#include "support/temp_dir.h"

namespace ondrel::testing {
namespace {

using namespace std::chrono_literals;

class MidiCapture : public MidiFixture {
 protected:
  TempDir dir;
  // Has to run first in a test, as it creates the manager. The flush window is set to zero so that
  // input counts from the first packet, and the source exists before the manager starts, so there
  // is something to connect to.
  void start(std::chrono::nanoseconds flushEvery = 500ms) {
    cfg.set(ParamId::flushSeconds, 0);
    fake->setSources({FakeMidiSystem::source(1, "Lumaro PRO", "usb")});
    MidiManager::Options o;
    o.captureFlushInterval = flushEvery;
    make(std::move(o));
    mgr->start();
  }
};

// The disk fills up during a capture (a file size limit stands in for it):
// the line that did not fit is dropped whole, later lines follow the last
// whole line, and the stop counts only the lines in the file and says how
// many were lost.
TEST_F(MidiCapture, AFullDiskLosesWholeLinesOnlyAndTheStopSaysHowMany) {
  start(5ms);
  const auto file = dir / "full.midi.jsonl";
  mgr->startCapture(file);
  // Waits up to 400 times 5 ms, about 2 s. The error code is checked as well because file_size
  // returns the largest possible value on failure, which would pass the comparison.
  auto flushedTo = [&](std::uintmax_t atLeast) {
    for (int i = 0; i < 400; ++i) {
      std::error_code ec;
      if (std::filesystem::file_size(file, ec) >= atLeast && !ec) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  };
  fake->deliver({0x90, 60, 100}, 0);
  // The first line has to be on disk before its size is read, as the limit below is worked out
  // from that size.
  ASSERT_TRUE(flushedTo(1));
  const auto first = std::filesystem::file_size(file);

  // By default SIGXFSZ ends the process; ignored, it lets the write past the limit fail with an
  // error instead.
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  ::getrlimit(RLIMIT_FSIZE, &old);
  rlimit full = old;
  // A line such as the one for 144,62,100 takes 35 bytes, so 20 of them fit and the write stops
  // inside the line. Only the soft limit is lowered, which lets the process raise it again
  // afterwards.
  full.rlim_cur = first + 20;  // room for part of one more line
  ::setrlimit(RLIMIT_FSIZE, &full);
  fake->deliver({0x90, 62, 100}, 0);
  fake->deliver({0x80, 62, 0}, 0);
  std::this_thread::sleep_for(200ms);  // flushes meet the full disk
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);

  fake->deliver({0x80, 60, 0}, 0);
  const auto result = mgr->stopCapture();
  ASSERT_TRUE(result);
  // The two messages are the note-on and note-off of key 60; the two lost are those of key 62,
  // sent while the limit held.
  EXPECT_EQ(result->messages, 2);
  EXPECT_EQ(result->lost, 2);
  EXPECT_EQ(mgr->capCount(), 2);
  const std::string text = slurp(file);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  // The brace right after the first line's newline shows that no part of the cut line stayed
  // between the whole ones.
  EXPECT_NE(text.find("[144,60,100]}\n{"), std::string::npos) << text;
  EXPECT_NE(text.find("[128,60,0]}\n"), std::string::npos) << text;
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
}

TEST_F(MidiCapture, WritesOneLinePerMessageWithThePacketTime) {
  start();
  EXPECT_FALSE(mgr->stopCapture());
  const auto file = dir / "take.midi.jsonl";
  // Line times count from the clock reading at startCapture, so a stamp of t0 plus 2.5 s is
  // written as 2.50000.
  const MidiTimeStamp t0 = now;
  mgr->startCapture(file);
  EXPECT_TRUE(mgr->capturing());
  fake->deliver({0x90, 60, 100}, t0 + 2'500'000'000);
  fake->deliver({0xB0, 2, 64, 0xB0, 11, 70}, t0 + 3 * kSecond);
  advance(4);
  fake->deliver({0xC0, 5}, 0);  // unstamped: the time of arrival
  // The stamp lies 2.5 ms before the start and gives -0.00250. The line still keeps its place by
  // arrival; lines are not sorted by time.
  fake->deliver({0xF0, 1, 2, 0xF7}, t0 - 2'500'000);
  fake->deliver({60, 0, 62, 0}, t0 + 5 * kSecond);
  // Lines are counted, not packets: 1 + 2 + 1 + 1 + 2 = 7 from five packets.
  EXPECT_EQ(mgr->capCount(), 7);
  EXPECT_NEAR(mgr->captureSeconds(), 4, 1e-9);
  const auto running = mgr->captureState();
  EXPECT_TRUE(running.active);
  EXPECT_NEAR(running.seconds, 4, 1e-9);
  EXPECT_EQ(running.messages, 7);
  EXPECT_EQ(running.file, file);
  advance(1.25);

  const auto result = mgr->stopCapture();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->url, file);
  EXPECT_EQ(result->messages, 7);
  // The length follows the host clock, 4 + 1.25 s, and not the last packet's stamp of 5 s.
  EXPECT_NEAR(result->seconds, 5.25, 1e-9);
  EXPECT_EQ(slurp(file),
            "{\"t\":2.50000,\"bytes\":[144,60,100]}\n"
            "{\"t\":3.00000,\"bytes\":[176,2,64]}\n"
            "{\"t\":3.00000,\"bytes\":[176,11,70]}\n"
            "{\"t\":4.00000,\"bytes\":[192,5]}\n"
            "{\"t\":-0.00250,\"bytes\":[240,1,2,247]}\n"
            "{\"t\":5.00000,\"bytes\":[60,0,62]}\n"
            "{\"t\":5.00000,\"bytes\":[0]}\n");

  // After the stop: nothing more is written, the last capture stays readable.
  fake->deliver({0x90, 61, 100});
  EXPECT_FALSE(mgr->capturing());
  EXPECT_EQ(mgr->captureSeconds(), 0);
  EXPECT_EQ(mgr->capCount(), 7);
  EXPECT_EQ(mgr->capturePath(), file);
  // One reading: a finished capture is not shown as running with its file.
  const auto after = mgr->captureState();
  EXPECT_FALSE(after.active);
  EXPECT_EQ(after.seconds, 0);
  EXPECT_EQ(after.messages, 7);
  EXPECT_FALSE(after.file);
  // A second stop gives no result, although the count and the path of the finished capture can
  // still be read.
  EXPECT_FALSE(mgr->stopCapture());
  const auto text = slurp(file);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 7);
}

TEST_F(MidiCapture, AStartWhileRunningChangesNothing) {
  start();
  const auto first = dir / "a.midi.jsonl";
  const auto second = dir / "b.midi.jsonl";
  mgr->startCapture(first);
  fake->deliver({0x90, 60, 100});
  // The second start neither throws nor creates its file, and both notes go to the first one.
  mgr->startCapture(second);
  fake->deliver({0x80, 60, 0});
  EXPECT_FALSE(std::filesystem::exists(second));
  EXPECT_EQ(mgr->capturePath(), first);
  const auto result = mgr->stopCapture();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->messages, 2);
}

TEST_F(MidiCapture, AnExistingFileIsNeverReplaced) {
  start();
  const auto file = dir.write("old.midi.jsonl", "keep me\n");
  EXPECT_THROW(mgr->startCapture(file), std::system_error);
  // A missing folder is an error too; it is not created on the way.
  EXPECT_THROW(mgr->startCapture(dir / "missing" / "x.midi.jsonl"), std::system_error);
  // A failed start leaves no capture half open: the next packet is written nowhere and the stop
  // has nothing to return.
  EXPECT_FALSE(mgr->capturing());
  fake->deliver({0x90, 60, 100});
  EXPECT_EQ(slurp(file), "keep me\n");
  EXPECT_FALSE(mgr->stopCapture());
}

TEST_F(MidiCapture, InputInTheFlushWindowIsNotCaptured) {
  start();
  const auto file = dir / "flush.midi.jsonl";
  mgr->startCapture(file);
  // Set only after start(), so the first connection had no window and the one made by select gets
  // a full second.
  cfg.set(ParamId::flushSeconds, 1);
  ASSERT_TRUE(mgr->select("1"));  // reconnecting opens a window
  fake->deliver({0x90, 60, 100});
  // Exactly one second later the window is already over, so key 62 is captured. Its time is
  // 1.00000 because the capture started at the same clock reading as the window.
  advance(1);
  fake->deliver({0x90, 62, 100});
  const auto result = mgr->stopCapture();
  EXPECT_EQ(result->messages, 1);
  EXPECT_EQ(slurp(file), "{\"t\":1.00000,\"bytes\":[144,62,100]}\n");
}

TEST_F(MidiCapture, TheTimerAppendsWhileTheCaptureRuns) {
  start(10ms);
  const auto file = dir / "live.midi.jsonl";
  mgr->startCapture(file);
  fake->deliver({0x90, 60, 100});
  // Real time is used for waiting because the flush timer runs by it; the test's own clock stands
  // still, hence the time 0.00000.
  const auto until = std::chrono::steady_clock::now() + 2s;
  while (slurp(file).empty() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(2ms);
  // Read before the stop, so the line can have come only from the timer.
  EXPECT_EQ(slurp(file), "{\"t\":0.00000,\"bytes\":[144,60,100]}\n");
  EXPECT_TRUE(mgr->capturing());
  mgr->stopCapture();
}

TEST_F(MidiCapture, DestroyingTheManagerKeepsWhatWasCaptured) {
  start();
  const auto file = dir / "end.midi.jsonl";
  mgr->startCapture(file);
  fake->deliver({0x90, 60, 100});
  // No stop is called, so the destructor itself has to write out lines that still wait for the
  // next 500 ms flush.
  mgr.reset();
  EXPECT_EQ(slurp(file), "{\"t\":0.00000,\"bytes\":[144,60,100]}\n");
}

}  // namespace
}  // namespace ondrel::testing
