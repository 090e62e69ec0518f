#include "host/spectrum/spectrum_analyzer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <numbers>

namespace ondrel {
namespace {

constexpr int kRing = 8192;

// A scope ring like the voice's: atomic samples, silent at first.
struct Ring {
  std::unique_ptr<std::atomic<float>[]> s = std::make_unique<std::atomic<float>[]>(kRing);
  Ring() {
    for (int i = 0; i < kRing; ++i) s[i] = 0.0f;
  }
  // A sine of `amp` at `hz` in the `count` samples before `pos` (wrapping).
  void sine(double hz, double amp, std::int64_t pos, int count = 4096, double sr = 48000) {
    for (int k = 0; k < count; ++k) {
      const std::int64_t at = pos - count + k;
      s[static_cast<std::size_t>(at & (kRing - 1))] =
          static_cast<float>(amp * std::sin(2 * std::numbers::pi * hz * static_cast<double>(at) / sr));
    }
  }
};

int bandHolding(const SpectrumAnalyzer& a, int bin) {
  for (int b = 0; b < static_cast<int>(a.freqs().size()); ++b) {
    const auto [lo, hi] = a.bandBins(b);
    if (lo <= bin && bin <= hi) return b;
  }
  return -1;
}

TEST(SpectrumAnalyzer, DefaultBandsAreLogSpacedFrom60HzTo16kHz) {
  SpectrumAnalyzer a;
  ASSERT_EQ(a.freqs().size(), 96u);
  EXPECT_EQ(a.freqs().front(), 60.0);
  EXPECT_EQ(a.freqs().back(), 16000.0);
  EXPECT_NEAR(a.freqs()[1] / a.freqs()[0], 1.06056, 1e-5);
  EXPECT_THROW(SpectrumAnalyzer(-1), std::invalid_argument);
}

TEST(SpectrumAnalyzer, SilenceReadsTheFloorInEveryBand) {
  SpectrumAnalyzer a;
  Ring ring;
  const auto levels = a.compute(ring.s.get(), kRing, 5000, 48000);
  ASSERT_EQ(levels.size(), 96u);
  for (double l : levels) EXPECT_EQ(l, -120.0);
}

TEST(SpectrumAnalyzer, FullScaleSineReadsAboutZeroDecibelsInItsBandOnly) {
  SpectrumAnalyzer a;
  Ring ring;
  a.compute(ring.s.get(), kRing, 0, 48000);  // builds the table for 48 kHz

  // On a bin centre (bin 64 = 750 Hz at 48 kHz) the level is 0 dB exactly.
  const int band = bandHolding(a, 64);
  ASSERT_GE(band, 0);
  ring.sine(64 * 48000.0 / 4096, 1.0, 6000);
  auto levels = a.compute(ring.s.get(), kRing, 6000, 48000);
  EXPECT_NEAR(levels[static_cast<std::size_t>(band)], 0.0, 0.05);
  EXPECT_LT(levels[static_cast<std::size_t>(band + 8)], -60.0);
  EXPECT_LT(levels[static_cast<std::size_t>(band - 8)], -60.0);

  // At a band's centre between bins: within the window's scalloping loss.
  ring.sine(a.freqs()[70], 1.0, 6000);
  levels = a.compute(ring.s.get(), kRing, 6000, 48000);
  EXPECT_LE(levels[70], 0.1);
  EXPECT_GE(levels[70], -1.5);

  // Half the amplitude is 6 dB down; every level is a multiple of 0.1.
  ring.sine(64 * 48000.0 / 4096, 0.5, 6000);
  levels = a.compute(ring.s.get(), kRing, 6000, 48000);
  EXPECT_NEAR(levels[static_cast<std::size_t>(band)], -6.0, 0.05);
  for (double l : levels) {
    EXPECT_NEAR(l * 10, std::round(l * 10), 1e-9) << l;
  }
}

TEST(SpectrumAnalyzer, ReadsTheLast4096SamplesBeforeThePositionAcrossTheWrap) {
  SpectrumAnalyzer a;
  Ring ring;
  ring.sine(750, 1.0, 1000);  // samples 8192-3096 ... 8191 and 0 ... 999
  const int band = [&] {
    a.compute(ring.s.get(), kRing, 1000, 48000);
    return bandHolding(a, 64);
  }();
  EXPECT_NEAR(a.compute(ring.s.get(), kRing, 1000, 48000)[static_cast<std::size_t>(band)], 0.0, 0.05);
  EXPECT_EQ(a.compute(ring.s.get(), kRing, 1000 + 4096, 48000)[static_cast<std::size_t>(band)], -120.0)
      << "the next 4096 samples are silent";
  EXPECT_THROW(a.compute(ring.s.get(), 4095, 0, 48000), std::invalid_argument);
}

TEST(SpectrumAnalyzer, BinTableFollowsTheRate) {
  SpectrumAnalyzer a;
  Ring ring;
  a.compute(ring.s.get(), kRing, 0, 48000);
  EXPECT_EQ(a.bandBins(0), std::make_pair(4, 5));
  EXPECT_EQ(a.bandBins(95), std::make_pair(1325, 1406));
  EXPECT_EQ(a.tableBuilds(), 1);
  a.compute(ring.s.get(), kRing, 0, 48000);
  EXPECT_EQ(a.tableBuilds(), 1) << "the same rate keeps the table";
  a.compute(ring.s.get(), kRing, 0, 44100);
  EXPECT_EQ(a.tableBuilds(), 2);
}

TEST(SpectrumAnalyzer, BandsAboveTheLastBinStayEmptyAtLowRates) {
  SpectrumAnalyzer a;
  Ring ring;
  // Loud noise-like content everywhere: every bin has energy.
  std::uint32_t x = 2463534242u;
  for (int i = 0; i < kRing; ++i) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    ring.s[static_cast<std::size_t>(i)] = static_cast<float>(x) / 4294967296.0f * 2.0f - 1.0f;
  }
  const auto levels = a.compute(ring.s.get(), kRing, 4096, 8000);
  // At 8 kHz the last bin is about 3.9 kHz: higher bands cover nothing.
  const auto [lo, hi] = a.bandBins(95);
  EXPECT_GT(lo, hi);
  EXPECT_EQ(levels[95], -120.0);
  EXPECT_GT(levels[0], -120.0);

  for (double bad : {0.0, -48000.0, std::numeric_limits<double>::quiet_NaN(),
                     std::numeric_limits<double>::infinity()}) {
    for (double l : a.compute(ring.s.get(), kRing, 4096, bad)) ASSERT_EQ(l, -120.0) << bad;
  }
}

}  // namespace
}  // namespace ondrel
