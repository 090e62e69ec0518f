#include "engine/fft/spectral_mac.h"

namespace ondrel {

// GCC 12 cannot clone functions for ARM64; its baseline (Advanced SIMD)
// vectorises this loop as it is. A run-time pick of SVE would not pay: the
// loop waits on loading the response spectra, not on arithmetic, fused
// multiply-adds are ruled out, and most ARM64 machines have no SVE or only
// 128-bit vectors. ThreadSanitizer crashes in the clones' load-time
// resolver, so its builds take the baseline too.
#if defined(__x86_64__) && !defined(__SANITIZE_THREAD__)
#define ONDREL_SIMD_CLONES __attribute__((target_clones("avx512f", "avx2", "default")))
#else
#define ONDREL_SIMD_CLONES
#endif

namespace {

// One group of bins; a fixed trip count and unaliased arrays let the
// compiler turn it into straight vector code at every optimisation level.
inline void macGroup(const float* __restrict xr, const float* __restrict xi, const float* __restrict hrL,
                     const float* __restrict hiL, const float* __restrict hrR, const float* __restrict hiR,
                     float* __restrict yrL, float* __restrict yiL, float* __restrict yrR,
                     float* __restrict yiR) noexcept {
  for (int k = 0; k < kSpectralMacGroup; ++k) {
    const float a = xr[k];
    const float b = xi[k];
    yrL[k] += a * hrL[k] - b * hiL[k];
    yiL[k] += a * hiL[k] + b * hrL[k];
    yrR[k] += a * hrR[k] - b * hiR[k];
    yiR[k] += a * hiR[k] + b * hrR[k];
  }
}

}  // namespace

ONDREL_SIMD_CLONES
void spectralMac(const float* xr, const float* xi, const SpectralMacRows& h, const SpectralMacSums& y,
                 int count) noexcept {
  for (int g = 0; g < count; g += kSpectralMacGroup) {
    macGroup(xr + g, xi + g, h.hrL + g, h.hiL + g, h.hrR + g, h.hiR + g, y.yrL + g, y.yiL + g, y.yrR + g,
             y.yiR + g);
  }
}

}  // namespace ondrel
