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

namespace detail {
// 2^(j/64) for j = 0...63.
inline constexpr double kExp2Table[64] = {
    0x1.0000000000000p+0, 0x1.02c9a3e778061p+0, 0x1.059b0d3158574p+0, 0x1.0874518759bc8p+0,
    0x1.0b5586cf9890fp+0, 0x1.0e3ec32d3d1a2p+0, 0x1.11301d0125b51p+0, 0x1.1429aaea92de0p+0,
    0x1.172b83c7d517bp+0, 0x1.1a35beb6fcb75p+0, 0x1.1d4873168b9aap+0, 0x1.2063b88628cd6p+0,
    0x1.2387a6e756238p+0, 0x1.26b4565e27cddp+0, 0x1.29e9df51fdee1p+0, 0x1.2d285a6e4030bp+0,
    0x1.306fe0a31b715p+0, 0x1.33c08b26416ffp+0, 0x1.371a7373aa9cbp+0, 0x1.3a7db34e59ff7p+0,
    0x1.3dea64c123422p+0, 0x1.4160a21f72e2ap+0, 0x1.44e086061892dp+0, 0x1.486a2b5c13cd0p+0,
    0x1.4bfdad5362a27p+0, 0x1.4f9b2769d2ca7p+0, 0x1.5342b569d4f82p+0, 0x1.56f4736b527dap+0,
    0x1.5ab07dd485429p+0, 0x1.5e76f15ad2148p+0, 0x1.6247eb03a5585p+0, 0x1.6623882552225p+0,
    0x1.6a09e667f3bcdp+0, 0x1.6dfb23c651a2fp+0, 0x1.71f75e8ec5f74p+0, 0x1.75feb564267c9p+0,
    0x1.7a11473eb0187p+0, 0x1.7e2f336cf4e62p+0, 0x1.82589994cce13p+0, 0x1.868d99b4492edp+0,
    0x1.8ace5422aa0dbp+0, 0x1.8f1ae99157736p+0, 0x1.93737b0cdc5e5p+0, 0x1.97d829fde4e50p+0,
    0x1.9c49182a3f090p+0, 0x1.a0c667b5de565p+0, 0x1.a5503b23e255dp+0, 0x1.a9e6b5579fdbfp+0,
    0x1.ae89f995ad3adp+0, 0x1.b33a2b84f15fbp+0, 0x1.b7f76f2fb5e47p+0, 0x1.bcc1e904bc1d2p+0,
    0x1.c199bdd85529cp+0, 0x1.c67f12e57d14bp+0, 0x1.cb720dcef9069p+0, 0x1.d072d4a07897cp+0,
    0x1.d5818dcfba487p+0, 0x1.da9e603db3285p+0, 0x1.dfc97337b9b5fp+0, 0x1.e502ee78b3ff6p+0,
    0x1.ea4afa2a490dap+0, 0x1.efa1bee615a27p+0, 0x1.f50765b6e4540p+0, 0x1.fa7c1819e90d8p+0,
};
}  // namespace detail

// Hyperbolic tangent for the saturators of the tone, within 1e-10 of tanh
// and a third of portableTanh's cost: e^2|x| from a table of 64ths of an
// octave and a cubic, then 1 - 2 / (e^2|x| + 1).
inline double fastTanh(double x) noexcept ONDREL_NONBLOCKING {
  const double a = std::abs(x);
  if (!(a < 19.0)) return a != a ? x : std::copysign(1.0, x);  // 1 - tanh(19) is below 1e-16
  constexpr double kPer64thOctave = 184.66496523378731;  // 2 log2(e) * 64
  constexpr double kRound = 0x1.8p52;                    // adding it rounds to an integer
  constexpr double kLn2Over64 = 0.010830424696249145;
  const double t = a * kPer64thOctave;
  const double kd = (t + kRound) - kRound;
  const double r = (t - kd) * kLn2Over64;  // |r| <= ln2 / 128
  const auto k = static_cast<int>(kd);
  const double frac = 1 + r * (1 + r * (0.5 + r * (1.0 / 6)));
  const double e2a = detail::kExp2Table[k & 63] * frac *
                     std::bit_cast<double>(static_cast<std::uint64_t>((k >> 6) + 1023) << 52);
  return std::copysign(1 - 2 / (e2a + 1), x);
}

}  // namespace ondrel
