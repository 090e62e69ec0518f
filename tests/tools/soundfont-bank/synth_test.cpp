// The synthesised parts of a built-in sound: vibrato curves and noise clips.
#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>

#include <gtest/gtest.h>

#include "noise_synth.h"
#include "vibrato_synth.h"

namespace ondrel::sfbank {
namespace {

double mean(const std::vector<double>& v) { return std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size()); }
double peak(const std::vector<double>& v) {
  double m = 0;
  for (double x : v) m = std::max(m, std::abs(x));
  return m;
}

// Cycles per second of a curve, from its upward zero crossings around its mean.
double crossingRate(const std::vector<double>& v, double hop) {
  // Crossings are counted around the mean because some styles sink below the note, and such a
  // curve may cross zero unevenly or not at all.
  double m = mean(v);
  int ups = 0;
  std::size_t first = 0, last = 0;
  for (std::size_t i = 1; i < v.size(); ++i)
    if (v[i - 1] < m && v[i] >= m) {
      if (ups++ == 0) first = i;
      last = i;
    }
  // A run of n crossings spans n - 1 cycles: crossings at points 10, 30 and 50 with a hop of 0.01
  // s are 2 cycles in 0.4 s, or 5 Hz. Fewer than two crossings give 0, which fails the comparison
  // with the curve's rate.
  return ups > 1 ? (ups - 1) / (static_cast<double>(last - first) * hop) : 0;
}

// Checks each curve against the numbers of its own style first, then compares averages between
// styles, since the character of a style shows only beside the others.
TEST(VibratoSynth, EveryStyleGivesUsableCurvesOfItsCharacter) {
  std::vector<VibratoStyle> styles = builtinVibratoStyles();
  std::map<std::string, VibratoStyle> byName;
  for (const VibratoStyle& s : styles) byName[s.name] = s;
  ASSERT_EQ(byName.size(), 5u);
  // Stops the test on a missing name, because byName[...] further down would otherwise insert a
  // default style and compare against that.
  for (const char* name : {"iowa", "zkv_alto", "zkv", "zkv_qh", "zkv_rmgt"}) ASSERT_TRUE(byName.count(name)) << name;

  std::map<std::string, double> ampPeak, pitchMean;
  for (const VibratoStyle& s : styles) {
    std::vector<VibratoCurve> curves = synthesiseVibrato(s);
    ASSERT_EQ(curves.size(), static_cast<std::size_t>(s.trajectories)) << s.name;
    double amps = 0, means = 0;
    for (const VibratoCurve& c : curves) {
      ASSERT_GT(c.pitch.size(), 50u);  // the loader skips shorter curves
      ASSERT_EQ(c.pitch.size(), c.amp.size());
      EXPECT_NEAR(c.pitch.front(), 0.0, 1e-3) << s.name;  // curves start and end at the note
      EXPECT_NEAR(c.pitch.back(), 0.0, 1e-3) << s.name;
      EXPECT_NEAR(c.amp.front(), 0.0, 1e-4) << s.name;
      EXPECT_NEAR(c.amp.back(), 0.0, 1e-4) << s.name;
      EXPECT_NEAR(c.rate, s.rateHz, 0.12 * s.rateHz) << s.name;
      // Measures the rate from the pitch points themselves, so the stored rate can't drift away
      // from the shape it describes.
      EXPECT_NEAR(crossingRate(c.pitch, kVibratoHop), c.rate, 0.1 * c.rate) << s.name;
      // Peak-to-peak close to the style's width (1 = the depth setting).
      double lo = *std::min_element(c.pitch.begin(), c.pitch.end());
      double hi = *std::max_element(c.pitch.begin(), c.pitch.end());
      // The tolerance scales with the style: a width of 2 accepts swings from 1.3 to 2.7.
      EXPECT_NEAR(hi - lo, s.width, 0.35 * s.width) << s.name;
      amps += peak(c.amp);
      means += mean(c.pitch);
    }
    ampPeak[s.name] = amps / static_cast<double>(curves.size());
    pitchMean[s.name] = means / static_cast<double>(curves.size());
  }
  // The labels: sinking below the note, swelling with the vibrato or not.
  EXPECT_LT(pitchMean["zkv_alto"], -0.15);
  EXPECT_LT(pitchMean["zkv_rmgt"], -0.15);
  EXPECT_NEAR(pitchMean["iowa"], 0.0, 0.05);
  EXPECT_GT(ampPeak["zkv_qh"], 2 * ampPeak["iowa"]);
  EXPECT_LT(ampPeak["zkv_rmgt"], 0.5 * ampPeak["iowa"]);
  EXPECT_LT(byName["zkv"].rateHz, byName["iowa"].rateHz);
  EXPECT_NEAR(byName["zkv_qh"].rateHz, 4.0, 0.2);
  EXPECT_NEAR(byName["zkv_rmgt"].rateHz, 4.2, 0.2);

  // The same style always gives the same file.
  EXPECT_EQ(vibratoJson(synthesiseVibrato(styles[0])).dump(), vibratoJson(synthesiseVibrato(styles[0])).dump());
  nlohmann::ordered_json j = vibratoJson(synthesiseVibrato(styles[1]));
  EXPECT_EQ(j["hop_s"], kVibratoHop);
  // Point 10 exists in any curve that passed the length check above. In a shorter array, indexing
  // this non-const json would add nulls, and is_number would fail.
  EXPECT_TRUE(j["trajectories"][0]["pitch"][10].is_number());
  EXPECT_TRUE(j["trajectories"][0]["rate"].is_number());
}

// The ratio doesn't depend on level, so clips of different loudness can be compared. For a sine it
// grows with frequency up to half the sample rate: 8000 Hz at 48000 gives 2 sin(pi / 6) = 1.
double centroid(const std::vector<float>& x) {  // a brightness measure: slope RMS over RMS
  double d = 0, e = 0;
  for (std::size_t i = 1; i < x.size(); ++i) d += (x[i] - x[i - 1]) * (x[i] - x[i - 1]), e += x[i] * x[i];
  return std::sqrt(d / e);
}

TEST(NoiseSynth, ClipsOfEachKindNormalisedToTheirLoudestMoment) {
  const double sr = 48000;
  std::vector<NoiseClip> clips = builtinNoiseClips(sr, 7);
  std::map<NoiseKind, std::vector<const NoiseClip*>> byKind;
  // The map points into clips, which must therefore keep its size and place while byKind is in
  // use.
  for (const NoiseClip& c : clips) byKind[c.kind].push_back(&c);
  // These counts are also the divisors 12 and 8 that turn the brightness sums below into averages;
  // change them together.
  ASSERT_EQ(byKind[NoiseKind::key].size(), 12u);
  ASSERT_EQ(byKind[NoiseKind::soft].size(), 8u);
  ASSERT_EQ(byKind[NoiseKind::inhale].size(), 6u);
  double keyBright = 0, softBright = 0;
  for (const NoiseClip& c : clips) {
    EXPECT_NEAR(loudestWindowRms(c.samples, sr), 1.0, 1e-4);
    // The clips are scaled by RMS, not by peak, so single samples may well pass 1; the bound of 8
    // only catches runaway values.
    EXPECT_TRUE(std::all_of(c.samples.begin(), c.samples.end(), [](float v) { return std::isfinite(v) && std::abs(v) < 8; }));
    double seconds = static_cast<double>(c.samples.size()) / sr;
    // At 48000 Hz an inhale must have between 14400 and 38400 samples, and any other clip between
    // 2400 and 7200.
    if (c.kind == NoiseKind::inhale) {
      EXPECT_GT(seconds, 0.3);
      EXPECT_LT(seconds, 0.8);
    } else {
      EXPECT_GT(seconds, 0.05);
      EXPECT_LT(seconds, 0.15);
    }
    // No clip starts or ends with a step.
    EXPECT_LT(std::abs(c.samples.front()), 0.05);
    EXPECT_LT(std::abs(c.samples.back()), 0.05);
    if (c.kind == NoiseKind::key) keyBright += centroid(c.samples) / 12;
    if (c.kind == NoiseKind::soft) softBright += centroid(c.samples) / 8;
  }
  EXPECT_LT(softBright, keyBright);  // felt-damped clicks are duller

  NoiseFiles files = noiseFiles(clips, sr);
  ASSERT_EQ(files.json["clips"].size(), clips.size());
  // Follows where the next clip should begin: each start must equal the summed lengths of the
  // clips before it, so a gap, an overlap or a changed order shows up here.
  std::size_t at = 0;
  for (std::size_t i = 0; i < clips.size(); ++i) {
    const auto& j = files.json["clips"][i];
    EXPECT_EQ(j["start"].get<std::size_t>(), at);
    EXPECT_EQ(j["len"].get<std::size_t>(), clips[i].samples.size());
    EXPECT_EQ(j["kind"].get<int>(), static_cast<int>(clips[i].kind));
    EXPECT_EQ(files.data[at], clips[i].samples[0]);
    at += clips[i].samples.size();
  }
  // After the loop, at is the total length, so nothing may trail the last clip.
  EXPECT_EQ(files.data.size(), at);
  EXPECT_EQ(files.json["sampleRate"], sr);
}

}  // namespace
}  // namespace ondrel::sfbank
