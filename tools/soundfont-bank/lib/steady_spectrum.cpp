#include "steady_spectrum.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

#include "fft_buffers.h"

namespace ondrel::sfbank {

namespace {

// Power of each bin summed over a triangle `reach` harmonic spacings wide
// either side. Over short windows two spacings take in enough of a weak
// harmonic's neighbours and the noise between them that its estimate does
// not flutter from window to window (boosting that flutter would make the
// waveform change faster than the recording did); long windows resolve each
// harmonic well enough for a narrow band.
std::vector<double> bandPower(const fftwf_complex* x, std::size_t bins, double spacing, double reach) {
  const std::ptrdiff_t half = std::max<std::ptrdiff_t>(1, std::lround(reach * spacing));
  std::vector<double> power(bins), band(bins, 0.0);
  for (std::size_t b = 0; b < bins; ++b) power[b] = static_cast<double>(x[b][0]) * x[b][0] + static_cast<double>(x[b][1]) * x[b][1];
  for (std::ptrdiff_t b = 0; b < static_cast<std::ptrdiff_t>(bins); ++b) {
    double sum = 0;
    for (std::ptrdiff_t d = -half + 1; d < half; ++d) {
      std::ptrdiff_t i = b + d;
      if (i < 0 || i >= static_cast<std::ptrdiff_t>(bins)) continue;
      sum += power[static_cast<std::size_t>(i)] * static_cast<double>(half - std::abs(d));
    }
    band[static_cast<std::size_t>(b)] = sum;
  }
  return band;
}

}  // namespace

void steadySpectrum(std::vector<float>& loop, double period, int passes, double maxDb, double bandHarmonics,
                    std::size_t minWindow) {
  const std::size_t n = loop.size();
  if (!(period >= 2) || static_cast<double>(n) < 2 * period) throw std::invalid_argument("steadySpectrum: loop shorter than two cycles");
  // Windows of at least four cycles tell the harmonics apart; a quarter
  // window apart they follow a vibrato's pulse and the brief dips where a
  // recording's cycles fall out of step.
  std::size_t size = 256;
  while (static_cast<double>(size) < 4 * period || size < minWindow) size *= 2;
  if (size > n) return;  // too short to tell its cycles' changes from its tone
  const std::size_t bins = size / 2 + 1, hop = size / 4;
  const std::size_t frames = (n + hop - 1) / hop;
  const double spacing = static_cast<double>(size) / period;

  std::vector<double> window(size);
  for (std::size_t i = 0; i < size; ++i)
    window[i] = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * (static_cast<double>(i) + 0.5) / static_cast<double>(size));
  std::vector<std::size_t> starts(frames);
  for (std::size_t j = 0; j < frames; ++j) starts[j] = static_cast<std::size_t>(std::llround(static_cast<double>(j) * static_cast<double>(n) / static_cast<double>(frames))) % n;
  // Overlap-add weight at every ring position (analysis × synthesis window).
  std::vector<double> weight(n, 0.0);
  for (std::size_t j = 0; j < frames; ++j)
    for (std::size_t i = 0; i < size; ++i) weight[(starts[j] + i) % n] += window[i] * window[i];

  RealBuf time(size);
  ComplexBuf freq(bins);
  FftPlan forward = forwardPlan(size, time.p, freq.p);
  FftPlan inverse = inversePlan(size, freq.p, time.p);
  std::vector<std::vector<float>> spectra(frames, std::vector<float>(2 * bins));
  std::vector<std::vector<double>> bands(frames);
  const double lo = std::pow(10.0, -maxDb / 10), hi = std::pow(10.0, maxDb / 10);  // in power

  for (int pass = 0; pass < passes; ++pass) {
    std::vector<double> mean(bins, 0.0);
    for (std::size_t j = 0; j < frames; ++j) {
      for (std::size_t i = 0; i < size; ++i) time.p[i] = static_cast<float>(loop[(starts[j] + i) % n] * window[i]);
      forward.run();
      std::copy(&freq.p[0][0], &freq.p[0][0] + 2 * bins, spectra[j].begin());
      bands[j] = bandPower(freq.p, bins, spacing, bandHarmonics);
      for (std::size_t b = 0; b < bins; ++b) mean[b] += bands[j][b] / static_cast<double>(frames);
    }
    std::vector<double> out(n, 0.0);
    for (std::size_t j = 0; j < frames; ++j) {
      for (std::size_t b = 0; b < bins; ++b) {
        double ratio = bands[j][b] > 0 ? std::clamp(mean[b] / bands[j][b], lo, hi) : 1.0;
        float g = static_cast<float>(std::sqrt(ratio));
        freq.p[b][0] = spectra[j][2 * b] * g;
        freq.p[b][1] = spectra[j][2 * b + 1] * g;
      }
      inverse.run();
      for (std::size_t i = 0; i < size; ++i) out[(starts[j] + i) % n] += time.p[i] * window[i] / static_cast<double>(size);
    }
    for (std::size_t i = 0; i < n; ++i) loop[i] = static_cast<float>(weight[i] > 0 ? out[i] / weight[i] : loop[i]);
  }
}

}  // namespace ondrel::sfbank
