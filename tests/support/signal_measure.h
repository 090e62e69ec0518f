#pragma once
// Measurements of recorded audio shared by the end-to-end tests.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <vector>

namespace ondrel::testing {

// Power of `x` at `hz` (Goertzel).
inline double goertzelPower(const std::vector<float>& x, double hz, double sr) {
  const double k = 2 * std::cos(2 * std::numbers::pi * hz / sr);
  double s1 = 0, s2 = 0;
  for (float v : x) {
    const double s0 = v + k * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return s1 * s1 + s2 * s2 - k * s1 * s2;
}

// The strongest frequency between lo and hi, in steps of 0.5 Hz.
inline double dominantHz(const std::vector<float>& x, double sr, double lo, double hi) {
  double best = lo, bestP = -1;
  for (double f = lo; f <= hi; f += 0.5) {
    const double p = goertzelPower(x, f, sr);
    if (p > bestP) bestP = p, best = f;
  }
  return best;
}

// The dominant frequency of each 0.1 s window (at 48 kHz), median of them: a
// window that a late cycle of a busy test machine tore does not move it.
inline double medianHz(const std::vector<float>& x, double sr, double lo, double hi) {
  std::vector<double> found;
  for (std::size_t at = 0; at + 4800 <= x.size(); at += 4800) {
    found.push_back(dominantHz(std::vector<float>(x.begin() + static_cast<std::ptrdiff_t>(at),
                                                  x.begin() + static_cast<std::ptrdiff_t>(at + 4800)),
                               sr, lo, hi));
  }
  std::sort(found.begin(), found.end());
  return found.empty() ? 0 : found[found.size() / 2];
}

// The frequency of a steady tone from the median length of its periods
// (rising zero crossings, placed between samples): a cycle that a busy
// machine tore breaks a period or two, never the median. 0 without two
// periods.
inline double medianPeriodHz(const std::vector<float>& x, double sr) {
  std::vector<double> crossings;
  for (std::size_t i = 1; i < x.size(); ++i) {
    if (x[i - 1] < 0 && x[i] >= 0)
      crossings.push_back(static_cast<double>(i - 1) + x[i - 1] / (x[i - 1] - x[i]));
  }
  if (crossings.size() < 3) return 0;
  std::vector<double> periods;
  for (std::size_t k = 1; k < crossings.size(); ++k) periods.push_back(crossings[k] - crossings[k - 1]);
  const auto middle = periods.begin() + static_cast<std::ptrdiff_t>(periods.size() / 2);
  std::nth_element(periods.begin(), middle, periods.end());
  return sr / *middle;
}

inline double rms(const std::vector<float>& x) {
  double s = 0;
  for (float v : x) s += static_cast<double>(v) * v;
  return x.empty() ? 0 : std::sqrt(s / static_cast<double>(x.size()));
}

inline float peak(const std::vector<float>& x) {
  float m = 0;
  for (float v : x) m = std::max(m, std::abs(v));
  return m;
}

// The largest step from one sample to the next.
inline float maxJump(const std::vector<float>& x) {
  float m = 0;
  for (std::size_t i = 1; i < x.size(); ++i) m = std::max(m, std::abs(x[i] - x[i - 1]));
  return m;
}

}  // namespace ondrel::testing
