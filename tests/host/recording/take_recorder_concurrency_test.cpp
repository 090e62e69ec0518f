// Takes started and stopped while a render thread taps without pause and
// input threads log events and read the state: each take holds an unbroken
// stretch of the tapped signal, no frame lost or doubled.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "host/graph/recording_mixer.h"
#include "host/recording/take_recorder.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "take_reader.h"

namespace ondrel {
namespace {

using namespace std::chrono_literals;
using testing::kPcm24Step;

constexpr std::int64_t kPeriod = 1 << 16;

// A counter in exact 24-bit steps on the left, its negative on the right.
float counterAt(std::int64_t i) { return static_cast<float>(i % kPeriod) * kPcm24Step; }

TEST(TakeRecorderConcurrency, TakesCutFromARunningTapAreUnbroken) {
  testing::TempDir dir;
  RecordingMixer mixer(StreamFormat{48000, 2});
  TakeRecorder rec;
  std::atomic<bool> done{false};

  std::thread render([&] {
    std::vector<float> l(64), r(64);
    std::int64_t frame = 0;
    while (!done.load()) {
      for (std::size_t k = 0; k < l.size(); ++k) {
        l[k] = counterAt(frame + static_cast<std::int64_t>(k));
        r[k] = -l[k];
      }
      const float* channels[2] = {l.data(), r.data()};
      mixer.process(64, channels, 2);
      frame += 64;
      std::this_thread::sleep_for(100us);
    }
  });
  std::thread input([&] {
    while (!done.load()) {
      rec.logEvent(Ev{0, EvKind::cc, 2, 64});
      (void)rec.status();
      std::this_thread::sleep_for(1ms);
    }
  });

  for (int take = 0; take < 4; ++take) {
    rec.start(mixer, dir.path(), std::string("t"));
    // A few tap pieces written while the threads run, however slowly.
    EXPECT_TRUE(testing::waitUntil([&] { return rec.status().seconds * 48000 >= 4 * TakeRecorder::kTapFrames; }));
    const auto result = rec.stop();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->droppedFrames, 0);
    EXPECT_EQ(result->failedWrites, 0);

    const auto t = testing::readTake(result->url);
    ASSERT_FALSE(t.left.empty());
    EXPECT_EQ(static_cast<double>(t.left.size()) / 48000, result->seconds);
    EXPECT_EQ(t.left.size() % 64, 0u) << "blocks are taken whole";
    for (std::size_t i = 1; i < t.left.size(); ++i) {
      const auto prev = static_cast<std::int64_t>(t.left[i - 1] / kPcm24Step);
      const auto cur = static_cast<std::int64_t>(t.left[i] / kPcm24Step);
      ASSERT_EQ(cur, (prev + 1) % kPeriod) << "take " << take << " breaks at frame " << i;
      ASSERT_EQ(t.right[i], -t.left[i]);
    }
  }
  done.store(true);
  render.join();
  input.join();
}

}  // namespace
}  // namespace ondrel
