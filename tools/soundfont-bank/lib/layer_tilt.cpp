#include "layer_tilt.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <numbers>
#include <stdexcept>

#include <fftw3.h>

namespace ondrel::sfbank {
namespace {

struct RealBuf {
  explicit RealBuf(std::size_t n) : p(fftwf_alloc_real(n)) {
    if (!p) throw std::bad_alloc();
    std::fill(p, p + n, 0.0f);
  }
  ~RealBuf() { fftwf_free(p); }
  RealBuf(const RealBuf&) = delete;
  RealBuf& operator=(const RealBuf&) = delete;
  float* p;
};
struct ComplexBuf {
  explicit ComplexBuf(std::size_t n) : p(fftwf_alloc_complex(n)) {
    if (!p) throw std::bad_alloc();
  }
  ~ComplexBuf() { fftwf_free(p); }
  ComplexBuf(const ComplexBuf&) = delete;
  ComplexBuf& operator=(const ComplexBuf&) = delete;
  fftwf_complex* p;
};
struct Plan {
  explicit Plan(fftwf_plan pl) : p(pl) {
    if (!p) throw std::runtime_error("cannot plan an FFT");
  }
  ~Plan() {
    std::lock_guard<std::mutex> lock(fftwPlannerLock());
    fftwf_destroy_plan(p);
  }
  Plan(const Plan&) = delete;
  Plan& operator=(const Plan&) = delete;
  fftwf_plan p;
};

Plan forwardPlan(std::size_t n, float* in, fftwf_complex* out) {
  std::lock_guard<std::mutex> lock(fftwPlannerLock());
  return Plan(fftwf_plan_dft_r2c_1d(static_cast<int>(n), in, out, FFTW_ESTIMATE));
}
Plan inversePlan(std::size_t n, fftwf_complex* in, float* out) {
  std::lock_guard<std::mutex> lock(fftwPlannerLock());
  return Plan(fftwf_plan_dft_c2r_1d(static_cast<int>(n), in, out, FFTW_ESTIMATE));
}

}  // namespace

std::mutex& fftwPlannerLock() {
  static std::mutex m;
  return m;
}

double tiltGainDb(const TiltSpec& tilt, double f, double f0) {
  double knee = f0 * tilt.pivot;
  if (tilt.flat() || f <= knee || knee <= 0) return 0;
  double db = tilt.slopeDbPerOctave * std::log2(f / knee);
  return std::clamp(db, -tilt.limitDb, tilt.limitDb);
}

std::size_t fftFriendlySize(std::size_t n) {
  for (std::size_t m = std::max<std::size_t>(n, 1);; ++m) {
    std::size_t r = m;
    for (std::size_t p : {2u, 3u, 5u, 7u})
      while (r % p == 0) r /= p;
    if (r == 1) return m;
  }
}

std::vector<float> designTiltFir(const TiltSpec& tilt, double f0, double sampleRate, std::size_t half) {
  std::size_t taps = 2 * half + 1;
  std::size_t k = 1;
  while (k < 4 * taps) k <<= 1;
  std::size_t bins = k / 2 + 1;
  ComplexBuf gains(bins);
  RealBuf ir(k);
  for (std::size_t b = 0; b < bins; ++b) {
    double f = static_cast<double>(b) * sampleRate / static_cast<double>(k);
    gains.p[b][0] = static_cast<float>(std::pow(10.0, tiltGainDb(tilt, f, f0) / 20.0));
    gains.p[b][1] = 0.0f;
  }
  {
    Plan inv = inversePlan(k, gains.p, ir.p);
    fftwf_execute(inv.p);
  }
  std::vector<float> h(taps);
  for (std::size_t i = 0; i < taps; ++i) {
    double m = static_cast<double>(i) - static_cast<double>(half);
    std::size_t idx = (i + k - half) % k;
    double w = 0.5 + 0.5 * std::cos(std::numbers::pi * m / static_cast<double>(half + 1));
    h[i] = static_cast<float>(ir.p[idx] / static_cast<double>(k) * w);
  }
  // Exactly symmetric, so exactly zero phase (the FFT leaves rounding noise).
  for (std::size_t i = 0; i < half; ++i) h[i] = h[taps - 1 - i] = 0.5f * (h[i] + h[taps - 1 - i]);
  return h;
}

std::vector<float> convolveCentred(std::span<const float> x, std::span<const float> h) {
  if (h.size() % 2 == 0) throw std::invalid_argument("convolveCentred: filter length must be odd");
  std::vector<float> y(x.size(), 0.0f);
  if (x.empty() || h.empty()) return y;
  std::size_t half = h.size() / 2;
  std::size_t n = fftFriendlySize(x.size() + h.size() - 1);
  std::size_t bins = n / 2 + 1;
  RealBuf a(n), b(n);
  ComplexBuf fa(bins), fb(bins);
  std::copy(x.begin(), x.end(), a.p);
  std::copy(h.begin(), h.end(), b.p);
  Plan pa = forwardPlan(n, a.p, fa.p);
  Plan pb = forwardPlan(n, b.p, fb.p);
  // Planning with FFTW_ESTIMATE leaves the inputs untouched.
  fftwf_execute(pa.p);
  fftwf_execute(pb.p);
  for (std::size_t i = 0; i < bins; ++i) {
    float re = fa.p[i][0] * fb.p[i][0] - fa.p[i][1] * fb.p[i][1];
    float im = fa.p[i][0] * fb.p[i][1] + fa.p[i][1] * fb.p[i][0];
    fa.p[i][0] = re;
    fa.p[i][1] = im;
  }
  Plan inv = inversePlan(n, fa.p, a.p);
  fftwf_execute(inv.p);
  float scale = 1.0f / static_cast<float>(n);
  for (std::size_t i = 0; i < x.size(); ++i) y[i] = a.p[i + half] * scale;
  return y;
}

}  // namespace ondrel::sfbank
