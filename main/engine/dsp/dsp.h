#pragma once
// Small numeric building blocks of the voice. They run per sample on the render
// thread: pure, inline, no allocation. Sample buffers are the bank's floats;
// interpolation is in single precision, everything else in double.

#include <bit>
#include <cmath>
#include <cstdint>

#include "engine/dsp/biquad.h"
#include "engine/dsp/portable_math.h"
#include "engine/dsp/rng.h"
#include "engine/rt/realtime.h"

namespace ondrel {

// 10^(db / 20), by the table-driven exponential: the same bits on every
// machine, and cheap enough for the several the voice asks for each sub-block.
inline double dbToLin(double db) noexcept ONDREL_NONBLOCKING {
  constexpr double kLn10Over20 = 0.11512925464970228420;
  return detail::tableExp(db * kLn10Over20);
}

// 2^octaves.
inline double octavesToRatio(double octaves) noexcept ONDREL_NONBLOCKING {
  constexpr double kLn2 = 0.69314718055994530942;
  return detail::tableExp(octaves * kLn2);
}

// x^y by `Pow` that remembers its last arguments: control-rate values that
// hold still from one sub-block to the next cost a comparison instead of a
// power. The arguments are compared bit for bit, so the result is always
// Pow's own.
template <double (*Pow)(double, double)>
struct RememberedPow {
  std::uint64_t xBits = ~std::uint64_t{0};  // a NaN: nothing remembered yet
  std::uint64_t yBits = ~std::uint64_t{0};
  double r = 0;

  double operator()(double x, double y) noexcept ONDREL_NONBLOCKING {
    const auto xb = std::bit_cast<std::uint64_t>(x);
    const auto yb = std::bit_cast<std::uint64_t>(y);
    if (xb != xBits || yb != yBits) {
      xBits = xb;
      yBits = yb;
      r = Pow(x, y);
    }
    return r;
  }
};

inline double libmPow(double x, double y) noexcept { return std::pow(x, y); }

// The library's pow.
using PowMemo = RememberedPow<libmPow>;
// The portable pow (the same bits on every machine, a fraction of the
// library's cost), for the control-rate curves.
using CurveMemo = RememberedPow<portablePow>;

// dbToLin that remembers its last argument, compared bit for bit: a level
// that holds still costs a comparison instead of an exponential.
struct RememberedDbToLin {
  std::uint64_t dbBits = ~std::uint64_t{0};  // a NaN: nothing remembered yet
  double r = 0;

  double operator()(double db) noexcept ONDREL_NONBLOCKING {
    const auto b = std::bit_cast<std::uint64_t>(db);
    if (b != dbBits) {
      dbBits = b;
      r = dbToLin(db);
    }
    return r;
  }
};

// lo when x <= lo, else x; then at most hi.
inline double clamp(double x, double lo, double hi) noexcept ONDREL_NONBLOCKING {
  const double v = x <= lo ? lo : x;
  return v < hi ? v : hi;
}

inline double smoothstep(double x) noexcept ONDREL_NONBLOCKING {
  const double t = x <= 0 ? 0.0 : (x < 1 ? x : 1.0);
  return t * t * (3.0 - 2.0 * t);
}

// Four-point Catmull-Rom cubic through y1 (t = 0) and y2 (t = 1).
inline float hermite(float y0, float y1, float y2, float y3, float t) noexcept ONDREL_NONBLOCKING {
  const float c1 = 0.5f * (y2 - y0);
  const float c2 = y0 - 2.5f * y1 + 2.0f * y2 - 0.5f * y3;
  const float c3 = 0.5f * (y3 - y0) + 1.5f * (y1 - y2);
  return ((c3 * t + c2) * t + c1) * t + y1;
}

namespace detail {
// Index into a circular buffer of n samples; a true modulo, so it stays inside
// the buffer for any index.
inline std::int64_t wrapIndex(std::int64_t k, std::int64_t n) noexcept ONDREL_NONBLOCKING {
  const std::int64_t r = k % n;
  return r < 0 ? r + n : r;
}
}  // namespace detail

// Interpolated read of a loop of n > 0 samples at 0 <= p < n; reads near the
// end take their right neighbours from the start, at 0 the left one from the end.
inline float readLoop(const float* buf, std::int64_t n, double p) noexcept ONDREL_NONBLOCKING {
  const auto i = static_cast<std::int64_t>(p);
  const auto t = static_cast<float>(p - static_cast<double>(i));
  // Away from the seam no index wraps: skip the four divisions.
  if (i >= 1 && i + 2 < n) return hermite(buf[i - 1], buf[i], buf[i + 1], buf[i + 2], t);
  return hermite(buf[detail::wrapIndex(i - 1, n)], buf[detail::wrapIndex(i, n)],
                 buf[detail::wrapIndex(i + 1, n)], buf[detail::wrapIndex(i + 2, n)], t);
}

// Interpolated read of a one-shot segment of n samples: plain samples where a
// neighbour is missing (the first and the last two positions), 0 past the end.
inline float readClamped(const float* buf, std::int64_t n, double p) noexcept ONDREL_NONBLOCKING {
  const auto i = static_cast<std::int64_t>(p);
  const auto t = static_cast<float>(p - static_cast<double>(i));
  if (i > 0 && i + 2 < n) return hermite(buf[i - 1], buf[i], buf[i + 1], buf[i + 2], t);
  if (i < n) return buf[i > 0 ? i : 0];
  return 0.0f;
}

}  // namespace ondrel
