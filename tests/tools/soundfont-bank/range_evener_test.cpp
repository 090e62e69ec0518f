#include "range_evener.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "audio_math.h"

namespace ondrel::sfbank {
namespace {

constexpr double kLoopRate = 48000;

double noteHz(int midi) { return 440 * std::pow(2.0, (midi - 69) / 12.0); }

// A loop of whole cycles of note `midi` whose harmonics fall by `slopeDb`
// per octave, at RMS 10^(levelDb / 20).
std::vector<float> loop(int midi, double slopeDb, double levelDb) {
  const double f0 = noteHz(midi);
  const int cycles = static_cast<int>(std::round(0.2 * f0));
  const auto n = static_cast<std::size_t>(std::llround(cycles * kLoopRate / f0));
  const double period = static_cast<double>(n) / cycles;
  std::vector<float> x(n);
  for (std::size_t i = 0; i < n; ++i) {
    double v = 0;
    for (int h = 1; h * f0 < 12000; ++h)
      v += std::pow(10.0, slopeDb * std::log2(h) / 20) * std::sin(2 * std::numbers::pi * h * static_cast<double>(i) / period + 0.3 * h);
    x[i] = static_cast<float>(v);
  }
  const double scale = std::pow(10.0, levelDb / 20) / rms(x);
  for (float& v : x) v = static_cast<float>(v * scale);
  return x;
}

TEST(RangeEvener, ColourOfALoop) {
  const ToneColour c = measureColour(loop(69, -80, -20), 440, kLoopRate);  // all but a pure 440 Hz
  EXPECT_NEAR(c.levelDb, -20, 0.05);
  EXPECT_NEAR(centroidHz(c), 440, 15);
  // A gain that lifts the octave above by 20 dB moves nothing there is none of.
  EXPECT_NEAR(centroidHz(c, SpectralGain{{600, 800}, {0, 20}}), 440, 15);
  const ToneColour bright = measureColour(loop(57, -3, -20), 220, kLoopRate);
  EXPECT_GT(centroidHz(bright), centroidHz(bright, SpectralGain{{200, 4000}, {6, -6}}));

  // The envelope of a spectrum falling 6 dB an octave falls 6 dB an octave.
  const ToneColour falling = measureColour(loop(45, -6, -20), 110, kLoopRate);
  const std::vector<double> hz{440, 880, 1760, 3520};
  const std::vector<double> env = envelopeDb(falling, hz, 1.0);
  for (std::size_t i = 1; i < env.size(); ++i) EXPECT_NEAR(env[i] - env[i - 1], -6, 1.0) << hz[i];
  const double below[] = {50};
  EXPECT_TRUE(std::isnan(envelopeDb(falling, below, 1.0)[0]));  // no harmonic there
  EXPECT_THROW(measureColour({}, 440, kLoopRate), std::invalid_argument);
}

TEST(RangeEvener, GainIsJoinedOverOctavesAndHeldBeyond) {
  const SpectralGain g{{100, 400}, {-6, 6}};
  EXPECT_DOUBLE_EQ(g.at(50), -6);
  EXPECT_NEAR(g.at(200), 0, 1e-12);
  EXPECT_DOUBLE_EQ(g.at(8000), 6);
  EXPECT_FALSE(g.flat());
  EXPECT_TRUE(SpectralGain{}.flat());
  EXPECT_DOUBLE_EQ(SpectralGain{}.at(1000), 0);
}

TEST(RangeEvener, CurveThroughTheRangeLeavesOddNotesOut) {
  // A straight line stays as it is.
  std::vector<double> line(32);
  for (std::size_t i = 0; i < line.size(); ++i) line[i] = 0.1 * static_cast<double>(i) - 3;
  const std::vector<double> fit = smoothAcrossRange(line, 7, 2);
  for (std::size_t i = 0; i < line.size(); ++i) EXPECT_NEAR(fit[i], line[i], 1e-9) << i;

  // Four notes of one odd recording sit 4 above the line: the curve runs
  // near the line through them, and the ends follow the line too.
  std::vector<double> odd = line;
  for (std::size_t i = 10; i < 14; ++i) odd[i] += 4;
  const std::vector<double> robust = smoothAcrossRange(odd, 7, 2);
  for (std::size_t i = 0; i < odd.size(); ++i) EXPECT_NEAR(robust[i], line[i], 1.0) << i;

  // Values that are missing take no part, and still get a value.
  std::vector<double> gaps = line;
  gaps[0] = gaps[5] = std::numeric_limits<double>::quiet_NaN();
  const std::vector<double> filled = smoothAcrossRange(gaps, 7, 2);
  for (std::size_t i = 0; i < gaps.size(); ++i) EXPECT_NEAR(filled[i], line[i], 1e-9) << i;
  EXPECT_THROW(smoothAcrossRange(line, 0, 2), std::invalid_argument);
}

TEST(RangeEvener, BringsADarkQuietRecordingOntoItsNeighbours) {
  // Two semitones to a recording; the one for notes 66 and 67 is darker and
  // 4 dB quieter than the rest.
  std::vector<ToneColour> notes;
  for (int midi = 58; midi <= 77; ++midi) {
    const bool odd = midi == 66 || midi == 67;
    notes.push_back(measureColour(loop(midi, odd ? -7 : -5, odd ? -24 : -20), noteHz(midi), kLoopRate));
  }
  const std::vector<NoteEvening> e = evenRange(notes, EveningRecipe{});
  ASSERT_EQ(e.size(), notes.size());
  double worstBefore = 0, worstAfter = 0, worstLevel = 0;
  for (std::size_t i = 1; i < e.size(); ++i) {
    worstBefore = std::max(worstBefore, std::abs(e[i].centroidHz / e[i - 1].centroidHz - 1));
    worstAfter = std::max(worstAfter, std::abs(e[i].evenedHz / e[i - 1].evenedHz - 1));
    worstLevel = std::max(worstLevel, std::abs(e[i].levelDb - e[i - 1].levelDb));
  }
  EXPECT_GT(worstBefore, 0.2);
  EXPECT_LT(worstAfter, 0.1);
  EXPECT_LT(worstLevel, 0.5);
  // The even notes are hardly touched, and no gain is beyond its limit.
  for (std::size_t i = 0; i < e.size(); ++i) {
    const int midi = 58 + static_cast<int>(i);
    const bool far = midi < 63 || midi > 70;
    for (double db : e[i].gain.db) {
      EXPECT_LE(std::abs(db), EveningRecipe{}.limitDb + 1e-9);
      if (far) {
        EXPECT_LT(std::abs(db - e[i].gain.db.front()), 1.5) << midi;
      }
    }
    if (far) {
      EXPECT_NEAR(e[i].levelDb, -20, 0.5) << midi;
    }
  }
}

}  // namespace
}  // namespace ondrel::sfbank
