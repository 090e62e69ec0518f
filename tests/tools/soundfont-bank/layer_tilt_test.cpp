#include "layer_tilt.h"

#include <cmath>
#include <complex>
#include <functional>
#include <numbers>

#include <gtest/gtest.h>

#include "audio_math.h"
#include "resampler.h"

namespace ondrel::sfbank {
namespace {


std::vector<float> sine(double hz, double sr, std::size_t n, double phase = 0) {
  std::vector<float> s(n);
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<float>(std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / sr + phase));
  return s;
}

// Complex response of a centred FIR at frequency f.
std::complex<double> response(const std::vector<float>& h, double f, double sr) {
  std::complex<double> r = 0;
  double half = static_cast<double>(h.size() / 2);
  for (std::size_t i = 0; i < h.size(); ++i)
    r += static_cast<double>(h[i]) * std::polar(1.0, -2 * std::numbers::pi * f / sr * (static_cast<double>(i) - half));
  return r;
}

TEST(LayerTilt, GainCurve) {
  TiltSpec bright{2.0, 9.0, 1.5};
  EXPECT_DOUBLE_EQ(tiltGainDb(bright, 200, 200), 0.0);   // the fundamental keeps its level
  EXPECT_DOUBLE_EQ(tiltGainDb(bright, 300, 200), 0.0);   // up to the pivot
  EXPECT_NEAR(tiltGainDb(bright, 600, 200), 2.0, 1e-12);  // one octave above the pivot
  EXPECT_DOUBLE_EQ(tiltGainDb(bright, 20000, 200), 9.0);  // held at the limit
  EXPECT_DOUBLE_EQ(tiltGainDb({-2.5, 12.0, 1.5}, 20000, 200), -12.0);
  EXPECT_DOUBLE_EQ(tiltGainDb({}, 5000, 200), 0.0);
}

TEST(LayerTilt, FirFollowsTheCurveWithZeroPhase) {
  const double sr = 48000, f0 = 220;
  // The layers' tilts, and a tilt with a gentle bump on it, as a note's
  // layer and the evening of its range make together.
  const std::vector<std::function<double(double)>> curves = {
      [&](double f) { return tiltGainDb({2.0, 9.0, 1.5}, f, f0); },
      [&](double f) { return tiltGainDb({-2.5, 12.0, 1.5}, f, f0); },
      [&](double f) { return tiltGainDb({2.0, 9.0, 1.5}, f, f0) + 4 * std::exp(-std::pow(std::log2(f / 1500), 2)); }};
  for (std::size_t c = 0; c < curves.size(); ++c) {
    std::vector<float> h = c < 2 ? designTiltFir(c == 0 ? TiltSpec{2.0, 9.0, 1.5} : TiltSpec{-2.5, 12.0, 1.5}, f0, sr, 768)
                                 : designZeroPhaseFir(curves[c], sr, 768);
    ASSERT_EQ(h.size(), 1537u);
    for (std::size_t i = 0; i < h.size() / 2; ++i) ASSERT_FLOAT_EQ(h[i], h[h.size() - 1 - i]);  // symmetric
    for (double f : {110.0, 220.0, 660.0, 1320.0, 2640.0, 5280.0, 12000.0}) {
      std::complex<double> r = response(h, f, sr);
      EXPECT_NEAR(20 * std::log10(std::abs(r)), curves[c](f), 0.6) << "curve " << c << " at " << f << " Hz";
      EXPECT_NEAR(r.imag(), 0.0, 1e-4 * std::abs(r)) << f;  // real: no phase shift
    }
  }
}

TEST(LayerTilt, GainOnTheLevelOfARing) {
  // Two whole-cycle sines of equal strength, at 500 Hz and 2 kHz.
  std::vector<float> ring = sine(500, 48000, 4800);
  const std::vector<float> upper = sine(2000, 48000, 4800);
  for (std::size_t i = 0; i < ring.size(); ++i) ring[i] += upper[i];
  EXPECT_NEAR(ringGainDb(ring, 48000, [](double) { return -4.0; }), -4.0, 1e-9);
  // Lifting the upper one by 6 dB: power from 2 to 1 + 4.
  EXPECT_NEAR(ringGainDb(ring, 48000, [](double f) { return f > 1000 ? 20 * std::log10(2.0) : 0.0; }),
              10 * std::log10(2.5), 1e-6);
}

TEST(LayerTilt, CentredConvolutionDoesNotDelay) {
  std::vector<float> h = {0.25f, 0.5f, 0.25f};
  std::vector<float> impulse(9, 0.0f);
  impulse[4] = 1.0f;
  std::vector<float> y = convolveCentred(impulse, h);
  ASSERT_EQ(y.size(), 9u);
  EXPECT_NEAR(y[3], 0.25f, 1e-6);
  EXPECT_NEAR(y[4], 0.5f, 1e-6);
  EXPECT_NEAR(y[5], 0.25f, 1e-6);
  EXPECT_NEAR(y[2], 0.0f, 1e-6);
  EXPECT_THROW(convolveCentred(impulse, std::vector<float>{1.0f, 1.0f}), std::invalid_argument);

  // A sine through a tilt comes out at the same phase, scaled by the tilt.
  const double sr = 48000, f0 = 200;
  TiltSpec t{2.0, 9.0, 1.5};
  std::vector<float> x = sine(2400, sr, 20000);
  std::vector<float> yx = convolveCentred(x, designTiltFir(t, f0, sr, 768));
  std::span<const float> mid(yx.data() + 5000, 10000), ref(x.data() + 5000, 10000);
  EXPECT_GT(correlation(mid, ref), 0.9999);
  EXPECT_NEAR(dbOf(rms(mid) / rms(ref)), tiltGainDb(t, 2400, f0), 0.3);
}

TEST(LayerTilt, FftFriendlySizes) {
  EXPECT_EQ(fftFriendlySize(1), 1u);
  EXPECT_EQ(fftFriendlySize(11), 12u);
  EXPECT_EQ(fftFriendlySize(1025), 1029u);  // 3·7³
  EXPECT_EQ(fftFriendlySize(4096), 4096u);
}

TEST(Resampler, ChangesRateWithoutDelayOrDrift) {
  // 1 kHz at 32 kHz → 48 kHz: the same tone, aligned, sample for sample.
  std::vector<float> in = sine(1000, 32000, 32000);
  std::vector<float> out = resample(in, 1.5);
  ASSERT_EQ(out.size(), 48000u);
  std::vector<float> want = sine(1000, 48000, 48000);
  std::span<const float> a(out.data() + 2000, 44000), b(want.data() + 2000, 44000);
  EXPECT_GT(correlation(a, b), 0.99999);
  EXPECT_NEAR(rms(a), rms(b), 1e-3);
  // Moving a tone up a semitone is resampling by 2^(-1/12).
  std::vector<float> up = resample(in, std::pow(2.0, -1.0 / 12));
  double period = measurePeriod(up, 1000, 20000, 30.0);
  EXPECT_NEAR(32000 / period, 1000 * std::pow(2.0, 1.0 / 12), 0.01);
  EXPECT_THROW(resample(in, 0.0), std::invalid_argument);
  EXPECT_THROW(resample(in, std::nan("")), std::invalid_argument);
}

}  // namespace
}  // namespace ondrel::sfbank
