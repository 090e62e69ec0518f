/*
 * Checks the real FFT at several sizes against a directly summed DFT, by a round trip and with a
 * sine of known magnitude. A size of n gives n / 2 + 1 bins in separate real and imaginary arrays.
 * Neither direction scales its result, so callers must divide by n after a forward and an inverse
 * transform.
 */
#include "engine/fft/real_fft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <stdexcept>
#include <vector>

#include "support/random_signal.h"

namespace ondrel {
namespace {

using testing::randomSignal;

class RealFftSizes : public ::testing::TestWithParam<int> {};

TEST_P(RealFftSizes, ForwardIsThePlainUnnormalisedDft) {
  const int n = GetParam();
  RealFft fft(n);
  ASSERT_EQ(fft.bins(), n / 2 + 1);
  const auto x = randomSignal(static_cast<std::size_t>(n), 7);
  std::vector<float> re(static_cast<std::size_t>(fft.bins())), im(re.size());
  fft.forward(x.data(), re.data(), im.data());

  double worst = 0, largest = 0;
  for (int k = 0; k < fft.bins(); ++k) {
    std::complex<double> sum = 0;
    for (int t = 0; t < n; ++t) {
      // The minus sign in the exponent fixes the direction of the transform; the opposite sign
      // would flip the imaginary parts.
      sum += static_cast<double>(x[static_cast<std::size_t>(t)]) *
             std::polar(1.0, -2.0 * std::numbers::pi * k * t / n);
    }
    const std::complex<double> got(re[static_cast<std::size_t>(k)], im[static_cast<std::size_t>(k)]);
    worst = std::max(worst, std::abs(got - sum));
    largest = std::max(largest, std::abs(sum));
  }
  // The error is measured against the largest bin, since float rounding follows the level of the
  // whole signal and a nearly empty bin would fail on its own scale.
  EXPECT_LT(worst / largest, 1e-5);
  // For real input, DC and Nyquist have no imaginary part; they must be exactly 0, not just small.
  EXPECT_EQ(im.front(), 0.0f);
  EXPECT_EQ(im.back(), 0.0f);
}

TEST_P(RealFftSizes, InverseOfForwardIsSizeTimesTheInput) {
  const int n = GetParam();
  RealFft fft(n);
  const auto x = randomSignal(static_cast<std::size_t>(n), 11);
  std::vector<float> re(static_cast<std::size_t>(fft.bins())), im(re.size()), y(x.size());
  fft.forward(x.data(), re.data(), im.data());
  fft.inverse(re.data(), im.data(), y.data());
  for (std::size_t i = 0; i < x.size(); ++i) EXPECT_NEAR(y[i] / n, x[i], 1e-5) << i;
}

TEST_P(RealFftSizes, FullScaleSineOnABinHasMagnitudeHalfTheSize) {
  const int n = GetParam();
  // For n = 8 this is bin 1, so the neighbour checked below, bin 2, still exists.
  const int bin = n / 8;
  RealFft fft(n);
  std::vector<float> x(static_cast<std::size_t>(n));
  for (int t = 0; t < n; ++t) x[static_cast<std::size_t>(t)] = static_cast<float>(std::sin(2.0 * std::numbers::pi * bin * t / n));
  std::vector<float> re(static_cast<std::size_t>(fft.bins())), im(re.size());
  fft.forward(x.data(), re.data(), im.data());
  // A real sine splits evenly between its bin and the mirrored one: 256 for n = 512. Whole cycles
  // leave nothing in the neighbour.
  EXPECT_NEAR(std::hypot(re[static_cast<std::size_t>(bin)], im[static_cast<std::size_t>(bin)]), n / 2.0, n * 1e-5);
  EXPECT_NEAR(std::hypot(re[static_cast<std::size_t>(bin + 1)], im[static_cast<std::size_t>(bin + 1)]), 0.0, n * 1e-5);
}

INSTANTIATE_TEST_SUITE_P(Sizes, RealFftSizes, ::testing::Values(8, 512, 4096));

TEST(RealFft, RefusesSizesThatAreNotPowersOfTwo) {
  // 2 is refused as well, although it is a power of two.
  for (int n : {0, 2, 3, 500, -512}) EXPECT_THROW(RealFft{n}, std::invalid_argument) << n;
}

}  // namespace
}  // namespace ondrel
