#pragma once
// A control-rate power curve x^y by the portable pow that remembers its last
// arguments: curves whose input holds still from one sub-block to the next
// cost a comparison. Same bits on every machine. Render thread; no allocation.

#include <bit>
#include <cstdint>

#include "engine/dsp/portable_math.h"
#include "engine/rt/realtime.h"

namespace ondrel {

struct CurveMemo {
  std::uint64_t xBits = ~std::uint64_t{0};  // a NaN: nothing remembered yet
  std::uint64_t yBits = ~std::uint64_t{0};
  double r = 0;

  double operator()(double x, double y) noexcept ONDREL_NONBLOCKING {
    const auto xb = std::bit_cast<std::uint64_t>(x);
    const auto yb = std::bit_cast<std::uint64_t>(y);
    if (xb != xBits || yb != yBits) {
      xBits = xb;
      yBits = yb;
      r = portablePow(x, y);
    }
    return r;
  }
};

}  // namespace ondrel
