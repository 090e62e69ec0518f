// The render thread processes blocks while a control thread keeps handing
// over new rooms and echo settings: no allocation or release may happen on
// the render thread, and ThreadSanitizer watches the hand-over.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "engine/rt/realtime.h"
#include "engine/room/room_fx.h"
#include "engine/room/room_irs.h"
#include "impulse_files.h"
#include "support/alloc_counter.h"
#include "support/temp_dir.h"

namespace ondrel {
namespace {

using testing::AllocCounter;
using testing::kHalfHalf;
using testing::kHalfOne;

TEST(RoomFXHandOver, RenderThreadNeitherAllocatesNorFreesWhileRoomsChange) {
  testing::TempDir dir;
  testing::writeRoomFolder(
      dir, {{"smallRoom", testing::impulseBytes(2400, {{300, kHalfOne, kHalfHalf}})},
            {"plate", testing::impulseBytes(3000, {{900, kHalfHalf, kHalfOne}})}});
  RoomIRs::shared().setDirectory(dir.path());

  RoomFX fx(48000);
  fx.setEcho(20, 40, 4000, 30);
  fx.setReverb("smallRoom", 40);

  constexpr int kSwaps = 40;
  std::atomic<long> blocks{0};
  std::atomic<bool> stop{false};
  std::atomic<std::size_t> renderAllocations{0}, renderReleases{0};
  std::atomic<bool> finite{true};

  std::thread render([&] {
    enableFlushToZero();
    std::vector<float> left(128), right(128);
    AllocCounter::reset();
    AllocCounter::arm();
    for (long b = 0; !stop.load(); ++b) {
      for (std::size_t i = 0; i < left.size(); ++i) {
        left[i] = (b + static_cast<long>(i)) % 97 == 0 ? 1.0f : 0.0f;
        right[i] = 0.0f;
      }
      fx.process(static_cast<int>(left.size()), left.data(), right.data());
      if (!std::isfinite(left[0]) || !std::isfinite(right[0])) finite = false;
      blocks.fetch_add(1);
    }
    AllocCounter::disarm();
    renderAllocations = AllocCounter::allocations();
    renderReleases = AllocCounter::releases();
  });

  auto waitBlocks = [&](long n) {
    const long target = blocks.load() + n;
    while (blocks.load() < target) std::this_thread::yield();
  };
  waitBlocks(4);
  for (int i = 0; i < kSwaps; ++i) {
    fx.setReverb(i % 2 ? "smallRoom" : "plate", 20 + i);
    fx.setEcho(10 + i, 30, 3000 + 50 * i, i % 3 == 0 ? 0 : 25);
    waitBlocks(2);  // long enough for the hand-over to be taken
  }
  fx.setReverb("missing", 30);  // no response: the reverb goes off
  waitBlocks(2);
  stop = true;
  render.join();

  EXPECT_EQ(renderAllocations.load(), 0u);
  EXPECT_EQ(renderReleases.load(), 0u);
  EXPECT_TRUE(finite.load());
  RoomIRs::shared().setDirectory(dir.path() / "gone");
}

}  // namespace
}  // namespace ondrel
