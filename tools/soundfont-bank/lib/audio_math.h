#pragma once
// Small measurements on mono sample buffers, shared by the converter steps
// and by the tests that check their results.

#include <cstddef>
#include <span>

namespace ondrel::sfbank {

double rms(std::span<const float> x);
double dbOf(double linear);  // 20·log10, floored at -300 dB

// Normalised correlation of two equally long buffers (1 = same shape).
double correlation(std::span<const float> a, std::span<const float> b);

// The period, in samples, of the steady tone in x[begin, begin + length),
// found near `guess` (within ±25 %) by autocorrelation and refined over
// many cycles. Throws std::invalid_argument when the region is too short.
double measurePeriod(std::span<const float> x, std::size_t begin, std::size_t length, double guess);

// The lag, within half a period of `guess`, at which the `window` samples
// before x[at] best match the `window` samples before x[at + lag]: the exact
// length of a whole number of cycles starting at `at`, as far as the tone's
// phase is concerned. Refined to a fraction of a sample.
double matchingLag(std::span<const float> x, std::size_t at, std::size_t window, double guess, double period);

// Pitch of a periodic loop (a whole number of cycles), as a fractional MIDI
// note, measured by circular autocorrelation.
double loopPitch(std::span<const float> loop, double sampleRate, double expectedMidi);

// Frequency in Hz of a fractional MIDI note (A4 = 440 Hz).
double midiToHz(double midi);

}  // namespace ondrel::sfbank
