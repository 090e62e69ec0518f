#include "steady_cycles.h"

#include <cmath>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "audio_math.h"

namespace ondrel::sfbank {
namespace {


// A bright tone whose pitch glides by `cents` over its length and whose level
// falls by `fallDb`; phase is integrated, so every cycle is whole.
std::vector<float> glidingTone(std::size_t n, double period, double cents, double fallDb) {
  std::vector<float> s(n);
  double phase = 0;
  for (std::size_t i = 0; i < n; ++i) {
    double u = static_cast<double>(i) / static_cast<double>(n);
    double p = period * std::pow(2.0, -cents * u / 1200);
    double level = std::pow(10.0, -fallDb * u / 20);
    s[i] = static_cast<float>(level * (std::sin(phase) + 0.4 * std::sin(2 * phase + 0.5) + 0.2 * std::sin(3 * phase)));
    phase += 2 * std::numbers::pi / p;
  }
  return s;
}

TEST(SteadyCycles, SincInterpolationIsExactOnSamplesAndCloseBetween) {
  std::vector<float> s(400);
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<float>(std::sin(2 * std::numbers::pi * 0.05 * i));
  EXPECT_NEAR(sincAt(s, 200.0), s[200], 1e-6);
  for (double pos : {150.25, 200.5, 231.75})
    EXPECT_NEAR(sincAt(s, pos), std::sin(2 * std::numbers::pi * 0.05 * pos), 2e-3) << pos;
}

TEST(SteadyCycles, MarksFollowAGlidingPitch) {
  const double period = 100;
  std::vector<float> s = glidingTone(20000, period, 50, 0);  // 50 cents up over the stretch
  std::vector<double> marks = cycleMarks(s, 5000, period, 3, 100);
  ASSERT_EQ(marks.size(), 104u);
  EXPECT_EQ(marks[3], 5000.0);
  // Each cycle's length is the local period of the glide.
  for (std::size_t i = 4; i < marks.size(); i += 10) {
    double mid = (marks[i] + marks[i - 1]) / 2;
    double local = period * std::pow(2.0, -50 * mid / 20000 / 1200);
    EXPECT_NEAR(marks[i] - marks[i - 1], local, 0.05) << i;
  }
  EXPECT_LT(marks[0], marks[1]);
}

TEST(SteadyCycles, WarpsTheLoopToWholeSteadyCycles) {
  const double period = 96.3;
  std::vector<float> s = glidingTone(30000, period, 40, 0);
  // 100 cycles from 8000 end about 100·period (a little less: the pitch rises);
  // warped into exactly 9600 samples they each last 96 samples.
  const std::size_t loopLen = 9600, preroll = 1000;
  std::vector<float> w = steadyCycles(s, 8000, loopLen, 100, preroll);
  ASSERT_EQ(w.size(), preroll + loopLen);
  std::span<const float> loop(w.data() + preroll, loopLen);
  // One period apart the warped tone repeats all along the loop ...
  for (std::size_t at : {0u, 3000u, 6000u, 9400u})
    EXPECT_GT(correlation(loop.subspan(at, 96), loop.subspan(at + 96, 96)), 0.999) << at;
  // ... and the end of the loop runs into the stretch before its start.
  EXPECT_GT(correlation(loop.subspan(loopLen - 192, 96), std::span<const float>(w).subspan(preroll - 96, 96)), 0.99);
  EXPECT_NEAR(loopPitch(loop, 48000, 69 + 12 * std::log2(48000 / 96.0 / 440)),
              69 + 12 * std::log2(48000 / 96.0 / 440), 0.005);
  EXPECT_THROW(steadyCycles(s, 500, loopLen, 100, 1000), std::invalid_argument);  // no room for the preroll
}

TEST(SteadyCycles, LevelsSlowChangesToTheLoopStart) {
  const double period = 80;
  std::vector<float> s = glidingTone(12000, period, 0, 6);  // 6 dB quieter at the end
  const std::size_t preroll = 2000;
  std::vector<float> before = s;
  levelCycles(s, preroll, period, 48000);
  double startLevel = rms(std::span<const float>(before).subspan(preroll, 800));
  for (std::size_t at = 0; at + 800 <= s.size(); at += 1600)
    EXPECT_NEAR(dbOf(rms(std::span<const float>(s).subspan(at, 800)) / startLevel), 0.0, 0.5) << at;  // it fell by 6 dB
  // The waveform is only scaled, never reshaped.
  EXPECT_GT(correlation(std::span<const float>(s).subspan(9000, 800), std::span<const float>(before).subspan(9000, 800)),
            0.9999);
}

}  // namespace
}  // namespace ondrel::sfbank
