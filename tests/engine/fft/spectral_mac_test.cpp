/*
 * Checks the kernels that sum products of spectra for a partitioned convolution: an output bin is
 * the sum, over the partitions, of a partition's response times the input that many slots older
 * than the newest. The fixture packs random spectra into the ring and response layouts and runs a
 * kernel on them. The test compares the output with a sum in double precision, then requires
 * identical bits from the kernels of different widths.
 */
#include "engine/fft/spectral_mac.h"

#include <gtest/gtest.h>

#include <complex>
#include <cstring>
#include <random>
#include <vector>

namespace ondrel {
namespace {

using Spectrum = std::vector<std::complex<float>>;

Spectrum randomSpectrum(int bins, std::mt19937& gen) {
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  Spectrum s(static_cast<std::size_t>(bins));
  for (auto& v : s) v = {dist(gen), dist(gen)};
  return s;
}

// The standard lays out an array of std::complex as alternating real and imaginary parts, which
// makes this cast valid.
const float* interleaved(const Spectrum& s) { return reinterpret_cast<const float*>(s.data()); }

// 40 bins: three groups, the last one partly padding. Five partitions, the
// newest input in slot 2, so the ring wraps.
struct Fixture {
  static constexpr int bins = 40, P = 5, newest = 2;
  static constexpr int groups = spectralGroups(bins);
  std::vector<Spectrum> x, hL, hR;  // x by slot, h by partition
  std::vector<float> ring, response;

  // The buffers start at 7 so that padding the store functions fail to clear would show up in the
  // sums.
  Fixture() : ring(groups * P * kInputGroupFloats, 7.0f), response(groups * P * kResponseGroupFloats, 7.0f) {
    std::mt19937 gen(5);
    for (int i = 0; i < P; ++i) {
      x.push_back(randomSpectrum(bins, gen));
      hL.push_back(randomSpectrum(bins, gen));
      hR.push_back(randomSpectrum(bins, gen));
      storeInput(interleaved(x.back()), bins, ring.data(), P, i);
      storeResponse(interleaved(hL.back()), bins, response.data(), P, i, 0);
      storeResponse(interleaved(hR.back()), bins, response.data(), P, i, 1);
    }
  }

  std::vector<float> run(SpectralMacKernel kernel, std::vector<float>& yR) const {
    // Starting at 9 shows that a kernel overwrites its output instead of adding to it.
    std::vector<float> yL(2 * groups * kSpectralMacGroup, 9.0f);
    yR.assign(yL.size(), 9.0f);
    const SpectralMacJob job{ring.data(), response.data(), P, newest, yL.data(), yR.data()};
    // Two calls over the group ranges [0, 1) and [1, groups) show that a job can be done in parts.
    kernel(job, 0, 1);
    kernel(job, 1, groups);
    return yL;
  }
};

TEST(SpectralMac, EveryKernelSumsPartitionTimesItsInputAndAllGiveTheSameBits) {
  const Fixture f;
  std::vector<float> refL, refR;
  int ran = 0;
  for (int width : {4, 8, 16}) {
    const SpectralMacKernel kernel = spectralMacKernel(width);
    // A null kernel means this width is not available, so it is skipped; the count below makes
    // sure the test did not skip them all.
    if (!kernel) continue;
    ++ran;
    std::vector<float> yR;
    const std::vector<float> yL = f.run(kernel, yR);
    for (int k = 0; k < Fixture::bins; ++k) {
      std::complex<double> wantL, wantR;
      for (int p = 0; p < Fixture::P; ++p) {
        // With the newest input in slot 2, partitions 0 to 4 read slots 2, 1, 0, 4, 3. Adding P
        // keeps the remainder from going negative.
        const auto slot = static_cast<std::size_t>((Fixture::newest - p + Fixture::P) % Fixture::P);
        std::complex<double> xv = f.x[slot][static_cast<std::size_t>(k)];
        // storeInput makes the imaginary parts of DC and Nyquist exactly 0.
        if (k == 0 || k == Fixture::bins - 1) xv.imag(0.0);
        wantL += xv * std::complex<double>(f.hL[static_cast<std::size_t>(p)][static_cast<std::size_t>(k)]);
        wantR += xv * std::complex<double>(f.hR[static_cast<std::size_t>(p)][static_cast<std::size_t>(k)]);
      }
      const auto i = static_cast<std::size_t>(2 * k);
      EXPECT_NEAR(yL[i], wantL.real(), 1e-5) << width << " bin " << k;
      EXPECT_NEAR(yL[i + 1], wantL.imag(), 1e-5) << width << " bin " << k;
      EXPECT_NEAR(yR[i], wantR.real(), 1e-5) << width << " bin " << k;
      EXPECT_NEAR(yR[i + 1], wantR.imag(), 1e-5) << width << " bin " << k;
    }
    // The padding bins of the last group sum to 0.
    for (std::size_t i = 2 * Fixture::bins; i < yL.size(); ++i) {
      EXPECT_EQ(yL[i], 0.0f) << i;
      EXPECT_EQ(yR[i], 0.0f) << i;
    }
    // The first kernel that runs becomes the reference for the others.
    if (refL.empty()) {
      refL = yL;
      refR = yR;
    } else {
      // Comparing bytes is stricter than ==, which takes 0.0 and -0.0 as equal. A kernel that
      // rounds or orders its sums differently can fail here while passing the tolerance above.
      EXPECT_EQ(0, std::memcmp(yL.data(), refL.data(), yL.size() * sizeof(float))) << width;
      EXPECT_EQ(0, std::memcmp(yR.data(), refR.data(), yR.size() * sizeof(float))) << width;
    }
  }
  EXPECT_GE(ran, 1);
  EXPECT_FALSE(spectralMacKernel(12));
}

}  // namespace
}  // namespace ondrel
