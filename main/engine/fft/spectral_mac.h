#pragma once
// The convolver's hot loop: the complex multiply-accumulate of the last P
// input spectra with P partitions of a stereo response, and the layouts it
// reads. Render thread (the response spectra are filled on a control
// thread); allocates nothing.
//
// Bins are taken in groups of kSpectralMacGroup. For each group, the data of
// all partitions (or ring slots) lie next to each other, so the loop runs the
// partitions innermost with its sums in registers, both channels in one pass
// over each input bin, and reads the response as one forward stream:
//   response: [group][partition] 16 re L, 16 im L, 16 re R, 16 im R
//   input ring: [group][slot] 16 re, 16 im
//   sums: interleaved complex (re, im per bin), as the inverse FFT takes them.
//
// The body is built for several instruction sets (SSE2, AVX2, AVX-512 on
// x86-64) and the best one the processor has is picked when the program
// loads, so one binary runs everywhere. Every bin is computed with the same
// operations in the same order whatever the vector width (no fused
// multiply-add; partitions added from the newest input on), so the results
// are identical on every processor.

#include "engine/rt/realtime.h"

namespace ondrel {

inline constexpr int kSpectralMacGroup = 16;

// Floats of one group of one partition of a response, and of one ring slot.
inline constexpr int kResponseGroupFloats = 4 * kSpectralMacGroup;
inline constexpr int kInputGroupFloats = 2 * kSpectralMacGroup;

// Groups that hold `bins` bins.
constexpr int spectralGroups(int bins) { return (bins + kSpectralMacGroup - 1) / kSpectralMacGroup; }

// Stores one channel of partition `partition` (of `partitions`) from an
// interleaved spectrum of `bins` bins; padding bins of the last group become 0.
void storeResponse(const float* interleaved, int bins, float* response, int partitions, int partition,
                   int channel) noexcept;

// Stores an interleaved spectrum of `bins` bins in ring slot `slot` (of
// `slots`); the imaginary parts of DC and Nyquist become exactly 0.
void storeInput(const float* interleaved, int bins, float* ring, int slots, int slot) noexcept ONDREL_NONBLOCKING;

struct SpectralMacJob {
  const float* ring;      // input ring, `partitions` slots
  const float* response;  // `partitions` partitions
  int partitions;
  int newest;             // slot of the newest input; partition p meets slot newest - p (mod partitions)
  float* yL;              // interleaved sums, whole groups of bins
  float* yR;
};

// For the groups [begin, end): y = sum over p of x(newest - p) * h(p), both
// channels; the sums are written, not added to.
void spectralMac(const SpectralMacJob& job, int begin, int end) noexcept ONDREL_NONBLOCKING;

// The kernel built for vectors of `width` floats (4, 8 or 16), or nullptr
// when this build or processor cannot run it; spectralMac runs the widest.
// For tests: they must all give the same bits.
using SpectralMacKernel = void (*)(const SpectralMacJob&, int, int) noexcept;
SpectralMacKernel spectralMacKernel(int width) noexcept;

}  // namespace ondrel
