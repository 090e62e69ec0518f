#pragma once
// Second-order IIR filter, direct form I, with the cookbook designs the voice
// uses. A designer replaces only the coefficients, so a running filter can be
// re-designed (the voice does it every 64 samples) without a click.

#include <cmath>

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

  double process(double x) noexcept ONDREL_NONBLOCKING {
    const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    return y;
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
    const double A = std::pow(10.0, gainDb / 40.0);
    const double alpha = sw / (2.0 * q);
    set(1.0 + alpha * A, -2.0 * cw, 1.0 - alpha * A, 1.0 + alpha / A, -2.0 * cw, 1.0 - alpha / A);
  }

  // High shelf with slope 1.
  void highShelf(double f, double gainDb, double sr) noexcept {
    const double w = f * 6.283185307179586 / sr;
    const double cw = std::cos(w), sw = std::sin(w);
    const double A = std::pow(10.0, gainDb / 40.0);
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

}  // namespace ondrel
