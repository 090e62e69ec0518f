// Stopping a capture while its flush timer fires and the read thread writes
// lines: every counted line lands in its own file, and nothing is written
// after the close, not even into a file that took over the descriptor number.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/main_queue.h"

#include <algorithm>

#include "common/atomic_file.h"
#include "midi_fixture.h"
#include "support/temp_dir.h"

namespace ondrel::testing {
namespace {

using namespace std::chrono_literals;

TEST(MidiCaptureRace, StopVersusFlush) {
  Config cfg;
  cfg.set(ParamId::flushSeconds, 0);
  auto fake = std::make_shared<FakeMidiSystem>();
  fake->setSources({FakeMidiSystem::source(1, "Lumaro PRO", "usb")});
  MidiManager::Options o;
  o.system = fake;
  ManualMainQueue mainQueue;
  o.mainQueue = &mainQueue;
  o.captureFlushInterval = 1ms;
  MidiManager mgr(cfg, std::move(o));
  mgr.start();
  TempDir dir;

  std::atomic<bool> stop{false};
  std::thread reader([&] {
    std::uint8_t v = 0;
    while (!stop.load()) {
      fake->deliver({0xB0, 2, static_cast<std::uint8_t>(v++ & 0x7F)});
      std::this_thread::yield();
    }
  });

  constexpr int kRounds = 30;
  std::vector<std::int64_t> counted;
  std::vector<std::filesystem::path> others;
  for (int i = 0; i < kRounds; ++i) {
    mgr.startCapture(dir / ("c" + std::to_string(i) + ".midi.jsonl"));
    std::this_thread::sleep_for(std::chrono::microseconds(500 + 300 * (i % 7)));
    const auto result = mgr.stopCapture();
    ASSERT_TRUE(result);
    counted.push_back(result->messages);
    // Likely takes the descriptor number the capture just closed.
    others.push_back(dir / ("other" + std::to_string(i)));
    const int fd = ::open(others.back().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    std::this_thread::sleep_for(std::chrono::microseconds(300));
    ::close(fd);
  }
  stop = true;
  reader.join();

  for (int i = 0; i < kRounds; ++i) {
    const auto text = slurp(dir / ("c" + std::to_string(i) + ".midi.jsonl"));
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), counted[static_cast<std::size_t>(i)]) << i;
    EXPECT_TRUE(text.empty() || text.back() == '\n') << i;
    EXPECT_EQ(slurp(others[static_cast<std::size_t>(i)]), "") << i;
  }
}

}  // namespace
}  // namespace ondrel::testing
