#pragma once
// The convolver's hot loop: a complex multiply-accumulate of one input
// spectrum with the response spectra of both output channels, over split
// real/imaginary arrays. Render thread; allocates nothing.
//
// The body is built for several instruction sets (SSE2, AVX2, AVX-512 on
// x86-64) and the best one the processor has is picked when the program
// loads, so one binary runs everywhere. Every bin is computed with the same
// operations in the same order whatever the vector width (no fused
// multiply-add), so the results are identical on every processor.

#include "engine/rt/realtime.h"

namespace ondrel {

struct SpectralMacRows {
  const float* hrL;  // left response: real and imaginary parts
  const float* hiL;
  const float* hrR;  // right response
  const float* hiR;
};

struct SpectralMacSums {
  float* yrL;
  float* yiL;
  float* yrR;
  float* yiR;
};

// Bins are taken in groups of this many (one AVX-512 register).
inline constexpr int kSpectralMacGroup = 16;

// For k in [0, count): yL[k] += x[k] * hL[k] and yR[k] += x[k] * hR[k].
// `count` is a multiple of kSpectralMacGroup; the arrays must not overlap the
// sums.
void spectralMac(const float* xr, const float* xi, const SpectralMacRows& h, const SpectralMacSums& y,
                 int count) noexcept ONDREL_NONBLOCKING;

}  // namespace ondrel
