#pragma once
// The voice's noise generator: 64-bit xorshift (shifts 13, 7, 17). Every random
// choice of one engine draws from its one Rng in a fixed order, so a render
// from the same events, settings and seed repeats sample for sample.

#include <cstdint>

#include "engine/rt/realtime.h"

namespace ondrel {

struct Rng {
  static constexpr std::uint64_t kInitialState = 0x9E3779B97F4A7C15ull;  // golden ratio

  std::uint64_t s = kInitialState;

  // Uniform in [-1, 1).
  double next() noexcept ONDREL_NONBLOCKING {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return static_cast<double>(s >> 11) * 0x1p-53 * 2.0 - 1.0;
  }

  // Seed 0 gives the initial state; any other seed a distinct odd state, so
  // the state is never 0 (xorshift would stay at 0 for ever).
  void reseed(std::uint64_t seed) noexcept {
    s = seed == 0 ? kInitialState : (seed * kInitialState) | 1u;
  }
};

}  // namespace ondrel
