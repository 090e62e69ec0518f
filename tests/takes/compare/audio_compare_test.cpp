/*
 * Tests the timbre score, which compares two sound files by their long-term average spectrum in 26
 * third-octave bands. AudioCompare::ltas turns a file into band levels, distance compares two sets
 * of levels, and timbreScore joins both steps and hands the result to the 0–100 scale of
 * scoreDocument. The input is synthetic noise and tones with fixed seeds, written as WAV files.
 * The levels are checked against a slow, separately written analysis, and further tests cover
 * sample rate, channels, length and files that give no result.
 */
#include "takes/compare/audio_compare.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

#include "engine/fft/real_fft.h"
#include "support/temp_dir.h"

namespace ondrel {
namespace {

namespace fs = std::filesystem;
using Levels = AudioCompare::Levels;

// Interleaved float samples written as 32-bit float WAV, so the analysis
// sees exactly these values.
fs::path writeWav(const fs::path& path, int rate, int channels, const std::vector<float>& interleaved) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  EXPECT_NE(f, nullptr) << sf_strerror(nullptr);
  // libsndfile counts frames here, one sample per channel, so the interleaved length is divided by
  // the channel count.
  sf_writef_float(f, interleaved.data(), static_cast<sf_count_t>(interleaved.size()) / channels);
  sf_close(f);
  return path;
}

// The seed makes the noise repeatable within a build; different seeds give unrelated samples with
// the same flat spectrum.
std::vector<float> whiteNoise(std::size_t n, unsigned seed, float level = 0.3f) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-level, level);
  std::vector<float> out(n);
  for (float& x : out) x = u(rng);
  return out;
}

// One-pole low-pass: a spectrum that falls off above `hz`.
std::vector<float> lowPassed(std::vector<float> x, double hz, int rate) {
  // The weight of the previous output: 2000 Hz at 48000 gives exp(−0.262) ≈ 0.77. The new sample
  // gets 1 − a, so the gain at 0 Hz stays 1.
  const double a = std::exp(-2.0 * std::numbers::pi * hz / rate);
  double y = 0;
  for (float& v : x) {
    y = (1 - a) * v + a * y;
    v = static_cast<float>(y);
  }
  return x;
}

// Noise whose spectrum is the same function of frequency at any rate: flat
// from 100 Hz with a 20 dB lift between 800 and 1250 Hz and 20 dB less above
// 5 kHz, random phases, built by one inverse FFT.
std::vector<float> shapedNoise(int rate, unsigned seed) {
  constexpr int kSize = 1 << 17;
  RealFft fft(kSize);
  std::vector<float> re(static_cast<std::size_t>(fft.bins())), im(re.size()), out(kSize);
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> phase(0, 2 * std::numbers::pi);
  // Leaves out the first and last bins, 0 Hz and half the rate, which must be real in a real
  // signal and stay zero here.
  for (std::size_t k = 1; k + 1 < re.size(); ++k) {
    // The amplitude depends on this frequency and not on the bin number, which is what makes the
    // shape equal at any rate. At 48000 a bin is 48000 / 131072 ≈ 0.37 Hz wide.
    const double f = static_cast<double>(k) * rate / kSize;
    double amp = f < 100 ? 0.0 : 1.0;
    if (f >= 800 && f <= 1250) amp *= 10.0;
    if (f > 5000) amp *= 0.1;
    const double p = phase(rng);
    re[k] = static_cast<float>(amp * std::cos(p));
    im[k] = static_cast<float>(amp * std::sin(p));
  }
  fft.inverse(re.data(), im.data(), out.data());
  float peak = 0;
  for (float v : out) peak = std::max(peak, std::fabs(v));
  // Scales the peak to 0.5. The overall level doesn't matter to the analysis, whose bands are
  // relative to the total.
  for (float& v : out) v *= 0.5f / peak;
  return out;
}

// The analysis written out plainly in double precision with a direct DFT.
Levels referenceLtas(const std::vector<float>& mono, double rate) {
  // Needs at least one full frame of 4096 samples, since the loudest frame is looked up below. The
  // 16384 samples of the test give 7 frames, each starting 2048 after the last.
  constexpr int N = 4096;
  std::vector<double> c(N), s(N), w(N);
  for (int n = 0; n < N; ++n) {
    c[n] = std::cos(2 * std::numbers::pi * n / N);
    s[n] = std::sin(2 * std::numbers::pi * n / N);
    w[n] = 0.5 * (1 - c[n]);
  }
  std::vector<std::vector<double>> frames;
  std::vector<double> energies;
  for (std::size_t start = 0; start + N <= mono.size(); start += 2048) {
    std::vector<double> x(N), p(N / 2 + 1);
    for (int n = 0; n < N; ++n) x[n] = mono[start + n] * w[n];
    double energy = 0;
    for (int j = 0; j <= N / 2; ++j) {
      double re = 0, im = 0;
      // idx is j × n modulo N, kept in range by the mask because N is a power of two, so the
      // tables replace a sine and cosine per step. For j = 3, n = 2000 it is 6000 − 4096 = 1904.
      for (int n = 0, idx = 0; n < N; ++n, idx = (idx + j) & (N - 1)) {
        re += x[n] * c[idx];
        im -= x[n] * s[idx];
      }
      p[j] = re * re + im * im;
      energy += p[j];
    }
    frames.push_back(p);
    energies.push_back(energy);
  }
  // Frames at or below a thousandth of the loudest one's energy, 30 dB down, are left out, so
  // pauses don't weigh on the average.
  const double loudest = *std::max_element(energies.begin(), energies.end());
  std::vector<double> sum(N / 2, 0.0);
  for (std::size_t i = 0; i < frames.size(); ++i)
    if (energies[i] > 0.001 * loudest)
      for (int j = 1; j < N / 2; ++j) sum[j] += frames[i][j];
  double total = 0;
  for (int j = 1; j < N / 2; ++j) {
    const double f = j * rate / N;
    // Only 100 Hz to 16 kHz counts as the total, while the lowest bands lie below that. A file
    // with strong bass can therefore have a band above 0 dB.
    if (f > 100 && f < 16000) total += sum[j];
  }
  Levels out{};
  for (int k = 0; k < 26; ++k) {
    const double fc = 1000 * std::pow(2.0, (k - 14) / 3.0);
    double band = 0;
    for (int j = 1; j < N / 2; ++j) {
      const double f = j * rate / N;
      // A sixth of an octave to each side: the 1000 Hz band runs from about 891 to 1122 Hz. The
      // lower edge is included and the upper not, so neighbouring bands don't share a bin.
      if (f >= fc / std::pow(2.0, 1 / 6.0) && f < fc * std::pow(2.0, 1 / 6.0)) band += sum[j];
    }
    // The small term keeps the logarithm finite: an empty band reads −120 dB.
    out[k] = 10 * std::log10(band / total + 1e-12);
  }
  return out;
}

TEST(AudioCompare, BandCentres) {
  const Levels& fc = AudioCompare::bands();
  // Centres follow 1000 × 2^((k − 14) / 3), so k = 8 is two octaves below 1000, exactly 250. The
  // exact powers of two are compared more strictly than the others.
  EXPECT_NEAR(fc[0], 39.37, 0.01);
  EXPECT_NEAR(fc[7], 198.43, 0.01);
  EXPECT_DOUBLE_EQ(fc[8], 250.0);
  EXPECT_DOUBLE_EQ(fc[14], 1000.0);
  EXPECT_NEAR(fc[25], 12699.2, 0.1);
}

TEST(AudioCompare, LtasMatchesAPlainDoublePrecisionDft) {
  testing::TempDir dir;
  for (int rate : {48000, 44100}) {
    // A tone over low-passed noise, stereo with different channels.
    const std::size_t n = 16384;
    auto left = lowPassed(whiteNoise(n, 1), 2000, rate);
    auto right = whiteNoise(n, 2, 0.05f);
    std::vector<float> stereo(2 * n), mono(n);
    for (std::size_t i = 0; i < n; ++i) {
      left[i] += 0.2f * static_cast<float>(std::sin(2 * std::numbers::pi * 440.0 * i / rate));
      stereo[2 * i] = left[i];
      stereo[2 * i + 1] = right[i];
      // The channels differ, so the levels agree only if the file is mixed down by the mean and
      // not read from one side.
      mono[i] = left[i] / 2 + right[i] / 2;
    }
    const auto file = writeWav(dir / ("mix" + std::to_string(rate) + ".wav"), rate, 2, stereo);
    const auto got = AudioCompare::ltas(file);
    ASSERT_TRUE(got);
    const Levels want = referenceLtas(mono, rate);
    for (int k = 0; k < 26; ++k) EXPECT_NEAR((*got)[k], want[k], 0.01) << "band " << k << " at " << rate;
  }
}

TEST(AudioCompare, ScoreFromTheDistance) {
  // The first dB is free and the next 7 take the score to 0: 1.5 gives 100 × (1 − 0.5 / 7) = 92.9,
  // rounded to 93. Distances 0 and 12 would land outside the scale and are clamped.
  const std::pair<double, int> cases[] = {{0, 100}, {1, 100}, {1.5, 93}, {4.5, 50}, {8, 0}, {12, 0}};
  for (const auto& [d, score] : cases) {
    const Json doc = AudioCompare::scoreDocument(d);
    EXPECT_EQ(doc["score"], score) << d;
    EXPECT_EQ(doc["aspect"], "timbre");
  }
  EXPECT_DOUBLE_EQ(AudioCompare::scoreDocument(2.3456).at("ltas_distance_db").get<double>(), 2.35);
  EXPECT_EQ(AudioCompare::scoreDocument(0).at("formula"),
            "100 × (1 − (d − 1 dB) / 7 dB), kẹp 0–100; d = lệch LTAS 1/3 octave 200 Hz–14 kHz");
}

TEST(AudioCompare, TimbreScoreOfFiles) {
  testing::TempDir dir;
  const auto noise = writeWav(dir / "noise.wav", 48000, 1, whiteNoise(48000, 3));
  const auto dark = writeWav(dir / "dark.wav", 48000, 1, lowPassed(whiteNoise(48000, 4), 500, 48000));

  const auto same = AudioCompare::timbreScore(noise, noise);
  ASSERT_TRUE(same);
  EXPECT_EQ((*same)["score"], 100);
  EXPECT_EQ((*same)["ltas_distance_db"], 0.0);

  const auto apart = AudioCompare::timbreScore(noise, dark);
  ASSERT_TRUE(apart);
  EXPECT_LT((*apart)["score"].get<int>(), 50);
}

TEST(AudioCompare, EachFileIsPlacedByItsOwnRate) {
  testing::TempDir dir;
  const auto at48 = writeWav(dir / "48.wav", 48000, 1, shapedNoise(48000, 5));
  const auto at441 = writeWav(dir / "441.wav", 44100, 1, shapedNoise(44100, 6));
  // The 48 kHz samples labelled 44.1 kHz: every frequency 8 % lower.
  const auto misread = writeWav(dir / "misread.wav", 44100, 1, shapedNoise(48000, 5));

  const auto a = AudioCompare::ltas(at48), b = AudioCompare::ltas(at441), c = AudioCompare::ltas(misread);
  ASSERT_TRUE(a && b && c);
  // The two files use different seeds, so their levels are close but not equal. Anything under 1
  // dB still scores 100.
  EXPECT_LT(AudioCompare::distance(*a, *b), 0.5);
  EXPECT_EQ((*AudioCompare::timbreScore(at48, at441))["score"], 100);
  // Shows that the check above can fail: a lifted band that ends at 1250 Hz now ends near 1148,
  // which the levels must notice.
  EXPECT_GT(AudioCompare::distance(*a, *c), 1.5);
}

TEST(AudioCompare, OnlyTheFirst120SecondsCount) {
  testing::TempDir dir;
  constexpr int kRate = 8000;
  const auto noise = whiteNoise(120 * kRate, 7);
  auto longer = noise;
  auto toneInside = noise;
  for (int i = 0; i < 5 * kRate; ++i) {
    const auto tone = static_cast<float>(0.9 * std::sin(2 * std::numbers::pi * 1000.0 * i / kRate));
    longer.push_back(tone);
    // Overwrites the noise from second 100 to 105, inside the analysed part, while `longer`
    // carries the same tone after second 120.
    toneInside[static_cast<std::size_t>(100 * kRate + i)] = tone;
  }
  const auto a = AudioCompare::ltas(writeWav(dir / "120.wav", kRate, 1, noise));
  const auto b = AudioCompare::ltas(writeWav(dir / "125.wav", kRate, 1, longer));
  const auto c = AudioCompare::ltas(writeWav(dir / "inside.wav", kRate, 1, toneInside));
  ASSERT_TRUE(a && b && c);
  // Exact equality: the samples past the limit must not enter the sums at all. The next check
  // proves that this tone does move the levels when it falls inside.
  EXPECT_EQ(*a, *b);
  EXPECT_GT(AudioCompare::distance(*a, *c), 1.0);
}

TEST(AudioCompare, IdenticalStereoChannelsEqualMono) {
  testing::TempDir dir;
  const auto mono = lowPassed(whiteNoise(30000, 8), 3000, 48000);
  std::vector<float> stereo;
  for (float v : mono) stereo.insert(stereo.end(), {v, v});
  const auto a = AudioCompare::ltas(writeWav(dir / "mono.wav", 48000, 1, mono));
  const auto b = AudioCompare::ltas(writeWav(dir / "stereo.wav", 48000, 2, stereo));
  ASSERT_TRUE(a && b);
  // The mean of two equal channels is the channel itself, so only rounding may separate the two
  // results.
  for (int k = 0; k < 26; ++k) EXPECT_NEAR((*a)[k], (*b)[k], 1e-9);
}

TEST(AudioCompare, NoLtasForShortSilentOrUnreadableFiles) {
  testing::TempDir dir;
  const auto good = writeWav(dir / "good.wav", 48000, 1, whiteNoise(20000, 9));
  // The short file has 8192 samples, just one fewer than the 8193 accepted below. The silent one
  // is a full second long, so its silence and not its length is what rules it out.
  const fs::path bad[] = {
      writeWav(dir / "short.wav", 48000, 1, whiteNoise(8192, 10)),
      writeWav(dir / "silent.wav", 48000, 2, std::vector<float>(2 * 48000, 0.0f)),
      dir.write("text.wav", "not a sound file"),
      dir / "missing.wav",
  };
  EXPECT_TRUE(AudioCompare::ltas(writeWav(dir / "just.wav", 48000, 1, whiteNoise(8193, 11))));
  for (const fs::path& f : bad) {
    EXPECT_FALSE(AudioCompare::ltas(f)) << f;
    // Tried on both sides, since a score needs levels from both files and one good file can't make
    // up for the other.
    EXPECT_FALSE(AudioCompare::timbreScore(good, f)) << f;
    EXPECT_FALSE(AudioCompare::timbreScore(f, good)) << f;
  }
}

}  // namespace
}  // namespace ondrel
