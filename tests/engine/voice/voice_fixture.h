#pragma once
// Shared helpers of the voice tests: a rig holding a bank, a settings store and
// an engine; settings that make the colour chain transparent; measurements of
// the rendered signal; and access to the engine's internal operations.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "engine/bank/bank.h"
#include "engine/dsp/dsp.h"
#include "engine/voice/sax.h"
#include "settings/config.h"
#include "support/bank_builder.h"
#include "support/neutral_voice.h"
#include "support/sax_test_access.h"
#include "support/temp_dir.h"

namespace ondrel {

namespace testing {

inline constexpr double kRate = 48000;

// A bank whose layers hold the same pure sine at exact periods, phase-aligned,
// with sample gains 0.2 / 0.5 / 0.9 and equal levels, over notes 55...74.
inline BankSpec measurementSpec() {
  BankSpec s = measurementBankSpec();
  s.lowMidi = 55;
  s.noteCount = 20;
  s.levelDb = {-6, -6, -6};
  return s;
}

class Rig {
 public:
  explicit Rig(const BankSpec& recipe = measurementSpec(), bool neutral = true, const Voicing& voicing = Voicing())
      : spec_(recipe), cfg_(std::make_shared<Config>()) {
    bank_ = loadBank(writeBank(dir_ / "bank", spec_), std::nullopt, voicing);
    if (neutral) neutralVoice(*cfg_);
  }

  Config& cfg() { return *cfg_; }
  const BankSpec& recipe() const { return spec_; }
  const std::shared_ptr<const Bank>& bank() const { return bank_; }

  // The engine, made on first use so a test can change settings before.
  Sax& sax() {
    if (!sax_) sax_ = std::make_unique<Sax>(bank_, cfg_, kRate);
    return *sax_;
  }

  void push(std::int64_t t, EvKind kind, std::int64_t a, std::int64_t b) { sax().events.push(Ev{t, kind, a, b}); }
  void noteOn(std::int64_t t, int note, int vel = 64) { push(t, EvKind::noteOn, note, vel); }
  void noteOff(std::int64_t t, int note) { push(t, EvKind::noteOff, note, 0); }
  void breath(std::int64_t t, int value) { push(t, EvKind::cc, 2, value); }
  void cc(std::int64_t t, int number, int value) { push(t, EvKind::cc, number, value); }

  // Renders `frames` more frames in blocks of `block`; returns the left channel
  // and checks that the right one is identical.
  std::vector<float> render(std::int64_t frames, int block = 256) {
    std::vector<float> l(static_cast<std::size_t>(frames)), r(static_cast<std::size_t>(frames));
    for (std::int64_t off = 0; off < frames; off += block) {
      const int n = static_cast<int>(std::min<std::int64_t>(block, frames - off));
      sax().render(n, l.data() + off, r.data() + off);
    }
    EXPECT_EQ(l, r);
    return l;
  }
  std::vector<float> renderSeconds(double seconds, int block = 256) {
    return render(static_cast<std::int64_t>(seconds * kRate), block);
  }

 private:
  TempDir dir_;
  BankSpec spec_;
  std::shared_ptr<Config> cfg_;
  std::shared_ptr<const Bank> bank_;
  std::unique_ptr<Sax> sax_;
};

// Frequency of a steady tone from its rising zero crossings (linear
// interpolation between samples).
inline double measureHz(const std::vector<float>& x, std::size_t from, std::size_t to) {
  double first = -1, last = -1;
  int crossings = 0;
  for (std::size_t i = from + 1; i < to; ++i) {
    if (x[i - 1] < 0 && x[i] >= 0) {
      const double t = static_cast<double>(i - 1) + x[i - 1] / (x[i - 1] - x[i]);
      if (first < 0) first = t;
      last = t;
      ++crossings;
    }
  }
  if (crossings < 2) return 0;
  return (crossings - 1) * kRate / (last - first);
}

inline double centsBetween(double hz, double refHz) { return 1200 * std::log2(hz / refHz); }

inline double equalTempered(double midi, double a4 = 440) { return a4 * std::pow(2.0, (midi - 69) / 12); }

// Root mean square over [from, to).
inline double rms(const std::vector<float>& x, std::size_t from, std::size_t to) {
  double s = 0;
  for (std::size_t i = from; i < to; ++i) s += static_cast<double>(x[i]) * x[i];
  return std::sqrt(s / static_cast<double>(to - from));
}

inline double peakAbs(const std::vector<float>& x, std::size_t from, std::size_t to) {
  double m = 0;
  for (std::size_t i = from; i < to; ++i) m = std::max(m, std::abs(static_cast<double>(x[i])));
  return m;
}

inline std::int64_t samples(double seconds) { return static_cast<std::int64_t>(seconds * kRate); }

}  // namespace testing
}  // namespace ondrel

namespace ondrel::testing {

// Peak amplitude of a steady sine from its RMS over a whole number of loops of
// `note` (whole periods), starting at `from`.
inline double sineAmplitude(const Rig& rig, const std::vector<float>& x, std::size_t from, int note, int loops) {
  const auto len = static_cast<std::size_t>(loopLength(rig.recipe(), note));
  const std::size_t to = from + len * static_cast<std::size_t>(loops);
  EXPECT_LE(to, x.size()) << "render longer to measure";
  if (to > x.size()) return 0;
  return rms(x, from, to) * std::sqrt(2.0);
}

inline double dbOf(double ratio) { return 20 * std::log10(ratio); }

}  // namespace ondrel::testing
