#pragma once
// Seeded white noise: the same seed gives the same samples on every run.

#include <cstddef>
#include <random>
#include <vector>

namespace ondrel::testing {

// `n` samples spread evenly over [-amplitude, amplitude].
inline std::vector<float> randomSignal(std::size_t n, unsigned seed, float amplitude = 1.0f) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> dist(-amplitude, amplitude);
  std::vector<float> x(n);
  for (float& v : x) v = dist(gen);
  return x;
}

}  // namespace ondrel::testing
