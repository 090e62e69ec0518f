#pragma once
// exp, expm1 and tanh for the per-sample paths of the voice, written out so
// that they give the same bits on every machine (the C library picks FMA or
// plain variants at load time, whose last bits differ) and cost a fraction of
// the library's. Within a few units in the last place of the library's
// results. Pure, inline; render thread and anywhere else.

#include <bit>
#include <cmath>
#include <cstdint>

#include "engine/rt/realtime.h"

namespace ondrel {

namespace detail {
// expm1 on |r| <= ln2 / 2 by its Taylor series to r^13 (the next term is
// below 1e-17 of the result there).
inline double expm1Reduced(double r) noexcept ONDREL_NONBLOCKING {
  static constexpr double c[] = {
      1.0 / 2,          1.0 / 6,           1.0 / 24,           1.0 / 120,           1.0 / 720,
      1.0 / 5040,       1.0 / 40320,       1.0 / 362880,       1.0 / 3628800,       1.0 / 39916800,
      1.0 / 479001600,  1.0 / 6227020800.0,
  };
  // Horner's scheme written out: the same operations in the same order as a
  // loop from c[11] down, without a loop's counter and branch at -O2.
  double p = c[11];
  p = p * r + c[10];
  p = p * r + c[9];
  p = p * r + c[8];
  p = p * r + c[7];
  p = p * r + c[6];
  p = p * r + c[5];
  p = p * r + c[4];
  p = p * r + c[3];
  p = p * r + c[2];
  p = p * r + c[1];
  p = p * r + c[0];
  return r + r * r * p;
}

// Splits x into k ln2 + r with |r| <= ln2 / 2 (Cody-Waite, ln2 in two parts).
inline double reduceLn2(double x, int& k) noexcept ONDREL_NONBLOCKING {
  constexpr double kLog2e = 1.4426950408889634074;
  constexpr double kLn2Hi = 6.93147180369123816490e-01;  // few enough bits that k * hi is exact
  constexpr double kLn2Lo = 1.90821492927058770002e-10;
  const double kd = std::floor(x * kLog2e + 0.5);
  k = static_cast<int>(kd);
  return (x - kd * kLn2Hi) - kd * kLn2Lo;
}

// y * 2^k; by the exponent bits where 2^k is a normal number.
inline double scaleByPow2(double y, int k) noexcept ONDREL_NONBLOCKING {
  if (k < -1022 || k > 1023) return std::ldexp(y, k);
  return y * std::bit_cast<double>(static_cast<std::uint64_t>(k + 1023) << 52);
}
}  // namespace detail

// e^x - 1, accurate near 0.
inline double portableExpm1(double x) noexcept ONDREL_NONBLOCKING {
  if (!(x > -40.0)) return x != x ? x : -1.0;  // NaN stays NaN; e^-40 is below half an ulp of 1
  if (x > 709.0) return HUGE_VAL;
  if (x == 0) return x;  // keeps the sign of zero
  if (std::abs(x) <= 0.34657359027997264) return detail::expm1Reduced(x);
  int k = 0;
  const double r = detail::reduceLn2(x, k);
  return detail::scaleByPow2(1.0 + detail::expm1Reduced(r), k) - 1.0;
}

// e^x.
inline double portableExp(double x) noexcept ONDREL_NONBLOCKING {
  if (x != x) return x;
  if (x > 709.0) return HUGE_VAL;
  if (x < -745.0) return 0.0;
  int k = 0;
  const double r = detail::reduceLn2(x, k);
  return detail::scaleByPow2(1.0 + detail::expm1Reduced(r), k);
}

// Hyperbolic tangent.
inline double portableTanh(double x) noexcept ONDREL_NONBLOCKING {
  const double a = std::abs(x);
  if (!(a < 20.0)) return a != a ? x : std::copysign(1.0, x);  // 1 - tanh(20) is below an ulp
  const double em = portableExpm1(2 * a);
  return std::copysign(em / (em + 2), x);
}

}  // namespace ondrel
