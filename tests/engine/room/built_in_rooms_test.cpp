// The rooms the build generates into the resource folder.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <vector>

#include "engine/room/convolver.h"
#include "engine/room/room_irs.h"
#include "support/temp_dir.h"

namespace ondrel {
namespace {

class BuiltInRooms : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto dir = testing::builtResources() / "room";
    ASSERT_TRUE(std::filesystem::exists(dir / "room.json"))
        << dir << " is missing: build the default mode (target room-irs-data) first";
    store.setDirectory(dir);
  }
  RoomIRs store;
};

TEST_F(BuiltInRooms, EverySevenLoadsAsAUsableWetResponse) {
  std::size_t previousLength = 0;
  for (std::string_view name : RoomIRs::presets) {
    SCOPED_TRACE(std::string(name));
    const ImpulseResponse ir = store.ir(name);
    ASSERT_TRUE(ir);
    const std::size_t frames = ir->size() / 2;
    ASSERT_EQ(ir->size() % 2, 0u);
    EXPECT_GT(frames, 48000u * 3 / 10);
    EXPECT_LE(frames, 48000u * 31 / 10);

    double energy[2] = {0, 0};
    float peak = 0;
    std::size_t firstSound = frames;
    for (std::size_t i = 0; i < ir->size(); ++i) {
      const float v = (*ir)[i];
      ASSERT_TRUE(std::isfinite(v)) << i;
      energy[i % 2] += static_cast<double>(v) * v;
      peak = std::max(peak, std::abs(v));
      if (v != 0.0f) firstSound = std::min(firstSound, i / 2);
    }
    EXPECT_GE(firstSound, 256u) << "the convolver leaves out frames 0 ... 255";
    EXPECT_LT(peak, 1.0f);
    EXPECT_NEAR(energy[0], 1.0, 0.1);
    EXPECT_NEAR(energy[1], 1.0, 0.1);

    // Rooms grow from small to cathedral (the plate stands apart).
    if (name != "plate") {
      EXPECT_GE(frames, previousLength);
      previousLength = frames;
    }

    Convolver conv(*ir, frames);
    EXPECT_EQ(conv.partitions(), static_cast<int>((frames - 1) / 256));
  }
}

}  // namespace
}  // namespace ondrel
