#pragma once
// The spectrum of the voice's most recent output for the live view: the
// last 4096 samples of the scope ring, Hann-windowed, through a 4096-point
// real FFT, reduced to log-spaced bands in dB (−120 to about 0 for a
// full-scale sine).

#include <atomic>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "engine/fft/aligned_floats.h"
#include "engine/fft/real_fft.h"

namespace ondrel {

class SpectrumAnalyzer {
 public:
  static constexpr int n = 4096;
  static constexpr int log2n = 12;
  static constexpr double floorDb = -120;

  // `bands` centre frequencies from `fmin` to `fmax` Hz, log-spaced. Throws
  // std::invalid_argument for a negative band count or frequencies that are
  // not positive and finite.
  explicit SpectrumAnalyzer(int bands = 96, double fmin = 60, double fmax = 16000);
  SpectrumAnalyzer(const SpectrumAnalyzer&) = delete;
  SpectrumAnalyzer& operator=(const SpectrumAnalyzer&) = delete;

  // Band centres in Hz, ascending.
  const std::vector<double>& freqs() const noexcept { return freqs_; }

  // Band levels in dB (multiples of 0.1) of the 4096 samples before `pos`
  // in a ring of `size` samples (a power of two, at least 4096; else
  // std::invalid_argument), at sample rate `sr`. Any thread; calls run one
  // at a time. The ring may be written meanwhile.
  std::vector<double> compute(const std::atomic<float>* ring, int size, std::int64_t pos, double sr);

  // The FFT bins of a band for the rate of the last compute (first, last);
  // first > last for a band that covers no bin.
  std::pair<int, int> bandBins(int band) const;
  // How often the band-to-bin table was built.
  int tableBuilds() const;

 private:
  void buildTable(double sr);

  std::vector<double> freqs_;
  std::vector<float> window_;
  mutable std::mutex lock_;
  RealFft fft_;
  AlignedFloats frame_;
  AlignedFloats re_, im_;
  std::vector<float> mags_;
  std::vector<int> binLo_, binHi_;
  double lastSR_ = 0;
  int builds_ = 0;
};

}  // namespace ondrel
