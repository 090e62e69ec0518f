// The rooms the build generates into the resource folder.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <random>
#include <vector>

#include "engine/room/convolver.h"
#include "engine/room/room_irs.h"
#include "support/temp_dir.h"

namespace ondrel {
namespace {

// GoogleTest builds a new fixture for each test, so the tests share no store.
class BuiltInRooms : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto dir = testing::builtResources() / "room";
    // A fatal failure in SetUp keeps the test body from running, so a missing build step shows up
    // as this one message.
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
    // Left and right samples alternate, so a frame is two values; the next line makes sure no half
    // frame is left over.
    const std::size_t frames = ir->size() / 2;
    ASSERT_EQ(ir->size() % 2, 0u);
    // The bounds are 14400 and 148800 frames, which is 0.3 s and 3.1 s at 48 kHz.
    EXPECT_GT(frames, 48000u * 3 / 10);
    EXPECT_LE(frames, 48000u * 31 / 10);

    double energy[2] = {0, 0};
    float peak = 0;
    // A silent response would leave this at `frames` and pass the check on the first sound; the
    // energy checks catch that case.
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
      // Relies on the presets being listed from small to large. The plate is neither compared nor
      // remembered.
      EXPECT_GE(frames, previousLength);
      previousLength = frames;
    }

    Convolver conv(*ir, frames);
    EXPECT_EQ(conv.partitions(), static_cast<int>((frames - 1) / 256));
  }
}

// The reverb of every room is the exact convolution with its response from
// frame 256 on, checked against a direct sum at outputs spread over the whole
// length of the response and beyond.
TEST_F(BuiltInRooms, ReverbOfEveryRoomIsTheDirectConvolution) {
  for (std::string_view name : RoomIRs::presets) {
    SCOPED_TRACE(std::string(name));
    const ImpulseResponse ir = store.ir(name);
    ASSERT_TRUE(ir);
    const std::size_t frames = ir->size() / 2;
    // The extra 20000 samples give outputs that draw on the whole response.
    std::vector<float> x(frames + 20000);
    std::mt19937 gen(21);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    for (float& v : x) v = dist(gen);

    Convolver conv(*ir, frames);
    std::vector<float> left(x.size()), right(x.size());
    // Whole blocks keep each push inside one block; only the last may be shorter.
    for (std::size_t at = 0; at < x.size(); at += Convolver::B) {
      const int n = static_cast<int>(std::min<std::size_t>(Convolver::B, x.size() - at));
      conv.push(x.data() + at, n, left.data() + at, right.data() + at);
    }

    double err = 0, ref = 0;
    // A direct sum costs up to one product per response frame, so only about 300 outputs are
    // checked.
    for (std::size_t n = 97; n < x.size(); n += x.size() / 300) {
      for (std::size_t c = 0; c < 2; ++c) {
        double want = 0;
        // Starts at B because the convolver omits the earlier frames, and stops at n because there
        // is no input before sample 0.
        for (std::size_t t = Convolver::B; t < frames && t <= n; ++t) {
          want += static_cast<double>((*ir)[2 * t + c]) * x[n - t];
        }
        const double got = c == 0 ? left[n] : right[n];
        err += (got - want) * (got - want);
        ref += want * want;
      }
    }
    // The error is relative to the size of the reference, so one limit fits every room.
    EXPECT_LT(std::sqrt(err / ref), 1e-5);
  }
}

}  // namespace
}  // namespace ondrel
