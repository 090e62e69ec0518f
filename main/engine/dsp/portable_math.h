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

// Natural logarithm, powers and sine for the control-rate curves of the
// voice: the same bits on every machine and a fraction of the library's
// cost. ln from a table of 128 centres and a short series (a series alone
// near 1), e^x from the 64ths-of-an-octave table: both within a few units in
// the last place; pow within 1e-14 relatively where |y ln x| < 40, its range
// in the voice.
namespace ondrel {

namespace detail {
// 1 / c_j, c_j = 1 + (j + 1/2) / 128, halved from j = 64 on.
inline constexpr double kLogInvCentre[128] = {
    0x1.fe01fe01fe020p-1, 0x1.fa11caa01fa12p-1, 0x1.f6310aca0dbb5p-1, 0x1.f25f644230ab5p-1,
    0x1.ee9c7f8458e02p-1, 0x1.eae807aba01ebp-1, 0x1.e741aa59750e4p-1, 0x1.e3a9179dc1a73p-1,
    0x1.e01e01e01e01ep-1, 0x1.dca01dca01dcap-1, 0x1.d92f2231e7f8ap-1, 0x1.d5cac807572b2p-1,
    0x1.d272ca3fc5b1ap-1, 0x1.cf26e5c44bfc6p-1, 0x1.cbe6d9601cbe7p-1, 0x1.c8b265afb8a42p-1,
    0x1.c5894d10d4986p-1, 0x1.c26b5392ea01cp-1, 0x1.bf583ee868d8bp-1, 0x1.bc4fd65883e7bp-1,
    0x1.b951e2b18ff23p-1, 0x1.b65e2e3beee05p-1, 0x1.b37484ad806cep-1, 0x1.b094b31d922a4p-1,
    0x1.adbe87f94905ep-1, 0x1.aaf1d2f87ebfdp-1, 0x1.a82e65130e159p-1, 0x1.a574107688a4ap-1,
    0x1.a2c2a87c51ca0p-1, 0x1.a01a01a01a01ap-1, 0x1.9d79f176b682dp-1, 0x1.9ae24ea5510dap-1,
    0x1.9852f0d8ec0ffp-1, 0x1.95cbb0be377aep-1, 0x1.934c67f9b2ce6p-1, 0x1.90d4f120190d5p-1,
    0x1.8e6527af1373fp-1, 0x1.8bfce8062ff3ap-1, 0x1.899c0f601899cp-1, 0x1.87427bcc092b9p-1,
    0x1.84f00c2780614p-1, 0x1.82a4a0182a4a0p-1, 0x1.8060180601806p-1, 0x1.7e225515a4f1dp-1,
    0x1.7beb3922e017cp-1, 0x1.79baa6bb6398bp-1, 0x1.77908119ac60dp-1, 0x1.756cac201756dp-1,
    0x1.734f0c541fe8dp-1, 0x1.713786d9c7c09p-1, 0x1.6f26016f26017p-1, 0x1.6d1a62681c861p-1,
    0x1.6b1490aa31a3dp-1, 0x1.691473a88d0c0p-1, 0x1.6719f3601671ap-1, 0x1.6524f853b4aa3p-1,
    0x1.63356b88ac0dep-1, 0x1.614b36831ae94p-1, 0x1.5f66434292dfcp-1, 0x1.5d867c3ece2a5p-1,
    0x1.5babcc647fa91p-1, 0x1.59d61f123ccaap-1, 0x1.5805601580560p-1, 0x1.56397ba7c52e2p-1,
    0x1.54725e6bb82fep+0, 0x1.52aff56a8054bp+0, 0x1.50f22e111c4c5p+0, 0x1.4f38f62dd4c9bp+0,
    0x1.4d843bedc2c4cp+0, 0x1.4bd3edda68fe1p+0, 0x1.4a27fad76014ap+0, 0x1.4880522014880p+0,
    0x1.46dce34596066p+0, 0x1.453d9e2c776cap+0, 0x1.43a2730abee4dp+0, 0x1.420b5265e5951p+0,
    0x1.40782d10e6566p+0, 0x1.3ee8f42a5af07p+0, 0x1.3d5d991aa75c6p+0, 0x1.3bd60d9232955p+0,
    0x1.3a524387ac822p+0, 0x1.38d22d366088ep+0, 0x1.3755bd1c945eep+0, 0x1.35dce5f9f2af8p+0,
    0x1.34679ace01346p+0, 0x1.32f5ced6a1dfap+0, 0x1.3187758e9ebb6p+0, 0x1.301c82ac40260p+0,
    0x1.2eb4ea1fed14bp+0, 0x1.2d50a012d50a0p+0, 0x1.2bef98e5a3711p+0, 0x1.2a91c92f3c105p+0,
    0x1.293725bb804a5p+0, 0x1.27dfa38a1ce4dp+0, 0x1.268b37cd60127p+0, 0x1.2539d7e9177b2p+0,
    0x1.23eb79717605bp+0, 0x1.22a0122a0122ap+0, 0x1.21579804855e6p+0, 0x1.2012012012012p+0,
    0x1.1ecf43c7fb84cp+0, 0x1.1d8f5672e4abdp+0, 0x1.1c522fc1ce059p+0, 0x1.1b17c67f2bae3p+0,
    0x1.19e0119e0119ep+0, 0x1.18ab083902bdbp+0, 0x1.1778a191bd684p+0, 0x1.1648d50fc3201p+0,
    0x1.151b9a3fdd5c9p+0, 0x1.13f0e8d344724p+0, 0x1.12c8b89edc0acp+0, 0x1.11a3019a74826p+0,
    0x1.107fbbe011080p+0, 0x1.0f5edfab325a2p+0, 0x1.0e40655826011p+0, 0x1.0d24456359e3ap+0,
    0x1.0c0a7868b4171p+0, 0x1.0af2f722eecb5p+0, 0x1.09ddba6af8360p+0, 0x1.08cabb37565e2p+0,
    0x1.07b9f29b8eae2p+0, 0x1.06ab59c7912fbp+0, 0x1.059eea0727586p+0, 0x1.04949cc1664c5p+0,
    0x1.038c6b78247fcp+0, 0x1.02864fc7729e9p+0, 0x1.0182436517a37p+0, 0x1.0080402010080p+0,
};
// ln c_j.
inline constexpr double kLogCentre[128] = {
    0x1.ff00aa2b10bc0p-9, 0x1.7dc475f810a77p-7, 0x1.3cea44346a575p-6, 0x1.b9fc027af9198p-6,
    0x1.1b0d98923d980p-5, 0x1.58a5bafc8e4d5p-5, 0x1.95c830ec8e3ebp-5, 0x1.d276b8adb0b52p-5,
    0x1.075983598e471p-4, 0x1.253f62f0a1417p-4, 0x1.42edcbea646f0p-4, 0x1.60658a93750c4p-4,
    0x1.7da766d7b12cdp-4, 0x1.9ab42462033adp-4, 0x1.b78c82bb0eda1p-4, 0x1.d4313d66cb35dp-4,
    0x1.f0a30c01162a6p-4, 0x1.0671512ca596ep-3, 0x1.14785846742acp-3, 0x1.2266f190a5acbp-3,
    0x1.303d718e47fd3p-3, 0x1.3dfc2b0ecc62ap-3, 0x1.4ba36f39a55e5p-3, 0x1.59338d9982086p-3,
    0x1.66acd4272ad51p-3, 0x1.740f8f54037a5p-3, 0x1.815c0a14357ebp-3, 0x1.8e928de886d41p-3,
    0x1.9bb362e7dfb83p-3, 0x1.a8becfc882f19p-3, 0x1.b5b519e8fb5a4p-3, 0x1.c2968558c18c1p-3,
    0x1.cf6354e09c5dcp-3, 0x1.dc1bca0abec7dp-3, 0x1.e8c0252aa5a60p-3, 0x1.f550a564b7b37p-3,
    0x1.00e6c45ad501dp-2, 0x1.071b85fcd590dp-2, 0x1.0d46b579ab74bp-2, 0x1.136870293a8b0p-2,
    0x1.1980d2dd4236fp-2, 0x1.1f8ff9e48a2f3p-2, 0x1.2596010df763ap-2, 0x1.2b9303ab89d25p-2,
    0x1.31871c9544185p-2, 0x1.3772662bfd85bp-2, 0x1.3d54fa5c1f710p-2, 0x1.432ef2a04e814p-2,
    0x1.49006804009d1p-2, 0x1.4ec973260026ap-2, 0x1.548a2c3add263p-2, 0x1.5a42ab0f4cfe2p-2,
    0x1.5ff3070a793d4p-2, 0x1.659b57303e1f3p-2, 0x1.6b3bb2235943ep-2, 0x1.70d42e2789236p-2,
    0x1.7664e1239dbcfp-2, 0x1.7bede0a37afc0p-2, 0x1.816f41da0d496p-2, 0x1.86e919a330ba0p-2,
    0x1.8c5b7c858b48bp-2, 0x1.91c67eb45a83ep-2, 0x1.972a341135158p-2, 0x1.9c86b02dc0863p-2,
    -0x1.23ec5991eba49p-2, -0x1.1e9e1678899f4p-2, -0x1.1956d3b9bc2fap-2, -0x1.14167ef367783p-2,
    -0x1.0edd060b78081p-2, -0x1.09aa572e6c6d4p-2, -0x1.047e60cde83b8p-2, -0x1.feb2233ea07cdp-3,
    -0x1.f474b134df229p-3, -0x1.ea4449f04aaf5p-3, -0x1.e020cc6235ab5p-3, -0x1.d60a17f903515p-3,
    -0x1.cc000c9db3c52p-3, -0x1.c2028ab17f9b4p-3, -0x1.b811730b823d2p-3, -0x1.ae2ca6f672bd4p-3,
    -0x1.a454082e6ab05p-3, -0x1.9a8778debaa38p-3, -0x1.90c6db9fcbcd9p-3, -0x1.871213750e994p-3,
    -0x1.7d6903caf5ad0p-3, -0x1.73cb9074fd14dp-3, -0x1.6a399dabbd383p-3, -0x1.60b3100b09476p-3,
    -0x1.5737cc9018cddp-3, -0x1.4dc7b897bc1c8p-3, -0x1.4462b9dc9b3dcp-3, -0x1.3b08b6757f2a9p-3,
    -0x1.31b994d3a4f85p-3, -0x1.28753bc11aba5p-3, -0x1.1f3b925f25d41p-3, -0x1.160c8024b27b1p-3,
    -0x1.0ce7ecdccc28dp-3, -0x1.03cdc0a51ec0dp-3, -0x1.f57bc7d9005dbp-4, -0x1.e3707ee30487bp-4,
    -0x1.d179788219364p-4, -0x1.bf968769fca11p-4, -0x1.adc77ee5aea8cp-4, -0x1.9c0c32d4d2548p-4,
    -0x1.8a6477a91dc29p-4, -0x1.78d02263d82d3p-4, -0x1.674f089365a7ap-4, -0x1.55e10050e0384p-4,
    -0x1.4485e03dbdfadp-4, -0x1.333d7f8183f4bp-4, -0x1.2207b5c78549ep-4, -0x1.10e45b3cae831p-4,
    -0x1.ffa6911ab9301p-5, -0x1.dda8adc67ee4ep-5, -0x1.bbcebfc68f420p-5, -0x1.9a187b573de7cp-5,
    -0x1.788595a3577bap-5, -0x1.5715c4c03ceefp-5, -0x1.35c8bfaa1306bp-5, -0x1.149e3e4005a8dp-5,
    -0x1.e72bf2813ce51p-6, -0x1.a55f548c5c43fp-6, -0x1.63d6178690bd6p-6, -0x1.228fb1fea2e28p-6,
    -0x1.c317384c75f06p-7, -0x1.41929f96832f0p-7, -0x1.8121214586b54p-8, -0x1.0040155d5889ep-9,
};


// e^x for |x| <= 708: 2^(k/64) from the table times a quintic of the rest,
// |r| <= ln2 / 128.
inline double exp64(double x) noexcept ONDREL_NONBLOCKING {
  constexpr double k64OverLn2 = 92.332482616893656768;
  constexpr double kRound = 0x1.8p52;                               // adding it rounds to an integer
  constexpr double kLn2Over64Hi = 6.93147180369123816490e-01 / 64;  // few enough bits that k * hi is exact
  constexpr double kLn2Over64Lo = 1.90821492927058770002e-10 / 64;
  const double kd = (x * k64OverLn2 + kRound) - kRound;
  const double r = (x - kd * kLn2Over64Hi) - kd * kLn2Over64Lo;
  const auto k = static_cast<int>(kd);
  const double p = 1 + r * (1 + r * (0.5 + r * (1.0 / 6 + r * (1.0 / 24 + r * (1.0 / 120)))));
  return kExp2Table[k & 63] * p * std::bit_cast<double>(static_cast<std::uint64_t>((k >> 6) + 1023) << 52);
}

// e^x for any x: exp64 over its range (a quintic instead of portableExp's
// series to r^13), portableExp beyond it.
inline double tableExp(double x) noexcept ONDREL_NONBLOCKING {
  return std::abs(x) <= 708 ? exp64(x) : portableExp(x);
}
}  // namespace detail

// ln x; NaN below zero, -infinity at zero.
inline double portableLog(double x) noexcept ONDREL_NONBLOCKING {
  if (!(x > 0)) return x == 0 ? -HUGE_VAL : (x - x) / (x - x);  // NaN for x < 0 or NaN
  if (x == HUGE_VAL) return x;
  if (x > 1 - 1.0 / 128 && x < 1 + 1.0 / 128) {
    // Near 1 the series of ln(1 + f) in f = x - 1 (exact) keeps every digit; ln 1 = 0.
    const double f = x - 1;
    const double q =
        -0.5 + f * (1.0 / 3 + f * (-0.25 + f * (0.2 + f * (-1.0 / 6 + f * (1.0 / 7 + f * (-0.125 + f * (1.0 / 9)))))));
    return f + f * f * q;
  }
  constexpr double kLn2Hi = 6.93147180369123816490e-01;  // few enough bits that e * hi is exact
  constexpr double kLn2Lo = 1.90821492927058770002e-10;
  int e = 0;
  if (x < 0x1p-1022) {
    x *= 0x1p54;  // subnormal: make it normal first
    e = -54;
  }
  const auto bits = std::bit_cast<std::uint64_t>(x);
  e += static_cast<int>(bits >> 52) - 1023;
  const auto j = static_cast<int>((bits >> 45) & 127);  // the mantissa's top seven bits
  double m = std::bit_cast<double>((bits & 0x000fffffffffffffULL) | 0x3ff0000000000000ULL);  // [1, 2)
  double c = 1 + (j + 0.5) / 128;  // exact
  if (j >= 64) {
    // From 1.5 on the halved mantissa is nearer: values just below 1 keep their digits.
    m *= 0.5;
    c *= 0.5;
    ++e;
  }
  // ln m = ln c + ln(1 + r), r = (m - c) / c with m - c exact and |r| <= 1/256.
  const double r = (m - c) * detail::kLogInvCentre[j];
  const double l1p = r + r * r * (-0.5 + r * (1.0 / 3 + r * (-0.25 + r * (0.2 + r * (-1.0 / 6)))));
  const double ed = e;
  return ed * kLn2Hi + (detail::kLogCentre[j] + (l1p + ed * kLn2Lo));
}

// x^y as e^(y ln x), with pow's values at the edges (y zero or one, x zero
// or one, negative x with an integer y, infinities and NaN).
inline double portablePow(double x, double y) noexcept ONDREL_NONBLOCKING {
  if (y == 0 || x == 1) return 1.0;
  if (y == 1) return x;
  if (x != x || y != y) return x + y;
  if (x < 0) {
    if (std::floor(y) != y) return (x - x) / (x - x);  // NaN
    const double r = portablePow(-x, y);
    // Every integer from 2^53 on is even.
    const bool odd = y - 2 * std::floor(y * 0.5) != 0;
    return odd ? -r : r;
  }
  if (x == 0) return y > 0 ? 0.0 : HUGE_VAL;
  const double l = portableLog(x);
  if (std::abs(l) == HUGE_VAL) return (l > 0) == (y > 0) ? HUGE_VAL : 0.0;
  return detail::tableExp(y * l);
}

// sin x: the argument is brought to |r| <= pi/2 by whole turns of pi (pi in
// three parts, exact for |x| below 1e7, the range it is meant for) and sin r
// comes from its series to r^23.
inline double portableSin(double x) noexcept ONDREL_NONBLOCKING {
  if (!(std::abs(x) < HUGE_VAL)) return x - x;  // NaN for infinities and NaN
  if (x == 0) return x;                         // keeps the sign of zero
  constexpr double kInvPi = 0.31830988618379067154;
  constexpr double kPi1 = 0x1.921fb54p+1;  // pi in three parts, the first two of 28 bits
  constexpr double kPi2 = 0x1.10b461p-29;
  constexpr double kPi3 = 1.1442377452219664e-17;
  const double kd = std::floor(x * kInvPi + 0.5);
  const double r = ((x - kd * kPi1) - kd * kPi2) - kd * kPi3;
  const double z = r * r;
  double p = -1.0 / 25852016738884976640000.0;  // -1/23!
  p = p * z + 1.0 / 51090942171709440000.0;     // 1/21!
  p = p * z - 1.0 / 121645100408832000.0;       // -1/19!
  p = p * z + 1.0 / 355687428096000.0;
  p = p * z - 1.0 / 1307674368000.0;
  p = p * z + 1.0 / 6227020800.0;
  p = p * z - 1.0 / 39916800.0;
  p = p * z + 1.0 / 362880.0;
  p = p * z - 1.0 / 5040.0;
  p = p * z + 1.0 / 120.0;
  p = p * z - 1.0 / 6.0;
  const double sr = r + r * z * p;
  // Odd multiples of pi change the sign (kd - 2 floor(kd / 2) is exact).
  return kd - 2 * std::floor(kd * 0.5) != 0 ? -sr : sr;
}

}  // namespace ondrel
