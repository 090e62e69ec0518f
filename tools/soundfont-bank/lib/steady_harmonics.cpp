#include "steady_harmonics.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <stdexcept>

#include "fft_buffers.h"

namespace ondrel::sfbank {

namespace {

using Complex = std::complex<double>;

// Circular weighted mean of z over a raised-cosine window `width` points wide.
std::vector<Complex> smoothRing(const std::vector<Complex>& z, double width) {
  const std::size_t m = z.size();
  const std::ptrdiff_t r = std::max<std::ptrdiff_t>(1, std::lround(width / 2));
  std::vector<double> w(static_cast<std::size_t>(2 * r + 1));
  double sum = 0;
  for (std::ptrdiff_t d = -r; d <= r; ++d) {
    double v = 0.5 + 0.5 * std::cos(std::numbers::pi * static_cast<double>(d) / static_cast<double>(r + 1));
    w[static_cast<std::size_t>(d + r)] = v, sum += v;
  }
  std::vector<Complex> out(m);
  const auto mm = static_cast<std::ptrdiff_t>(m);
  for (std::ptrdiff_t i = 0; i < mm; ++i) {
    Complex acc = 0;
    for (std::ptrdiff_t d = -r; d <= r; ++d) acc += w[static_cast<std::size_t>(d + r)] * z[static_cast<std::size_t>(((i + d) % mm + mm) % mm)];
    out[static_cast<std::size_t>(i)] = acc / sum;
  }
  return out;
}

// One harmonic's band of the ring's spectrum, moved down to 0 Hz: its
// complex course around the ring at m points.
class Baseband {
 public:
  explicit Baseband(std::size_t m)
      : m_(m), buf_(m), out_(m), back_(complexPlan(m, buf_.p, out_.p, FFTW_BACKWARD)),
        fwd_(complexPlan(m, buf_.p, out_.p, FFTW_FORWARD)) {}

  std::vector<Complex> course(const fftwf_complex* spectrum, std::size_t first, std::size_t count, std::size_t centre) {
    std::fill(&buf_.p[0][0], &buf_.p[0][0] + 2 * m_, 0.0f);
    for (std::size_t b = first; b < first + count; ++b) {
      std::size_t at = (b + m_ - centre % m_) % m_;
      buf_.p[at][0] = spectrum[b][0], buf_.p[at][1] = spectrum[b][1];
    }
    back_.run();
    std::vector<Complex> z(m_);
    for (std::size_t i = 0; i < m_; ++i) z[i] = {out_.p[i][0], out_.p[i][1]};
    return z;
  }

  void putBack(const std::vector<Complex>& z, fftwf_complex* spectrum, std::size_t first, std::size_t count, std::size_t centre) {
    for (std::size_t i = 0; i < m_; ++i) buf_.p[i][0] = static_cast<float>(z[i].real()), buf_.p[i][1] = static_cast<float>(z[i].imag());
    fwd_.run();
    const float scale = 1.0f / static_cast<float>(m_);
    for (std::size_t b = first; b < first + count; ++b) {
      std::size_t at = (b + m_ - centre % m_) % m_;
      spectrum[b][0] = out_.p[at][0] * scale, spectrum[b][1] = out_.p[at][1] * scale;
    }
  }

 private:
  std::size_t m_;
  ComplexBuf buf_, out_;
  FftPlan back_, fwd_;
};

// One harmonic's band held: where its harmonic (`line`, the band followed
// closely) runs at strength a and phase φ, the whole band is turned by the
// harmonic's mean phase less φ and scaled by its mean strength over a
// (within `lo` to `hi`), so the harmonic holds still and the noise around
// it rides along.
std::vector<Complex> holdBand(const std::vector<Complex>& band, const std::vector<Complex>& line, double lo, double hi) {
  double power = 0;
  Complex sum = 0;
  for (const Complex& c : line) power += std::norm(c), sum += c;
  const double mean = std::sqrt(power / static_cast<double>(line.size()));
  const Complex phase = std::abs(sum) > 0 ? sum / std::abs(sum) : Complex(1, 0);
  std::vector<Complex> out(band.size());
  for (std::size_t i = 0; i < band.size(); ++i) {
    const double a = std::abs(line[i]);
    out[i] = a > 0 ? band[i] * (phase / (line[i] / a)) * std::clamp(mean / a, lo, hi) : band[i];
  }
  return out;
}

}  // namespace

void steadyHarmonics(std::vector<float>& ring, int cycles, double sampleRate, const HarmonicHold& how) {
  const std::size_t n = ring.size(), k = static_cast<std::size_t>(std::max(cycles, 0));
  if (k < 4 || n < 8 * k) throw std::invalid_argument("steadyHarmonics: needs four cycles or more of eight samples or more");
  const std::size_t bins = n / 2 + 1, low = k / 2;
  const double period = static_cast<double>(n) / static_cast<double>(k), f0 = sampleRate / period;
  std::size_t harmonics = 0;
  while ((harmonics + 1) * k + (k - low) < bins && static_cast<double>(harmonics + 1) * f0 <= how.topHz) ++harmonics;
  if (harmonics == 0) return;

  RealBuf time(n);
  ComplexBuf spectrum(bins);
  FftPlan forward = forwardPlan(n, time.p, spectrum.p);
  FftPlan inverse = inversePlan(n, spectrum.p, time.p);
  std::copy(ring.begin(), ring.end(), time.p);
  forward.run();

  // Four points a cycle follow anything a band one harmonic wide can hold.
  std::size_t m = 16;
  while (m < 4 * k) m *= 2;
  const double pointsPerMs = static_cast<double>(m) / static_cast<double>(n) * sampleRate / 1000;
  const double follow = std::max(how.followMs * pointsPerMs, 3.0 * static_cast<double>(m) / static_cast<double>(k));
  Baseband band(m);

  std::vector<std::vector<Complex>> z(harmonics), line(harmonics);
  std::vector<double> power(harmonics, 0.0);
  double strongest = 0;
  for (std::size_t h = 0; h < harmonics; ++h) {
    const std::size_t centre = (h + 1) * k;
    z[h] = band.course(spectrum.p, centre - low, k, centre);
    line[h] = smoothRing(z[h], follow);
    for (const Complex& c : line[h]) power[h] += std::norm(c) / static_cast<double>(m);
    strongest = std::max(strongest, power[h]);
  }
  const double lo = std::pow(10.0, -how.maxDb / 20), hi = std::pow(10.0, how.maxDb / 20);
  for (std::size_t h = 0; h < harmonics; ++h) {
    if (!(power[h] > 0) || power[h] < strongest * std::pow(10.0, -how.floorDb / 10)) continue;
    band.putBack(holdBand(z[h], line[h], lo, hi), spectrum.p, (h + 1) * k - low, k, (h + 1) * k);
  }

  inverse.run();
  const float scale = 1.0f / static_cast<float>(n);
  for (std::size_t i = 0; i < n; ++i) ring[i] = time.p[i] * scale;
}

}  // namespace ondrel::sfbank
