/*
 * Checks the convolver against results computed in simpler ways: a plain delay for a single tap, a
 * direct sum in double precision for dense responses, and silence where nothing should sound.
 * run() feeds a signal through push() in chosen piece sizes, and direct() gives the reference.
 * Responses are interleaved stereo, and their first 256 frames never contribute. The convolver
 * carries state from push to push, so tests that compare two runs use a fresh object or call
 * reset() first.
 */
#include "engine/room/convolver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/random_signal.h"

namespace ondrel {
namespace {

using testing::randomSignal;

struct Stereo {
  std::vector<float> left, right;
};

// Pushes `input` in pieces of the given sizes (repeated), split at block
// boundaries as the caller must.
Stereo run(Convolver& conv, const std::vector<float>& input, std::vector<int> pieces = {Convolver::B}) {
  Stereo out{std::vector<float>(input.size()), std::vector<float>(input.size())};
  std::size_t at = 0;
  // p counts the requested pieces and wraps around the list, so a short list covers an input of
  // any length.
  for (std::size_t p = 0; at < input.size(); ++p) {
    int count = std::min<int>(pieces[p % pieces.size()], static_cast<int>(input.size() - at));
    while (count > 0) {
      // A push may fill the current block but not run past it. With pieces 100, 37 and 256, the
      // third finds 137 samples in the block and is split into 119 and 137.
      const int piece = std::min(count, Convolver::B - conv.fill());
      conv.push(input.data() + at, piece, out.left.data() + at, out.right.data() + at);
      at += static_cast<std::size_t>(piece);
      count -= piece;
    }
  }
  return out;
}

// sum over t >= 256 of h[t] * x[n - t], in double precision.
std::vector<double> direct(const std::vector<float>& ir, std::size_t frames, int channel,
                           const std::vector<float>& x) {
  // Left as the plain double loop, so it shares no method with the code under test. Its cost is
  // input length times response length, which limits it to the shorter responses.
  std::vector<double> y(x.size(), 0.0);
  for (std::size_t n = 0; n < x.size(); ++n) {
    // For n below 256 the loop never runs and the output stays 0.
    for (std::size_t t = Convolver::B; t < frames && t <= n; ++t) {
      y[n] += static_cast<double>(ir[2 * t + static_cast<std::size_t>(channel)]) * x[n - t];
    }
  }
  return y;
}

std::vector<float> singleTap(std::size_t frames, std::size_t at) {
  std::vector<float> ir(2 * frames, 0.0f);
  ir[2 * at] = 1.0f;
  ir[2 * at + 1] = 1.0f;
  return ir;
}

struct TapCase {
  std::size_t tap;
  int delay;  // -1: silence
};

// CTest names carry the parameter: a readable one, never its raw bytes.
void PrintTo(const TapCase& c, std::ostream* os) { *os << "tap " << c.tap << ", delay " << c.delay; }

class ConvolverTap : public ::testing::TestWithParam<TapCase> {};

TEST_P(ConvolverTap, SingleTapDelaysTheInputByItsFrameOrIsLeftOut) {
  const auto [tap, delay] = GetParam();
  const std::size_t frames = 1000;
  Convolver conv(singleTap(frames, tap), frames);
  const auto x = randomSignal(3000, 1);
  const Stereo y = run(conv, x);
  for (std::size_t n = 0; n < x.size(); ++n) {
    // The delay is exactly the tap's frame, so working in blocks must add no latency of its own.
    // Before the delay has passed, the expected output is silence.
    const float want = (delay >= 0 && n >= static_cast<std::size_t>(delay)) ? x[n - static_cast<std::size_t>(delay)] : 0.0f;
    ASSERT_NEAR(y.left[n], want, 1e-6) << "left " << n;
    ASSERT_NEAR(y.right[n], want, 1e-6) << "right " << n;
  }
}

// 256 is the first frame that counts and 999 the last of the response; 0 and 255 are the ends of
// the part left out. The names use the tap alone, since it is unique and the minus sign of a delay
// of -1 is not allowed in a test name.
INSTANTIATE_TEST_SUITE_P(Taps, ConvolverTap,
                         ::testing::Values(TapCase{256, 256}, TapCase{600, 600}, TapCase{999, 999},
                                           TapCase{0, -1}, TapCase{255, -1}),
                         [](const auto& info) { return "frame" + std::to_string(info.param.tap); });

TEST(Convolver, ResponsesOf256FramesOrFewerGiveSilence) {
  for (std::size_t frames : {0u, 1u, 200u, 256u}) {
    // The response is filled with 0.75, so a frame used by mistake would be heard. Silence must be
    // exactly 0, with no rounding noise.
    std::vector<float> ir(2 * frames, 0.75f);
    Convolver conv(ir, frames);
    // The count never drops below 1, not even for an empty response.
    EXPECT_EQ(conv.partitions(), 1);
    const Stereo y = run(conv, randomSignal(1024, 2));
    for (std::size_t n = 0; n < y.left.size(); ++n) {
      ASSERT_EQ(y.left[n], 0.0f) << frames << " frames, sample " << n;
      ASSERT_EQ(y.right[n], 0.0f) << frames << " frames, sample " << n;
    }
  }
}

TEST(Convolver, PartitionsCoverFramesFrom256On) {
  // An empty array is enough, because the count comes from the claimed number of frames: (513 - 1)
  // / 256 = 2 and 47999 / 256 = 187, rounded down.
  const std::vector<float> none;
  EXPECT_EQ(Convolver(none, 257).partitions(), 1);
  EXPECT_EQ(Convolver(none, 512).partitions(), 1);
  EXPECT_EQ(Convolver(none, 513).partitions(), 2);
  EXPECT_EQ(Convolver(none, 48000).partitions(), 187);
}

TEST(Convolver, RandomResponseMatchesDirectConvolution) {
  const std::size_t frames = 2500;  // 9 partitions, the last one partly filled
  const auto ir = randomSignal(2 * frames, 3);
  Convolver conv(ir, frames);
  const auto x = randomSignal(6000, 4);
  // These sizes add up to 394, not a multiple of 256, so the cuts move to new places in the block
  // on every round.
  const Stereo y = run(conv, x, {100, 37, 256, 1});
  for (int channel = 0; channel < 2; ++channel) {
    const auto want = direct(ir, frames, channel, x);
    const auto& got = channel == 0 ? y.left : y.right;
    double err = 0, ref = 0;
    for (std::size_t n = 0; n < x.size(); ++n) {
      err += (got[n] - want[n]) * (got[n] - want[n]);
      ref += want[n] * want[n];
    }
    EXPECT_LT(std::sqrt(err / ref), 1e-5) << "channel " << channel;
  }
}

TEST(Convolver, OutputDoesNotDependOnHowTheInputIsSplit) {
  const std::size_t frames = 1800;
  const auto ir = randomSignal(2 * frames, 5);
  const auto x = randomSignal(4000, 6);
  Convolver whole(ir, frames);
  const Stereo ref = run(whole, x);
  // The splits cover single samples, pairs that fill a block exactly, sizes that do not divide it,
  // and 300, which is longer than a block and gets cut by run().
  for (const std::vector<int>& pieces : std::vector<std::vector<int>>{{1}, {100, 156}, {7}, {300}, {64, 192, 33}}) {
    Convolver conv(ir, frames);
    const Stereo y = run(conv, x, pieces);
    // Compares bits, not values within a tolerance: the arithmetic must not depend on where the
    // input was cut, so even another order of additions could fail here.
    EXPECT_EQ(0, std::memcmp(y.left.data(), ref.left.data(), x.size() * sizeof(float))) << pieces[0];
    EXPECT_EQ(0, std::memcmp(y.right.data(), ref.right.data(), x.size() * sizeof(float))) << pieces[0];
  }
}

// A long response whose few taps sit on the first and last frames of the head
// and of every larger partition grouping: each must come out with exactly its
// own delay, whichever grouping computes it and however the input is split.
TEST(Convolver, LongResponseIsExactAcrossEveryPartitionSize) {
  const std::size_t frames = 70000;
  const std::size_t taps[] = {256,  511,  2047,  2048,  3071,  3072,  8191,  8192,
                              12287, 32767, 32768, 49151, 49152, 69999};
  std::vector<float> ir(2 * frames, 0.0f);
  std::mt19937 gen(13);
  std::uniform_real_distribution<float> weight(-1.0f, 1.0f);
  for (std::size_t t : taps) {
    ir[2 * t] = weight(gen);
    ir[2 * t + 1] = weight(gen);
  }
  // The input outlasts the response by 40000 samples, so even the tap at frame 69999 is heard in
  // 40001 outputs.
  const auto x = randomSignal(frames + 40000, 14);
  Convolver conv(ir, frames);
  EXPECT_EQ(conv.partitions(), static_cast<int>((frames - 1) / 256));
  const Stereo y = run(conv, x, {100, 37, 256, 1});
  for (int channel = 0; channel < 2; ++channel) {
    const auto& got = channel == 0 ? y.left : y.right;
    for (std::size_t n = 0; n < x.size(); ++n) {
      double want = 0;
      // Only the 14 taps are not zero, so summing over them equals the full convolution and all
      // 110000 outputs can be checked cheaply.
      for (std::size_t t : taps) {
        if (t <= n) want += static_cast<double>(ir[2 * t + static_cast<std::size_t>(channel)]) * x[n - t];
      }
      ASSERT_NEAR(got[n], want, 2e-5) << "channel " << channel << " sample " << n;
    }
  }

  // The same outputs in other splits and after a reset, bit for bit.
  conv.reset();
  // A different split from the first run, so this also fails if reset() leaves any old input in a
  // larger grouping.
  const Stereo again = run(conv, x, {64});
  EXPECT_EQ(0, std::memcmp(again.left.data(), y.left.data(), x.size() * sizeof(float)));
  EXPECT_EQ(0, std::memcmp(again.right.data(), y.right.data(), x.size() * sizeof(float)));
}

TEST(Convolver, DenseLongResponseMatchesDirectConvolution) {
  const std::size_t frames = 11000;  // the head and the first two larger groupings
  const auto ir = randomSignal(2 * frames, 15);
  Convolver conv(ir, frames);
  const auto x = randomSignal(24000, 16);
  // run() cuts each 1024 into pieces of at most 256, so every push here is a whole block.
  const Stereo y = run(conv, x, {1024});
  for (int channel = 0; channel < 2; ++channel) {
    const auto want = direct(ir, frames, channel, x);
    const auto& got = channel == 0 ? y.left : y.right;
    double err = 0, ref = 0;
    for (std::size_t n = 0; n < x.size(); ++n) {
      err += (got[n] - want[n]) * (got[n] - want[n]);
      ref += want[n] * want[n];
    }
    EXPECT_LT(std::sqrt(err / ref), 1e-5) << "channel " << channel;
  }
}

TEST(Convolver, HundredThenHundredFiftySixCompleteOneBlock) {
  Convolver conv(singleTap(512, 256), 512);
  const auto x = randomSignal(512, 7);
  std::vector<float> l(512), r(512);
  // Calls push() directly, without the splitting in run(), to watch fill() between the pieces.
  conv.push(x.data(), 100, l.data(), r.data());
  EXPECT_EQ(conv.fill(), 100);
  conv.push(x.data() + 100, 156, l.data() + 100, r.data() + 100);
  // The 256th sample completes the block, so the fill level returns to 0 instead of reaching 256.
  EXPECT_EQ(conv.fill(), 0);
  conv.push(x.data() + 256, 256, l.data() + 256, r.data() + 256);
  for (std::size_t n = 0; n < 256; ++n) {
    // The tap at frame 256 delays by exactly one block: the first 256 outputs are 0 and the next
    // 256 repeat the start of the input.
    EXPECT_EQ(l[n], 0.0f);
    EXPECT_NEAR(l[256 + n], x[n], 1e-6);
  }
}

TEST(Convolver, ResetForgetsTheInputButKeepsTheResponse) {
  const std::size_t frames = 1500;
  const auto ir = randomSignal(2 * frames, 8);
  // 1000 is 3 * 256 + 232, so reset() has to discard a partly filled block as well as the finished
  // ones.
  const auto warm = randomSignal(1000, 9);  // leaves the convolver mid-block
  const auto x = randomSignal(2048, 10);

  Convolver used(ir, frames);
  run(used, warm, {77});
  used.reset();
  EXPECT_EQ(used.fill(), 0);
  const Stereo after = run(used, x);
  for (std::size_t n = 0; n < Convolver::B; ++n) {
    // New input cannot be heard before sample 256, so anything but 0 here would be left over from
    // the warm-up.
    ASSERT_EQ(after.left[n], 0.0f) << n;
    ASSERT_EQ(after.right[n], 0.0f) << n;
  }
  Convolver fresh(ir, frames);
  // Matching a newly built convolver bit for bit shows that the response itself survived the
  // reset.
  const Stereo ref = run(fresh, x);
  EXPECT_EQ(0, std::memcmp(after.left.data(), ref.left.data(), x.size() * sizeof(float)));
  EXPECT_EQ(0, std::memcmp(after.right.data(), ref.right.data(), x.size() * sizeof(float)));
}

TEST(Convolver, ValuesMissingFromTheArrayCountAsZero) {
  // Claims 1000 frames but holds only 300: frames 300 on are silent.
  std::vector<float> ir(600, 0.0f);
  // Frame 299 is the last one the 600 values hold, so the tap also shows that the data is used
  // right up to its end.
  ir[2 * 299] = 1.0f;
  ir[2 * 299 + 1] = 1.0f;
  Convolver conv(ir, 1000);
  const auto x = randomSignal(1024, 12);
  const Stereo y = run(conv, x);
  for (std::size_t n = 299; n < x.size(); ++n) ASSERT_NEAR(y.left[n], x[n - 299], 1e-6) << n;
}

}  // namespace
}  // namespace ondrel
