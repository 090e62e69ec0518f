#include "host/spectrum/spectrum_analyzer.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace ondrel {

namespace {

constexpr int kLastBin = SpectrumAnalyzer::n / 2 - 1;  // 2047: the Nyquist bin is never used

// A bin index from a double that may be huge; anything past the last bin
// reads as one past it.
int binIndex(double x) {
  if (!(x < kLastBin + 1)) return kLastBin + 1;
  return static_cast<int>(x);  // truncation toward zero
}

}  // namespace

SpectrumAnalyzer::SpectrumAnalyzer(int bands, double fmin, double fmax)
    : fft_(n), frame_(n), re_(n / 2 + 1), im_(n / 2 + 1), mags_(n / 2, 0.0f) {
  if (bands < 0) throw std::invalid_argument("negative band count");
  if (!(fmin > 0) || !(fmax > 0) || !std::isfinite(fmin) || !std::isfinite(fmax)) {
    throw std::invalid_argument("band frequencies must be positive");
  }
  freqs_.resize(static_cast<std::size_t>(bands));
  for (int i = 0; i < bands; ++i) {
    freqs_[static_cast<std::size_t>(i)] =
        bands == 1 ? fmin : fmin * std::pow(fmax / fmin, static_cast<double>(i) / (bands - 1));
  }
  if (bands >= 2) {
    freqs_.front() = fmin;
    freqs_.back() = fmax;
  }
  // Periodic Hann window, not normalised.
  window_.resize(n);
  for (int k = 0; k < n; ++k) {
    window_[static_cast<std::size_t>(k)] =
        static_cast<float>(0.5 * (1.0 - std::cos(2.0 * std::numbers::pi * k / n)));
  }
}

void SpectrumAnalyzer::buildTable(double sr) {
  const std::size_t bands = freqs_.size();
  binLo_.assign(bands, 1);
  binHi_.assign(bands, 0);  // empty until shown otherwise
  lastSR_ = sr;
  ++builds_;
  if (!(sr > 0) || !std::isfinite(sr)) return;  // no bins for a rate that is not one
  const double half = bands >= 2 ? std::sqrt(freqs_[1] / freqs_[0]) : 1.0;
  const double w = sr / n;
  for (std::size_t b = 0; b < bands; ++b) {
    const double centre = freqs_[b];
    const int lo = std::max(1, binIndex(centre / half / w));
    const int hi = std::min(kLastBin, std::max(lo, binIndex(centre * half / w + 0.5)));
    // At low rates a band may start above the last bin: it stays empty.
    binLo_[b] = lo;
    binHi_[b] = hi;
  }
}

std::vector<double> SpectrumAnalyzer::compute(const std::atomic<float>* ring, int size, std::int64_t pos,
                                              double sr) {
  if (!ring || size < n || (size & (size - 1)) != 0) {
    throw std::invalid_argument("the ring must be a power of two of at least 4096 samples");
  }
  std::lock_guard<std::mutex> guard(lock_);
  // NaN differs from everything, itself included: such a rate rebuilds.
  if (sr != lastSR_ || builds_ == 0) buildTable(sr);

  const auto mask = static_cast<std::uint64_t>(size) - 1;
  const auto start = static_cast<std::uint64_t>(pos) - static_cast<std::uint64_t>(n);
  for (int k = 0; k < n; ++k) {
    const float v = ring[(start + static_cast<std::uint64_t>(k)) & mask].load(std::memory_order_relaxed);
    frame_[static_cast<std::size_t>(k)] = v * window_[static_cast<std::size_t>(k)];
  }
  fft_.forward(frame_.data(), re_.data(), im_.data());
  for (int b = 1; b <= kLastBin; ++b) {
    const float re = re_[static_cast<std::size_t>(b)];
    const float im = im_[static_cast<std::size_t>(b)];
    mags_[static_cast<std::size_t>(b)] = std::sqrt(re * re + im * im);
  }

  // A Hann-windowed sine of amplitude 1 on a bin centre has a magnitude of
  // n/4 = 1024 in the plain (unscaled) DFT: that is 0 dB.
  constexpr float kFullScale = n / 4.0f;
  std::vector<double> levels(freqs_.size());
  for (std::size_t band = 0; band < freqs_.size(); ++band) {
    float peak = 0.0f;
    for (int b = binLo_[band]; b <= binHi_[band]; ++b) peak = std::max(peak, mags_[static_cast<std::size_t>(b)]);
    const float db = 20.0f * std::log10(std::max(1e-6f, peak / kFullScale));
    const double level = std::round(static_cast<double>(db) * 10.0) / 10.0;
    levels[band] = std::isfinite(level) ? level : 0.0;
  }
  return levels;
}

std::pair<int, int> SpectrumAnalyzer::bandBins(int band) const {
  std::lock_guard<std::mutex> guard(lock_);
  const auto b = static_cast<std::size_t>(band);
  if (band < 0 || b >= binLo_.size()) return {1, 0};
  return {binLo_[b], binHi_[b]};
}

int SpectrumAnalyzer::tableBuilds() const {
  std::lock_guard<std::mutex> guard(lock_);
  return builds_;
}

}  // namespace ondrel
