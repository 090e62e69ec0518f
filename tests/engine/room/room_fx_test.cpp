#include "engine/room/room_fx.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/room/room_irs.h"
#include "impulse_files.h"
#include "support/random_signal.h"
#include "support/temp_dir.h"

namespace ondrel {
namespace {

using testing::kHalfHalf;
using testing::kHalfOne;
using testing::randomSignal;
using testing::TempDir;

struct Block {
  std::vector<float> left, right;
  explicit Block(std::size_t n) : left(n, 0.0f), right(n, 0.0f) {}
  Block(std::vector<float> l, std::vector<float> r) : left(std::move(l)), right(std::move(r)) {}
  int frames() const { return static_cast<int>(left.size()); }
};

Block process(RoomFX& fx, Block b) {
  fx.process(b.frames(), b.left.data(), b.right.data());
  return b;
}

// Rooms in a temporary folder: "smallRoom" has one tap at frame 256 (1.0 left,
// 0.5 right), "plate" one at frame 600 (1.0 both); "mediumRoom" is missing.
class RoomFXTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::writeRoomFolder(
        dir, {{"smallRoom", testing::impulseBytes(1024, {{256, kHalfOne, kHalfHalf}})},
              {"plate", testing::impulseBytes(1024, {{600, kHalfOne, kHalfOne}})}});
    RoomIRs::shared().setDirectory(dir.path());
  }
  void TearDown() override { RoomIRs::shared().setDirectory(dir.path() / "gone"); }

  // Whether a unit impulse on the left comes back after `delay` frames.
  static bool reverbAnswers(RoomFX& fx, int delay) {
    Block b(1024);
    b.left[0] = 1.0f;
    const Block out = process(fx, b);
    return std::abs(out.left[static_cast<std::size_t>(delay)]) > 0.1f;
  }

  TempDir dir;
};

TEST_F(RoomFXTest, ZeroLevelsSinceConstructionPassTheInputBitForBit) {
  RoomFX fx(48000);
  fx.setEcho(120, 60, 4500, 0);
  fx.setReverb("smallRoom", 0);
  const Block in(randomSignal(5000, 1, 0.5f), randomSignal(5000, 2, 0.5f));
  for (int round = 0; round < 3; ++round) {
    const Block out = process(fx, in);
    ASSERT_EQ(0, std::memcmp(out.left.data(), in.left.data(), in.left.size() * sizeof(float)));
    ASSERT_EQ(0, std::memcmp(out.right.data(), in.right.data(), in.right.size() * sizeof(float)));
  }
}

TEST_F(RoomFXTest, EchoSettingsAreConvertedAndLimited) {
  RoomFX fx(48000);
  EXPECT_EQ(fx.maxDelay(), 76804);
  fx.setEcho(340, 30, 4500, 25);
  EXPECT_EQ(fx.echoSamples(), 16321);
  EXPECT_FLOAT_EQ(fx.echoFeedback(), 0.3f);
  EXPECT_FLOAT_EQ(fx.echoCoefficient(), static_cast<float>(1 - std::exp(-2 * std::numbers::pi * 4500 / 48000)));
  EXPECT_FLOAT_EQ(fx.echoWet(), 0.25f);

  fx.setEcho(5000, -150, 40000, 150);
  EXPECT_EQ(fx.echoSamples(), fx.maxDelay() - 1);
  EXPECT_FLOAT_EQ(fx.echoFeedback(), -0.99f);
  EXPECT_FLOAT_EQ(fx.echoCoefficient(), static_cast<float>(1 - std::exp(-2 * std::numbers::pi * 0.49)));
  EXPECT_FLOAT_EQ(fx.echoWet(), 1.0f);

  fx.setEcho(0, 150, 4500, -20);
  EXPECT_EQ(fx.echoSamples(), 1);
  EXPECT_FLOAT_EQ(fx.echoFeedback(), 0.99f);
  EXPECT_FLOAT_EQ(fx.echoWet(), 0.0f);
}

TEST_F(RoomFXTest, EchoRepeatsThroughTheLowPassAfterTheDelay) {
  RoomFX fx(48000);
  fx.setEcho(10, 50, 4500, 50);  // 480 samples, one more for the delay
  process(fx, Block(64));        // the level ramps up on silence
  Block in(2000);
  in.left[0] = 1.0f;
  in.right[0] = -1.0f;
  const Block out = process(fx, in);
  const float a = fx.echoCoefficient();
  const float wet = std::sqrt(0.5f);
  EXPECT_FLOAT_EQ(out.left[0], wet);  // dry part
  for (std::size_t n = 1; n < 481; ++n) ASSERT_EQ(out.left[n], 0.0f) << n;
  EXPECT_FLOAT_EQ(out.left[481], wet * a);
  EXPECT_FLOAT_EQ(out.right[481], -wet * a);
  EXPECT_FLOAT_EQ(out.left[482], wet * a * (1 - a));
  // The second repeat is fed back at half strength.
  double first = 0, second = 0;
  for (std::size_t n = 481; n < 962; ++n) first += out.left[n];
  for (std::size_t n = 962; n < 1443; ++n) second += out.left[n];
  EXPECT_NEAR(second / first, 0.5, 0.01);
}

// A final echo skips its line only at level 0: at a level, and while a level
// ramps down to 0, it sounds exactly as an echo that could still change.
TEST_F(RoomFXTest, AFinalEchoSoundsAsAnyOtherAndRefusesNewSettings) {
  for (const double level : {50.0, 0.0}) {
    RoomFX open(48000), final(48000);
    for (RoomFX* fx : {&open, &final}) fx->setEcho(20, 60, 4500, 40);
    const Block loud(randomSignal(3000, 3, 0.5f), randomSignal(3000, 4, 0.5f));
    ASSERT_EQ(process(open, loud).left, process(final, loud).left);
    for (RoomFX* fx : {&open, &final}) fx->setEcho(20, 60, 4500, level);
    final.finalizeEcho();
    for (unsigned round = 0; round < 3; ++round) {
      const Block in(randomSignal(3000, 5 + round, 0.5f), randomSignal(3000, 9 + round, 0.5f));
      const Block a = process(open, in);
      const Block b = process(final, in);
      ASSERT_EQ(a.left, b.left) << level << " " << round;
      ASSERT_EQ(a.right, b.right) << level << " " << round;
      if (level == 0) {
        if (round == 0) {
          ASSERT_NE(b.left, in.left);  // the ramp down
        } else {
          ASSERT_EQ(b.left, in.left);
        }
      }
    }
    EXPECT_THROW(final.setEcho(20, 60, 4500, 40), std::logic_error);
  }
}

TEST_F(RoomFXTest, LevelChangesRampAcrossTheChunk) {
  RoomFX fx(48000);
  fx.setEcho(1000, 0, 4500, 50);  // the echo is still silent in the first chunk
  const Block out = process(fx, Block(std::vector<float>(512, 1.0f), std::vector<float>(512, 1.0f)));
  for (int j = 1; j <= 512; ++j) {
    const float w = 0.5f * static_cast<float>(j) / 512.0f;
    ASSERT_FLOAT_EQ(out.left[static_cast<std::size_t>(j - 1)], std::sqrt(1.0f - w)) << j;
  }
  // Reached: the next chunk holds the level.
  const Block steady = process(fx, Block(std::vector<float>(8, 1.0f), std::vector<float>(8, 1.0f)));
  EXPECT_FLOAT_EQ(steady.left[0], std::sqrt(0.5f));
}

TEST_F(RoomFXTest, ReverbIsTheResponseToTheMonoSum) {
  RoomFX fx(48000);
  fx.setReverb("smallRoom", 100);
  process(fx, Block(256));  // takes the convolver and ramps to the full level
  Block in(1024);
  in.left[10] = 1.0f;  // mono sum 0.5
  in.right[20] = 0.5f; // mono sum 0.25
  const Block out = process(fx, in);
  EXPECT_NEAR(out.left[10], 0.0f, 1e-6) << "at level 1 the dry signal is gone";
  EXPECT_NEAR(out.left[266], 0.5f, 1e-6);
  EXPECT_NEAR(out.right[266], 0.25f, 1e-6);
  EXPECT_NEAR(out.left[276], 0.25f, 1e-6);
  EXPECT_NEAR(out.right[276], 0.125f, 1e-6);
}

TEST_F(RoomFXTest, AMissingRoomSwitchesTheReverbOffUntilAnotherIsChosen) {
  RoomFX fx(48000);
  fx.setReverb("smallRoom", 100);
  process(fx, Block(256));
  EXPECT_TRUE(reverbAnswers(fx, 256));

  fx.setReverb("mediumRoom", 100);
  EXPECT_EQ(fx.preset(), "mediumRoom");
  EXPECT_FALSE(reverbAnswers(fx, 256));

  // The same name is not tried again, even once the file exists.
  dir.write("mediumRoom.f16", testing::impulseBytes(1024, {{256, kHalfOne, kHalfOne}}));
  fx.setReverb("mediumRoom", 100);
  EXPECT_FALSE(reverbAnswers(fx, 256));

  fx.setReverb("plate", 100);
  EXPECT_TRUE(reverbAnswers(fx, 600));
  fx.setReverb("mediumRoom", 100);
  EXPECT_TRUE(reverbAnswers(fx, 256));
}

TEST_F(RoomFXTest, TheSameRoomWithAnotherLevelKeepsItsTail) {
  RoomFX fx(48000);
  fx.setReverb("plate", 100);
  process(fx, Block(256));
  Block in(300);
  in.left[0] = 1.0f;
  in.right[0] = 1.0f;
  process(fx, in);  // the impulse's answer is due 600 frames later
  fx.setReverb("plate", 25);
  EXPECT_FLOAT_EQ(fx.reverbWet(), 0.25f);
  const Block out = process(fx, Block(512));
  // The impulse went in at frame 256, the chunk starts at frame 556: its
  // answer is the chunk's 301st frame.
  const float w = 1.0f + 301.0f * (0.25f - 1.0f) / 512.0f;
  EXPECT_NEAR(out.left[300], std::sqrt(w), 1e-5);
}

TEST_F(RoomFXTest, TurningTheReverbDownAndUpStartsFromSilence) {
  RoomFX fx(48000);
  fx.setReverb("plate", 100);
  process(fx, Block(256));
  Block in(300);
  in.left[0] = 1.0f;
  process(fx, in);
  fx.setReverb("plate", 0);
  process(fx, Block(8));  // ramps down
  process(fx, Block(8));  // both levels 0: the old tail is dropped
  fx.setReverb("plate", 100);
  const Block out = process(fx, Block(1024));
  for (std::size_t n = 0; n < out.left.size(); ++n) ASSERT_EQ(out.left[n], 0.0f) << n;
}

TEST_F(RoomFXTest, LongCallsMatchTheSameInputInSmallCalls) {
  auto make = [] {
    auto fx = std::make_unique<RoomFX>(48000);
    fx->setEcho(50, 40, 3000, 30);
    fx->setReverb("plate", 40);
    return fx;
  };
  auto whole = make();
  auto pieces = make();
  process(*whole, Block(16));  // settle the level ramps
  process(*pieces, Block(16));
  const Block in(randomSignal(10000, 3, 0.5f), randomSignal(10000, 4, 0.5f));
  const Block ref = process(*whole, in);
  Block got = in;
  for (int at = 0; at < got.frames(); at += 333) {
    const int n = std::min(333, got.frames() - at);
    pieces->process(n, got.left.data() + at, got.right.data() + at);
  }
  EXPECT_EQ(0, std::memcmp(got.left.data(), ref.left.data(), ref.left.size() * sizeof(float)));
  EXPECT_EQ(0, std::memcmp(got.right.data(), ref.right.data(), ref.right.size() * sizeof(float)));
}

TEST_F(RoomFXTest, OtherOutputRatesUseAResampledResponse) {
  RoomFX fx(96000);
  fx.setReverb("plate", 100);
  process(fx, Block(256));
  // The tap at frame 600 of 48 kHz lands at frame 1200 at half height, its
  // neighbours interpolated.
  Block in(2048);
  in.left[0] = 1.0f;
  in.right[0] = 1.0f;
  const Block out = process(fx, in);
  EXPECT_NEAR(out.left[1198], 0.0f, 1e-6);
  EXPECT_NEAR(out.left[1199], 0.25f, 1e-6);
  EXPECT_NEAR(out.left[1200], 0.5f, 1e-6);
  EXPECT_NEAR(out.left[1201], 0.25f, 1e-6);
}

struct ResampleCase {
  double rate;
  std::size_t frames;  // of a one-second response
  double scale;
};

void PrintTo(const ResampleCase& c, std::ostream* os) { *os << c.rate << " Hz"; }

class ResampleImpulse : public ::testing::TestWithParam<ResampleCase> {};

TEST_P(ResampleImpulse, LengthAndScaleFollowTheRateRatio) {
  const auto [rate, frames, scale] = GetParam();
  const std::vector<float> second(2 * 48000, 1.0f);
  const std::vector<float> out = resampleImpulse(second, rate);
  ASSERT_EQ(out.size(), 2 * frames);
  EXPECT_FLOAT_EQ(out[0], static_cast<float>(scale));
  EXPECT_FLOAT_EQ(out[2 * (frames / 2) + 1], static_cast<float>(scale));
}

INSTANTIATE_TEST_SUITE_P(Rates, ResampleImpulse,
                         ::testing::Values(ResampleCase{44100, 44099, 48000.0 / 44100.0},
                                           ResampleCase{96000, 96000, 0.5},
                                           ResampleCase{48000, 48000, 1.0}),
                         [](const auto& info) { return "at" + std::to_string(static_cast<int>(info.param.rate)); });

TEST(ResampleImpulseShape, InterpolatesBetweenFramesAndFadesPastTheLast) {
  // Left: 0, 1; right: 2, 4. At 96 kHz: four frames, halfway values between.
  const std::vector<float> ir = {0, 2, 1, 4};
  const std::vector<float> out = resampleImpulse(ir, 96000);
  EXPECT_EQ(out, (std::vector<float>{0, 1, 0.25f, 1.5f, 0.5f, 2, 0.25f, 1}));
}

}  // namespace
}  // namespace ondrel
