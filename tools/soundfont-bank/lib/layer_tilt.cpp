/*
 * Makes symmetric filters from a gain curve in dB and applies them without shifting the signal in
 * time. designZeroPhaseFir samples the curve, transforms it into an impulse response and windows
 * that to the wanted length; convolveCentred applies such a filter through FFTs. ringGainDb builds
 * no filter: it weighs a periodic signal's power spectrum by the curve to find the change in
 * level.
 */
#include "layer_tilt.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

#include "fft_buffers.h"

namespace ondrel::sfbank {

// With f0 = 100, pivot 1.5 and 6 dB per octave the knee is at 150 Hz, so 600 Hz gets 12 dB, or 10
// if limitDb is 10. A limitDb of 0 flattens any slope.
double tiltGainDb(const TiltSpec& tilt, double f, double f0) {
  double knee = f0 * tilt.pivot;
  if (tilt.flat() || f <= knee || knee <= 0) return 0;
  double db = tilt.slopeDbPerOctave * std::log2(f / knee);
  return std::clamp(db, -tilt.limitDb, tilt.limitDb);
}

std::size_t fftFriendlySize(std::size_t n) {
  for (std::size_t m = std::max<std::size_t>(n, 1);; ++m) {
    // Dividing out the allowed primes leaves 1 only for a friendly size: 11 fails, so the answer
    // for 11 is 12.
    std::size_t r = m;
    for (std::size_t p : {2u, 3u, 5u, 7u})
      while (r % p == 0) r /= p;
    if (r == 1) return m;
  }
}

std::vector<float> designTiltFir(const TiltSpec& tilt, double f0, double sampleRate, std::size_t half) {
  return designZeroPhaseFir([&](double f) { return tiltGainDb(tilt, f, f0); }, sampleRate, half);
}

std::vector<float> designZeroPhaseFir(const std::function<double(double)>& gainDb, double sampleRate, std::size_t half) {
  std::size_t taps = 2 * half + 1;
  // The grid is a power of two at least four times the filter's length, so the response has room
  // to die away before it wraps round: half = 100 gives 201 taps and k = 1024.
  std::size_t k = 1;
  while (k < 4 * taps) k <<= 1;
  std::size_t bins = k / 2 + 1;
  ComplexBuf gains(bins);
  RealBuf ir(k);
  for (std::size_t b = 0; b < bins; ++b) {
    double f = static_cast<double>(b) * sampleRate / static_cast<double>(k);
    gains.p[b][0] = static_cast<float>(std::pow(10.0, gainDb(f) / 20.0));
    // Purely real gains make the impulse response symmetric about time 0, which is what gives zero
    // phase.
    gains.p[b][1] = 0.0f;
  }
  {
    FftPlan inv = inversePlan(k, gains.p, ir.p);
    fftwf_execute(inv.p);
  }
  std::vector<float> h(taps);
  for (std::size_t i = 0; i < taps; ++i) {
    double m = static_cast<double>(i) - static_cast<double>(half);
    // Times before 0 lie at the end of the FFT's output: with half = 2 and k = 32, taps 0 to 4
    // read 30, 31, 0, 1, 2.
    std::size_t idx = (i + k - half) % k;
    // The window would reach zero one step beyond the outer taps, so these still count.
    double w = 0.5 + 0.5 * std::cos(std::numbers::pi * m / static_cast<double>(half + 1));
    h[i] = static_cast<float>(ir.p[idx] / static_cast<double>(k) * w);
  }
  // Exactly symmetric, so exactly zero phase (the FFT leaves rounding noise).
  for (std::size_t i = 0; i < half; ++i) h[i] = h[taps - 1 - i] = 0.5f * (h[i] + h[taps - 1 - i]);
  return h;
}

double ringGainDb(std::span<const float> ring, double sampleRate, const std::function<double(double)>& gainDb) {
  const std::size_t n = ring.size(), bins = n / 2 + 1;
  if (n == 0) return 0;
  RealBuf time(n);
  ComplexBuf freq(bins);
  FftPlan forward = forwardPlan(n, time.p, freq.p);
  std::copy(ring.begin(), ring.end(), time.p);
  forward.run();
  double before = 0, after = 0;
  for (std::size_t b = 0; b < bins; ++b) {
    // Bins other than 0 Hz and Nyquist stand for their mirror images too.
    const double weight = (b == 0 || 2 * b == n) ? 1.0 : 2.0;
    const double p = weight * (static_cast<double>(freq.p[b][0]) * freq.p[b][0] + static_cast<double>(freq.p[b][1]) * freq.p[b][1]);
    before += p;
    // p is a power, so the dB are divided by 10, not 20. The FFT's scale cancels in the ratio.
    after += p * std::pow(10.0, gainDb(static_cast<double>(b) * sampleRate / static_cast<double>(n)) / 10);
  }
  return before > 0 && after > 0 ? 10 * std::log10(after / before) : 0;
}

std::vector<float> convolveCentred(std::span<const float> x, std::span<const float> h) {
  if (h.size() % 2 == 0) throw std::invalid_argument("convolveCentred: filter length must be odd");
  std::vector<float> y(x.size(), 0.0f);
  if (x.empty() || h.empty()) return y;
  std::size_t half = h.size() / 2;
  // Room for the full convolution keeps its end from wrapping onto its start.
  std::size_t n = fftFriendlySize(x.size() + h.size() - 1);
  std::size_t bins = n / 2 + 1;
  RealBuf a(n), b(n);
  ComplexBuf fa(bins), fb(bins);
  std::copy(x.begin(), x.end(), a.p);
  std::copy(h.begin(), h.end(), b.p);
  FftPlan pa = forwardPlan(n, a.p, fa.p);
  FftPlan pb = forwardPlan(n, b.p, fb.p);
  // Planning with FFTW_ESTIMATE leaves the inputs untouched.
  fftwf_execute(pa.p);
  fftwf_execute(pb.p);
  for (std::size_t i = 0; i < bins; ++i) {
    float re = fa.p[i][0] * fb.p[i][0] - fa.p[i][1] * fb.p[i][1];
    float im = fa.p[i][0] * fb.p[i][1] + fa.p[i][1] * fb.p[i][0];
    fa.p[i][0] = re;
    fa.p[i][1] = im;
  }
  FftPlan inv = inversePlan(n, fa.p, a.p);
  fftwf_execute(inv.p);
  float scale = 1.0f / static_cast<float>(n);
  // Skipping `half` samples removes the filter's delay, so y[i] lines up with x[i].
  for (std::size_t i = 0; i < x.size(); ++i) y[i] = a.p[i + half] * scale;
  return y;
}

}  // namespace ondrel::sfbank
