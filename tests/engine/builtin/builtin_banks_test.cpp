// The built-in "alto" and "tenor" sound packages that the build generates
// into the resource folder, read with the engine's own bank loader.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/bank/bank.h"
#include "engine/fft/real_fft.h"
#include "engine/voice/sax.h"
#include "settings/config.h"
#include "support/temp_dir.h"

namespace ondrel {
namespace {

namespace fs = std::filesystem;

struct BuiltinMod {
  const char* id;
  int lowMidi, highMidi;
  int writtenOffset;
};

void PrintTo(const BuiltinMod& m, std::ostream* os) { *os << m.id; }

fs::path modDir(const char* id) { return testing::builtResources() / "mods" / id; }

// Each process loads a bank once, however many of its tests run.
std::shared_ptr<const Bank> builtinBank(const char* id) {
  static std::map<std::string, std::shared_ptr<const Bank>> cache;
  auto& b = cache[id];
  if (!b) b = loadBank(modDir(id) / "bank");
  return b;
}

double dot(std::span<const float> a, std::span<const float> b) {
  double s = 0;
  for (std::size_t i = 0; i < a.size(); ++i) s += static_cast<double>(a[i]) * b[i];
  return s;
}
double correlation(std::span<const float> a, std::span<const float> b) {
  return dot(a, b) / std::sqrt(dot(a, a) * dot(b, b));
}

// The loop as a ring: x[i] for any i.
struct Ring {
  const float* p;
  std::int64_t n;
  float operator[](std::int64_t i) const { return p[((i % n) + n) % n]; }
};

// Normalised correlation of the ring's stretches of `len` samples from p and q.
double ringCorrelation(Ring r, std::int64_t p, std::int64_t q, std::int64_t len) {
  double ab = 0, aa = 0, bb = 0;
  for (std::int64_t i = 0; i < len; ++i) ab += r[p + i] * r[q + i], aa += r[p + i] * r[p + i], bb += r[q + i] * r[q + i];
  return ab / std::sqrt(aa * bb);
}

// Where the cycle after the one ending at `mark` ends: the shift, near one
// period, at which the two cycles before it look most like the two before
// `mark` (refined by a parabola).
double nextCycle(Ring r, double mark, double period) {
  std::int64_t len = std::llround(2 * period), here = std::llround(mark) - len;
  std::int64_t lo = static_cast<std::int64_t>(period * 0.85), hi = static_cast<std::int64_t>(period * 1.15) + 1;
  std::int64_t best = lo;
  double bestC = -2;
  for (std::int64_t d = lo; d <= hi; ++d) {
    double c = ringCorrelation(r, here, here + d, len);
    if (c > bestC) bestC = c, best = d;
  }
  double ym = ringCorrelation(r, here, here + best - 1, len), yp = ringCorrelation(r, here, here + best + 1, len);
  double den = ym - 2 * bestC + yp;
  return mark + static_cast<double>(best) + (den < 0 ? std::clamp(0.5 * (ym - yp) / den, -0.5, 0.5) : 0.0);
}

double brightness(std::span<const float> x) {  // RMS of the slope over the RMS
  double d = 0;
  for (std::size_t i = 1; i < x.size(); ++i) d += (x[i] - x[i - 1]) * (x[i] - x[i - 1]);
  return std::sqrt(d / dot(x, x));
}

// Level (dB) and harmonic centroid (Hz) of the ring's windows of four cycles,
// one a cycle: how the loop's tone moves as it plays.
struct CycleTrack {
  std::vector<double> levelDb, centroidHz;
  double ripple() const {
    auto [lo, hi] = std::minmax_element(levelDb.begin(), levelDb.end());
    return *hi - *lo;
  }
  double swing() const {  // ± fraction of the mean
    auto [lo, hi] = std::minmax_element(centroidHz.begin(), centroidHz.end());
    double mean = 0;
    for (double c : centroidHz) mean += c / static_cast<double>(centroidHz.size());
    return (*hi - *lo) / 2 / mean;
  }
};

CycleTrack trackCycles(Ring r, double period, double sampleRate) {
  constexpr double pi = 3.14159265358979323846;
  const std::int64_t cycles = std::llround(static_cast<double>(r.n) / period);
  const std::size_t len = static_cast<std::size_t>(std::llround(4 * period));
  const std::size_t harmonics = static_cast<std::size_t>(std::min(10000.0, sampleRate / 2) * period / sampleRate);
  // Hann-windowed cosines and sines of every harmonic over one window.
  std::vector<double> cosines(harmonics * len), sines(harmonics * len);
  for (std::size_t h = 0; h < harmonics; ++h)
    for (std::size_t i = 0; i < len; ++i) {
      double w = 0.5 - 0.5 * std::cos(2 * pi * (static_cast<double>(i) + 0.5) / static_cast<double>(len));
      double phase = 2 * pi * static_cast<double>((h + 1) * i) / period;
      cosines[h * len + i] = w * std::cos(phase), sines[h * len + i] = w * std::sin(phase);
    }
  CycleTrack t;
  std::vector<double> x(len);
  for (std::int64_t c = 0; c < cycles; ++c) {
    const std::int64_t at = std::llround(static_cast<double>(c) * period);
    double energy = 0, weighted = 0, total = 0;
    for (std::size_t i = 0; i < len; ++i) x[i] = r[at + static_cast<std::int64_t>(i)], energy += x[i] * x[i];
    for (std::size_t h = 0; h < harmonics; ++h) {
      double re = 0, im = 0;
      for (std::size_t i = 0; i < len; ++i) re += x[i] * cosines[h * len + i], im += x[i] * sines[h * len + i];
      double a = std::hypot(re, im);
      weighted += a * static_cast<double>(h + 1), total += a;
    }
    t.levelDb.push_back(10 * std::log10(energy / static_cast<double>(len)));
    t.centroidHz.push_back(weighted / total * sampleRate / period);
  }
  return t;
}

// Pitch (Hz) near `hz` of x[at, at + len) by normalised autocorrelation,
// refined by a parabola.
double pitchNear(const float* x, std::int64_t at, std::int64_t len, double hz, double sampleRate) {
  const double period = sampleRate / hz;
  const std::int64_t lo = static_cast<std::int64_t>(period / 1.07), hi = static_cast<std::int64_t>(period * 1.07) + 1;
  auto nacf = [&](std::int64_t lag) {
    double ab = 0, aa = 0, bb = 0;
    for (std::int64_t i = 0; i < len; ++i) {
      double a = x[at + i], b = x[at + i + lag];
      ab += a * b, aa += a * a, bb += b * b;
    }
    return ab / std::sqrt(aa * bb);
  };
  std::int64_t best = lo;
  for (std::int64_t lag = lo; lag <= hi; ++lag)
    if (nacf(lag) > nacf(best)) best = lag;
  double ym = nacf(best - 1), y0 = nacf(best), yp = nacf(best + 1), den = ym - 2 * y0 + yp;
  return sampleRate / (static_cast<double>(best) + (den < 0 ? std::clamp(0.5 * (ym - yp) / den, -0.5, 0.5) : 0.0));
}

class BuiltinBanks : public ::testing::TestWithParam<BuiltinMod> {
 protected:
  void SetUp() override {
    const fs::path dir = modDir(GetParam().id) / "bank";
    ASSERT_TRUE(fs::exists(dir / "bank.json"))
        << dir << " is missing: build the default mode (target builtin-sound) first";
    bank = builtinBank(GetParam().id);
  }
  std::shared_ptr<const Bank> bank;
};

TEST_P(BuiltinBanks, LoadWithEveryPart) {
  const BuiltinMod& m = GetParam();
  EXPECT_EQ(bank->sampleRate(), 48000.0);
  EXPECT_EQ(bank->lowMidi(), m.lowMidi);
  EXPECT_EQ(bank->highMidi(), m.highMidi);
  ASSERT_EQ(bank->notes().size(), static_cast<std::size_t>(m.highMidi - m.lowMidi + 1));

  // The default vibrato set and every fixed vibrato style, all at one hop.
  EXPECT_FALSE(bank->vibrato().empty());
  EXPECT_DOUBLE_EQ(bank->vibHop(), 0.005);
  for (const char* set : {"iowa", "zkv_alto", "zkv", "zkv_qh", "zkv_rmgt"}) {
    auto it = bank->vibSets().find(set);
    ASSERT_NE(it, bank->vibSets().end()) << set;
    EXPECT_GE(it->second.size(), 4u) << set;
  }

  // Key, soft key and inhale clips, each loudest 10 ms at the level of the tone (RMS 1).
  const NoiseBank* noise = bank->noise();
  ASSERT_NE(noise, nullptr);
  EXPECT_EQ(noise->sampleRate(), 48000.0);
  for (int kind : {NoiseBank::key, NoiseBank::soft, NoiseBank::inhale}) {
    EXPECT_FALSE(noise->byKind()[static_cast<std::size_t>(kind)].empty()) << kind;
  }
  for (const NoiseClip& c : noise->clips()) {
    const float* x = noise->data().data() + c.start;
    const std::int64_t w = 480;
    double sum = 0, loudest = 0;
    for (std::int64_t i = 0; i < c.len; ++i) {
      sum += x[i] * x[i];
      if (i >= w) sum -= x[i - w] * x[i - w];
      loudest = std::max(loudest, sum);
    }
    EXPECT_NEAR(std::sqrt(loudest / w), 1.0, 0.01);
  }
}

TEST_P(BuiltinBanks, LoopsAreSeamlessWholeCyclesAtTheNotesPitch) {
  for (const BankNote& note : bank->notes()) {
    SCOPED_TRACE("MIDI " + std::to_string(note.midi));
    for (std::size_t l = 0; l < 3; ++l) {
      SCOPED_TRACE("layer " + std::to_string(l));
      Ring r{note.layers[l].loop, note.loopLen};
      // The step across the wrap is no bigger than the loop's own steps.
      double step = 0;
      for (std::int64_t i = 1; i < r.n; ++i) step = std::max(step, static_cast<double>(std::abs(r[i] - r[i - 1])));
      EXPECT_LE(std::abs(r[0] - r[r.n - 1]), step);
      // The cycles just before the wrap run into those after it as one tone.
      double period = bank->sampleRate() / (440.0 * std::pow(2.0, (note.midi - 69) / 12.0));
      std::int64_t p = std::llround(period), span2 = 2 * p;
      double s = 0, e1 = 0, e2 = 0;
      for (std::int64_t i = 0; i < span2; ++i) {
        float a = r[r.n - span2 + i], b = r[r.n - span2 + i + p];
        s += a * b, e1 += a * a, e2 += b * b;
      }
      EXPECT_GT(s / std::sqrt(e1 * e2), 0.9);
    }
    // Steady cycles at the note's pitch: k cycles fill the loop exactly and
    // k·rate/loopLen is the note's frequency; followed cycle by cycle around
    // the loop, every group of eight lasts eight of those periods.
    Ring mf{note.layers[1].loop, note.loopLen};
    double hz = 440.0 * std::pow(2.0, (note.midi - 69) / 12.0);
    std::int64_t k = std::llround(hz * static_cast<double>(note.loopLen) / bank->sampleRate());
    double period = static_cast<double>(note.loopLen) / static_cast<double>(k);
    EXPECT_NEAR(1200 * std::log2(bank->sampleRate() / period / hz), 0.0, 0.5);  // cents
    double mark = 0, groupStart = 0;
    for (std::int64_t c = 1; c <= k; ++c) {
      mark = nextCycle(mf, mark, period);
      if (c % 8 == 0) {
        EXPECT_NEAR(1200 * std::log2(8 * period / (mark - groupStart)), 0.0, 6.0) << "cycles " << c - 8 << "-" << c;
        groupStart = mark;
      }
    }
    EXPECT_NEAR(mark, static_cast<double>(note.loopLen), period / 4) << "the k-th cycle ends where the loop wraps";
  }
}

TEST_P(BuiltinBanks, EachAttackEndsInItsLoop) {
  for (const BankNote& note : bank->notes()) {
    SCOPED_TRACE("MIDI " + std::to_string(note.midi));
    for (std::size_t l = 0; l < 3; ++l) {
      const Layer& layer = note.layers[l];
      ASSERT_GT(layer.xfade, 0);
      ASSERT_GT(layer.attackLen, layer.xfade);
      const std::int64_t start = layer.attackLen - layer.xfade;
      for (std::int64_t j = 0; j < layer.xfade; ++j)
        ASSERT_EQ(layer.attack[start + j], layer.loop[(layer.loopPosAtXfade + j) % note.loopLen]) << "layer " << l;
      // Skip offsets rise and stay before the crossfade.
      ASSERT_FALSE(layer.attackCross.empty());
      EXPECT_TRUE(std::is_sorted(layer.attackCross.begin(), layer.attackCross.end()));
      EXPECT_LT(layer.attackCross.back(), start);
    }
    EXPECT_TRUE(note.layers[1].attackOk);
    EXPECT_TRUE(note.layers[2].attackOk);
  }
}

// A held note must not pulse: the recordings' vibrato, evened out of the
// loops' pitch, must not stay behind in their level and colour either, or
// every held note would carry a tremolo at the loop's rate.
TEST_P(BuiltinBanks, LoopsHoldTheirLevelAndColourCycleByCycle) {
  double worstRipple = 0, worstSwing = 0;
  for (const BankNote& note : bank->notes()) {
    const double hz = 440.0 * std::pow(2.0, (note.midi - 69) / 12.0);
    const double period = static_cast<double>(note.loopLen) /
                          static_cast<double>(std::llround(hz * static_cast<double>(note.loopLen) / bank->sampleRate()));
    for (std::size_t l = 0; l < 3; ++l) {
      CycleTrack t = trackCycles(Ring{note.layers[l].loop, note.loopLen}, period, bank->sampleRate());
      EXPECT_LE(t.ripple(), 1.0) << "MIDI " << note.midi << " layer " << l << ": level ripple in dB";
      EXPECT_LE(t.swing(), 0.08) << "MIDI " << note.midi << " layer " << l << ": centroid swing";
      worstRipple = std::max(worstRipple, t.ripple()), worstSwing = std::max(worstSwing, t.swing());
    }
  }
  std::cout << "worst loop level ripple " << worstRipple << " dB, centroid swing ±" << 100 * worstSwing << " %\n";
}

// The strength of each harmonic below 10 kHz around a loop, as a
// spectrogram shows it: the peak of its band (half a harmonic either side)
// in Hann windows of 2048 samples every 5 ms; per harmonic the lowest and
// highest, and the mean, in dB.
struct HarmonicCourse {
  std::vector<double> lowDb, highDb, meanDb;
};

HarmonicCourse followHarmonics(Ring r, double period) {
  constexpr int len = 2048;
  constexpr double pi = 3.14159265358979323846;
  RealFft fft(len);
  std::vector<float> frame(len), re(static_cast<std::size_t>(fft.bins())), im(re.size());
  const double spacing = len / period;  // bins between harmonics
  const auto harmonics = static_cast<std::size_t>(std::min(10000.0 * period / 48000.0, (len / 2 - 1) / spacing - 0.5));
  std::vector<std::vector<double>> peak(harmonics);
  for (std::int64_t at = 0; at < r.n; at += 240) {
    for (std::size_t i = 0; i < len; ++i)
      frame[i] = static_cast<float>((0.5 - 0.5 * std::cos(2 * pi * (static_cast<double>(i) + 0.5) / len)) *
                                    r[at + static_cast<std::int64_t>(i)]);
    fft.forward(frame.data(), re.data(), im.data());
    for (std::size_t h = 0; h < harmonics; ++h) {
      double p = 0;
      for (auto b = static_cast<std::size_t>(std::ceil((h + 0.5) * spacing)); static_cast<double>(b) < (h + 1.5) * spacing; ++b)
        p = std::max(p, static_cast<double>(re[b]) * re[b] + static_cast<double>(im[b]) * im[b]);
      peak[h].push_back(10 * std::log10(p + 1e-30));
    }
  }
  HarmonicCourse c;
  for (const auto& db : peak) {
    auto [lo, hi] = std::minmax_element(db.begin(), db.end());
    double mean = 0;
    for (double v : db) mean += std::pow(10.0, v / 10) / static_cast<double>(db.size());
    c.lowDb.push_back(*lo), c.highDb.push_back(*hi), c.meanDb.push_back(10 * std::log10(mean));
  }
  return c;
}

// A loop must not carry single harmonics that swell and fade as it plays,
// though the total holds: each of a loop's 20 strongest harmonics keeps its
// strength within 6 dB all around the loop.
TEST_P(BuiltinBanks, LoopsHoldEachStrongHarmonicSteady) {
  double worst = 0;
  for (const BankNote& note : bank->notes()) {
    const double hz = 440.0 * std::pow(2.0, (note.midi - 69) / 12.0);
    const double period = static_cast<double>(note.loopLen) /
                          static_cast<double>(std::llround(hz * static_cast<double>(note.loopLen) / bank->sampleRate()));
    for (std::size_t l = 0; l < 3; ++l) {
      const HarmonicCourse c = followHarmonics(Ring{note.layers[l].loop, note.loopLen}, period);
      std::vector<std::size_t> order(c.meanDb.size());
      for (std::size_t h = 0; h < order.size(); ++h) order[h] = h;
      std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return c.meanDb[a] > c.meanDb[b]; });
      for (std::size_t k = 0; k < std::min<std::size_t>(20, order.size()); ++k) {
        const std::size_t h = order[k];
        const double swing = c.highDb[h] - c.lowDb[h];
        EXPECT_LE(swing, 6.0) << "MIDI " << note.midi << " layer " << l << " harmonic " << h + 1;
        worst = std::max(worst, swing);
      }
    }
  }
  std::cout << "worst swing of a strong harmonic within a loop " << worst << " dB\n";
}

// An attack keeps its recorded onset, then lands on the note's pitch: from
// 80 ms after it speaks no scoop or vibrato of the recording is left.
TEST_P(BuiltinBanks, AttacksAreOnPitchFrom80Ms) {
  const double sr = bank->sampleRate();
  const std::int64_t window = std::llround(0.04 * sr), hop = std::llround(0.005 * sr);
  double worst = 0;
  for (const BankNote& note : bank->notes()) {
    const double hz = 440.0 * std::pow(2.0, (note.midi - 69) / 12.0);
    const std::int64_t lag = static_cast<std::int64_t>(sr / hz * 1.07) + 2;
    for (std::size_t l = 0; l < 3; ++l) {
      const Layer& layer = note.layers[l];
      // It speaks where it first comes within 40 dB of its loop (2.5 ms windows).
      double loopPower = 0;
      for (std::int64_t i = 0; i < note.loopLen; ++i) loopPower += layer.loop[i] * layer.loop[i];
      loopPower /= static_cast<double>(note.loopLen);
      const std::int64_t w = std::llround(0.0025 * sr);
      std::int64_t onset = 0;
      for (double sum = 0; onset + w < layer.attackLen; ++onset) {
        sum = 0;
        for (std::int64_t i = 0; i < w; ++i) sum += layer.attack[onset + i] * layer.attack[onset + i];
        if (sum / static_cast<double>(w) >= loopPower * 1e-4) break;
      }
      for (std::int64_t at = onset + std::llround(0.08 * sr); at + window + lag < layer.attackLen; at += hop) {
        double cents = 1200 * std::log2(pitchNear(layer.attack, at, window, hz, sr) / hz);
        EXPECT_LE(std::abs(cents), 6.0) << "MIDI " << note.midi << " layer " << l << " at "
                                        << static_cast<double>(at - onset) / sr << " s";
        worst = std::max(worst, std::abs(cents));
      }
    }
  }
  std::cout << "worst attack pitch from 80 ms " << worst << " cents\n";
}

// Through the voice at its default settings, with the package's own voicing:
// the tone chain's exciter and boosts must not turn what movement is left in
// a loop into tremolo. Three held notes at a steady breath, level measured
// in 43 ms windows every 10 ms over the second and third seconds.
TEST_P(BuiltinBanks, HeldNotesAtDefaultSettingsDoNotPulse) {
  std::ifstream in(modDir(GetParam().id) / "manifest.json");
  const Json manifest = Json::parse(in);
  auto voiced = loadBank(modDir(GetParam().id) / "bank", std::nullopt, Voicing(manifest));
  constexpr double sr = 48000;
  for (int midi : {64, 70, 73}) {
    Sax sax(voiced, std::make_shared<Config>(), sr);
    sax.events.push(Ev{0, EvKind::cc, 2, 89});  // breath 0.7
    sax.events.push(Ev{64, EvKind::noteOn, midi, 64});
    std::vector<float> left(static_cast<std::size_t>(3 * sr)), right(left.size());
    for (std::size_t at = 0; at < left.size(); at += 256)
      sax.render(static_cast<int>(std::min<std::size_t>(256, left.size() - at)), left.data() + at, right.data() + at);

    std::vector<double> level;
    constexpr std::size_t len = 2048;
    for (std::size_t at = static_cast<std::size_t>(sr); at + len <= left.size(); at += 480) {
      double e = 0;
      for (std::size_t i = 0; i < len; ++i) {
        double w = 0.5 - 0.5 * std::cos(2 * 3.14159265358979323846 * (static_cast<double>(i) + 0.5) / len);
        e += w * w * left[at + i] * left[at + i];
      }
      level.push_back(10 * std::log10(e));
    }
    // Around the straight line through them (a slow drift is no pulse).
    const double n = static_cast<double>(level.size());
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (std::size_t i = 0; i < level.size(); ++i) {
      double x = static_cast<double>(i);
      sx += x, sy += level[i], sxx += x * x, sxy += x * level[i];
    }
    const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx), base = (sy - slope * sx) / n;
    double lo = 1e9, hi = -1e9;
    for (std::size_t i = 0; i < level.size(); ++i) {
      double r = level[i] - (base + slope * static_cast<double>(i));
      lo = std::min(lo, r), hi = std::max(hi, r);
    }
    EXPECT_GT(hi - lo, 0.0) << "MIDI " << midi << " is silent";
    EXPECT_LE(hi - lo, 1.0) << "MIDI " << midi << ": level ripple in dB";
  }
}

TEST_P(BuiltinBanks, LayersAreAlignedAndGrowBrighterAndLouder) {
  double ffLevels = 0;
  for (const BankNote& note : bank->notes()) {
    SCOPED_TRACE("MIDI " + std::to_string(note.midi));
    std::size_t n = static_cast<std::size_t>(note.loopLen);
    std::span<const float> pp(note.layers[0].loop, n), mf(note.layers[1].loop, n), ff(note.layers[2].loop, n);
    // The voice blends pp with mf and mf with ff sample by sample.
    EXPECT_GT(correlation(pp, mf), 0.94);
    EXPECT_GT(correlation(mf, ff), 0.94);
    EXPECT_GT(correlation(pp, ff), 0.8);
    // No layer is shifted against another: the cross-correlation peaks at 0.
    for (auto [a, b] : {std::pair{pp, mf}, std::pair{mf, ff}}) {
      Ring ra{a.data(), note.loopLen}, rb{b.data(), note.loopLen};
      auto cross = [&](std::int64_t lag) {
        double s = 0;
        for (std::int64_t i = 0; i < ra.n; ++i) s += ra[i] * rb[i + lag];
        return s;
      };
      double zero = cross(0);
      for (std::int64_t lag = 1; lag <= 12; ++lag) {
        EXPECT_GT(zero, cross(lag)) << lag;
        EXPECT_GT(zero, cross(-lag)) << -lag;
      }
    }
    EXPECT_LT(brightness(pp), brightness(mf));
    EXPECT_LT(brightness(mf), brightness(ff));
    EXPECT_LT(note.layers[0].levelDb, note.layers[1].levelDb);
    EXPECT_LT(note.layers[1].levelDb, note.layers[2].levelDb);
    ffLevels += note.layers[2].levelDb;
  }
  // The ff layers sit around the default reference level.
  EXPECT_NEAR(ffLevels / static_cast<double>(bank->notes().size()), -16.1, 0.1);
}

TEST_P(BuiltinBanks, ManifestDescribesAReadyPackage) {
  const BuiltinMod& m = GetParam();
  const fs::path dir = modDir(m.id);
  std::ifstream in(dir / "manifest.json");
  ASSERT_TRUE(in) << dir / "manifest.json";
  nlohmann::json j = nlohmann::json::parse(in);
  EXPECT_EQ(j["id"], m.id);
  EXPECT_TRUE(j["name"].is_string());
  EXPECT_EQ(j.value("status", "ready"), "ready");
  EXPECT_TRUE(fs::exists(dir / j.value("bank", "bank") / "bank.json"));
  EXPECT_EQ(j["range"]["writtenOffset"], m.writtenOffset);
  EXPECT_EQ(j["range"]["lowMidi"], m.lowMidi);
  EXPECT_EQ(j["range"]["highMidi"], m.highMidi);
  for (const auto& set : j["vibratoSets"]) EXPECT_TRUE(bank->vibSets().count(set.get<std::string>())) << set;
  // Its image is a PNG with a description, and the recordings' licence travels with it.
  std::ifstream png(dir / j.value("image", "image.png"), std::ios::binary);
  std::string head(8, '\0');
  png.read(head.data(), 8);
  EXPECT_EQ(head, std::string("\x89PNG\r\n\x1a\n", 8));
  std::ifstream sidecar(dir / "image.json");
  nlohmann::json info = nlohmann::json::parse(sidecar);
  EXPECT_TRUE(info["license"].is_string());
  std::ifstream noticeFile(dir / "NOTICE.txt");
  std::string notice((std::istreambuf_iterator<char>(noticeFile)), {});
  EXPECT_NE(notice.find("Frank Wen"), std::string::npos);
  EXPECT_NE(notice.find("MIT License"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Mods, BuiltinBanks,
                         ::testing::Values(BuiltinMod{"alto", 49, 80, 9}, BuiltinMod{"tenor", 44, 75, 14}),
                         [](const auto& info) { return std::string(info.param.id); });

}  // namespace
}  // namespace ondrel
