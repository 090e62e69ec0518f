#include "engine/fft/spectral_mac.h"

#include <cstddef>
#include <cstring>

namespace ondrel {

namespace {

constexpr int G = kSpectralMacGroup;

// A group of bins is G / W vectors of W floats: the kernel below is built
// once per instruction set with that set's width, and one of the builds is
// picked when the program loads. (Plain vectors of 16 floats, lowered by the
// compiler on narrower sets, come out spilled to memory.) Unaligned loads.
template <int W>
struct Lanes {
  typedef float V __attribute__((vector_size(W * sizeof(float))));
  typedef float U __attribute__((vector_size(W * sizeof(float)), aligned(4), may_alias));
};

std::size_t sz(int n) { return static_cast<std::size_t>(n); }

}  // namespace

void storeResponse(const float* interleaved, int bins, float* response, int partitions, int partition,
                   int channel) noexcept {
  for (int g = 0; g < spectralGroups(bins); ++g) {
    float* at = response + (sz(g) * sz(partitions) + sz(partition)) * kResponseGroupFloats + sz(channel) * 2 * G;
    for (int k = 0; k < G; ++k) {
      const int bin = g * G + k;
      at[k] = bin < bins ? interleaved[2 * bin] : 0.0f;
      at[G + k] = bin < bins ? interleaved[2 * bin + 1] : 0.0f;
    }
  }
}

void storeInput(const float* interleaved, int bins, float* ring, int slots, int slot) noexcept {
  const int full = bins / G;
  for (int g = 0; g < full; ++g) {
    float* __restrict at = ring + (sz(g) * sz(slots) + sz(slot)) * kInputGroupFloats;
    const float* __restrict from = interleaved + 2 * sz(g) * G;
    for (int k = 0; k < G; ++k) {
      at[k] = from[2 * k];
      at[G + k] = from[2 * k + 1];
    }
  }
  if (full * G < bins) {
    float* at = ring + (sz(full) * sz(slots) + sz(slot)) * kInputGroupFloats;
    std::memset(at, 0, kInputGroupFloats * sizeof(float));
    for (int bin = full * G; bin < bins; ++bin) {
      at[bin - full * G] = interleaved[2 * bin];
      at[G + bin - full * G] = interleaved[2 * bin + 1];
    }
  }
  // A real signal has no imaginary DC or Nyquist part.
  ring[sz(slot) * kInputGroupFloats + G] = 0.0f;
  const int nyquist = bins - 1;
  ring[(sz(nyquist / G) * sz(slots) + sz(slot)) * kInputGroupFloats + G + sz(nyquist % G)] = 0.0f;
}

namespace {

__attribute__((always_inline)) inline void interleave(const float* __restrict re, const float* __restrict im,
                                                      float* __restrict to) noexcept {
  for (int k = 0; k < G; ++k) {
    to[2 * k] = re[k];
    to[2 * k + 1] = im[k];
  }
}

template <int W>
__attribute__((always_inline)) inline void macGroups(const SpectralMacJob& job, int begin, int end) noexcept {
  using V = typename Lanes<W>::V;
  using U = typename Lanes<W>::U;
  constexpr int n = G / W;
  const int P = job.partitions;
  for (int g = begin; g < end; ++g) {
    const float* h = job.response + sz(g) * sz(P) * kResponseGroupFloats;
    const float* ring = job.ring + sz(g) * sz(P) * kInputGroupFloats;
    V rL[n] = {}, iL[n] = {}, rR[n] = {}, iR[n] = {};
    int slot = job.newest;
    for (int p = 0; p < P; ++p) {
      const float* x = ring + sz(slot) * kInputGroupFloats;
      for (int j = 0; j < n; ++j) {
        const V a = *reinterpret_cast<const U*>(x + j * W);
        const V b = *reinterpret_cast<const U*>(x + G + j * W);
        const V hrL = *reinterpret_cast<const U*>(h + j * W);
        const V hiL = *reinterpret_cast<const U*>(h + G + j * W);
        const V hrR = *reinterpret_cast<const U*>(h + 2 * G + j * W);
        const V hiR = *reinterpret_cast<const U*>(h + 3 * G + j * W);
        rL[j] += a * hrL - b * hiL;
        iL[j] += a * hiL + b * hrL;
        rR[j] += a * hrR - b * hiR;
        iR[j] += a * hiR + b * hrR;
      }
      h += kResponseGroupFloats;
      slot = slot == 0 ? P - 1 : slot - 1;
    }
    alignas(64) float sums[4][G];
    for (int j = 0; j < n; ++j) {
      *reinterpret_cast<U*>(&sums[0][j * W]) = rL[j];
      *reinterpret_cast<U*>(&sums[1][j * W]) = iL[j];
      *reinterpret_cast<U*>(&sums[2][j * W]) = rR[j];
      *reinterpret_cast<U*>(&sums[3][j * W]) = iR[j];
    }
    interleave(sums[0], sums[1], job.yL + 2 * sz(g) * G);
    interleave(sums[2], sums[3], job.yR + 2 * sz(g) * G);
  }
}

// GCC 12 cannot build functions for other ARM64 extensions; the baseline
// (Advanced SIMD, 4 floats) runs this loop as it is. A run-time pick of SVE
// would not pay: the loop waits on loading the response spectra, not on
// arithmetic, fused multiply-adds are ruled out, and most ARM64 machines
// have no SVE or only 128-bit vectors. ThreadSanitizer builds take the
// baseline too.
#if defined(__x86_64__) && !defined(__SANITIZE_THREAD__)

__attribute__((target("avx512f"))) void macAvx512(const SpectralMacJob& job, int begin, int end) noexcept {
  macGroups<16>(job, begin, end);
}

__attribute__((target("avx2"))) void macAvx2(const SpectralMacJob& job, int begin, int end) noexcept {
  macGroups<8>(job, begin, end);
}

void macBaseline(const SpectralMacJob& job, int begin, int end) noexcept { macGroups<4>(job, begin, end); }

SpectralMacKernel kernelFor(int width) noexcept {
  __builtin_cpu_init();
  if (width == 16) return __builtin_cpu_supports("avx512f") ? macAvx512 : nullptr;
  if (width == 8) return __builtin_cpu_supports("avx2") ? macAvx2 : nullptr;
  return width == 4 ? macBaseline : nullptr;
}

SpectralMacKernel widest() noexcept {
  if (SpectralMacKernel kernel = kernelFor(16)) return kernel;
  if (SpectralMacKernel kernel = kernelFor(8)) return kernel;
  return macBaseline;
}

// Picked while the program loads, before any render thread runs.
const SpectralMacKernel kMac = widest();

#else

void kMac(const SpectralMacJob& job, int begin, int end) noexcept { macGroups<4>(job, begin, end); }

SpectralMacKernel kernelFor(int width) noexcept { return width == 4 ? kMac : nullptr; }

#endif

}  // namespace

void spectralMac(const SpectralMacJob& job, int begin, int end) noexcept { kMac(job, begin, end); }

SpectralMacKernel spectralMacKernel(int width) noexcept { return kernelFor(width); }

}  // namespace ondrel
