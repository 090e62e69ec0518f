// The render path of a running take, under RealtimeSanitizer in the rtsan
// build and with the allocation counter everywhere: the recording mixer's
// copy neither allocates nor waits while the take's tap is installed, also
// when its ring is full.

#include <gtest/gtest.h>

#include <vector>

#include "engine/rt/realtime.h"
#include "host/graph/recording_mixer.h"
#include "host/recording/take_recorder.h"
#include "support/alloc_counter.h"
#include "support/temp_dir.h"

namespace ondrel {
namespace {

void renderBlocks(RecordingMixer& mixer, const float* const* channels, int count, int blocks,
                  int frames) ONDREL_NONBLOCKING {
  for (int b = 0; b < blocks; ++b) mixer.process(frames, channels, count);
}

TEST(TakeRecorderRealtime, ARunningTakeKeepsTheRenderPathFree) {
  testing::TempDir dir;
  RecordingMixer mixer(StreamFormat{48000, 2});
  TakeRecorder rec;
  std::vector<float> l(4096, 0.25f), r(4096, -0.25f);
  const float* stereo[2] = {l.data(), r.data()};

  rec.start(mixer, dir.path(), std::string("rt"));
  testing::AllocCounter::reset();
  testing::AllocCounter::arm();
  renderBlocks(mixer, stereo, 2, 40, 4096);  // more than the ring holds at once
  renderBlocks(mixer, stereo, 1, 4, 512);    // mono
  testing::AllocCounter::disarm();
  ::testing::internal::CaptureStdout();
  const auto result = rec.stop();
  ::testing::internal::GetCapturedStdout();

  EXPECT_EQ(testing::AllocCounter::allocations(), 0u);
  EXPECT_EQ(testing::AllocCounter::releases(), 0u);
  ASSERT_TRUE(result);
  EXPECT_GT(result->seconds, 0);
}

}  // namespace
}  // namespace ondrel
