// The built-in "alto" and "tenor" sound packages that the build generates
// into the resource folder, read with the engine's own bank loader.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <span>
#include <string>

#include <nlohmann/json.hpp>

#include "engine/bank/bank.h"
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
