#pragma once
// Zero-phase spectral tilts that turn the one recorded dynamic layer into
// the pp, mf and ff layers. A zero-phase filter moves no harmonic in time,
// so the layers of a note stay aligned sample by sample and the voice can
// blend them at the same read position.

#include <cstddef>
#include <functional>
#include <span>
#include <vector>

namespace ondrel::sfbank {

// Response of a tilt: 0 dB up to `pivot` times the note's fundamental f0,
// then `slopeDbPerOctave` per octave above it, held within ±limitDb. A pivot
// between the first and second harmonic keeps the body of the tone and
// changes the upper harmonics that make it bright.
struct TiltSpec {
  double slopeDbPerOctave = 0;
  double limitDb = 0;
  double pivot = 1.0;
  bool flat() const { return slopeDbPerOctave == 0; }
};

// The tilt's gain in dB at frequency f for a note with fundamental f0.
double tiltGainDb(const TiltSpec& tilt, double f, double f0);

// Symmetric FIR of 2·half + 1 taps (centre at index `half`) approximating
// the tilt; a zero-phase filter once applied centred.
std::vector<float> designTiltFir(const TiltSpec& tilt, double f0, double sampleRate, std::size_t half);

// The same for any response, given as its gain in dB at each frequency (Hz).
std::vector<float> designZeroPhaseFir(const std::function<double(double)>& gainDb, double sampleRate, std::size_t half);

// How much a zero-phase filter of response `gainDb` (dB at each frequency in
// Hz) changes the level (RMS) of `ring`, a periodic signal, in dB.
double ringGainDb(std::span<const float> ring, double sampleRate, const std::function<double(double)>& gainDb);

// y[i] = Σ h[m]·x[i + half − m] for an odd-length h (half = h.size() / 2):
// the centred, zero-phase application of h; samples outside x count as 0.
// Computed with FFTs; the result has x.size() samples.
std::vector<float> convolveCentred(std::span<const float> x, std::span<const float> h);

// Smallest size ≥ n whose only prime factors are 2, 3, 5 and 7.
std::size_t fftFriendlySize(std::size_t n);

}  // namespace ondrel::sfbank
