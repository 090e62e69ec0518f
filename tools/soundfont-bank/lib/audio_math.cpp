/*
 * Measures level, likeness and period of mono buffers. The period functions share one path:
 * correlate the buffer with itself at each whole lag of a range, take the best lag, place its peak
 * between samples with a parabola, then let refinePeriod repeat this at longer lags where that is
 * wanted. The internal helpers check no bounds, so the public functions choose windows and lags
 * whose sum stays inside the buffer; a change to either must keep that sum in range.
 */
#include "audio_math.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

namespace ondrel::sfbank {

double rms(std::span<const float> x) {
  if (x.empty()) return 0;
  double s = 0;
  for (float v : x) s += static_cast<double>(v) * v;
  return std::sqrt(s / static_cast<double>(x.size()));
}

double dbOf(double linear) { return 20.0 * std::log10(std::max(linear, 1e-15)); }

double correlation(std::span<const float> a, std::span<const float> b) {
  std::size_t n = std::min(a.size(), b.size());
  double ab = 0, aa = 0, bb = 0;
  for (std::size_t i = 0; i < n; ++i) {
    ab += static_cast<double>(a[i]) * b[i];
    aa += static_cast<double>(a[i]) * a[i];
    bb += static_cast<double>(b[i]) * b[i];
  }
  // A silent buffer has no shape to compare, so it counts as unrelated instead of dividing by
  // zero.
  if (aa <= 0 || bb <= 0) return 0;
  return ab / std::sqrt(aa * bb);
}

double midiToHz(double midi) { return 440.0 * std::pow(2.0, (midi - 69.0) / 12.0); }

namespace {

// Normalised correlation of x[b, b+n) with x[b+lag, b+lag+n).
double lagCorrelation(std::span<const float> x, std::size_t b, std::size_t n, std::size_t lag) {
  return correlation(x.subspan(b, n), x.subspan(b + lag, n));
}

// Peak of a sampled curve refined by a parabola through three points.
double parabolicPeak(double ym, double y0, double yp) {
  double den = ym - 2 * y0 + yp;
  // No downward curve means no peak to refine. Otherwise the offset leans to the higher neighbour:
  // 0.8, 1.0, 0.9 give den = -0.3 and an offset of about +0.17.
  if (den >= 0) return 0;
  return std::clamp(0.5 * (ym - yp) / den, -0.5, 0.5);
}

// The best lag in [lo, hi] and its parabolic refinement.
double bestLag(std::span<const float> x, std::size_t b, std::size_t n, std::size_t lo, std::size_t hi) {
  std::vector<double> c(hi + 2, -2.0);
  std::size_t best = lo;
  // One lag beyond each end is measured too, only to give the parabola its neighbours; such a lag
  // can't win. Equal peaks keep the shorter lag.
  for (std::size_t lag = (lo > 0 ? lo - 1 : 0); lag <= hi + 1; ++lag) {
    c[lag] = lagCorrelation(x, b, n, lag);
    if (lag >= lo && lag <= hi && c[lag] > c[best]) best = lag;
  }
  if (best == 0) return 0;
  return static_cast<double>(best) + parabolicPeak(c[best - 1], c[best], c[best + 1]);
}

// Refines a period estimate over more and more whole cycles (four times as
// many each step), so each step starts well within reach of the right peak.
// Windows of `window` samples from b are compared at lags up to maxLag + 4.
double refinePeriod(std::span<const float> x, std::size_t b, std::size_t window, std::size_t maxLag, double p) {
  // An error in the lag is divided by the cycles it spans: with p near 100 and maxLag 10000 the
  // steps are 4, 16 and 64 cycles, so 0.1 sample off at the last leaves under 0.002 in p.
  for (std::size_t cycles = 4; p * static_cast<double>(cycles) + 3 < static_cast<double>(maxLag); cycles *= 4) {
    double target = p * static_cast<double>(cycles);
    std::size_t l0 = static_cast<std::size_t>(std::floor(target)) - 3;
    std::size_t l1 = static_cast<std::size_t>(std::ceil(target)) + 3;
    p = bestLag(x, b, window, l0, l1) / static_cast<double>(cycles);
  }
  return p;
}

}  // namespace

double measurePeriod(std::span<const float> x, std::size_t begin, std::size_t length, double guess) {
  // The negated test also turns away a NaN guess, and subtracting only after begin is checked
  // keeps the length test from wrapping.
  if (!(guess >= 2) || begin > x.size() || length > x.size() - begin)
    throw std::invalid_argument("measurePeriod: bad region");
  std::size_t hi = static_cast<std::size_t>(std::ceil(guess * 1.25));
  std::size_t lo = std::max<std::size_t>(2, static_cast<std::size_t>(std::floor(guess * 0.8)));
  if (length < 2 * hi + 4) throw std::invalid_argument("measurePeriod: region shorter than two periods");
  std::span<const float> region = x.subspan(begin, length);
  double p = bestLag(region, 0, length - hi - 2, lo, hi);
  // Half the region serves as lag and the rest as window: 1000 samples give a window of 495 and
  // lags up to 501.
  return refinePeriod(region, 0, length - length / 2 - 5, length / 2, p);
}

double matchingLag(std::span<const float> x, std::size_t at, std::size_t window, double guess, double period) {
  // The range is about one period wide, so it holds about one in-phase match.
  std::size_t lo = static_cast<std::size_t>(std::floor(std::max(guess - period / 2, 2.0)));
  std::size_t hi = static_cast<std::size_t>(std::ceil(guess + period / 2));
  if (window == 0 || window > at || at + hi + 1 > x.size()) throw std::invalid_argument("matchingLag: bad region");
  return bestLag(x, at - window, window, lo, hi);
}

double loopPitch(std::span<const float> loop, double sampleRate, double expectedMidi) {
  std::size_t n = loop.size();
  double guess = sampleRate / midiToHz(expectedMidi);
  if (n < 4 || guess * 1.25 + 2 >= n) throw std::invalid_argument("loopPitch: loop too short");
  // Circular correlation: the loop repeated twice.
  std::vector<float> twice(loop.begin(), loop.end());
  // Lags stay below n, so a window of the whole loop still fits in the doubled buffer and reads
  // across the seam.
  twice.insert(twice.end(), loop.begin(), loop.end());
  std::span<const float> t(twice);
  std::size_t lo = static_cast<std::size_t>(std::floor(guess * 0.8));
  std::size_t hi = static_cast<std::size_t>(std::ceil(guess * 1.25));
  double p = bestLag(t, 0, n, std::max<std::size_t>(lo, 2), hi);
  p = refinePeriod(t, 0, n, n / 2, p);
  return 69.0 + 12.0 * std::log2(sampleRate / p / 440.0);
}

}  // namespace ondrel::sfbank
