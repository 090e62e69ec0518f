// RoomFX::process under RealtimeSanitizer (in the rtsan build): the hand-over,
// the echo, the reverb with its ramps and the reset all run in a function
// marked nonblocking, which aborts on any allocation, release or lock.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/rt/realtime.h"
#include "engine/room/room_fx.h"
#include "engine/room/room_irs.h"
#include "impulse_files.h"
#include "support/temp_dir.h"

namespace ondrel {
namespace {

using testing::kHalfHalf;
using testing::kHalfOne;

void renderBlocks(RoomFX& fx, int blocks, int frames) {
  std::vector<float> left(static_cast<std::size_t>(frames)), right(left.size());
  for (int b = 0; b < blocks; ++b) {
    for (std::size_t i = 0; i < left.size(); ++i) {
      left[i] = i == 0 ? 1.0f : 0.0f;
      right[i] = i == 1 ? -1.0f : 0.0f;
    }
    fx.process(frames, left.data(), right.data());
    ASSERT_TRUE(std::isfinite(left.back()) && std::isfinite(right.back()));
  }
}

TEST(RoomFXRealtime, ProcessStaysWithinTheRealtimeRules) {
  enableFlushToZero();
  testing::TempDir dir;
  testing::writeRoomFolder(
      dir, {{"largeHall", testing::impulseBytes(9000, {{256, kHalfOne, kHalfHalf}, {5000, kHalfHalf, kHalfOne}})},
            {"plate", testing::impulseBytes(4000, {{700, kHalfOne, kHalfOne}})}});
  RoomIRs::shared().setDirectory(dir.path());

  RoomFX fx(44100);  // resampled responses
  fx.setEcho(80, 60, 3000, 35);
  fx.setReverb("largeHall", 50);
  renderBlocks(fx, 40, 256);      // hand-over, ramps, running reverb
  renderBlocks(fx, 2, 5000);      // calls longer than one chunk
  fx.setReverb("plate", 30);
  renderBlocks(fx, 20, 64);       // a second hand-over mid-stream
  fx.setReverb("plate", 0);
  fx.setEcho(80, 60, 3000, 0);
  renderBlocks(fx, 4, 128);       // ramps down, then the reset
  fx.setReverb("missing", 20);
  renderBlocks(fx, 4, 128);       // no convolver
  RoomIRs::shared().setDirectory(dir.path() / "gone");
}

}  // namespace
}  // namespace ondrel
