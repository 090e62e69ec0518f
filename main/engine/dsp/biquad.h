#pragma once
// Second-order IIR filter, direct form I, with the cookbook designs the voice
// uses. A designer replaces only the coefficients, so a running filter can be
// re-designed (the voice does it every 64 samples) without a click.

#include <cmath>
#include <type_traits>
#include <utility>

#include "engine/rt/realtime.h"

namespace ondrel {

struct Biquad {
  double b0 = 1;
  double b1 = 0;
  double b2 = 0;
  double a1 = 0;  // already divided by a0
  double a2 = 0;  // already divided by a0
  double x1 = 0;
  double x2 = 0;
  double y1 = 0;
  double y2 = 0;

  // The last output's term comes last: only its multiply and one subtraction
  // lie on the recurrence from one sample to the next.
  double process(double x) noexcept ONDREL_NONBLOCKING {
    const double y = b0 * x + b1 * x1 + b2 * x2 - a2 * y2 - a1 * y1;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    return y;
  }

  // The same filter over m samples in place, its state held in registers
  // (the same operations in the same order as m calls of process).
  void processBlock(double* buf, int m) noexcept ONDREL_NONBLOCKING {
    const double c0 = b0, c1 = b1, c2 = b2, d1 = a1, d2 = a2;
    double sx1 = x1, sx2 = x2, sy1 = y1, sy2 = y2;
    for (int i = 0; i < m; ++i) {
      const double x = buf[i];
      const double y = c0 * x + c1 * sx1 + c2 * sx2 - d2 * sy2 - d1 * sy1;
      sx2 = sx1;
      sx1 = x;
      sy2 = sy1;
      sy1 = y;
      buf[i] = y;
    }
    x1 = sx1;
    x2 = sx2;
    y1 = sy1;
    y2 = sy2;
  }

  // Forgets the signal's history; the coefficients stay.
  void clear() noexcept ONDREL_NONBLOCKING { x1 = x2 = y1 = y2 = 0; }

  void set(double nb0, double nb1, double nb2, double a0, double na1, double na2) noexcept {
    b0 = nb0 / a0;
    b1 = nb1 / a0;
    b2 = nb2 / a0;
    a1 = na1 / a0;
    a2 = na2 / a0;
  }

  // Peaking equalizer.
  void peak(double f, double q, double gainDb, double sr) noexcept {
    const double w = f * 6.283185307179586 / sr;
    const double cw = std::cos(w), sw = std::sin(w);
    peakFrom(cw, sw, std::pow(10.0, gainDb / 40.0), q);
  }

  // The peaking design from cos and sin of the normalized frequency and the
  // amplitude 10^(dB/40), for callers that keep those between designs.
  void peakFrom(double cw, double sw, double A, double q) noexcept {
    const double alpha = sw / (2.0 * q);
    set(1.0 + alpha * A, -2.0 * cw, 1.0 - alpha * A, 1.0 + alpha / A, -2.0 * cw, 1.0 - alpha / A);
  }

  // High shelf with slope 1.
  void highShelf(double f, double gainDb, double sr) noexcept {
    const double w = f * 6.283185307179586 / sr;
    const double cw = std::cos(w), sw = std::sin(w);
    highShelfFrom(cw, sw, std::pow(10.0, gainDb / 40.0));
  }

  // The high shelf the same way.
  void highShelfFrom(double cw, double sw, double A) noexcept {
    const double alpha = sw * 0.5 * std::sqrt(2.0);
    const double k = 2.0 * std::sqrt(A) * alpha;
    set(A * ((A + 1.0) + (A - 1.0) * cw + k),
        -2.0 * A * ((A - 1.0) + (A + 1.0) * cw),
        A * ((A + 1.0) + (A - 1.0) * cw - k),
        (A + 1.0) - (A - 1.0) * cw + k,
        2.0 * ((A - 1.0) - (A + 1.0) * cw),
        (A + 1.0) - (A - 1.0) * cw - k);
  }

  // Note the order: the quality comes last here, with its default.
  void highPass(double f, double sr, double q = 0.707) noexcept {
    const double w = f * 6.283185307179586 / sr;
    const double cw = std::cos(w), sw = std::sin(w);
    const double alpha = sw / (2.0 * q);
    set((1.0 + cw) / 2.0, -(1.0 + cw), (1.0 + cw) / 2.0, 1.0 + alpha, -2.0 * cw, 1.0 - alpha);
  }

  // Band-pass with 0 dB peak gain.
  void bandpass(double f, double q, double sr) noexcept {
    const double w = f * 6.283185307179586 / sr;
    const double cw = std::cos(w), sw = std::sin(w);
    const double alpha = sw / (2.0 * q);
    set(alpha, 0.0, -alpha, 1.0 + alpha, -2.0 * cw, 1.0 - alpha);
  }
};

// Two filters side by side, one in each lane of a two-double vector, which
// halves the instructions of a cascade or of two bands on one input. Each lane
// does the operations of Biquad::process in the same order: the same bits.
namespace biquad_detail {
using F64x2 = double __attribute__((vector_size(16)));
using I64x2 = long long __attribute__((vector_size(16)));

struct NoWork {
  void operator()(int) const noexcept {}
};

// a where on is set, else b, lane by lane.
inline F64x2 pick(I64x2 on, F64x2 a, F64x2 b) noexcept {
  return (F64x2)((on & (I64x2)a) | (~on & (I64x2)b));
}

struct Lanes {
  F64x2 c0, c1, c2, d1, d2, x1, x2, y1, y2;

  Lanes(const Biquad& a, const Biquad& b) noexcept
      : c0{a.b0, b.b0}, c1{a.b1, b.b1}, c2{a.b2, b.b2}, d1{a.a1, b.a1}, d2{a.a2, b.a2},
        x1{a.x1, b.x1}, x2{a.x2, b.x2}, y1{a.y1, b.y1}, y2{a.y2, b.y2} {}

  F64x2 step(F64x2 x) noexcept ONDREL_NONBLOCKING {
    const F64x2 y = c0 * x + c1 * x1 + c2 * x2 - d2 * y2 - d1 * y1;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    return y;
  }

  // A step for the lanes set in on; the others keep their state (a filter
  // with no sample at this step of a pipeline).
  F64x2 step(F64x2 x, I64x2 on) noexcept ONDREL_NONBLOCKING {
    const F64x2 y = c0 * x + c1 * x1 + c2 * x2 - d2 * y2 - d1 * y1;
    x2 = pick(on, x1, x2);
    x1 = pick(on, x, x1);
    y2 = pick(on, y1, y2);
    y1 = pick(on, y, y1);
    return y;
  }

  // A step for the lanes known in advance: a lane's state is kept by a
  // shuffle, not a mask.
  template <bool On0, bool On1>
  F64x2 stepLanes(F64x2 x) noexcept ONDREL_NONBLOCKING {
    if constexpr (On0 && On1) {
      return step(x);
    } else {
      const F64x2 y = c0 * x + c1 * x1 + c2 * x2 - d2 * y2 - d1 * y1;
      constexpr int k0 = On0 ? 0 : 2;  // lane 0 of the new values, else of the kept ones
      constexpr int k1 = On1 ? 1 : 3;
      x2 = __builtin_shufflevector(x1, x2, k0, k1);
      x1 = __builtin_shufflevector(x, x1, k0, k1);
      y2 = __builtin_shufflevector(y1, y2, k0, k1);
      y1 = __builtin_shufflevector(y, y1, k0, k1);
      return y;
    }
  }

  void store(Biquad& a, Biquad& b) const noexcept {
    a.x1 = x1[0];
    a.x2 = x2[0];
    a.y1 = y1[0];
    a.y2 = y2[0];
    b.x1 = x1[1];
    b.x2 = x2[1];
    b.y1 = y1[1];
    b.y2 = y2[1];
  }
};
}  // namespace biquad_detail

namespace biquad_detail {
// The pipeline of processSeriesLagged over m samples; inlined, so a caller's
// constant m fixes its fill and drain.
template <int Lag, int MaxM, class F>
[[gnu::always_inline]] inline void seriesLagged(Biquad& a, Biquad& b, double* buf, int m,
                                                F& f) noexcept ONDREL_NONBLOCKING {
  static_assert(Lag >= 1);
  double mid[MaxM];  // f(a(buf[i]))
  Lanes l(a, b);
  const int head = m < Lag ? m : Lag;
#pragma GCC unroll 16
  for (int t = 0; t < head; ++t) mid[t] = f(l.step(F64x2{buf[t], 0.0}, I64x2{-1, 0})[0]);
  for (int t = Lag; t < m; ++t) {
    const F64x2 y = l.step(F64x2{buf[t], mid[t - Lag]});
    mid[t] = f(y[0]);
    buf[t - Lag] = y[1];
  }
#pragma GCC unroll 16
  for (int t = m > Lag ? m : Lag; t < m + Lag; ++t) buf[t - Lag] = l.step(F64x2{0.0, mid[t - Lag]}, I64x2{0, -1})[1];
  l.store(a, b);
}
}  // namespace biquad_detail

// a then b over m samples in place: buf[i] = b(f(a(buf[i]))). a runs Lag
// samples ahead of b in the other lane, so neither f nor the hand-over from a
// to b lies on b's recurrence; while one of them has no sample its lane keeps
// its state. Each filter does the operations of Biquad::process: the same bits.
template <int Lag, int MaxM, class F>
inline void processSeriesLagged(Biquad& a, Biquad& b, double* buf, int m, F f) noexcept ONDREL_NONBLOCKING {
  // A whole sub-block gets its own copy, its fill and drain known in advance.
  if (m == MaxM) {
    biquad_detail::seriesLagged<Lag, MaxM>(a, b, buf, MaxM, f);
  } else {
    biquad_detail::seriesLagged<Lag, MaxM>(a, b, buf, m, f);
  }
}

// Two independent series side by side, a0 then b0 over buf0 and a1 then b1
// over buf1, m samples each in place: bufK[i] = bK(fK(aK(bufK[i]))). The a
// filters share one vector and the b filters, Lag samples behind, another, so
// no lane ever idles: while the pipe fills only the a vector works, while it
// drains only the b vector. Each filter does the operations of
// Biquad::process: the same bits.
template <int Lag, int MaxM, class F0, class F1>
inline void processTwoSeriesLagged(Biquad& a0, Biquad& b0, double* buf0, F0 f0, Biquad& a1, Biquad& b1,
                                   double* buf1, F1 f1, int m) noexcept ONDREL_NONBLOCKING {
  using biquad_detail::F64x2;
  static_assert(Lag >= 1);
  double mid0[MaxM];  // fK(aK(bufK[i]))
  double mid1[MaxM];
  biquad_detail::Lanes a(a0, a1);
  biquad_detail::Lanes b(b0, b1);
  const int head = m < Lag ? m : Lag;
  for (int t = 0; t < head; ++t) {
    const F64x2 ya = a.step(F64x2{buf0[t], buf1[t]});
    mid0[t] = f0(ya[0]);
    mid1[t] = f1(ya[1]);
  }
  for (int t = Lag; t < m; ++t) {
    const F64x2 ya = a.step(F64x2{buf0[t], buf1[t]});
    const F64x2 yb = b.step(F64x2{mid0[t - Lag], mid1[t - Lag]});
    mid0[t] = f0(ya[0]);
    mid1[t] = f1(ya[1]);
    buf0[t - Lag] = yb[0];
    buf1[t - Lag] = yb[1];
  }
  for (int t = m > Lag ? m : Lag; t < m + Lag; ++t) {
    const F64x2 yb = b.step(F64x2{mid0[t - Lag], mid1[t - Lag]});
    buf0[t - Lag] = yb[0];
    buf1[t - Lag] = yb[1];
  }
  a.store(a0, a1);
  b.store(b0, b1);
}

namespace biquad_detail {
// The pipeline of processSeries4 over m samples; inlined, so a caller's
// constant m leaves no lane test and no mask to compute.
template <int Lag, int MaxM, int FixedM = 0>
[[gnu::always_inline]] inline void series4(Biquad& f0, Biquad& f1, Biquad& f2, Biquad& f3, double* buf,
                                           int m) noexcept ONDREL_NONBLOCKING {
  static_assert(Lag >= 1);
  constexpr int kFill = 3 * Lag;
  double o0[MaxM];  // the outputs of the first three filters, by sample
  double o1[MaxM];
  double o2[MaxM];
  Lanes a(f0, f1);
  Lanes b(f2, f3);
  // A step while the pipe fills or drains: filter k has sample t - k * Lag if
  // that is in [0, m). A vector with no filter at work is left alone.
  auto partial = [&](int t) {
    const int j0 = t, j1 = t - Lag, j2 = t - 2 * Lag, j3 = t - kFill;
    const bool on0 = j0 < m, on1 = j1 >= 0 && j1 < m, on2 = j2 >= 0 && j2 < m, on3 = j3 >= 0;
    if (on0 || on1) {
      const F64x2 x{on0 ? buf[j0] : 0.0, on1 ? o0[j1] : 0.0};
      const F64x2 ya = on0 && on1 ? a.step(x) : a.step(x, I64x2{-on0, -on1});
      if (on0) o0[j0] = ya[0];
      if (on1) o1[j1] = ya[1];
    }
    if (on2 || on3) {
      const F64x2 x{on2 ? o1[j2] : 0.0, on3 ? o2[j3] : 0.0};
      const F64x2 yb = on2 && on3 ? b.step(x) : b.step(x, I64x2{-on2, -on3});
      if (on2) o2[j2] = yb[0];
      if (on3) buf[j3] = yb[1];
    }
  };
  // The same step for a whole sub-block, its lanes known at compile time.
  auto fixed = [&]<int T>(std::integral_constant<int, T>) {
    constexpr int j0 = T, j1 = T - Lag, j2 = T - 2 * Lag, j3 = T - kFill;
    constexpr bool on0 = j0 < MaxM, on1 = j1 >= 0 && j1 < MaxM, on2 = j2 >= 0 && j2 < MaxM, on3 = j3 >= 0;
    if constexpr (on0 || on1) {
      F64x2 x{0.0, 0.0};
      if constexpr (on0) x[0] = buf[j0];
      if constexpr (on1) x[1] = o0[j1];
      const F64x2 ya = a.template stepLanes<on0, on1>(x);
      if constexpr (on0) o0[j0] = ya[0];
      if constexpr (on1) o1[j1] = ya[1];
    }
    if constexpr (on2 || on3) {
      F64x2 x{0.0, 0.0};
      if constexpr (on2) x[0] = o1[j2];
      if constexpr (on3) x[1] = o2[j3];
      const F64x2 yb = b.template stepLanes<on2, on3>(x);
      if constexpr (on2) o2[j2] = yb[0];
      if constexpr (on3) buf[j3] = yb[1];
    }
  };
  constexpr bool kWhole = FixedM == MaxM && MaxM >= kFill;
  if constexpr (kWhole) {
    [&]<int... T>(std::integer_sequence<int, T...>) {
      (fixed(std::integral_constant<int, T>{}), ...);
    }(std::make_integer_sequence<int, kFill>{});
  } else {
#pragma GCC unroll 16
    for (int t = 0; t < kFill; ++t) partial(t);
  }
  for (int t = kFill; t < m; ++t) {
    const F64x2 ya = a.step(F64x2{buf[t], o0[t - Lag]});
    const F64x2 yb = b.step(F64x2{o1[t - 2 * Lag], o2[t - kFill]});
    o0[t] = ya[0];
    o1[t - Lag] = ya[1];
    o2[t - 2 * Lag] = yb[0];
    buf[t - kFill] = yb[1];
  }
  if constexpr (kWhole) {
    [&]<int... T>(std::integer_sequence<int, T...>) {
      (fixed(std::integral_constant<int, MaxM + T>{}), ...);
    }(std::make_integer_sequence<int, kFill>{});
  } else {
#pragma GCC unroll 16
    for (int t = m > kFill ? m : kFill; t < m + kFill; ++t) partial(t);
  }
  a.store(f0, f1);
  b.store(f2, f3);
}
}  // namespace biquad_detail

// Four filters in series over m samples in place, as a pipeline: filter k
// works on sample t - k * Lag while the first takes sample t, two filters to a
// vector, so the four recurrences advance side by side. While a filter has no
// sample its lane keeps its state. Each filter does the operations of
// Biquad::process: the same bits as four passes one after another.
template <int Lag, int MaxM>
inline void processSeries4(Biquad& f0, Biquad& f1, Biquad& f2, Biquad& f3, double* buf,
                           int m) noexcept ONDREL_NONBLOCKING {
  // A whole sub-block gets its own copy, its fill and drain known in advance.
  if (m == MaxM) {
    biquad_detail::series4<Lag, MaxM, MaxM>(f0, f1, f2, f3, buf, MaxM);
  } else {
    biquad_detail::series4<Lag, MaxM>(f0, f1, f2, f3, buf, m);
  }
}

// a and b both on the same m samples: outA[i] = a(x[i]), outB[i] = b(x[i]).
// each(i), if given, runs after sample i: independent work that advances
// beside the filters' recurrences.
template <class Each = biquad_detail::NoWork>
inline void processParallel(Biquad& a, Biquad& b, const double* x, double* outA, double* outB, int m,
                            Each each = {}) noexcept ONDREL_NONBLOCKING {
  biquad_detail::Lanes l(a, b);
  for (int i = 0; i < m; ++i) {
    const biquad_detail::F64x2 y = l.step(biquad_detail::F64x2{x[i], x[i]});
    outA[i] = y[0];
    outB[i] = y[1];
    each(i);
  }
  l.store(a, b);
}

}  // namespace ondrel
